#include "slicing/media/ts_segment.h"

#include "slicing/stop_flag.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <vector>

namespace slicer {

namespace {

constexpr qsizetype packet_size = 188;
// Read backwards from the end in steps of this much until enough timestamps are seen.
constexpr qint64 tail_step = 128 * 1024;

VideoCodec video_codec(int type)
{
    switch (type) {
    case 0x01:
        return VideoCodec::mpeg1;
    case 0x02:
        return VideoCodec::mpeg2;
    case 0x10:
        return VideoCodec::mpeg4;
    case 0x1B:
        return VideoCodec::h264;
    case 0x24:
        return VideoCodec::hevc;
    case 0x33:
        return VideoCodec::vvc;
    default:
        return VideoCodec::none;
    }
}

// A private stream (type 0x06) is told apart by its descriptors. One that names nothing is taken
// for audio: the jobs map one video and at most one audio stream and drop data and subtitles,
// and ffmpeg writes PCM and FLAC that way.
AudioCodec private_stream_codec(QByteArrayView descriptors)
{
    for (qsizetype at = 0; at + 2 <= descriptors.size();) {
        const int tag = uchar(descriptors[at]);
        const qsizetype length = uchar(descriptors[at + 1]);
        const QByteArrayView body
            = descriptors.sliced(at + 2).first(std::min(length, descriptors.size() - at - 2));
        switch (tag) {
        case 0x6A:
            return AudioCodec::ac3;
        case 0x7A:
            return AudioCodec::eac3;
        case 0x7B:
            return AudioCodec::dts;
        case 0x45: // VBI data
        case 0x46: // VBI teletext
        case 0x56: // teletext
        case 0x59: // subtitling
            return AudioCodec::none;
        case 0x05: // registration: a format identifier of four letters
            if (body.size() >= 4) {
                const QByteArrayView id = body.first(4);
                if (id == "AC-3")
                    return AudioCodec::ac3;
                if (id == "EAC3")
                    return AudioCodec::eac3;
                if (id == "DTS1" || id == "DTS2" || id == "DTS3")
                    return AudioCodec::dts;
                if (id == "Opus")
                    return AudioCodec::opus;
                if (id == "BSSD")
                    return AudioCodec::pcm;
                if (id == "mlpa")
                    return AudioCodec::truehd;
                if (id == "fLaC")
                    return AudioCodec::flac;
                // Anything else registered there (KLV data, ID3, ...) is no audio of ours.
                return AudioCodec::none;
            }
            break;
        case 0x7F: // extension: 0x15 is AC-4
            if (!body.isEmpty() && uchar(body[0]) == 0x15)
                return AudioCodec::other;
            break;
        }
        at += 2 + length;
    }
    return AudioCodec::unmarked;
}

AudioCodec audio_codec(int type, QByteArrayView descriptors)
{
    switch (type) {
    case 0x03:
    case 0x04:
        return AudioCodec::mpeg_audio;
    case 0x0F:
        return AudioCodec::aac;
    case 0x11:
        return AudioCodec::aac_latm;
    case 0x80:
        return AudioCodec::pcm;
    case 0x81:
        return AudioCodec::ac3;
    case 0x84:
    case 0x87:
        return AudioCodec::eac3;
    case 0x82:
    case 0x85:
    case 0x86:
        return AudioCodec::dts;
    case 0x83:
        return AudioCodec::truehd;
    case 0x06:
        return private_stream_codec(descriptors);
    case 0x1C:
        return AudioCodec::other;
    default:
        return AudioCodec::none;
    }
}

struct Packet
{
    int pid = -1;
    bool unit_start = false;
    bool random_access = false;
    QByteArrayView payload;
};

// One 188-byte packet; nothing without its sync byte. An adaptation field longer than the
// packet leaves no payload.
std::optional<Packet> parse_packet(QByteArrayView p)
{
    if (p.size() < packet_size || uchar(p[0]) != 0x47)
        return std::nullopt;
    Packet out;
    out.unit_start = (uchar(p[1]) & 0x40) != 0;
    out.pid = ((uchar(p[1]) & 0x1F) << 8) | uchar(p[2]);
    const int control = (uchar(p[3]) >> 4) & 3;
    qsizetype at = 4;
    if (control & 2) {
        const int length = uchar(p[4]);
        if (length > 0)
            out.random_access = (uchar(p[5]) & 0x40) != 0;
        at = 5 + length;
    }
    if ((control & 1) && at < packet_size)
        out.payload = p.sliced(at, packet_size - at);
    return out;
}

std::optional<qint64> pes_pts(QByteArrayView pes)
{
    if (pes.size() < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(uchar(pes[7]) & 0x80))
        return std::nullopt;
    const auto b = [&](int i) { return qint64(uchar(pes[i])); };
    return ((b(9) >> 1) & 7) << 30 | b(10) << 22 | (b(11) >> 1) << 15 | b(12) << 7 | b(13) >> 1;
}

// The PES payload after its header, as far as this packet holds it; empty when the header
// claims more than the packet has.
QByteArrayView pes_payload(QByteArrayView pes)
{
    if (pes.size() < 9)
        return {};
    const qsizetype header = 9 + uchar(pes[8]);
    return header <= pes.size() ? pes.sliced(header) : QByteArrayView();
}

// The streams of the first program, from the PAT and the PMT.
struct Streams
{
    int pmt_pid = -1;
    int video_pid = -1;
    int video_type = 0;
    VideoCodec video = VideoCodec::none;
    int audio_pid = -1;
    AudioCodec audio = AudioCodec::none;
};

// A section's body after its pointer field and before its CRC, bounded by the payload.
QByteArrayView section(QByteArrayView payload, int table_id, qsizetype min_size)
{
    if (payload.isEmpty())
        return {};
    const qsizetype at = 1 + uchar(payload[0]);
    if (payload.size() < at + min_size || uchar(payload[at]) != table_id)
        return {};
    const qsizetype length = ((uchar(payload[at + 1]) & 0x0F) << 8) | uchar(payload[at + 2]);
    const qsizetype end = std::min(payload.size(), at + 3 + length - 4);
    if (end <= at)
        return {};
    return payload.sliced(at, end - at);
}

void read_pat(QByteArrayView payload, Streams &s)
{
    const QByteArrayView pat = section(payload, 0, 8);
    for (qsizetype i = 8; i + 4 <= pat.size(); i += 4) {
        const int program = (uchar(pat[i]) << 8) | uchar(pat[i + 1]);
        if (program != 0) {
            s.pmt_pid = ((uchar(pat[i + 2]) & 0x1F) << 8) | uchar(pat[i + 3]);
            return;
        }
    }
}

void read_pmt(QByteArrayView payload, Streams &s)
{
    const QByteArrayView pmt = section(payload, 2, 12);
    if (pmt.size() < 12)
        return;
    const qsizetype info = ((uchar(pmt[10]) & 0x0F) << 8) | uchar(pmt[11]);
    for (qsizetype i = 12 + info; i + 5 <= pmt.size();) {
        const int type = uchar(pmt[i]);
        const int pid = ((uchar(pmt[i + 1]) & 0x1F) << 8) | uchar(pmt[i + 2]);
        const qsizetype length = ((uchar(pmt[i + 3]) & 0x0F) << 8) | uchar(pmt[i + 4]);
        const QByteArrayView descriptors
            = pmt.sliced(i + 5).first(std::min(length, pmt.size() - i - 5));
        if (const VideoCodec video = video_codec(type); video != VideoCodec::none) {
            if (s.video_pid < 0) {
                s.video_pid = pid;
                s.video_type = type;
                s.video = video;
            }
        } else if (s.audio_pid < 0) {
            if (const AudioCodec audio = audio_codec(type, descriptors);
                audio != AudioCodec::none) {
                s.audio_pid = pid;
                s.audio = audio;
            }
        }
        i += 5 + length;
    }
}

// Where the next start code 00 00 01 at or after `from` begins, or data's end.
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

// Whether the access unit that begins `data` starts a picture a decoder can begin with: an IDR
// or other IRAP picture, or one with a recovery point. Nothing until a picture is seen. Each NAL
// unit is looked at once, so the time taken grows with the data and no faster.
std::optional<bool> access_unit_is_key(QByteArrayView data, int type)
{
    bool recovery_point = false;
    for (qsizetype i = next_start_code(data, 0); i + 3 < data.size();) {
        const qsizetype body = i + 3;
        const qsizetype end = next_start_code(data, body + 1);
        const uchar header = uchar(data[body]);
        if (type == 0x1B) {
            const int nal = header & 0x1F;
            if (nal == 6 && sei_has_recovery_point(data.sliced(body + 1, end - body - 1)))
                recovery_point = true;
            if (nal == 5)
                return true;
            if (nal == 1)
                return recovery_point;
        } else if (type == 0x24) {
            const int nal = (header >> 1) & 0x3F;
            if (nal <= 31)
                return nal >= 16 && nal <= 23;
        }
        i = end;
    }
    return std::nullopt;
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

// kbit/s by bitrate index, for MPEG-1 layers I, II, III and MPEG-2/2.5 layers I and II/III.
constexpr int mpeg_audio_rates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

bool read_mpeg_audio_header(QByteArrayView f, AudioFormat &a)
{
    if (f.size() < 4 || uchar(f[0]) != 0xFF || (uchar(f[1]) & 0xE0) != 0xE0)
        return false;
    const int version = (uchar(f[1]) >> 3) & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = 4 - ((uchar(f[1]) >> 1) & 3);
    const int index = uchar(f[2]) >> 4;
    if (version == 1 || layer == 4 || index == 15 || ((uchar(f[2]) >> 2) & 3) == 3)
        return false;
    a.mpeg_version = version == 3 ? 1 : version == 2 ? 2 : 25;
    a.codec = layer == 1 ? AudioCodec::mp1 : layer == 2 ? AudioCodec::mp2 : AudioCodec::mp3;
    a.bitrate = mpeg_audio_rates[version == 3 ? layer - 1 : (layer == 1 ? 3 : 4)][index];
    a.mono = (uchar(f[3]) >> 6) == 3;
    return true;
}

bool read_ac3_header(QByteArrayView f, AudioFormat &a)
{
    if (f.size() < 6 || uchar(f[0]) != 0x0B || uchar(f[1]) != 0x77)
        return false;
    // AC-3 and E-AC-3 keep bsid in the same five bits; above 10 it is E-AC-3's syntax.
    const int bsid = uchar(f[5]) >> 3;
    a.codec = bsid > 10 ? AudioCodec::eac3 : AudioCodec::ac3;
    return true;
}

// Timestamps keep 33 bits; a wrap inside one segment is undone against its first one.
double unwrapped_seconds(qint64 pts, qint64 first)
{
    constexpr qint64 wrap = qint64(1) << 33;
    if (pts - first < -wrap / 2)
        pts += wrap;
    return pts / 90000.0;
}

// The audio a segment holds: whether any PES of it starts in the bytes read, and the first frame
// header that could be read.
struct AudioSeen
{
    int pid = -1;
    AudioFormat format;
    bool seen = false;
    bool header = false;

    void packet(const Packet &p)
    {
        if (p.pid != pid || !p.unit_start)
            return;
        seen = true;
        if (!header)
            header = read_audio_header(pes_payload(p.payload), format);
    }
};

// The PTS of every PES that starts in `data` on `pid`, appended to `out`; the audio on the way.
void pts_in(QByteArrayView data, int pid, std::vector<qint64> &out, AudioSeen &audio)
{
    for (qsizetype at = 0; at + packet_size <= data.size(); at += packet_size) {
        const auto p = parse_packet(data.sliced(at, packet_size));
        if (!p)
            continue;
        audio.packet(*p);
        if (p->pid == pid && p->unit_start)
            if (const auto pts = pes_pts(p->payload))
                out.push_back(*pts);
    }
}

} // namespace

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

bool read_audio_header(QByteArrayView frame, AudioFormat &format)
{
    switch (format.codec) {
    case AudioCodec::aac:
        // ADTS: a 12-bit sync word, layer 0, then the profile (the object type less one).
        if (frame.size() < 7 || uchar(frame[0]) != 0xFF || (uchar(frame[1]) & 0xF6) != 0xF0
            || ((uchar(frame[2]) >> 2) & 0x0F) > 12)
            return false;
        format.aac_object = (uchar(frame[2]) >> 6) + 1;
        return true;
    case AudioCodec::mpeg_audio:
    case AudioCodec::mp1:
    case AudioCodec::mp2:
    case AudioCodec::mp3:
        return read_mpeg_audio_header(frame, format);
    case AudioCodec::ac3:
    case AudioCodec::eac3:
        return read_ac3_header(frame, format);
    case AudioCodec::unmarked:
        if (read_ac3_header(frame, format))
            return true;
        if (frame.size() >= 4 && frame.first(4) == QByteArrayView("\x7F\xFE\x80\x01", 4)) {
            format.codec = AudioCodec::dts;
            return true;
        }
        // FLAC's frame sync; an MPEG audio header never has these two bytes (layer 0).
        if (frame.size() >= 2 && uchar(frame[0]) == 0xFF && (uchar(frame[1]) & 0xFE) == 0xF8) {
            format.codec = AudioCodec::flac;
            return true;
        }
        return read_mpeg_audio_header(frame, format);
    default:
        return false;
    }
}

std::optional<SegmentFacts> read_ts_segment(const ByteSource &source, const StopFlag *stop)
{
    const qint64 size = source.size();
    const QByteArray head = source.read(0, std::min(size, ts_head_bytes));
    if (head.size() < packet_size || uchar(head[0]) != 0x47
        || (head.size() >= 2 * packet_size && uchar(head[packet_size]) != 0x47))
        return std::nullopt;

    Streams streams;
    SegmentFacts facts;
    AudioSeen audio;
    QByteArray first_unit; // the first video PES, as far as the head holds it
    bool in_first_unit = false;
    std::vector<qint64> head_pts;
    for (qsizetype at = 0; at + packet_size <= head.size(); at += packet_size) {
        const auto p = parse_packet(QByteArrayView(head).sliced(at, packet_size));
        if (!p)
            return std::nullopt;
        if (p->pid == 0) {
            read_pat(p->payload, streams);
        } else if (p->pid == streams.pmt_pid) {
            read_pmt(p->payload, streams);
            if (audio.pid < 0 && streams.audio_pid >= 0) {
                audio.pid = streams.audio_pid;
                audio.format.codec = streams.audio;
            }
        } else if (streams.video_pid >= 0 && p->pid == streams.video_pid) {
            if (p->unit_start) {
                if (const auto pts = pes_pts(p->payload))
                    head_pts.push_back(*pts);
                if (first_unit.isEmpty() && !facts.starts_with_keyframe) {
                    in_first_unit = true;
                    if (p->random_access)
                        facts.starts_with_keyframe = true;
                    first_unit = pes_payload(p->payload).toByteArray();
                } else {
                    in_first_unit = false;
                }
            } else if (in_first_unit) {
                first_unit += p->payload.toByteArray();
            }
        } else {
            audio.packet(*p);
        }
    }
    const auto done = [&] {
        facts.audio = audio.format;
        facts.has_audio = audio.seen;
        return facts;
    };
    const int pid = streams.video_pid >= 0 ? streams.video_pid : streams.audio_pid;
    if (pid < 0)
        return done();
    facts.has_video = streams.video_pid >= 0;
    if (facts.has_video) {
        facts.video.codec = streams.video;
        read_video_format(first_unit, facts.video);
        if (const auto key = access_unit_is_key(first_unit, streams.video_type))
            facts.starts_with_keyframe = key;
        else if (!facts.starts_with_keyframe && !first_unit.isEmpty())
            facts.starts_with_keyframe = false;
    }
    if (!facts.has_video) {
        head_pts.clear();
        AudioSeen again; // seen already
        pts_in(head, pid, head_pts, again);
    }
    if (head_pts.empty())
        return done();
    const qint64 first_pts = head_pts.front();

    // The end: the last timestamps, and the step between frames there. Read backwards in
    // packet-aligned steps, never more than the tail limit however few timestamps there are;
    // on while audio the PMT lists has not been seen, which a segment that has it holds near
    // its end as well.
    std::vector<qint64> tail_pts;
    const qint64 aligned_end = size / packet_size * packet_size;
    const qint64 floor
        = std::max<qint64>(0, (size - ts_tail_limit + packet_size - 1) / packet_size * packet_size);
    for (qint64 to = aligned_end;
         to > floor && (tail_pts.size() < 3 || (audio.pid >= 0 && !audio.seen));) {
        if (stop && stop->is_set())
            return std::nullopt;
        const qint64 step = std::max<qint64>(packet_size, tail_step / packet_size * packet_size);
        const qint64 from = std::max(floor, to - step);
        // A small segment's end is in the head already.
        if (to <= head.size())
            pts_in(QByteArrayView(head).sliced(from, to - from), pid, tail_pts, audio);
        else
            pts_in(source.read(from, to - from), pid, tail_pts, audio);
        to = from;
    }
    if (tail_pts.empty())
        tail_pts = head_pts;
    std::vector<double> times;
    times.reserve(head_pts.size() + tail_pts.size());
    for (qint64 pts : head_pts)
        times.push_back(unwrapped_seconds(pts, first_pts));
    for (qint64 pts : tail_pts)
        times.push_back(unwrapped_seconds(pts, first_pts));
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    double step = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double d = times[i] - times[i - 1];
        if (d > 1e-6 && (step == 0 || d < step))
            step = d;
    }
    facts.start = times.front();
    facts.end = times.back() + step;
    facts.frame = step;
    return done();
}

} // namespace slicer
