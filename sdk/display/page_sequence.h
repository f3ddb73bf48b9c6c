// Page sequences: an output (an encoder chip, a monitor output, the PC display) cycles through up
// to 16 pages, each one window layout, given as (input, page) pairs. This is the planning half of
// the sequence builder: the checks and refusals, the grouping into pages and the assignment of
// encoder channels, and the conflict check of inputs shown on alternate pages. Every refusal is
// found here, before anything is sent to a chip or written to the FPGA.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qmb::display {

inline constexpr int kMaxSequenceEntries = 256;
inline constexpr int kMaxPages = 16;
inline constexpr int kMaxOutputs = 7; // encoder chips first, then the monitor outputs, then the display
inline constexpr int kNoInput = -1;

enum class OutputKind
{
    encoder,
    monitor,
    display,
};

// What the checks need to know of the board.
struct SequenceBoard
{
    int video_inputs = 16;      // V, the board's input count; the input number V names the decoder's picture
    int type_video_inputs = 16; // the board type's full count, the decoder's picture's number inside
    bool has_decoder = false;
    bool audio_only = false;
};

struct SequencePage
{
    std::vector<int> inputs; // one a window; kNoInput for an empty one; the decoder's picture resolved
    int empty = 0;
    int first_channel = 0; // encoder output: the channel of the page's first non-empty window
};

struct SequencePlan
{
    std::vector<SequencePage> pages; // pages 0 .. count - 1
    int channels_used = 0;           // encoder output: non-empty windows of all pages
    bool programs_regions = false;   // an encoder output on a board with encoder chips
};

// Checks a sequence of `count` (input, page) pairs for an output and groups it by page.
// `pages` null puts every input on page 0. `encoder_channels` is the encoder's channel count
// (an encoder output only). 0, or the first refusal, in this order:
//   QMB_ERR_WINDOW_COUNT  a count below 0 or above 256
//   QMB_ERR_NULL_POINTER  null inputs with a count above 0
//   QMB_ERR_CHANNEL       an input outside -1..V, or the decoder's picture on an encoder output
//   QMB_ERR_NOT_SUPPORTED the decoder's picture on a board without a decoder
//   QMB_ERR_WINDOW        a page outside 0..15
//   QMB_ERR_SEQUENCE_ORDER pages that go down, or a page number skipped (pages 0 and 2)
//   QMB_ERR_SEQUENCE_LIMIT more non-empty windows than the encoder has channels
//   QMB_ERR_WINDOW        a page count other than 1, 2, 4, 8, 16
//   QMB_ERR_WINDOW_COUNT  a page of more than 16 windows, or a page whose window count is not a
//                         layout
int plan_page_sequence(const SequenceBoard& board, OutputKind kind, int encoder_channels, int count,
                       const int* inputs, const int* pages, SequencePlan* plan);

// Which inputs each output shows and on which page parity. A multi-page output shows an input on
// pages of one parity only (the FPGA swaps page tables on alternate frames), and two outputs
// that show one input must agree on its parity. Inputs are bits 0..16 (16: the decoder's picture).
struct ConflictState
{
    std::array<uint32_t, kMaxOutputs> used{};
    std::array<uint32_t, kMaxOutputs> single_page{}; // shown by a sequence of one page
    std::array<uint32_t, kMaxOutputs> parity_known{};
    std::array<uint32_t, kMaxOutputs> parity{}; // page & 1 of each input of a multi-page sequence
    uint32_t single_page_union = 0;             // of the last call, for word 1 of the block
};

// The three words of the DSP's page sequence block.
struct PageSequenceWords
{
    uint32_t parity = 0;      // word 0: inputs shown on odd pages
    uint32_t left_single = 0; // word 1
    uint32_t total_pages = 0; // word 2: page count of the display tables
};

// The conflict check of a new sequence for `output`, made on the proposed state so that a
// refusal changes nothing: the output's old masks and parities are dropped, the new ones taken
// from `plan`, and every output checked against the others. 0 with `after` and `words` filled,
// or QMB_ERR_SEQUENCE_CONFLICT (nothing filled).
int check_sequence_conflicts(const ConflictState& before, int output, const SequencePlan& plan,
                             uint32_t total_pages, ConflictState* after, PageSequenceWords* words);

} // namespace qmb::display
