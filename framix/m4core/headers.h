// Stream headers: video object layer, group of VOPs and VOP.
#pragma once

#include "framix/m4core/decoder_state.h"

namespace m4dec {

// The reader stands after a VOL start code. Fills `vol` (a copy of the current fields) and
// answers false when the layer uses a tool this decoder refuses or the header is malformed.
bool parse_vol(BitReader& br, VolHeader& vol);

// After a GOV start code: answers the time code in seconds.
int64_t parse_gov(BitReader& br);

// After a VOP start code. Answers false for a header this decoder refuses (a quantiser or
// f_code of 0, tools it does not decode). modulo receives the count of modulo time base bits.
bool parse_vop(BitReader& br, const VolHeader& vol, VopHeader& vop, int32_t& modulo, int32_t& increment);

// Zeros before the one that ends a resync marker in a VOP of this header: 16 in I-VOPs, 15 +
// f_code in P-VOPs; B-VOPs take the larger f_code, and some encoders write at least 17 zeros
// there, so `alternative` gives the second length to accept (equal to the first elsewhere).
int resync_marker_zeros(const VopHeader& vop, int* alternative);

// After a resync marker: the video packet header. Answers false when it is malformed; else
// the macroblock number the packet starts at and its quantiser. The header extension (the VOP
// header's time and coding fields, repeated) is read past.
bool parse_video_packet(BitReader& br, const VolHeader& vol, const VopHeader& vop, int mb_count,
                        int32_t& mb_number, int32_t& quant);

// Bits of the time increment for a resolution: enough for resolution - 1, at least 1.
int time_increment_bits(int resolution);

} // namespace m4dec
