// The readers of what a video elementary stream says of itself: its start codes, its NAL unit
// types, and the parameter sets that name its profile, depth and colour sampling. They read
// bytes that the MPEG-TS reader has taken out of its packets, and know nothing of packets.
#include "slicing/media/codec_headers.h"

#include <algorithm>
#include <array>

namespace slicer {

namespace {

// Whether an H.264 SEI NAL unit's messages hold a recovery point.
bool sei_has_recovery_point(QByteArrayView nal)
{
    qsizetype at = 0;
    while (at < nal.size() && uchar(nal[at]) != 0x80) {
        int payload_type = 0;
        qint64 payload_size = 0;
        while (at < nal.size() && uchar(nal[at]) == 0xFF) {
            payload_type += 255;
            ++at;
        }
        if (at < nal.size())
            payload_type += uchar(nal[at++]);
        while (at < nal.size() && uchar(nal[at]) == 0xFF) {
            payload_size += 255;
            ++at;
        }
        if (at < nal.size())
            payload_size += uchar(nal[at++]);
        if (payload_type == 6)
            return true;
        at += payload_size;
    }
    return false;
}

// The bits of a NAL unit's payload with its emulation-prevention bytes (the 03 in 00 00 03)
// taken out, as far as the first `limit` payload bytes. A read past the end gives zeros and
// marks the reader failed, so a parser reads on and checks once at the end.
class BitReader
{
public:
    static constexpr qsizetype limit = 256;

    explicit BitReader(QByteArrayView nal)
    {
        int zeros = 0;
        for (qsizetype i = 0; i < nal.size() && m_size < limit; ++i) {
            const uchar c = uchar(nal[i]);
            if (zeros >= 2 && c == 3) {
                zeros = 0;
                continue;
            }
            zeros = c == 0 ? zeros + 1 : 0;
            m_bytes[m_size++] = c;
        }
    }

    quint32 bits(int n)
    {
        quint32 v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_pos >= m_size * 8) {
                m_failed = true;
                return 0;
            }
            v = (v << 1) | ((m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return v;
    }

    void skip(int n)
    {
        while (n > 0) {
            const int step = std::min(n, 32);
            bits(step);
            n -= step;
        }
    }

    // An unsigned exp-Golomb code; more than 31 leading zeros is no code any field here holds.
    quint32 ue()
    {
        int zeros = 0;
        while (bits(1) == 0) {
            if (m_failed || ++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return (quint32(1) << zeros) - 1 + bits(zeros);
    }

    bool failed() const { return m_failed; }

private:
    std::array<uchar, limit> m_bytes{};
    qsizetype m_size = 0;
    qint64 m_pos = 0;
    bool m_failed = false;
};

// The profiles whose SPS says how the colour is sampled and how deep; the others are 8-bit 4:2:0.
bool h264_profile_has_chroma_info(int profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// The MPEG-1/2 video sequence header and extension: MPEG-2 names its chroma format there, always
// 8 bits; without an extension it is MPEG-1 syntax, 4:2:0.
void read_mpeg2_start(QByteArrayView unit, qsizetype body, VideoFormat &f)
{
    const uchar code = uchar(unit[body]);
    if (code == 0xB3) {
        f.bit_depth = 8;
        if (!f.chroma_format)
            f.chroma_format = 1;
    } else if (code == 0xB5 && body + 2 < unit.size() && (uchar(unit[body + 1]) >> 4) == 1) {
        f.bit_depth = 8;
        f.profile = ((uchar(unit[body + 1]) & 0x0F) << 4) | (uchar(unit[body + 2]) >> 4);
        const int chroma = (uchar(unit[body + 2]) >> 1) & 3;
        if (chroma != 0)
            f.chroma_format = chroma;
    }
}

} // namespace

// The video's parameters from the first access unit: its parameter sets come before its first
// picture, so the walk ends there.
void read_video_format(QByteArrayView unit, VideoFormat &f)
{
    for (qsizetype i = next_start_code(unit, 0); i + 3 < unit.size();) {
        const qsizetype body = i + 3;
        const qsizetype end = next_start_code(unit, body + 1);
        const QByteArrayView nal = unit.sliced(body, end - body);
        const uchar header = uchar(unit[body]);
        switch (f.codec) {
        case VideoCodec::h264:
            if ((header & 0x1F) == 7 && read_h264_sps(nal, f))
                return;
            if ((header & 0x1F) == 1 || (header & 0x1F) == 5)
                return;
            break;
        case VideoCodec::hevc:
            if (((header >> 1) & 0x3F) == 33 && read_hevc_sps(nal, f))
                return;
            if (((header >> 1) & 0x3F) <= 31)
                return;
            break;
        case VideoCodec::mpeg1:
        case VideoCodec::mpeg2:
            if (header == 0x00) { // the first picture
                // ffmpeg marks MPEG-1 video as MPEG-2 too; only MPEG-2 has the extension.
                if (f.bit_depth && !f.profile)
                    f.codec = VideoCodec::mpeg1;
                return;
            }
            read_mpeg2_start(unit, body, f);
            break;
        default:
            return;
        }
        i = end;
    }
}

qsizetype next_start_code(QByteArrayView data, qsizetype from)
{
    for (qsizetype i = from; i + 2 < data.size(); ++i) {
        if (uchar(data[i + 2]) > 1) {
            i += 2; // none of the three bytes from i can start a start code that ends here
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    }
    return data.size();
}

// Each NAL unit is looked at once, so the time taken grows with the data and no faster.
std::optional<bool> access_unit_is_key(QByteArrayView data, VideoCodec codec)
{
    bool recovery_point = false;
    for (qsizetype i = next_start_code(data, 0); i + 3 < data.size();) {
        const qsizetype body = i + 3;
        const qsizetype end = next_start_code(data, body + 1);
        const uchar header = uchar(data[body]);
        if (codec == VideoCodec::h264) {
            const int nal = header & 0x1F;
            if (nal == 6 && sei_has_recovery_point(data.sliced(body + 1, end - body - 1)))
                recovery_point = true;
            if (nal == 5)
                return true;
            if (nal == 1)
                return recovery_point;
        } else if (codec == VideoCodec::hevc) {
            const int nal = (header >> 1) & 0x3F;
            if (nal <= 31)
                return nal >= 16 && nal <= 23;
        }
        i = end;
    }
    return std::nullopt;
}

bool read_h264_sps(QByteArrayView nal, VideoFormat &format)
{
    if (nal.isEmpty() || (uchar(nal[0]) & 0x1F) != 7)
        return false;
    BitReader r(nal.sliced(1));
    const int profile = int(r.bits(8));
    const int constraints = int(r.bits(8));
    r.skip(8);       // level_idc
    if (r.ue() > 31) // seq_parameter_set_id
        return false;
    quint32 chroma = 1;
    quint32 depth = 0;
    if (h264_profile_has_chroma_info(profile)) {
        chroma = r.ue();
        if (chroma > 3)
            return false;
        if (chroma == 3)
            r.skip(1); // separate_colour_plane_flag
        const quint32 luma = r.ue();
        const quint32 chroma_depth = r.ue();
        if (luma > 6 || chroma_depth > 6)
            return false;
        depth = std::max(luma, chroma_depth);
    }
    if (r.failed())
        return false;
    format.profile = profile;
    format.constraints = constraints;
    format.bit_depth = int(8 + depth);
    format.chroma_format = int(chroma);
    return true;
}

bool read_hevc_sps(QByteArrayView nal, VideoFormat &format)
{
    if (nal.size() < 2 || ((uchar(nal[0]) >> 1) & 0x3F) != 33)
        return false;
    BitReader r(nal.sliced(2));
    r.skip(4); // sps_video_parameter_set_id
    const int sub_layers = int(r.bits(3));
    if (sub_layers > 6)
        return false;
    r.skip(1); // sps_temporal_id_nesting_flag
    // profile_tier_level: the general profile, then what each sub-layer carries.
    r.skip(3); // general_profile_space, general_tier_flag
    int profile = int(r.bits(5));
    const quint32 compatible = r.bits(32);
    r.skip(48); // the general constraint flags
    r.skip(8);  // general_level_idc
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (int i = 0; i < sub_layers; ++i) {
        profile_present[i] = r.bits(1);
        level_present[i] = r.bits(1);
    }
    if (sub_layers > 0)
        r.skip(2 * (8 - sub_layers));
    for (int i = 0; i < sub_layers; ++i) {
        if (profile_present[i])
            r.skip(88);
        if (level_present[i])
            r.skip(8);
    }
    if (r.ue() > 15) // sps_seq_parameter_set_id
        return false;
    const quint32 chroma = r.ue();
    if (chroma > 3)
        return false;
    if (chroma == 3)
        r.skip(1);   // separate_colour_plane_flag
    r.ue();          // pic_width_in_luma_samples
    r.ue();          // pic_height_in_luma_samples
    if (r.bits(1)) { // conformance_window_flag: four offsets
        for (int i = 0; i < 4; ++i)
            r.ue();
    }
    const quint32 luma = r.ue();
    const quint32 chroma_depth = r.ue();
    if (r.failed() || luma > 8 || chroma_depth > 8)
        return false;
    // A stream may name its profile only by the profiles it is compatible with.
    for (int j = 1; profile == 0 && j < 32; ++j)
        if ((compatible >> (31 - j)) & 1)
            profile = j;
    format.profile = profile;
    format.constraints = 0;
    format.bit_depth = int(8 + std::max(luma, chroma_depth));
    format.chroma_format = int(chroma);
    return true;
}

std::optional<bool> access_unit_is_independent(QByteArrayView data, bool hevc)
{
    bool vps = false, sps = false, pps = false;
    for (qsizetype i = next_start_code(data, 0); i + 4 < data.size();) {
        const uchar header = uchar(data[i + 3]);
        if (hevc) {
            const int nal = (header >> 1) & 0x3F;
            vps = vps || nal == 32;
            sps = sps || nal == 33;
            pps = pps || nal == 34;
            if (nal <= 31)
                return nal >= 16 && nal <= 23 && vps && sps && pps;
        } else {
            const int nal = header & 0x1F;
            sps = sps || nal == 7;
            pps = pps || nal == 8;
            if (nal >= 1 && nal <= 5)
                return nal == 5 && sps && pps;
        }
        i = next_start_code(data, i + 3);
    }
    return std::nullopt;
}

} // namespace slicer
