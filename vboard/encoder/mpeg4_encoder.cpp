#include "vboard/encoder/mpeg4_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "vboard/encoder/bit_writer.h"
#include "vboard/encoder/dct.h"
#include "vboard/encoder/mpeg4_tables.h"
#include "vboard/encoder/vlc_codes.h"

namespace vboard {

namespace {

using namespace mpeg4enc;

// Start codes.
constexpr uint8_t kVideoObject = 0x00;
constexpr uint8_t kVideoObjectLayer = 0x20;
constexpr uint8_t kVop = 0xb6;

// The search stays within +-7 half samples, so that a difference of two vectors fits the
// +-16 of forward f_code 1.
constexpr int kSearchRange = 3; // whole samples
constexpr int kMaxVector = 7;   // half samples

// Inverse H.263 quantisation: the magnitude is q·(2|level|+1), one less for even q, with the sign
// restored and the result clamped to 12 bits. For q = 4 and level 3 this gives 4·7 − 1 = 27, and
// for q = 5 and level −2 it gives −25. A level of zero stays zero.
int dequantise(int level, int q)
{
    if (level == 0)
        return 0;
    const int m = q * (2 * std::abs(level) + 1) - (q % 2 == 0 ? 1 : 0);
    return std::clamp(level < 0 ? -m : m, -2048, 2047);
}

uint8_t clip8(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Raw plane pointer with its size. at() clamps both coordinates, so a read outside the picture
// repeats the nearest edge sample; this needs width and height of at least 1.
struct PlaneRef
{
    uint8_t* data;
    int width, height;
    int at(int x, int y) const
    {
        return data[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    }
};

PlaneRef plane(Picture& p, int index)
{
    if (index == 0)
        return {p.y.data(), p.width, p.height};
    return {index == 1 ? p.u.data() : p.v.data(), p.chroma_width(), p.chroma_height()};
}

PlaneRef plane(const Picture& p, int index)
{
    return plane(const_cast<Picture&>(p), index);
}

// Half-sample prediction at (x, y) + v / 2, rounding type 0.
int predict_sample(const ReferencePlane& ref, int x, int y, int vx, int vy)
{
    // vx >> 1 floors, so negative vectors land on the sample to the left: vx = −3 gives ix = x − 2
    // and hx = 1, which is position x − 1.5.
    const int ix = x + (vx >> 1), iy = y + (vy >> 1);
    const int hx = vx & 1, hy = vy & 1;
    const int a = ref.at(ix, iy);
    if (!hx && !hy)
        return a;
    if (hx && !hy)
        return (a + ref.at(ix + 1, iy) + 1) >> 1;
    if (!hx && hy)
        return (a + ref.at(ix, iy + 1) + 1) >> 1;
    return (a + ref.at(ix + 1, iy) + ref.at(ix, iy + 1) + ref.at(ix + 1, iy + 1) + 2) >> 2;
}

// The same for the sample at r, whose next row is `stride` further on.
template <int hx, int hy> int predict_at(const uint8_t* r, size_t stride)
{
    if constexpr (!hx && !hy)
        return r[0];
    else if constexpr (hx && !hy)
        return (r[0] + r[1] + 1) >> 1;
    else if constexpr (!hx && hy)
        return (r[0] + r[stride] + 1) >> 1;
    else
        return (r[0] + r[1] + r[stride] + r[stride + 1] + 2) >> 2;
}

// The 8 x 8 prediction of the block at (x, y) moved by (vx, vy) half samples.
template <int hx, int hy> void predict_rows(const uint8_t* r, size_t stride, int (&out)[64])
{
    // r moves down one reference row per output row. It must point at the integer-sample top-left,
    // and the extra column or row used by half positions must be readable.
    for (int row = 0; row < 8; ++row, r += stride)
        for (int col = 0; col < 8; ++col)
            out[row * 8 + col] = predict_at<hx, hy>(r + col, stride);
}

void predict_block(const ReferencePlane& ref, int x, int y, int vx, int vy, int (&out)[64])
{
    const int ix = x + (vx >> 1), iy = y + (vy >> 1);
    const int hx = vx & 1, hy = vy & 1;
    // The direct path reads the 8×8 area plus one more column or row where a half position
    // averages with its neighbour. When ref.holds rejects that area, each sample goes through
    // predict_sample and ref.at instead.
    if (!ref.holds(ix, iy, 8 + hx, 8 + hy)) {
        for (int i = 0; i < 64; ++i)
            out[i] = predict_sample(ref, x + i % 8, y + i / 8, vx, vy);
        return;
    }
    const uint8_t* r = ref.row(ix, iy);
    switch (hy << 1 | hx) {
    case 0:
        return predict_rows<0, 0>(r, ref.stride(), out);
    case 1:
        return predict_rows<1, 0>(r, ref.stride(), out);
    case 2:
        return predict_rows<0, 1>(r, ref.stride(), out);
    default:
        return predict_rows<1, 1>(r, ref.stride(), out);
    }
}

// Sum of absolute differences between the 16 x 16 luminance block at (x0, y0) and its prediction
// moved by (vx, vy) half samples; it stops after the row that reaches `limit`, so an answer of
// `limit` or more only says "no better".
template <int hx, int hy>
int sad_rows(const uint8_t* cur, size_t cur_stride, const uint8_t* r, size_t stride, int limit)
{
    int sad = 0;
    // The limit is checked only between rows, so the sum can pass limit by up to one row of 16
    // differences. Callers compare with <, so such a result simply loses.
    for (int y = 0; y < 16 && sad < limit; ++y, cur += cur_stride, r += stride)
        for (int x = 0; x < 16; ++x)
            sad += std::abs(cur[x] - predict_at<hx, hy>(r + x, stride));
    return sad;
}

int block_sad(const PlaneRef& cur, const ReferencePlane& ref, int x0, int y0, int vx, int vy, int limit)
{
    const int ix = x0 + (vx >> 1), iy = y0 + (vy >> 1);
    const int hx = vx & 1, hy = vy & 1;
    if (!ref.holds(ix, iy, 16 + hx, 16 + hy)) {
        int sad = 0;
        for (int y = 0; y < 16 && sad < limit; ++y)
            for (int x = 0; x < 16; ++x)
                sad += std::abs(cur.at(x0 + x, y0 + y) - predict_sample(ref, x0 + x, y0 + y, vx, vy));
        return sad;
    }
    const uint8_t* c = cur.data + size_t(y0) * size_t(cur.width) + size_t(x0);
    const uint8_t* r = ref.row(ix, iy);
    const size_t cs = size_t(cur.width), rs = ref.stride();
    switch (hy << 1 | hx) {
    case 0:
        return sad_rows<0, 0>(c, cs, r, rs, limit);
    case 1:
        return sad_rows<1, 0>(c, cs, r, rs, limit);
    case 2:
        return sad_rows<0, 1>(c, cs, r, rs, limit);
    default:
        return sad_rows<1, 1>(c, cs, r, rs, limit);
    }
}

// Block b of macroblock (mbx, mby): plane and top-left sample.
struct BlockPlace
{
    int plane, x, y;
};

BlockPlace block_place(int b, int mbx, int mby)
{
    // Blocks 0–3 are the luminance quarters in raster order; for example, b = 3 starts at (mbx·16
    // + 8, mby·16 + 8). Blocks 4 and 5 map to planes 1 and 2 at the macroblock's 8×8 chroma
    // position.
    if (b < 4)
        return {0, mbx * 16 + 8 * (b & 1), mby * 16 + 8 * (b >> 1)};
    return {b - 3, mbx * 8, mby * 8};
}

int median(int a, int b, int c)
{
    // Median without sorting: for (3, 7, 5), min(3, 7) = 3 and min(7, 5) = 5, and the max of the
    // two gives 5.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The run-level events of a block with at least one level to send, in zigzag order; an intra
// block's DC went with its own codes.
void put_levels(BitWriter& w, bool intra, const int16_t (&levels)[64])
{
    // Finds the last nonzero level in scan order. The caller must guarantee that one exists, and
    // for an intra block it must lie past position 0, since the loop below skips the DC.
    int last_pos = 63;
    while (levels[kZigzag[last_pos]] == 0)
        --last_pos;
    int run = 0;
    for (int pos = intra ? 1 : 0; pos <= last_pos; ++pos) {
        const int l = levels[kZigzag[pos]];
        if (l == 0) {
            ++run;
            continue;
        }
        put_tcoef(w, intra, pos == last_pos, run, l);
        run = 0;
    }
}

} // namespace

std::string encoder_settings_error(const EncoderSettings& s)
{
    // Rules are checked in order and the first failure is returned. The watermark rules apply only
    // when watermark is set.
    if (s.width <= 0 || s.height <= 0 || s.width % 16 || s.height % 16)
        return "picture size must be a positive multiple of 16";
    if (s.width > 720 || s.height > 576)
        return "picture larger than 720 x 576";
    if (s.quant < 1 || s.quant > 31)
        return "quantiser outside 1..31";
    if (s.intra_period < 1)
        return "intra period below 1";
    if (s.frame_rate < 1 || s.frame_rate > 65535)
        return "frame rate outside 1..65535";
    if (s.watermark && (s.watermark_level < 0 || s.watermark_level > 4))
        return "watermark level outside 0..4";
    if (s.watermark &&
        (!s.watermark_constants || !qmb::watermark::watermark_constants_valid(*s.watermark_constants)))
        return "watermark constants unusable";
    return {};
}

Mpeg4Encoder::Mpeg4Encoder(const EncoderSettings& settings)
    : s_(settings), mb_width_(settings.width / 16), mb_height_(settings.height / 16)
{
    if (const std::string e = encoder_settings_error(settings); !e.empty())
        throw std::invalid_argument(e);
    recon_ = Picture(s_.width, s_.height);
    vectors_.resize(size_t(mb_width_) * mb_height_);
    dc_luma_.resize(size_t(mb_width_) * mb_height_ * 4);
    dc_chroma_[0].resize(size_t(mb_width_) * mb_height_);
    dc_chroma_[1].resize(size_t(mb_width_) * mb_height_);
    if (s_.watermark)
        embedder_.emplace(*s_.watermark_constants, s_.watermark_level, s_.watermark_key);
}

void Mpeg4Encoder::write_vol_headers()
{
    BitWriter& w = *w_;
    w.start_code(kVideoObject);
    w.start_code(kVideoObjectLayer);
    w.put_bit(0); // random accessible
    w.put(1, 8);  // simple object type
    w.put_bit(0); // no object layer identifier: verid 1
    w.put(1, 4);  // square samples
    w.put_bit(1); // control parameters:
    w.put(1, 2);  //   4:2:0
    w.put_bit(1); //   low delay: no B pictures
    w.put_bit(0); //   no VBV parameters
    w.put(0, 2);  // rectangular
    // The lone 1 bits between fields are marker bits the layer syntax requires. The frame rate
    // goes out as the 16-bit time increment resolution, and each picture then advances a fixed
    // single tick.
    w.put_bit(1);
    w.put(static_cast<uint32_t>(s_.frame_rate), 16);
    w.put_bit(1);
    w.put_bit(1);                                 // fixed rate,
    w.put(1, time_increment_bits(s_.frame_rate)); // one tick a picture
    w.put_bit(1);
    w.put(static_cast<uint32_t>(s_.width), 13);
    w.put_bit(1);
    w.put(static_cast<uint32_t>(s_.height), 13);
    w.put_bit(1);
    w.put_bit(0); // progressive
    w.put_bit(1); // no overlapped motion compensation
    w.put_bit(0); // no sprites
    w.put_bit(0); // 8 bits, quantiser precision 5
    w.put_bit(0); // H.263 quantisation
    w.put_bit(1); // no complexity estimation
    w.put_bit(1); // no resync markers
    w.put_bit(0); // not partitioned
    w.put_bit(0); // no scalability
    w.stuff();
}

void Mpeg4Encoder::write_vop_header(bool intra)
{
    BitWriter& w = *w_;
    w.start_code(kVop);
    w.put(intra ? 0 : 1, 2);
    const uint32_t rate = static_cast<uint32_t>(s_.frame_rate);
    // Modulo time base: one 1 bit for each whole second crossed since the previous picture, then a
    // 0. At 25 a second, picture 25 gives seconds 1 and previous 0, so one 1 bit; picture 26 gives
    // 1 and 1, so none.
    const uint32_t seconds = count_ / rate;
    const uint32_t previous_seconds = count_ == 0 ? 0 : (count_ - 1) / rate;
    for (uint32_t i = previous_seconds; i < seconds; ++i)
        w.put_bit(1);
    w.put_bit(0);
    w.put_bit(1);
    w.put(count_ % rate, time_increment_bits(s_.frame_rate));
    w.put_bit(1);
    w.put_bit(1); // coded
    if (!intra)
        w.put_bit(0); // rounding type 0
    w.put(0, 3);      // intra DC always with its own codes
    w.put(static_cast<uint32_t>(s_.quant), 5);
    if (!intra)
        w.put(1, 3); // forward f_code
}

std::vector<uint8_t> Mpeg4Encoder::encode(const Picture& picture)
{
    if (picture.width != s_.width || picture.height != s_.height)
        throw std::invalid_argument("picture size differs from the encoder's");
    BitWriter w;
    // w_ points at this call's local writer only until the frame is stuffed. The header and
    // macroblock methods dereference it, so they work only inside encode.
    w_ = &w;
    const bool intra = count_ % static_cast<uint32_t>(s_.intra_period) == 0;
    if (intra)
        write_vol_headers();
    write_vop_header(intra);
    // Clearing the vectors keeps any from an earlier picture out of predicted_vector. The raster
    // loop order is what lets vector and DC prediction find their left and above neighbours
    // already coded.
    std::fill(vectors_.begin(), vectors_.end(), Vector{});
    for (int mby = 0; mby < mb_height_; ++mby)
        for (int mbx = 0; mbx < mb_width_; ++mbx) {
            if (intra)
                encode_intra_macroblock(picture, mbx, mby);
            else
                encode_inter_macroblock(picture, mbx, mby);
        }
    w.stuff();
    w_ = nullptr;
    // The reconstruction, not the source, becomes the next reference, so P pictures predict from
    // what a decoder holds. count_ advances only afterwards, so picture n's header carries tick n.
    for (int i = 0; i < 3; ++i) {
        const PlaneRef r = plane(recon_, i);
        reference_[size_t(i)].take(r.data, r.width, r.height);
    }
    ++count_;
    return w.take();
}

void Mpeg4Encoder::embed(int mbx, int mby, int16_t (&levels)[6][64])
{
    // The watermark goes in first, so the alter_levels hook sees and can change the watermarked
    // levels. The hook gets the raster macroblock number.
    if (embedder_)
        embedder_->embed_macroblock((mbx + 1) % mb_width_, levels);
    if (s_.alter_levels)
        s_.alter_levels(count_, mby * mb_width_ + mbx, levels);
}

void Mpeg4Encoder::encode_intra_macroblock(const Picture& src, int mbx, int mby)
{
    BitWriter& w = *w_;
    const int q = s_.quant;
    int16_t levels[6][64] = {};
    for (int b = 0; b < 6; ++b) {
        const BlockPlace p = block_place(b, mbx, mby);
        const PlaneRef sp = plane(src, p.plane);
        int samples[64];
        for (int i = 0; i < 64; ++i)
            samples[i] = sp.at(p.x + i % 8, p.y + i / 8);
        float coef[64];
        forward_dct(samples, coef);
        const int scaler = dc_scaler(q, b < 4);
        // The DC level is coef[0] / scaler rounded, clamped to 1..2047 / scaler. With scaler 8, a
        // coefficient of 1000 gives level 125, and the ceiling is 255.
        levels[b][0] = static_cast<int16_t>(std::clamp(int(std::lround(coef[0] / scaler)), 1, 2047 / scaler));
        for (int i = 1; i < 64; ++i) {
            // AC levels truncate |coef| / 2q: q = 4 and coef −37.9 give 37 / 8 = 4, so level −4.
            // Only AC levels count for cbp below, because the DC is always sent on its own.
            const int l = std::min(int(std::fabs(coef[i])) / (2 * q), 2047);
            levels[b][i] = static_cast<int16_t>(coef[i] < 0 ? -l : l);
        }
    }
    embed(mbx, mby, levels);

    int cbp = 0; // bit 5 - b: block b has AC levels
    for (int b = 0; b < 6; ++b)
        for (int i = 1; i < 64; ++i)
            if (levels[b][i]) {
                cbp |= 1 << (5 - b);
                break;
            }
    // cbp & 3 carries chroma blocks 4 and 5 into mcbpc. cbp >> 2 carries the four luminance bits
    // into cbpy in its intra form.
    put_mcbpc_intra(w, cbp & 3);
    w.put_bit(0); // no AC prediction: the levels sent are the levels
    put_cbpy(w, cbp >> 2, true);

    for (int b = 0; b < 6; ++b) {
        const bool luma = b < 4;
        const int scaler = dc_scaler(q, luma);
        // DC prediction from the left (A), above-left (B) and above (C) blocks; outside the
        // picture they count as 1024.
        int a, bb, c;
        int* self;
        if (luma) {
            const int gw = 2 * mb_width_;
            const int gx = 2 * mbx + (b & 1), gy = 2 * mby + (b >> 1);
            // Only negative coordinates fall outside, since A, B and C lie left, above-left and
            // above. Values inside the picture were stored earlier in this same picture:
            // macroblocks go in raster order, and block 0 precedes blocks 1, 2 and 3.
            auto at = [&](int x, int y) { return x < 0 || y < 0 ? 1024 : dc_luma_[size_t(y) * gw + x]; };
            a = at(gx - 1, gy);
            bb = at(gx - 1, gy - 1);
            c = at(gx, gy - 1);
            self = &dc_luma_[size_t(gy) * gw + gx];
        } else {
            auto& store = dc_chroma_[b - 4];
            auto at = [&](int x, int y) { return x < 0 || y < 0 ? 1024 : store[size_t(y) * mb_width_ + x]; };
            a = at(mbx - 1, mby);
            bb = at(mbx - 1, mby - 1);
            c = at(mbx, mby - 1);
            self = &store[size_t(mby) * mb_width_ + mbx];
        }
        // When left and above-left differ less than above-left and above, the above DC predicts;
        // otherwise the left one does. For example, with A = 1000, B = 1024 and C = 1016, 24 is
        // not below 8, so A is chosen, and scaler 8 gives predicted level (1000 + 4) / 8 = 125.
        const int predictor = std::abs(a - bb) < std::abs(bb - c) ? c : a;
        const int predicted_level = (predictor + scaler / 2) / scaler;
        // Only the difference from the predicted level is coded. The value stored next is the
        // reconstructed DC level·scaler, so later blocks predict exactly as a decoder does.
        put_dc_diff(w, luma, levels[b][0] - predicted_level);
        *self = levels[b][0] * scaler;

        if (cbp & (1 << (5 - b)))
            put_levels(w, true, levels[b]);

        int coef[64], out[64];
        coef[0] = levels[b][0] * scaler;
        for (int i = 1; i < 64; ++i)
            coef[i] = dequantise(levels[b][i], q);
        inverse_dct(coef, out);
        const BlockPlace p = block_place(b, mbx, mby);
        const PlaneRef rp = plane(recon_, p.plane);
        for (int i = 0; i < 64; ++i)
            rp.data[size_t(p.y + i / 8) * rp.width + p.x + i % 8] = clip8(out[i]);
    }
}

Mpeg4Encoder::Vector Mpeg4Encoder::predicted_vector(int mbx, int mby) const
{
    // Candidates left, above and above-right; one missing counts as zero, two missing take the
    // third, all missing give zero.
    const bool has_left = mbx > 0, has_above = mby > 0, has_right = mby > 0 && mbx + 1 < mb_width_;
    // has_right needs a row above and a column to the right. Exactly two candidates are missing
    // only on the top row with a left neighbour, or below the top row in a picture one macroblock
    // wide.
    const int missing = !has_left + !has_above + !has_right;
    auto at = [&](int x, int y) { return vectors_[size_t(y) * mb_width_ + x]; };
    Vector l = has_left ? at(mbx - 1, mby) : Vector{};
    Vector a = has_above ? at(mbx, mby - 1) : Vector{};
    Vector r = has_right ? at(mbx + 1, mby - 1) : Vector{};
    if (missing == 3)
        return {};
    if (missing == 2) {
        const Vector only = has_left ? l : has_above ? a : r;
        return only;
    }
    return {median(l.x, a.x, r.x), median(l.y, a.y, r.y)};
}

Mpeg4Encoder::Vector Mpeg4Encoder::search(const Picture& src, int mbx, int mby) const
{
    const PlaneRef cur = plane(src, 0);
    const ReferencePlane& ref = reference_[0];
    const int x0 = mbx * 16, y0 = mby * 16;
    auto cost = [&](int vx, int vy, int limit) { return block_sad(cur, ref, x0, y0, vx, vy, limit); };
    // The zero vector costs nothing to send and lets still areas be skipped.
    Vector best{};
    // The zero vector's SAD minus 64 is the starting cost, so another vector must beat zero by
    // more than 64. If that SAD is 64 or less, best_cost is zero or negative; every later cost
    // call then stops before its first row and returns 0, and the zero vector stands.
    int best_cost = cost(0, 0, 1 << 30) - 64;
    // The full-sample pass covers even half-sample vectors up to ±6. Each cost is capped at the
    // best so far, which allows early stopping.
    for (int dy = -kSearchRange; dy <= kSearchRange; ++dy)
        for (int dx = -kSearchRange; dx <= kSearchRange; ++dx) {
            if (!dx && !dy)
                continue;
            const int c = cost(2 * dx, 2 * dy, best_cost);
            if (c < best_cost) {
                best_cost = c;
                best = {2 * dx, 2 * dy};
            }
        }
    const Vector centre = best;
    // Half-sample refinement tries the eight neighbours one half sample away from the full-sample
    // winner. For example, best (6, −2) tries x 5..7 and y −3..−1.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const Vector v{centre.x + dx, centre.y + dy};
            if ((!dx && !dy) || std::abs(v.x) > kMaxVector || std::abs(v.y) > kMaxVector)
                continue;
            const int c = cost(v.x, v.y, best_cost);
            if (c < best_cost) {
                best_cost = c;
                best = v;
            }
        }
    return best;
}

void Mpeg4Encoder::encode_inter_macroblock(const Picture& src, int mbx, int mby)
{
    BitWriter& w = *w_;
    const int q = s_.quant;
    const Vector mv = search(src, mbx, mby);
    const Vector cmv{chroma_vector(mv.x), chroma_vector(mv.y)};
    int16_t levels[6][64] = {};
    int prediction[6][64];
    for (int b = 0; b < 6; ++b) {
        const BlockPlace p = block_place(b, mbx, mby);
        const PlaneRef sp = plane(src, p.plane);
        const ReferencePlane& rp = reference_[size_t(p.plane)];
        const Vector v = b < 4 ? mv : cmv;
        predict_block(rp, p.x, p.y, v.x, v.y, prediction[b]);
        int residual[64];
        bool still = true; // no difference at all: no levels, and no transform to find that out
        for (int i = 0; i < 64; ++i) {
            residual[i] =
                sp.data[size_t(p.y + i / 8) * size_t(sp.width) + size_t(p.x + i % 8)] - prediction[b][i];
            still = still && residual[i] == 0;
        }
        if (still)
            continue;
        float coef[64];
        forward_dct(residual, coef);
        for (int i = 0; i < 64; ++i) {
            // Inter levels subtract q/2 before dividing by 2q, which creates a dead zone. With q =
            // 4, coef 37.9 gives (37 − 2) / 8 = 4, while coef 9 gives 7 / 8 = 0.
            const int l = std::min(std::max(int(std::fabs(coef[i])) - q / 2, 0) / (2 * q), 2047);
            levels[b][i] = static_cast<int16_t>(coef[i] < 0 ? -l : l);
        }
    }
    // Embedding changes only levels of magnitude 2 or more, so which blocks are coded stays.
    embed(mbx, mby, levels);
    // Unlike the intra scan, this one starts at 0, because an inter block has no separate DC.
    int cbp = 0;
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
            if (levels[b][i]) {
                cbp |= 1 << (5 - b);
                break;
            }
    // With no coded block and a zero vector, the macroblock is sent as a single 1 bit. Its
    // reconstruction below is then the zero-vector prediction with no residual.
    const bool skipped = cbp == 0 && mv.x == 0 && mv.y == 0;

    if (skipped) {
        w.put_bit(1);
    } else {
        // The vector is sent as its difference from the neighbours' prediction, x then y.
        const Vector pred = predicted_vector(mbx, mby);
        w.put_bit(0);
        put_mcbpc_inter(w, cbp & 3);
        put_cbpy(w, cbp >> 2, false);
        put_mvd(w, mv.x - pred.x);
        put_mvd(w, mv.y - pred.y);
        for (int b = 0; b < 6; ++b) {
            if (cbp & (1 << (5 - b)))
                put_levels(w, false, levels[b]);
        }
    }
    // The vector is stored even for skipped macroblocks, where it is zero, so later neighbours
    // predict from it.
    vectors_[size_t(mby) * mb_width_ + mbx] = mv;

    for (int b = 0; b < 6; ++b) {
        // A block without levels has no residual: the prediction is the picture.
        int coef[64], out[64] = {};
        if (cbp & (1 << (5 - b))) {
            for (int i = 0; i < 64; ++i)
                coef[i] = dequantise(levels[b][i], q);
            inverse_dct(coef, out);
        }
        const BlockPlace p = block_place(b, mbx, mby);
        const PlaneRef rp = plane(recon_, p.plane);
        for (int i = 0; i < 64; ++i)
            rp.data[size_t(p.y + i / 8) * rp.width + p.x + i % 8] = clip8(prediction[b][i] + out[i]);
    }
}

} // namespace vboard
