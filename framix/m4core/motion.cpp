#include "framix/m4core/motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framix/m4core/kernels.h"
#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

int median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

struct Candidate
{
    Vector v;
    bool valid; // inside the picture and the current video packet
};

// A neighbouring vector candidate: not valid (and zero) outside the picture or in an earlier
// video packet; a field-predicted macroblock offers the average of its two field vectors.
Candidate candidate(const Context& c, int mb_x, int mb_y, int block)
{
    const M4coreState& s = c.s;
    if (mb_x < 0 || mb_y < 0 || mb_x >= s.mb_width)
        return Candidate{{0, 0}, false};
    const int n = mb_y * s.mb_width + mb_x;
    if (n < s.packet_start)
        return Candidate{{0, 0}, false};
    if (s.field_store[n]) {
        const int sx = s.mv[n][0].x + s.mv[n][2].x;
        const int sy = s.mv[n][0].y + s.mv[n][2].y;
        return Candidate{{(sx >> 1) | (sx & 1), (sy >> 1) | (sy & 1)}, true};
    }
    return Candidate{s.mv[n][block], true};
}

// A vector of the current macroblock: always there.
Candidate own(Vector v)
{
    return Candidate{v, true};
}

struct PlaneGeometry
{
    uint8_t* cur;
    const uint8_t* ref;
    ptrdiff_t pitch; // row step of the fetch (twice the plane's for fields)
    int width;       // picture samples of the plane (or field)
    int height;
    int padded_width; // samples the buffer holds, extension included, right of the origin
    int padded_height;
    int border; // samples (rows of the fetch) the buffer holds left of and above the origin
    bool field;
    int parity;       // field fetches: the reference field (0 top, 1 bottom)
    int frame_height; // field fetches: rows of the whole reference picture
};

// Predicts one block of the current plane from the reference plane: the integer position and
// half-sample phase of the vector pick the kernel. Fetches reaching outside the stored border
// read a copy whose samples are clamped to the picture, as an unlimited edge extension would.
void fetch_block(const Context& c, const PlaneGeometry& g, int x, int y, int w, int h, Vector mv,
                 bool average, int rounding)
{
    const int xi = x + (mv.x >> 1), yi = y + (mv.y >> 1);
    const int hx = mv.x & 1, hy = mv.y & 1;
    const int selector = (w == 16 ? 8 : 0) + 4 * rounding + 2 * hy + hx;
    const McKernel kernel = c.k.mc[average ? 1 : 0][selector];
    uint8_t* dst = g.cur + static_cast<ptrdiff_t>(y) * g.pitch + x;

    const bool inside_x = xi >= -g.border && xi + w + hx <= g.padded_width + g.border;
    const bool inside_y = g.field ? (yi >= 0 && yi + h + hy <= g.height)
                                  : (yi >= -g.border && yi + h + hy <= g.padded_height + g.border);
    if (inside_x && inside_y) {
        kernel(dst, g.pitch, g.ref + static_cast<ptrdiff_t>(yi) * g.pitch + xi, g.pitch, h);
        return;
    }
    // A reference is extended as a whole picture, so a field read beyond the top or bottom
    // takes the picture's first or last row whatever its parity, not the field's own.
    uint8_t copy[17 * 17];
    for (int r = 0; r < h + 1; ++r) {
        const uint8_t* row;
        if (g.field) {
            const int frame_row = std::clamp(2 * (yi + r) + g.parity, 0, g.frame_height - 1);
            row = g.ref + static_cast<ptrdiff_t>(frame_row - g.parity) * (g.pitch / 2);
        } else {
            row = g.ref + static_cast<ptrdiff_t>(std::clamp(yi + r, 0, g.height - 1)) * g.pitch;
        }
        for (int col = 0; col < w + 1; ++col)
            copy[r * 17 + col] = row[std::clamp(xi + col, 0, g.width - 1)];
    }
    kernel(dst, g.pitch, copy, 17, h);
}

// A square frame fetch (w x w) whose area, with the half-sample column and row, lies inside the
// stored border: the kernel reads the reference directly, without the geometry record that
// fetch_block builds for the edge and field cases. False when it does not lie inside.
[[gnu::always_inline]] inline bool fetch_inside(const Context& c, uint8_t* cur, const uint8_t* ref,
                                                ptrdiff_t pitch, int x, int y, int w, Vector mv, bool average,
                                                int rounding, int padded_width, int padded_height, int border)
{
    const int xi = x + (mv.x >> 1), yi = y + (mv.y >> 1);
    const int hx = mv.x & 1, hy = mv.y & 1;
    if (xi < -border || xi + w + hx > padded_width + border || yi < -border ||
        yi + w + hy > padded_height + border)
        return false;
    const int selector = (w == 16 ? 8 : 0) + 4 * rounding + 2 * hy + hx;
    c.k.mc[average ? 1 : 0][selector](cur + y * pitch + x, pitch, ref + yi * pitch + xi, pitch, w);
    return true;
}

const Planes& reference_of(const Context& c, Source source)
{
    return source == Source::kForward ? c.fwd : c.bwd;
}

PlaneGeometry luma(const Context& c, const Planes& ref, int field_ref, int field_cur)
{
    const M4coreState& s = c.s;
    const bool field = field_ref >= 0;
    const ptrdiff_t pitch = field ? 2 * s.luma_pitch : s.luma_pitch;
    return PlaneGeometry{c.cur.y + (field ? field_cur * s.luma_pitch : 0),
                         ref.y + (field ? field_ref * s.luma_pitch : 0),
                         pitch,
                         s.width,
                         field ? s.height / 2 : s.height,
                         s.mb_width * 16,
                         field ? s.mb_height * 8 : s.mb_height * 16,
                         field ? kLumaBorder / 2 : kLumaBorder,
                         field,
                         field ? field_ref : 0,
                         s.height};
}

PlaneGeometry chroma(const Context& c, const Planes& ref, bool cr, int field_ref, int field_cur)
{
    const M4coreState& s = c.s;
    const bool field = field_ref >= 0;
    const ptrdiff_t pitch = field ? 2 * s.chroma_pitch : s.chroma_pitch;
    uint8_t* cur = cr ? c.cur.cr : c.cur.cb;
    const uint8_t* r = cr ? ref.cr : ref.cb;
    const int h = (s.height + 1) / 2;
    return PlaneGeometry{cur + (field ? field_cur * s.chroma_pitch : 0),
                         r + (field ? field_ref * s.chroma_pitch : 0),
                         pitch,
                         (s.width + 1) / 2,
                         field ? h / 2 : h,
                         s.mb_width * 8,
                         field ? s.mb_height * 4 : s.mb_height * 8,
                         field ? kChromaBorder / 2 : kChromaBorder,
                         field,
                         field ? field_ref : 0,
                         h};
}

} // namespace

int read_mvd(Context& c)
{
    const VlcEntry e = vlc_lookup<MvdLayout>(c.t.mvd, c.br.show(12));
    if (e.length == 0) {
        c.s.error = 1;
        c.br.skip(12);
        return 0;
    }
    c.br.skip(e.length);
    if (e.value != 0 && c.br.get1())
        return -e.value;
    return e.value;
}

int decode_mv_component(Context& c, int fcode, int predictor)
{
    const int code = read_mvd(c);
    const int f = 1 << (fcode - 1);
    int diff = code;
    if (f > 1 && code != 0) {
        const int r = static_cast<int>(c.br.get(fcode - 1));
        const int magnitude = (std::abs(code) - 1) * f + r + 1;
        diff = code < 0 ? -magnitude : magnitude;
    }
    int v = predictor + diff;
    if (v < -32 * f)
        v += 64 * f;
    else if (v > 32 * f - 1)
        v -= 64 * f;
    return v;
}

namespace {

// Both components against the predictor p. Field vectors are kept with their vertical part in
// frame units but predicted and coded in field units.
Vector decode_vector(Context& c, int fcode, Vector p)
{
    const bool field = c.s.field_prediction != 0;
    if (field)
        p.y /= 2;
    Vector v{decode_mv_component(c, fcode, p.x), decode_mv_component(c, fcode, p.y)};
    if (field)
        v.y *= 2;
    return v;
}

} // namespace

Vector predict_vector(const Context& c, int k)
{
    const M4coreState& s = c.s;
    const int mx = s.mb_x, my = s.mb_y;
    const int n = my * s.mb_width + mx;
    Candidate a, b, cc;
    switch (k) {
    case 0:
        a = candidate(c, mx - 1, my, 1);
        b = candidate(c, mx, my - 1, 2);
        cc = candidate(c, mx + 1, my - 1, 2);
        break;
    case 1:
        a = own(s.mv[n][0]);
        b = candidate(c, mx, my - 1, 3);
        cc = candidate(c, mx + 1, my - 1, 2);
        break;
    case 2:
        a = candidate(c, mx - 1, my, 3);
        b = own(s.mv[n][0]);
        cc = own(s.mv[n][1]);
        break;
    default:
        a = own(s.mv[n][2]);
        b = own(s.mv[n][0]);
        cc = own(s.mv[n][1]);
        break;
    }
    // One candidate missing counts as zero; with two missing the third is the prediction;
    // with none left it is zero.
    const int missing = !a.valid + !b.valid + !cc.valid;
    if (missing == 2)
        return a.valid ? a.v : b.valid ? b.v : cc.v;
    return Vector{median(a.v.x, b.v.x, cc.v.x), median(a.v.y, b.v.y, cc.v.y)};
}

void decode_vector_p(Context& c, int target)
{
    M4coreState& s = c.s;
    const int n = s.mb_y * s.mb_width + s.mb_x;
    const int fcode = s.vop.fcode_forward;
    const Vector v = decode_vector(c, fcode, predict_vector(c, target < 0 ? 0 : target));
    if (target == -1) {
        for (Vector& e : s.mv[n])
            e = v;
    } else if (target == -2) {
        s.mv[n][2] = s.mv[n][3] = v;
    } else {
        s.mv[n][target] = v;
    }
}

void decode_vector_b(Context& c, int which)
{
    M4coreState& s = c.s;
    const int n = s.mb_y * s.mb_width + s.mb_x;
    const int fcode = (which & 1) ? s.vop.fcode_backward : s.vop.fcode_forward;
    Vector& pred = s.b_predictor[which];
    const Vector v = decode_vector(c, fcode, pred);
    pred = v;
    s.b_mv[n][which] = v;
}

int chroma_from_sum(int sum)
{
    const int a = std::abs(sum);
    const int v = 2 * (a / 16) + kChromaRounding[a % 16];
    return sum < 0 ? -v : v;
}

namespace {

// The two chroma blocks of a frame prediction with the chroma vector cv.
void predict_chroma(Context& c, const Planes& ref, Vector cv, bool average, int rounding)
{
    const M4coreState& s = c.s;
    const int x = 8 * s.mb_x, y = 8 * s.mb_y;
    const int pw = 8 * s.mb_width, ph = 8 * s.mb_height;
    if (!fetch_inside(c, c.cur.cb, ref.cb, s.chroma_pitch, x, y, 8, cv, average, rounding, pw, ph,
                      kChromaBorder))
        fetch_block(c, chroma(c, ref, false, -1, 0), x, y, 8, 8, cv, average, rounding);
    if (!fetch_inside(c, c.cur.cr, ref.cr, s.chroma_pitch, x, y, 8, cv, average, rounding, pw, ph,
                      kChromaBorder))
        fetch_block(c, chroma(c, ref, true, -1, 0), x, y, 8, 8, cv, average, rounding);
}

} // namespace

void predict_frame(Context& c, Source source, Vector v, bool average, int rounding)
{
    const M4coreState& s = c.s;
    const Planes& ref = reference_of(c, source);
    const int x = 16 * s.mb_x, y = 16 * s.mb_y;
    if (!fetch_inside(c, c.cur.y, ref.y, s.luma_pitch, x, y, 16, v, average, rounding, 16 * s.mb_width,
                      16 * s.mb_height, kLumaBorder))
        fetch_block(c, luma(c, ref, -1, 0), x, y, 16, 16, v, average, rounding);
    predict_chroma(c, ref, Vector{chroma_component(v.x), chroma_component(v.y)}, average, rounding);
}

namespace {

template <int Width, int Rows> inline void copy_rows(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch)
{
#pragma GCC unroll 16
    for (int y = 0; y < Rows; ++y)
        std::memcpy(dst + y * pitch, src + y * pitch, Width);
}

} // namespace

void copy_macroblock(Context& c, const Planes& reference)
{
    const M4coreState& s = c.s;
    // The pictures share one layout: the macroblock lies at the same offsets in both.
    const ptrdiff_t luma = static_cast<ptrdiff_t>(16 * s.mb_y) * s.luma_pitch + 16 * s.mb_x;
    const ptrdiff_t chroma = static_cast<ptrdiff_t>(8 * s.mb_y) * s.chroma_pitch + 8 * s.mb_x;
    copy_rows<16, 16>(c.cur.y + luma, reference.y + luma, s.luma_pitch);
    copy_rows<8, 8>(c.cur.cb + chroma, reference.cb + chroma, s.chroma_pitch);
    copy_rows<8, 8>(c.cur.cr + chroma, reference.cr + chroma, s.chroma_pitch);
}

void predict_four(Context& c, Source source, const Vector (&v)[4], bool average, int rounding)
{
    const M4coreState& s = c.s;
    const Planes& ref = reference_of(c, source);
    int sx = 0, sy = 0;
    for (int k = 0; k < 4; ++k) {
        const int x = 16 * s.mb_x + 8 * (k & 1), y = 16 * s.mb_y + 8 * (k >> 1);
        if (!fetch_inside(c, c.cur.y, ref.y, s.luma_pitch, x, y, 8, v[k], average, rounding, 16 * s.mb_width,
                          16 * s.mb_height, kLumaBorder))
            fetch_block(c, luma(c, ref, -1, 0), x, y, 8, 8, v[k], average, rounding);
        sx += v[k].x;
        sy += v[k].y;
    }
    predict_chroma(c, ref, Vector{chroma_from_sum(sx), chroma_from_sum(sy)}, average, rounding);
}

void predict_fields(Context& c, Source source, Vector top, Vector bottom, int top_select, int bottom_select,
                    bool average, int rounding)
{
    const Planes& ref = reference_of(c, source);
    const int x = 16 * c.s.mb_x, y = 8 * c.s.mb_y;
    const Vector fields[2] = {top, bottom};
    const int selects[2] = {top_select, bottom_select};
    for (int f = 0; f < 2; ++f) {
        // Field vectors are kept with their vertical part in frame units.
        const Vector v{fields[f].x, fields[f].y / 2};
        fetch_block(c, luma(c, ref, selects[f], f), x, y, 16, 8, v, average, rounding);
        const Vector cv{chroma_component(v.x), chroma_component(v.y)};
        fetch_block(c, chroma(c, ref, false, selects[f], f), x / 2, y / 2, 8, 4, cv, average, rounding);
        fetch_block(c, chroma(c, ref, true, selects[f], f), x / 2, y / 2, 8, 4, cv, average, rounding);
    }
}

} // namespace m4dec
