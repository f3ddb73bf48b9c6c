// Writing the variable-length codes, from the board's own tables (mpeg4_tables.h).
#pragma once

#include <cstdint>

#include "vboard/encoder/bit_writer.h"

namespace vboard::mpeg4enc {

// A coefficient event (last, run, level) of an intra (true) or inter block, with the shortest
// form the standard offers: the table code, escape 1 (level beyond the largest of its run),
// escape 2 (run beyond the longest of its level) or escape 3 (fixed length).
void put_tcoef(BitWriter& w, bool intra, bool last, int run, int level);
void put_mcbpc_intra(BitWriter& w, int cbpc);
void put_mcbpc_inter(BitWriter& w, int cbpc); // macroblock type 0 (inter, one vector)
void put_cbpy(BitWriter& w, int cbpy, bool intra);
// A motion vector difference in half samples, -16..16 (forward f_code 1).
void put_mvd(BitWriter& w, int mvd);
// The intra DC differential: size code, value bits and, above 8 bits, a marker.
void put_dc_diff(BitWriter& w, bool luma, int diff);

} // namespace vboard::mpeg4enc
