// The macroblock layer: headers of I, P, S and B macroblocks, their vectors, prediction and
// residual blocks, and the stores later macroblocks and pictures predict from.
#include <algorithm>
#include <cstring>

#include "framix/m4core/motion.h"
#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

constexpr int kDquantStep[4] = {-1, -2, 1, 2};

int clamp_quant(int q)
{
    return q < 1 ? 1 : q > 31 ? 31 : q;
}

int read_mcbpc(Context& c, bool intra_vop)
{
    const VlcEntry e = (intra_vop ? c.t.mcbpc_intra : c.t.mcbpc_inter)[c.br.show(9)];
    if (e.length == 0) {
        c.s.error = 1;
        return -1;
    }
    c.br.skip(e.length);
    return e.value;
}

int read_cbpy(Context& c, bool intra)
{
    const VlcEntry e = c.t.cbpy[c.br.show(6)];
    if (e.length == 0) {
        c.s.error = 1;
        return 0;
    }
    c.br.skip(e.length);
    return intra ? e.value : 15 - e.value;
}

int read_mb_type_b(Context& c)
{
    for (int i = 0; i < 4; ++i)
        if (c.br.get1())
            return kMbDirect + i;
    c.s.error = 1;
    return kMbForward;
}

void advance(M4coreState& s)
{
    if (++s.mb_x >= s.mb_width) {
        s.mb_x = 0;
        ++s.mb_y;
    }
}

void residual(Context& c, int cbp)
{
    for (int i = 0; i < 6; ++i) {
        if (cbp & (32 >> i)) {
            decode_block_inter(c, i);
            add_block(c, i);
            if (c.s.error)
                return;
        }
    }
}

void finish_macroblock(Context& c, int n)
{
    M4coreState& s = c.s;
    s.quant_store[n] = static_cast<uint8_t>(s.quant);
    advance(s);
    if (s.watermark.verify)
        c.hooks.watermark_check_macroblock(s.watermark, s.vop_counter, s.mba, s.mb_x, c.b.capture,
                                           c.b.byte_counts, c.b.coded);
}

} // namespace

void decode_macroblock(Context& c)
{
    M4coreState& s = c.s;
    BitReader& br = c.br;
    const int n = s.mb_y * s.mb_width + s.mb_x;
    const bool intra_vop = s.vop.type == kVopI;
    if (s.watermark.verify) {
        // Only the blocks read fill their capture: most of a P picture's are never read.
        c.b.coded = 0;
        std::memset(c.b.byte_counts, 0, sizeof(c.b.byte_counts));
    }
    s.dct_type = 0;
    s.field_prediction = 0;

    int mcbpc;
    for (;;) {
        if (!intra_vop && br.get1()) {
            // Not coded: the co-located area of the reference, unchanged.
            for (Vector& v : s.mv[n])
                v = Vector{0, 0};
            s.mb_type[n] = kMbNotCoded;
            s.field_store[n] = 0;
            if (!s.same_as_older[n])
                copy_macroblock(c, c.fwd);
            s.same_as_older[n] = 1;
            finish_macroblock(c, n);
            return;
        }
        mcbpc = read_mcbpc(c, intra_vop);
        if (mcbpc != kMcbpcStuffing)
            break;
    }
    s.same_as_older[n] = 0;
    if (mcbpc < 0)
        return; // the driver sees the error flag; the position does not advance
    const int type = mcbpc & 7;
    const int cbpc = (mcbpc >> 4) & 3;
    const bool intra = type == kMbIntra || type == kMbIntraQ;
    s.mb_type[n] = static_cast<int8_t>(type);
    const bool ac_pred = intra && br.get1();
    const int cbp = cbpc | read_cbpy(c, intra) << 2;
    if (type == kMbInterQ || type == kMbIntraQ)
        s.quant = clamp_quant(s.quant + kDquantStep[br.get(2)]);
    if (s.vol.interlaced) {
        if (intra || cbp)
            s.dct_type = static_cast<int>(br.get1());
        if (!intra && type != kMbInter4v) {
            s.field_prediction = static_cast<int>(br.get1());
            if (s.field_prediction) {
                s.field_select[0] = static_cast<int>(br.get1());
                s.field_select[1] = static_cast<int>(br.get1());
            }
        }
    }
    s.field_store[n] = static_cast<uint8_t>(s.field_prediction);
    s.field_select_store[n][0] = static_cast<uint8_t>(s.field_select[0]);
    s.field_select_store[n][1] = static_cast<uint8_t>(s.field_select[1]);

    if (intra) {
        for (Vector& v : s.mv[n])
            v = Vector{0, 0};
        // The quantiser store is read by AC prediction of this macroblock's own blocks only
        // through the current quantiser; neighbours read their stored entries.
        for (int i = 0; i < 6 && !s.error; ++i) {
            decode_block_intra(c, i, (cbp & (32 >> i)) != 0, ac_pred);
            put_block(c, i);
        }
    } else {
        if (type == kMbInter4v) {
            for (int k = 0; k < 4; ++k)
                decode_vector_p(c, k);
            predict_four(c, Source::kForward, s.mv[n], false, s.vop.rounding);
        } else {
            decode_vector_p(c, -1);
            if (s.field_prediction) {
                decode_vector_p(c, -2);
                predict_fields(c, Source::kForward, s.mv[n][0], s.mv[n][2], s.field_select[0],
                               s.field_select[1], false, s.vop.rounding);
            } else {
                predict_frame(c, Source::kForward, s.mv[n][0], false, s.vop.rounding);
            }
        }
        if (!s.error)
            residual(c, cbp);
    }
    finish_macroblock(c, n);
}

void decode_macroblock_b(Context& c)
{
    M4coreState& s = c.s;
    BitReader& br = c.br;
    const int n = s.mb_y * s.mb_width + s.mb_x;
    if (s.mb_x == 0)
        for (Vector& p : s.b_predictor)
            p = Vector{0, 0};
    s.dct_type = 0;
    s.field_prediction = 0;

    // A macroblock skipped in the newer reference is skipped here too: forward, zero vector.
    if (s.mb_type[n] == kMbNotCoded) {
        copy_macroblock(c, c.fwd);
        advance(s);
        return;
    }

    int modb = 0;
    if (!br.get1())
        modb = br.get1() ? 1 : 2;
    int type = kMbDirect;
    int cbp = 0;
    if (modb != 0) {
        type = read_mb_type_b(c);
        if (modb == 2)
            cbp = static_cast<int>(br.get(6));
        if (type != kMbDirect && cbp != 0) {
            if (br.get1())
                s.quant = clamp_quant(s.quant + (br.get1() ? 2 : -2));
        }
    }
    if (s.vol.interlaced) {
        if (cbp)
            s.dct_type = static_cast<int>(br.get1());
        if (type != kMbDirect) {
            s.field_prediction = static_cast<int>(br.get1());
            if (s.field_prediction) {
                if (type != kMbBackward) {
                    s.field_select[0] = static_cast<int>(br.get1());
                    s.field_select[1] = static_cast<int>(br.get1());
                }
                if (type != kMbForward) {
                    s.field_select[2] = static_cast<int>(br.get1());
                    s.field_select[3] = static_cast<int>(br.get1());
                }
            }
        }
    }

    if (type == kMbDirect) {
        // Vectors scaled from the co-located macroblock of the newer reference by the
        // pictures' distances, plus the coded delta.
        Vector delta{0, 0};
        if (modb != 0) {
            delta.x = read_mvd(c);
            delta.y = read_mvd(c);
        }
        const bool colocated_intra = s.mb_type[n] == kMbIntra || s.mb_type[n] == kMbIntraQ;
        const int64_t trd = s.reference_distance, trb = s.b_distance;
        // forward = col * trb / trd + delta; backward = col * (trb - trd) / trd without a delta,
        // else forward - col.
        // Time stamps come from the stream: the scaled vectors are bounded to the reach of any
        // coded vector so that no later arithmetic can overflow.
        auto scale = [](int col, int delta, int64_t tb, int64_t td, int& f, int& b) {
            auto bound = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -4096, 4095)); };
            if (td == 0) {
                f = delta;
                b = 0;
                return;
            }
            f = bound(tb * col / td + delta);
            b = bound(delta == 0 ? (tb - td) * col / td : int64_t{f} - col);
        };
        if (!colocated_intra && s.field_store[n] && s.vol.interlaced) {
            // Field direct: each field scales the co-located field vector by the distances of
            // the fields involved, in fields (field i of a picture at frame period t lies at
            // 2t + i, top field first).
            Vector fwd[2], bwd[2];
            int select[2];
            for (int i = 0; i < 2; ++i) {
                const int fs = s.field_select_store[n][i];
                select[i] = fs;
                const int64_t shift = s.vop.top_field_first ? i - fs : fs - i;
                const int64_t td = s.field_reference_distance + shift, tb = s.field_b_distance + shift;
                const Vector col{s.mv[n][2 * i].x, s.mv[n][2 * i].y / 2};
                scale(col.x, delta.x, tb, td, fwd[i].x, bwd[i].x);
                scale(col.y, delta.y, tb, td, fwd[i].y, bwd[i].y);
                fwd[i].y *= 2;
                bwd[i].y *= 2;
            }
            predict_fields(c, Source::kForward, fwd[0], fwd[1], select[0], select[1], false, 0);
            predict_fields(c, Source::kBackward, bwd[0], bwd[1], 0, 1, true, 0);
        } else {
            Vector fwd[4], bwd[4];
            for (int k = 0; k < 4; ++k) {
                const Vector col = colocated_intra ? Vector{0, 0} : s.mv[n][k];
                scale(col.x, delta.x, trb, trd, fwd[k].x, bwd[k].x);
                scale(col.y, delta.y, trb, trd, fwd[k].y, bwd[k].y);
            }
            // The co-located macroblock mostly had one vector (or none): its four scaled
            // vectors are then one, and one 16 x 16 fetch gives the same samples as four 8 x 8
            // ones (the chrominance vector of four equal vectors is that of the one).
            auto one_vector = [](const Vector(&v)[4]) {
                return v[1].x == v[0].x && v[1].y == v[0].y && v[2].x == v[0].x && v[2].y == v[0].y &&
                       v[3].x == v[0].x && v[3].y == v[0].y;
            };
            if (one_vector(fwd))
                predict_frame(c, Source::kForward, fwd[0], false, 0);
            else
                predict_four(c, Source::kForward, fwd, false, 0);
            if (one_vector(bwd))
                predict_frame(c, Source::kBackward, bwd[0], true, 0);
            else
                predict_four(c, Source::kBackward, bwd, true, 0);
        }
    } else {
        const bool forward = type == kMbForward || type == kMbInterpolate;
        const bool backward = type == kMbBackward || type == kMbInterpolate;
        if (forward) {
            decode_vector_b(c, 0);
            if (s.field_prediction)
                decode_vector_b(c, 2);
            else
                s.b_predictor[2] = s.b_predictor[0];
        }
        if (backward) {
            decode_vector_b(c, 1);
            if (s.field_prediction)
                decode_vector_b(c, 3);
            else
                s.b_predictor[3] = s.b_predictor[1];
        }
        if (forward) {
            if (s.field_prediction)
                predict_fields(c, Source::kForward, s.b_mv[n][0], s.b_mv[n][2], s.field_select[0],
                               s.field_select[1], false, 0);
            else
                predict_frame(c, Source::kForward, s.b_mv[n][0], false, 0);
        }
        if (backward) {
            if (s.field_prediction)
                predict_fields(c, Source::kBackward, s.b_mv[n][1], s.b_mv[n][3], s.field_select[2],
                               s.field_select[3], forward, 0);
            else
                predict_frame(c, Source::kBackward, s.b_mv[n][1], forward, 0);
        }
    }
    if (!s.error)
        residual(c, cbp);
    advance(s);
}

} // namespace m4dec
