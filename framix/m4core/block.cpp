// The block layer: coefficient codes, DC/AC prediction, inverse quantisation and the
// reconstruction into the current picture.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "framix/m4core/decoder_state.h"
#include "framix/m4core/kernels.h"
#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

struct Coefficient
{
    int last;
    int run;
    int level;
};

constexpr int kNoPredictorDc = 1024;

int16_t saturate12(int v)
{
    return static_cast<int16_t>(std::clamp(v, -2048, 2047));
}

// The escape forms of a transform coefficient, after the escape code: a level or run beyond
// the table's own, or last, run and level at fixed length. An invalid code sets `error` and
// answers last = 1 so the caller's loop ends. The window holds at least 25 bits here.
[[gnu::noinline]] Coefficient read_escape(const Context& c, BitCache& bc, bool intra, bool& error)
{
    int form = 1;
    if (bc.get(1))
        form = bc.get(1) ? 3 : 2;
    if (form == 3) {
        const uint32_t bits = bc.get(21); // last, run (6), marker, level (12), marker
        const int last = static_cast<int>(bits >> 20);
        const int run = static_cast<int>((bits >> 14) & 63);
        int level = static_cast<int>((bits >> 1) & 0xfff);
        if (level >= 2048)
            level -= 4096;
        return Coefficient{last, run, level};
    }
    const VlcEntry e = vlc_lookup<TcoefLayout>(intra ? c.t.tcoef_intra : c.t.tcoef_inter, bc.show(12));
    if (e.length == 0 || e.value == kTcoefEscape) {
        error = true;
        return Coefficient{1, 0, 0};
    }
    bc.skip(e.length);
    const int last = e.value >> 12;
    int run = (e.value >> 6) & 63;
    int level = e.value & 63;
    if (form == 1)
        level += (intra ? c.t.intra_max_level : c.t.inter_max_level)[last][run];
    else
        run += (intra ? c.t.intra_max_run : c.t.inter_max_run)[last][level] + 1;
    return Coefficient{last, run, bc.get(1) ? -level : level};
}

// The run-level codes of one block from scan position `pos` on: each level goes to `take` with
// its raster position (every form yields a level the 12 bits of a coefficient hold). A run past
// the end of the block is a decoding error. The reader lives in a register window for the loop
// and the error in a local: through the context both would be stored and reloaded around every
// coefficient.
template <typename Take>
[[gnu::always_inline]] inline void read_coefficients(Context& c, bool intra, const uint8_t* scan, int pos,
                                                     Take&& take)
{
    const VlcEntry* table = intra ? c.t.tcoef_intra : c.t.tcoef_inter;
    BitCache bc(c.br);
    bool error = false;
    for (;;) {
        // The longest coefficient (the third escape form) takes 30 bits.
        bc.need(32);
        const uint32_t bits = bc.show(32);
        const VlcEntry e = vlc_lookup<TcoefLayout>(table, bits >> 20);
        Coefficient k;
        if (e.value != kTcoefEscape && e.length != 0) [[likely]] {
            // The common case: one look serves the code and its sign.
            // The sign bit is as likely one as zero: applied without a branch.
            const int level = e.value & 63;
            const int sign = -static_cast<int>((bits >> (31 - e.length)) & 1);
            bc.skip(e.length + 1);
            k = Coefficient{e.value >> 12, (e.value >> 6) & 63, (level ^ sign) - sign};
        } else if (e.length == 0) {
            error = true;
            break;
        } else {
            bc.skip(e.length);
            k = read_escape(c, bc, intra, error);
            if (error)
                break;
        }
        pos += k.run;
        if (pos > 63) {
            error = true;
            break;
        }
        take(scan[pos], k.level);
        ++pos;
        if (k.last)
            break;
    }
    bc.store(c.br);
    if (error)
        c.s.error = 1;
}

// A DC size code, or a decoding error when it is none.
int read_dc_size(Context& c, const VlcEntry& e)
{
    if (e.length == 0) {
        c.s.error = 1;
        return 0;
    }
    c.br.skip(e.length);
    return e.value;
}

int read_dc_size_luma(Context& c)
{
    return read_dc_size(c, vlc_lookup<DcLumaLayout>(c.t.dc_luma, c.br.show(11)));
}

int read_dc_size_chroma(Context& c)
{
    return read_dc_size(c, vlc_lookup<DcChromaLayout>(c.t.dc_chroma, c.br.show(12)));
}

int read_dc_diff(Context& c, int size)
{
    if (size == 0)
        return 0;
    int v = static_cast<int>(c.br.get(size));
    if ((v >> (size - 1)) == 0)
        v -= (1 << size) - 1;
    if (size > 8)
        c.br.skip(1); // marker
    return v;
}

bool is_intra_type(int t)
{
    return t == kMbIntra || t == kMbIntraQ;
}

// Where block `block` of the current macroblock keeps its predictor, and its neighbours'.
struct PredictorSite
{
    IntraPredictor* self;
    const IntraPredictor* left; // null when not available
    const IntraPredictor* above_left;
    const IntraPredictor* above;
    int left_quant;
    int above_quant;
};

// A neighbour predicts only when it lies in the picture and in the current video packet and
// was intra-coded in this picture (its macroblock-type entry was written by this picture before
// the current macroblock).
PredictorSite predictor_site(Context& c, int block)
{
    M4coreState& s = c.s;
    auto available = [&](int mbx, int mby) {
        const int n = mby * s.mb_width + mbx;
        return mbx >= 0 && mby >= 0 && n >= s.packet_start && is_intra_type(s.mb_type[n]);
    };
    auto quant = [&](int mbx, int mby) { return static_cast<int>(s.quant_store[mby * s.mb_width + mbx]); };
    PredictorSite site{};
    if (block < 4) {
        const int bx = 2 * s.mb_x + (block & 1), by = 2 * s.mb_y + (block >> 1);
        site.self = &s.luma_pred[by][bx];
        const int lx = (bx - 1) >> 1, ly = by >> 1, ax = bx >> 1, ay = (by - 1) >> 1;
        const bool left_here = (block & 1) != 0, above_here = (block & 2) != 0;
        if (bx > 0 && (left_here || available(lx, ly))) {
            site.left = &s.luma_pred[by][bx - 1];
            site.left_quant = left_here ? s.quant : quant(lx, ly);
        }
        if (by > 0 && (above_here || available(ax, ay))) {
            site.above = &s.luma_pred[by - 1][bx];
            site.above_quant = above_here ? s.quant : quant(ax, ay);
        }
        if (bx > 0 && by > 0 && (block == 3 || available((bx - 1) >> 1, (by - 1) >> 1)))
            site.above_left = &s.luma_pred[by - 1][bx - 1];
    } else {
        auto& plane = s.chroma_pred[block - 4];
        const int bx = s.mb_x, by = s.mb_y;
        site.self = &plane[by][bx];
        if (available(bx - 1, by)) {
            site.left = &plane[by][bx - 1];
            site.left_quant = quant(bx - 1, by);
        }
        if (available(bx, by - 1)) {
            site.above = &plane[by - 1][bx];
            site.above_quant = quant(bx, by - 1);
        }
        if (available(bx - 1, by - 1))
            site.above_left = &plane[by - 1][bx - 1];
    }
    return site;
}

// The first quantisation method for one nonzero-or-zero level l: sign(l) (2Q|l| + add), limited
// to 12 bits. Without branches: the signs of coefficients are a coin toss.
[[gnu::always_inline]] inline int16_t dequant_h263(int l, int twice_q, int add)
{
    const int sign = l >> 31;
    const int magnitude = (l ^ sign) - sign;
    const int m = magnitude ? twice_q * magnitude + add : 0;
    return saturate12((m ^ sign) - sign);
}

// The second method on an intra block whose DC is in place. It divides with truncation toward
// zero and applies the mismatch control to intra blocks too, as the video standard does:
// streams with matrices then decode as the encoders that made them reconstruct (an arithmetic
// shift without the control drifts by a step on negative coefficients and costs some 5 dB
// against them).
void dequant_intra_matrix(Context& c, int16_t* blk)
{
    const int q = c.s.quant;
    int sum = blk[0];
    const uint8_t* w = c.s.vol.intra_matrix;
    for (int i = 1; i < 64; ++i) {
        const int l = blk[i];
        if (l) {
            blk[i] = saturate12((2 * l * w[i] * q) / 16);
            sum += blk[i];
        }
    }
    if ((sum & 1) == 0)
        blk[63] ^= 1;
}

} // namespace

// floor(2^29 / b) rounded up, for b up to 64: for x below 2^23, (x * r) >> 29 is x / b exactly.
constexpr std::array<uint64_t, 65> kReciprocal = [] {
    std::array<uint64_t, 65> r{};
    for (uint64_t b = 1; b < r.size(); ++b)
        r[b] = ((uint64_t{1} << 29) + b - 1) / b;
    return r;
}();

// By the DC scaler or a quantiser. The magnitudes prediction meets (predictors of at most
// 65536 x 46, levels of 12 bits times a quantiser) divide by a multiply; anything else by the
// divider, which takes as long as the rest of a DC prediction.
int divide_round(int a, int b)
{
    const uint32_t magnitude = a >= 0 ? static_cast<uint32_t>(a) : 0u - static_cast<uint32_t>(a);
    const uint32_t x = magnitude + static_cast<uint32_t>(b / 2);
    const uint32_t q = x < (1u << 23) && b >= 1 && b <= 64 ? static_cast<uint32_t>((x * kReciprocal[b]) >> 29)
                                                           : x / static_cast<uint32_t>(b);
    return a >= 0 ? static_cast<int>(q) : -static_cast<int>(q);
}

int dc_scaler(int q, bool luma)
{
    if (luma) {
        if (q <= 4)
            return 8;
        if (q <= 8)
            return 2 * q;
        if (q <= 24)
            return q + 8;
        return 2 * q - 16;
    }
    if (q <= 4)
        return 8;
    if (q <= 24)
        return (q + 13) / 2;
    return q - 6;
}

void decode_block_intra(Context& c, int block, bool coded, bool ac_pred)
{
    M4coreState& s = c.s;
    BitReader& br = c.br;
    int16_t* blk = c.b.block;
    const size_t start = br.byte_position();
    clear_block(blk);
    const bool luma = block < 4;
    const int q = s.quant;
    const int scaler = dc_scaler(q, luma);

    const int size = luma ? read_dc_size_luma(c) : read_dc_size_chroma(c);
    const int diff = read_dc_diff(c, size);

    const PredictorSite site = predictor_site(c, block);
    const int a = site.left ? site.left->dc : kNoPredictorDc;
    const int b = site.above_left ? site.above_left->dc : kNoPredictorDc;
    const int cc = site.above ? site.above->dc : kNoPredictorDc;
    const bool from_above = std::abs(a - b) < std::abs(b - cc);
    const int predictor = from_above ? cc : a;
    // Bounded so that a hostile chain of differentials cannot overflow the products below.
    const int dc_level = std::clamp(diff + divide_round(predictor, scaler), -65536, 65535);
    const int dc = dc_level * scaler;

    // The quantised levels (after AC prediction) are kept apart for the predictor store and the
    // watermark, which reads them where they are gathered: a copy afterwards would load each
    // 16 bytes just after the single levels were stored there, which the processor cannot
    // forward and waits for. With the first method each level is dequantised into the block as
    // it is read, instead of a pass over all 64 positions afterwards.
    const bool verify = s.watermark.verify != 0;
    alignas(16) int16_t own_levels[64];
    int16_t* const levels = verify ? c.b.capture[block] : own_levels;
    if (verify)
        c.b.coded |= 1u << block;
    clear_block(levels);
    const bool h263 = s.vol.quant_type == 0;
    const int twice_q = 2 * q, add = (q & 1) ? q : q - 1;
    if (coded) {
        const uint8_t* scan = c.t.scan[s.vop.alternate_scan ? 2 : ac_pred ? (from_above ? 1 : 2) : 0];
        if (h263)
            read_coefficients(c, true, scan, 1, [&](int i, int level) {
                levels[i] = static_cast<int16_t>(level);
                blk[i] = dequant_h263(level, twice_q, add);
            });
        else
            read_coefficients(c, true, scan, 1,
                              [&](int i, int level) { levels[i] = static_cast<int16_t>(level); });
    }

    if (ac_pred) {
        const IntraPredictor* from = from_above ? site.above : site.left;
        if (from) {
            const int qp = from_above ? site.above_quant : site.left_quant;
            const int step = from_above ? 1 : 8;
            const int16_t* p = from_above ? from->row : from->column;
            for (int i = 1; i < 8; ++i) {
                int16_t& l = levels[step * i];
                l = saturate12(l + (qp == q ? p[i] : divide_round(p[i] * qp, q)));
                if (h263)
                    blk[step * i] = dequant_h263(l, twice_q, add);
            }
        }
    }

    IntraPredictor& self = *site.self;
    self.dc = dc;
    // The first row in one copy (its position 0, unused by prediction, takes the zero there).
    std::memcpy(self.row, levels, sizeof(self.row));
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i)
        self.column[i] = levels[8 * i];
    if (!h263)
        std::memcpy(blk, levels, 64 * sizeof(int16_t));
    blk[0] = saturate12(dc);
    levels[0] = static_cast<int16_t>(dc_level); // the watermark's DC (the predictors' is dc)
    if (!h263)
        dequant_intra_matrix(c, blk);
    c.b.byte_counts[block] = static_cast<int16_t>(br.byte_position() - start);
}

namespace {

// The coefficient loop of an inter block for one quantiser method, with or without the
// watermark capture: chosen once per block, not tested per coefficient.
template <bool Verify, bool H263> void inter_coefficients(Context& c, int block, int16_t* blk)
{
    const uint8_t* scan = c.t.scan[c.s.vop.alternate_scan ? 2 : 0];
    const int q = c.s.quant;
    const int add = (q & 1) ? q : q - 1;
    const uint8_t* w = c.s.vol.inter_matrix;
    int16_t* capture = c.b.capture[block];
    if (Verify) {
        clear_block(capture);
        c.b.coded |= 1u << block;
    }
    int sum = 0;
    read_coefficients(c, false, scan, 0, [&](int i, int l) {
        if (Verify)
            capture[i] = static_cast<int16_t>(l);
        if (H263) {
            blk[i] = dequant_h263(l, 2 * q, add);
        } else {
            const int m = ((2 * std::abs(l) + 1) * w[i] * q) >> 4;
            blk[i] = saturate12(l > 0 ? m : l < 0 ? -m : 0);
            sum += blk[i];
        }
    });
    if (!H263 && (sum & 1) == 0)
        blk[63] ^= 1;
}

} // namespace

void decode_block_inter(Context& c, int block)
{
    M4coreState& s = c.s;
    int16_t* blk = c.b.block;
    const size_t start = c.br.byte_position();
    clear_block(blk);
    const bool verify = s.watermark.verify != 0;
    if (s.vol.quant_type == 0)
        verify ? inter_coefficients<true, true>(c, block, blk)
               : inter_coefficients<false, true>(c, block, blk);
    else
        verify ? inter_coefficients<true, false>(c, block, blk)
               : inter_coefficients<false, false>(c, block, blk);
    c.b.byte_counts[block] = static_cast<int16_t>(c.br.byte_position() - start);
}

namespace {

// Where block `block` of the current macroblock lies in the current picture.
struct BlockPlace
{
    uint8_t* dst;
    ptrdiff_t stride;
};

BlockPlace place_of(const Context& c, int block)
{
    const M4coreState& s = c.s;
    uint8_t* dst;
    ptrdiff_t stride;
    if (block < 4) {
        const int x = 16 * s.mb_x + 8 * (block & 1);
        if (s.dct_type) {
            stride = 2 * s.luma_pitch;
            dst = c.cur.y + static_cast<ptrdiff_t>(16 * s.mb_y + (block >> 1)) * s.luma_pitch + x;
        } else {
            stride = s.luma_pitch;
            dst = c.cur.y + static_cast<ptrdiff_t>(16 * s.mb_y + 8 * (block >> 1)) * s.luma_pitch + x;
        }
    } else {
        stride = s.chroma_pitch;
        uint8_t* plane = block == 4 ? c.cur.cb : c.cur.cr;
        dst = plane + static_cast<ptrdiff_t>(8 * s.mb_y) * s.chroma_pitch + 8 * s.mb_x;
    }
    return BlockPlace{dst, stride};
}

} // namespace

void put_block(Context& c, int block)
{
    const BlockPlace p = place_of(c, block);
    c.k.idct_put(c.b.block, p.dst, p.stride);
}

void add_block(Context& c, int block)
{
    const BlockPlace p = place_of(c, block);
    c.k.idct_add(c.b.block, p.dst, p.stride);
}

} // namespace m4dec
