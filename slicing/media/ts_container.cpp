/*
 * Parses the MPEG-TS layers the segment readers need, each as a function over a byte view: a
 * packet's header and payload, a PES header's PTS and payload, a PSI section's body, and the PAT's
 * first PMT PID. Returned views point into the bytes given.
 */
#include "slicing/media/ts_container.h"

namespace slicer {

std::optional<TsPacket> parse_ts_packet(QByteArrayView p)
{
    if (p.size() < ts_packet_size || uchar(p[0]) != 0x47)
        return std::nullopt;
    TsPacket out;
    out.unit_start = (uchar(p[1]) & 0x40) != 0;
    out.pid = ((uchar(p[1]) & 0x1F) << 8) | uchar(p[2]);
    // Adaptation field control: its 2 bit means an adaptation field follows the 4-byte header, its
    // 1 bit that a payload does.
    const int control = (uchar(p[3]) >> 4) & 3;
    qsizetype at = 4;
    if (control & 2) {
        const int length = uchar(p[4]);
        if (length > 0)
            out.random_access = (uchar(p[5]) & 0x40) != 0;
        // The length byte counts the bytes after it, so length 7 puts the payload at 12; past 188,
        // no payload is given.
        at = 5 + length;
    }
    if ((control & 1) && at < ts_packet_size)
        out.payload = p.sliced(at, ts_packet_size - at);
    return out;
}

std::optional<qint64> pes_pts(QByteArrayView pes)
{
    if (pes.size() < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(uchar(pes[7]) & 0x80))
        return std::nullopt;
    const auto b = [&](int i) { return qint64(uchar(pes[i])); };
    // The 33-bit PTS is spread over bytes 9 to 13 as 3, 15 and 15 bits, each group followed by a
    // marker bit that is shifted out.
    return ((b(9) >> 1) & 7) << 30 | b(10) << 22 | (b(11) >> 1) << 15 | b(12) << 7 | b(13) >> 1;
}

QByteArrayView pes_payload(QByteArrayView pes)
{
    if (pes.size() < 9)
        return {};
    // Byte 8 is the header data length counted after the 9 fixed bytes.
    const qsizetype header = 9 + uchar(pes[8]);
    return header <= pes.size() ? pes.sliced(header) : QByteArrayView();
}

QByteArrayView psi_section(QByteArrayView payload, int table_id, qsizetype min_size)
{
    if (payload.isEmpty())
        return {};
    const qsizetype at = 1 + uchar(payload[0]);
    if (payload.size() < at + min_size || uchar(payload[at]) != table_id)
        return {};
    const qsizetype length = ((uchar(payload[at + 1]) & 0x0F) << 8) | uchar(payload[at + 2]);
    // The section length counts from after its 3 header bytes and includes the 4-byte CRC, which
    // is cut: at 1 with length 13 gives end 13, a 12-byte body.
    const qsizetype end = std::min(payload.size(), at + 3 + length - 4);
    if (end <= at)
        return {};
    return payload.sliced(at, end - at);
}

int pat_first_pmt_pid(QByteArrayView payload)
{
    const QByteArrayView pat = psi_section(payload, 0, 8);
    // PAT entries are 4 bytes each after the 8-byte header; program 0 names the network PID, not a
    // PMT.
    for (qsizetype i = 8; i + 4 <= pat.size(); i += 4) {
        const int program = (uchar(pat[i]) << 8) | uchar(pat[i + 1]);
        if (program != 0)
            return ((uchar(pat[i + 2]) & 0x1F) << 8) | uchar(pat[i + 3]);
    }
    return -1;
}

} // namespace slicer
