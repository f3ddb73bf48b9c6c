/*
 * Validates a client's (input, page) pairs, groups them into consecutive pages and assigns encoder
 * channels in window order. A second routine checks a new plan's inputs against the page parities
 * of every output. Planning runs the input checks, then the page grouping, then the page count and
 * layout checks, and writes the plan only when all of them pass. The conflict check works on a
 * copy of the state and fills `after` and the DSP words only when nothing conflicts; `after`
 * carries the single-page union that the next call's word 1 is computed from.
 */
#include "sdk/display/page_sequence.h"

#include "qmb/QMBAPI.h"
#include "sdk/display/encoder_regions.h"
#include "sdk/display/window_layout.h"

#include <algorithm>

namespace qmb::display {
namespace {

bool is_page_count(size_t pages)
{
    return pages == 1 || pages == 2 || pages == 4 || pages == 8 || pages == 16;
}

} // namespace

int plan_page_sequence(const SequenceBoard& board, OutputKind kind, int encoder_channels, int count,
                       const int* inputs, const int* pages, SequencePlan* plan)
{
    // The client's count sizes the remembered sequence and the per-page windows.
    if (count < 0 || count > kMaxSequenceEntries)
        return QMB_ERR_WINDOW_COUNT;
    if (count > 0 && !inputs)
        return QMB_ERR_NULL_POINTER;
    std::vector<int> resolved(static_cast<size_t>(count));
    // Every input is checked across the whole sequence before any page number is, so a bad input
    // is reported ahead of a bad page.
    for (int i = 0; i < count; ++i) {
        int input = inputs[i];
        if (input < kNoInput || input > board.video_inputs)
            return QMB_ERR_CHANNEL;
        // V itself names the decoder's picture and is replaced by the type's count: with V 8 and a
        // type of 16 inputs, input 8 becomes 16. A board without a decoder is refused before an
        // encoder output is.
        if (input == board.video_inputs) {
            if (!board.has_decoder)
                return QMB_ERR_NOT_SUPPORTED;
            if (kind == OutputKind::encoder)
                return QMB_ERR_CHANNEL;
            input = board.type_video_inputs;
        }
        resolved[size_t(i)] = input;
    }
    std::array<std::vector<int>, kMaxPages> by_page;
    for (int i = 0; i < count; ++i) {
        const int page = pages ? pages[i] : 0;
        if (page < 0 || page >= kMaxPages)
            return QMB_ERR_WINDOW;
        // Only a page lower than the previous one is refused; repeated page numbers add windows to
        // the same page.
        if (i > 0 && pages && page < pages[i - 1])
            return QMB_ERR_SEQUENCE_ORDER;
        by_page[size_t(page)].push_back(resolved[size_t(i)]);
    }

    SequencePlan out;
    out.programs_regions = kind == OutputKind::encoder && !board.audio_only;
    // The region commands carry the channel in four bits.
    const int channels = std::min(encoder_channels, kMaxChannels);
    // Pages are walked by number: the first one without a window ends the sequence.
    size_t used_pages = 0;
    // used_pages counts the leading non-empty pages. A non-empty page after a gap, as with pages 0
    // and 2 or a sequence without page 0, is an order error. With count 0 no page is used, and the
    // page count check below refuses it.
    while (used_pages < by_page.size() && !by_page[used_pages].empty())
        ++used_pages;
    for (size_t p = used_pages; p < by_page.size(); ++p)
        if (!by_page[p].empty())
            return QMB_ERR_SEQUENCE_ORDER;
    for (size_t p = 0; p < used_pages; ++p) {
        SequencePage page;
        page.inputs = by_page[p];
        const int windows = int(page.inputs.size());
        page.empty = int(std::count(page.inputs.begin(), page.inputs.end(), kNoInput));
        page.first_channel = out.channels_used;
        // Empty windows take no channel, and the running total is checked only when regions are
        // programmed: 16 windows on page 0 and one on page 1 reach 17 and are refused.
        if (out.programs_regions && out.channels_used + windows - page.empty > channels)
            return QMB_ERR_SEQUENCE_LIMIT;
        out.channels_used += windows - page.empty;
        out.pages.push_back(std::move(page));
    }
    // The page count is refused before any page's layout: the layouts are the table builders'
    // to refuse, and they are only reached with a count the DSP can cycle through.
    if (!is_page_count(out.pages.size()))
        return QMB_ERR_WINDOW;
    for (const SequencePage& page : out.pages)
        if (int(page.inputs.size()) > kMaxWindows || !is_layout(int(page.inputs.size())))
            return QMB_ERR_WINDOW_COUNT;
    // The plan is built locally and written only here, so every refusal above leaves the caller's
    // plan untouched.
    if (plan)
        *plan = std::move(out);
    return 0;
}

int check_sequence_conflicts(const ConflictState& before, int output, const SequencePlan& plan,
                             uint32_t total_pages, ConflictState* after, PageSequenceWords* words)
{
    if (output < 0 || output >= kMaxOutputs)
        return QMB_ERR_CHANNEL;
    // The check works on a copy, so a refusal leaves `after` and `words` untouched.
    ConflictState s = before;
    const auto o = size_t(output);
    // A new sequence replaces the output's old one whole, parities included: a parity left from
    // the old sequence must not refuse the new one.
    s.used[o] = s.single_page[o] = s.parity_known[o] = s.parity[o] = 0;
    const bool one_page = plan.pages.size() == 1;
    for (size_t p = 0; p < plan.pages.size(); ++p)
        for (int input : plan.pages[p].inputs) {
            if (input == kNoInput)
                continue;
            const uint32_t bit = 1u << input;
            s.used[o] |= bit;
            if (one_page) {
                s.single_page[o] |= bit;
                continue;
            }
            // A bit in parity means an odd page. Input 3 on pages 0 and 1 first records parity 0,
            // then meets parity 1 and is refused, while pages 0 and 2 agree.
            const uint32_t parity = (p & 1) ? bit : 0;
            if ((s.parity_known[o] & bit) && (s.parity[o] & bit) != parity)
                return QMB_ERR_SEQUENCE_CONFLICT;
            s.parity_known[o] |= bit;
            s.parity[o] |= parity;
        }
    uint32_t parity_bits = 0;
    uint32_t single_union = 0;
    // Every pair of outputs is compared on the inputs whose parity both know; the same pass
    // gathers the odd-page inputs of all outputs and the union of single-page inputs.
    for (size_t a = 0; a < s.used.size(); ++a) {
        for (size_t b = a + 1; b < s.used.size(); ++b)
            if ((s.parity[a] ^ s.parity[b]) & s.parity_known[a] & s.parity_known[b])
                return QMB_ERR_SEQUENCE_CONFLICT;
        parity_bits |= s.parity[a];
        single_union |= s.single_page[a];
    }
    if (words) {
        words->parity = parity_bits;
        // Word 1 is nonzero only when the single-page union becomes empty, and then holds bit 0 of
        // the old union: 0b101 emptied gives 1.
        words->left_single = (before.single_page_union ^ single_union) & (single_union == 0 ? 1u : 0u);
        words->total_pages = total_pages;
    }
    s.single_page_union = single_union;
    if (after)
        *after = s;
    return 0;
}

} // namespace qmb::display
