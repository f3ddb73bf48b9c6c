/*
 * Plans an output's page sequence on a private copy of the FPGA input records: the output's old
 * claims are released, each page is built once so the builders pick and program scaler paths, then
 * each is built again to get the table commands. The first pass's scaler and encoder writes and
 * disable masks are collected in page order, and the second pass's plans form the pages. The copy
 * reaches the caller only if every build of both passes succeeds.
 */
#include "sdk/display/sequence_tables.h"

namespace qmb::display {

int plan_sequence_tables(const FpgaBoard& board, const FpgaInputRecords& records, int output,
                         const SequencePlan& plan, TableKind kind, uint32_t flag, SequenceTables* out)
{
    SequenceTables t;
    t.records = records;
    // Frees the paths this output held for an earlier sequence so its own old claims are not
    // counted against it.
    release_output(t.records, output);
    const auto pages = uint32_t(plan.pages.size());
    auto build = [&](uint32_t p, PageTablePlan* page_plan) {
        const std::vector<int>& inputs = plan.pages[p].inputs;
        const int count = int(inputs.size());
        // Each builder gets the page index and the page count, with `flag` as its value.
        const int status =
            kind == TableKind::routed
                ? plan_page_table(board, t.records, output, count, inputs.data(), flag, p, pages, page_plan)
                : plan_page_table_ex(board, t.records, output, count, inputs.data(), flag, p, pages,
                                     page_plan);
        // On a refusal only the busy input and width are written into *out; its other fields keep
        // what they held.
        if (status != 0 && out) {
            out->busy_input = page_plan->busy_input;
            out->busy_width = page_plan->busy_width;
        }
        return status;
    };
    // The first pass programs the paths; the final pass finds them in use and gives the tables.
    for (uint32_t p = 0; p < pages; ++p) {
        PageTablePlan first;
        if (const int status = build(p, &first); status != 0)
            return status;
        t.scaler.insert(t.scaler.end(), first.scaler.begin(), first.scaler.end());
        t.encoder_scale.insert(t.encoder_scale.end(), first.encoder_scale.begin(), first.encoder_scale.end());
        t.disable_mask |= first.disable_mask;
    }
    // Runs on the records the first pass updated, so each builder finds its paths already in use;
    // scaler writes from this pass are not kept, only the plans.
    for (uint32_t p = 0; p < pages; ++p) {
        PageTablePlan final_pass;
        if (const int status = build(p, &final_pass); status != 0)
            return status;
        t.pages.push_back(std::move(final_pass));
    }
    // A null `out` still checks that the whole sequence can be planned.
    if (out)
        *out = std::move(t);
    return 0;
}

} // namespace qmb::display
