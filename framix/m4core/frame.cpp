// The frame driver: start codes and headers, buffer roles, the macroblock loop, edge extension
// of references and the output stage.
#include <cstring>

#include "framix/m4core/headers.h"

namespace m4dec {

namespace {

// Start codes after the 00 00 01 prefix.
bool is_vo(uint32_t c)
{
    return c <= 0x1f;
}
bool is_vol(uint32_t c)
{
    return c >= 0x20 && c <= 0x2f;
}
constexpr uint32_t kGov = 0xb3;
constexpr uint32_t kVop = 0xb6;

// Finds the next start code at or after the reader's byte boundary; leaves the reader after it
// and answers its last byte, or -1 when the data holds none.
int next_start_code(BitReader& br)
{
    br.align();
    size_t i = br.byte_position();
    while (i + 4 <= br.size) {
        if (br.data[i] == 0 && br.data[i + 1] == 0 && br.data[i + 2] == 1) {
            br.pos = (i + 4) * 8;
            return br.data[i + 3];
        }
        // Skip ahead: a prefix cannot start at a byte above 1 nor right after one.
        i += br.data[i + 2] > 1 ? 3 : 1;
    }
    br.pos = br.size * 8;
    return -1;
}

// Moves the reader past the stuffing that ends a picture or a video packet (a zero bit, then
// ones up to the byte boundary, or 0x7F when already on one); false when the bits there are not
// stuffing. Not-coded macroblocks are single one bits, so the stuffing's pattern must be checked.
bool skip_stuffing(BitReader& br)
{
    const int stuffing = br.aligned() ? 8 : 8 - static_cast<int>(br.pos & 7);
    const uint32_t pattern = (1u << (stuffing - 1)) - 1;
    if (br.show(stuffing) != pattern)
        return false;
    br.skip(stuffing);
    return true;
}

// After a macroblock: true when only the stuffing and a start code or the end of the data follow.
// One look at the stuffing and the 23 zero bits after it: this runs after every macroblock.
bool at_start_code(const BitReader& br)
{
    const int stuffing = 8 - static_cast<int>(br.pos & 7); // a whole byte 0x7F when aligned
    return br.show(stuffing + 23) == ((1u << (stuffing - 1)) - 1) << 23;
}

// After a macroblock: a video packet ends here when the same stuffing and then a resync marker
// (zeros, then a one) follow. Answers the marker's length in bits, or 0.
int resync_marker_here(const BitReader& reader, const VopHeader& vop)
{
    BitReader br = reader;
    if (!skip_stuffing(br))
        return 0;
    int alternative = 0;
    const int zeros = resync_marker_zeros(vop, &alternative);
    for (int n : {zeros, alternative})
        if (br.show(n + 1) == 1)
            return n + 1;
    return 0;
}

// The macroblock number of the video packet whose resync marker follows, or -1 when its header
// is malformed; the reader stays where it is.
int32_t next_packet_start(const Context& c, int marker_bits)
{
    BitReader br = c.br;
    skip_stuffing(br);
    br.skip(marker_bits);
    int32_t mb_number = 0, quant = 0;
    return parse_video_packet(br, c.s.vol, c.s.vop, c.s.mb_count, mb_number, quant) ? mb_number : -1;
}

// At a resync marker: the next video packet's header. Prediction starts afresh there; a packet
// that does not start where the last one ended (a lost packet, or a hostile number) is a
// decoding error, since the macroblocks between would keep stale samples.
void start_video_packet(Context& c, int marker_bits)
{
    M4coreState& s = c.s;
    BitReader& br = c.br;
    skip_stuffing(br);
    br.skip(marker_bits);
    int32_t mb_number = 0, quant = 0;
    if (!parse_video_packet(br, s.vol, s.vop, s.mb_count, mb_number, quant) || mb_number != s.mba) {
        s.error = 1;
        return;
    }
    s.packet_start = mb_number;
    s.quant = quant;
    for (Vector& p : s.b_predictor)
        p = Vector{0, 0};
}

// Nearest integer, halves away from zero; divisor positive.
int64_t rounded_division(int64_t a, int64_t b)
{
    return a >= 0 ? (a + b / 2) / b : -((b / 2 - a) / b);
}

void update_time(M4coreState& s, int32_t modulo, int32_t increment)
{
    const int64_t resolution = s.vol.time_resolution;
    if (s.vop.type != kVopB) {
        s.last_time_base = s.time_base;
        s.time_base += modulo;
        const int64_t t = s.time_base * resolution + increment;
        s.reference_distance = t - s.last_reference_time;
        s.last_reference_time = t;
    } else {
        const int64_t t = (s.last_time_base + modulo) * resolution + increment;
        const int64_t past = s.last_reference_time - s.reference_distance;
        s.b_distance = t - past;
        if (s.frame_period <= 0)
            s.frame_period = s.b_distance;
        // Each time is first rounded to a whole number of frame periods, so the half-period
        // between the fields of a picture stays exact whatever the tick rate.
        const int64_t period = s.frame_period > 0 ? s.frame_period : 1;
        s.field_reference_distance =
            2 * (rounded_division(s.last_reference_time, period) - rounded_division(past, period));
        s.field_b_distance = 2 * (rounded_division(t, period) - rounded_division(past, period));
    }
}

void extend_plane(uint8_t* origin, int pitch, int width, int height, int padded_width, int padded_height,
                  int border)
{
    // Right of the picture (including the part of the last macroblocks beyond it) and left.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = origin + static_cast<ptrdiff_t>(y) * pitch;
        std::memset(row - border, row[0], border);
        std::memset(row + width, row[width - 1], padded_width + border - width);
    }
    const uint8_t* top = origin - border;
    const uint8_t* bottom = origin + static_cast<ptrdiff_t>(height - 1) * pitch - border;
    const size_t row_bytes = static_cast<size_t>(padded_width + 2 * border);
    for (int y = 1; y <= border; ++y)
        std::memcpy(origin - static_cast<ptrdiff_t>(y) * pitch - border, top, row_bytes);
    for (int y = height; y < padded_height + border; ++y)
        std::memcpy(origin + static_cast<ptrdiff_t>(y) * pitch - border, bottom, row_bytes);
}

} // namespace

Planes planes_of(const M4coreState& s, uint8_t* buffer)
{
    uint8_t* y = buffer + kLumaBorder * s.luma_pitch + kLumaBorder;
    uint8_t* cb_start = buffer + static_cast<size_t>(s.luma_pitch) * s.luma_rows;
    uint8_t* cr_start = cb_start + static_cast<size_t>(s.chroma_pitch) * s.chroma_rows;
    const int chroma_offset = kChromaBorder * s.chroma_pitch + kChromaBorder;
    return Planes{y, cb_start + chroma_offset, cr_start + chroma_offset};
}

void extend_edges(const M4coreState& s, const Planes& p)
{
    const int w = s.width, h = s.height;
    const int pw = s.mb_width * 16, ph = s.mb_height * 16;
    extend_plane(p.y, s.luma_pitch, w, h, pw, ph, kLumaBorder);
    extend_plane(p.cb, s.chroma_pitch, (w + 1) / 2, (h + 1) / 2, pw / 2, ph / 2, kChromaBorder);
    extend_plane(p.cr, s.chroma_pitch, (w + 1) / 2, (h + 1) / 2, pw / 2, ph / 2, kChromaBorder);
}

int decode_frame(Context& c, const M4coreFrame& frame, uint8_t* const pictures[3])
{
    M4coreState& s = c.s;
    BitReader& br = c.br;
    Planes buffers[3] = {planes_of(s, pictures[0]), planes_of(s, pictures[1]), planes_of(s, pictures[2])};

    // Shows a buffer's picture, with its damage.
    auto show = [&](int buffer) {
        s.shown_damaged = s.damaged[buffer];
        s.shown_buffer = buffer;
        if (frame.render)
            output_picture(s, buffers[buffer], frame);
    };

    if (frame.length == 0) {
        // End of stream: the newest reference has not been shown yet in normal mode.
        if (!s.reference_pending)
            return M4CORE_NO_VOP;
        s.reference_pending = 0;
        show(s.toggle ? 2 : 1);
        return M4CORE_OK;
    }
    br.start(frame.bitstream, static_cast<size_t>(frame.length));

    for (;;) {
        const int code = next_start_code(br);
        if (code < 0)
            return M4CORE_NO_VOP;
        if (is_vo(static_cast<uint32_t>(code)))
            continue;
        if (is_vol(static_cast<uint32_t>(code))) {
            // Parsed into a copy: a refused header changes nothing.
            VolHeader vol = s.vol;
            if (!parse_vol(br, vol))
                return M4CORE_NO_VOP;
            // The stores and buffers were sized at initialisation; a layer of another size is
            // refused rather than decoded outside them.
            if (vol.width != s.width || vol.height != s.height)
                return M4CORE_NO_VOP;
            s.vol = vol;
            s.frame_period = 0;
            continue;
        }
        if (code == kGov) {
            s.time_base = parse_gov(br);
            continue;
        }
        if (code == kVop)
            break;
        // Visual object sequence, visual object, user data, stuffing: not ours to read.
    }

    VopHeader vop = s.vop;
    int32_t modulo = 0, increment = 0;
    if (!parse_vop(br, s.vol, vop, modulo, increment))
        return M4CORE_NO_VOP;
    s.vop = vop;
    update_time(s, modulo, increment);

    const bool b_vop = vop.type == kVopB;

    if (!vop.coded) {
        // Nothing follows: the picture repeats the newest reference (the older one for a B
        // picture), and the references stay as they are.
        const int newest = s.toggle ? 2 : 1, older = s.toggle ? 1 : 2;
        show(b_vop ? older : newest);
        s.error = 0;
        ++s.vop_counter;
        return M4CORE_OK;
    }

    // Reference rotation; low delay rotates the same way and only shows the picture at once.
    const int not_b = b_vop ? 0 : 1;
    int fwd, bwd;
    if (not_b != s.toggle) {
        fwd = 1;
        bwd = 2;
        s.toggle = 1;
    } else {
        fwd = 2;
        bwd = 1;
        s.toggle = 0;
    }
    const int cur = b_vop ? 0 : bwd;
    c.fwd = buffers[fwd];
    c.bwd = buffers[bwd];
    c.cur = buffers[cur];

    s.mb_x = s.mb_y = s.mba = 0;
    s.packet_start = 0;
    s.error = 0;
    s.quant = vop.quant;
    const bool video_packets = !s.vol.resync_disabled;
    // Decode errors reach the verifier whether the instance verifies or not.
    auto report_error = [&] { c.hooks.decode_error(s.vop_counter, s.mba); };
    if (vop.type != kVopB && s.watermark.verify) {
        if (!s.watermark_stream_begun) {
            c.hooks.begin_stream();
            s.watermark_stream_begun = 1;
        }
        c.hooks.begin_picture();
    }
    for (;;) {
        if (b_vop)
            decode_macroblock_b(c);
        else
            decode_macroblock(c);
        ++s.mba;
        if (s.error) {
            if (!b_vop)
                report_error();
            break;
        }
        if (s.mba >= s.mb_count)
            break;
        // A B macroblock whose co-located one was skipped reads no bits, so the picture may
        // end in stuffing before them.
        if (at_start_code(br) && !(b_vop && s.mb_type[s.mba] == kMbNotCoded))
            break;
        if (video_packets) {
            const int marker = resync_marker_here(br, vop);
            // B macroblocks over ones the newest reference skipped read no bits either, so the
            // next packet's marker shows already before those that end a packet: they are the
            // packet's own while the marker names a later macroblock.
            const bool reads_no_bits = b_vop && s.mb_type[s.mba] == kMbNotCoded;
            if (marker && !(reads_no_bits && next_packet_start(c, marker) > s.mba)) {
                start_video_packet(c, marker);
                if (s.error) {
                    if (!b_vop)
                        report_error();
                    break;
                }
            }
        }
    }
    // A picture whose macroblocks ran out before its last one was not decoded whole either.
    s.damaged[cur] = s.error || s.mba < s.mb_count;
    // The macroblocks the loop did not reach keep what the buffer held before.
    if (!b_vop)
        std::memset(s.same_as_older + s.mba, 0, static_cast<size_t>(s.mb_count - s.mba));

    // The B pictures that follow read this picture's vector, type and field stores as their
    // co-located macroblocks; B pictures write none of those stores.
    if (!b_vop)
        extend_edges(s, c.cur);
    show((s.low_delay || b_vop) ? cur : fwd);
    if (!b_vop)
        s.reference_pending = s.low_delay ? 0 : 1;
    ++s.vop_counter;
    return M4CORE_OK;
}

void output_picture(const M4coreState& s, const Planes& p, const M4coreFrame& frame)
{
    if (!frame.output || s.output_format != M4CORE_OUTPUT_PLANAR)
        return;
    const int w = s.width, h = s.height;
    const ptrdiff_t d = frame.output_pitch, dc = frame.output_pitch / 2;
    uint8_t* out = frame.output;
    for (int y = 0; y < h; ++y)
        std::memcpy(out + y * d, p.y + static_cast<ptrdiff_t>(y) * s.luma_pitch, static_cast<size_t>(w));
    // Cr (V) first, then Cb (U); the same offsets as the library's picture reader. An odd size
    // keeps its last chroma column and row, which carry the single last luma column and row.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* cr = out + static_cast<ptrdiff_t>(h) * d;
    uint8_t* cb = cr + static_cast<ptrdiff_t>(ch) * dc;
    for (int y = 0; y < ch; ++y) {
        std::memcpy(cr + y * dc, p.cr + static_cast<ptrdiff_t>(y) * s.chroma_pitch, static_cast<size_t>(cw));
        std::memcpy(cb + y * dc, p.cb + static_cast<ptrdiff_t>(y) * s.chroma_pitch, static_cast<size_t>(cw));
    }
}

} // namespace m4dec
