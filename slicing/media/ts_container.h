#pragma once

// The MPEG-TS container as the segment readers meet it: 188-byte packets, the PAT and PMT
// sections, and the PES header in front of each access unit. What the streams carry is read
// by codec_headers.h and audio_headers.h. Every length is checked against the bytes given.

#include <QByteArrayView>

#include <algorithm>
#include <optional>

namespace slicer {

inline constexpr qsizetype ts_packet_size = 188;

struct TsPacket
{
    int pid = -1;
    bool unit_start = false;
    bool random_access = false;
    QByteArrayView payload;
};

// One 188-byte packet; nothing without its sync byte. An adaptation field longer than the
// packet leaves no payload.
std::optional<TsPacket> parse_ts_packet(QByteArrayView packet);

// The PTS of a PES whose header begins `pes`, in 90 kHz ticks; nothing when it has none.
std::optional<qint64> pes_pts(QByteArrayView pes);

// The PES payload after its header, as far as this packet holds it; empty when the header
// claims more than the packet has.
QByteArrayView pes_payload(QByteArrayView pes);

// A section's body after its pointer field and before its CRC, bounded by the payload; empty
// when the payload holds no table `table_id` of at least `min_size` bytes.
QByteArrayView psi_section(QByteArrayView payload, int table_id, qsizetype min_size);

// The PID of the first program's PMT, from a PAT packet's payload; -1 when it names none.
int pat_first_pmt_pid(QByteArrayView payload);

// Calls `each(stream_type, pid, descriptors)` for every elementary stream a PMT packet's
// payload lists, in order; the descriptors are cut to the section.
template<typename Each> void for_each_pmt_stream(QByteArrayView payload, Each each)
{
    const QByteArrayView pmt = psi_section(payload, 2, 12);
    if (pmt.size() < 12)
        return;
    const qsizetype info = ((uchar(pmt[10]) & 0x0F) << 8) | uchar(pmt[11]);
    for (qsizetype i = 12 + info; i + 5 <= pmt.size();) {
        const int type = uchar(pmt[i]);
        const int pid = ((uchar(pmt[i + 1]) & 0x1F) << 8) | uchar(pmt[i + 2]);
        const qsizetype length = ((uchar(pmt[i + 3]) & 0x0F) << 8) | uchar(pmt[i + 4]);
        each(type, pid, pmt.sliced(i + 5).first(std::min(length, pmt.size() - i - 5)));
        i += 5 + length;
    }
}

} // namespace slicer
