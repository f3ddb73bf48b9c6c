// The FPGA tables of a whole page sequence of one output: the output's old paths released, a
// first pass over its pages that picks and programs the scaler paths, and a final pass whose
// table commands are the ones sent to the DSP. Planned on a copy of the input records, so that
// a page that finds an input busy refuses the sequence before anything is written or sent.
#pragma once

#include "sdk/display/page_sequence.h"
#include "sdk/display/page_table.h"

#include <vector>

namespace qmb::display {

enum class TableKind
{
    routed = 0,      // a page of 1 to 16 windows through the input router (fpgaBuildMagicTable)
    full_screen = 1, // one window a page through the display table builder (fpgaBuildMagicTableEx)
};

struct SequenceTables
{
    FpgaInputRecords records{};      // as the sequence leaves them
    std::vector<ScalerWrite> scaler; // the first pass's scaler programming, in order
    std::vector<ChipCommand> encoder_scale;
    uint32_t disable_mask = 0;
    std::vector<PageTablePlan> pages; // the final pass: one table command a page, sent in order
    int busy_input = -1;              // with QMB_ERR_FPGA_TABLE: the input and width that found no path
    int busy_width = 0;
};

// `flag` is handed to the builders as their value argument, the page count as their val. 0, or
// the first builder refusal (only the busy input and width filled).
int plan_sequence_tables(const FpgaBoard& board, const FpgaInputRecords& records, int output,
                         const SequencePlan& plan, TableKind kind, uint32_t flag, SequenceTables* out);

} // namespace qmb::display
