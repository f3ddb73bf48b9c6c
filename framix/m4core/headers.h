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

// Bits of the time increment for a resolution: enough for resolution - 1, at least 1.
int time_increment_bits(int resolution);

} // namespace m4dec
