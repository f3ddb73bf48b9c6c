#include "sdk/display/page_sequence.h"

#include "qmb/QMBAPI.h"
#include "sdk/display/encoder_regions.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qmb::display {
namespace {

constexpr int kNtsc = 0;
const SequenceBoard kQ7{.video_inputs = 16, .type_video_inputs = 16, .has_decoder = true};

struct Sequence
{
    std::vector<int> inputs;
    std::vector<int> pages;
};

// n windows showing inputs first, first + 1, ... on each of the pages listed.
Sequence windows_on_pages(std::initializer_list<std::pair<int, int>> page_windows, int first = 0)
{
    Sequence s;
    for (auto [page, n] : page_windows)
        for (int k = 0; k < n; ++k) {
            s.inputs.push_back(first++ % 16);
            s.pages.push_back(page);
        }
    return s;
}

int plan(const Sequence& s, OutputKind kind, SequencePlan* out = nullptr, const SequenceBoard& board = kQ7,
         int channels = 16)
{
    return plan_page_sequence(board, kind, channels, int(s.inputs.size()), s.inputs.data(),
                              s.pages.empty() ? nullptr : s.pages.data(), out);
}

TEST(PageSequence, RefusalsComeBeforeAnythingIsPlanned)
{
    const SequenceBoard no_decoder{.video_inputs = 16, .type_video_inputs = 16, .has_decoder = false};
    struct Case
    {
        const char* what;
        Sequence s;
        OutputKind kind;
        int expected;
        SequenceBoard board = kQ7;
    };
    const Case cases[] = {
        {"pages 0, 0, 1, 0", {{1, 2, 3, 4}, {0, 0, 1, 0}}, OutputKind::monitor, QMB_ERR_SEQUENCE_ORDER},
        {"three pages", windows_on_pages({{0, 1}, {1, 1}, {2, 1}}), OutputKind::monitor, QMB_ERR_WINDOW},
        {"17 windows on a 16-channel encoder", windows_on_pages({{0, 16}, {1, 1}}), OutputKind::encoder,
         QMB_ERR_SEQUENCE_LIMIT},
        {"pages 0 and 2", windows_on_pages({{0, 1}, {2, 1}}), OutputKind::monitor, QMB_ERR_SEQUENCE_ORDER},
        {"no page 0", windows_on_pages({{1, 4}}), OutputKind::monitor, QMB_ERR_SEQUENCE_ORDER},
        {"page 16", windows_on_pages({{16, 1}}), OutputKind::monitor, QMB_ERR_WINDOW},
        {"page -1", windows_on_pages({{-1, 1}}), OutputKind::monitor, QMB_ERR_WINDOW},
        {"no entries", {}, OutputKind::monitor, QMB_ERR_WINDOW},
        {"17 windows on one page", windows_on_pages({{0, 17}}), OutputKind::monitor, QMB_ERR_WINDOW_COUNT},
        {"5 windows on a page", windows_on_pages({{0, 4}, {1, 5}}), OutputKind::monitor,
         QMB_ERR_WINDOW_COUNT},
        // The page count and the channel limit are refused before any page's layout.
        {"three pages, the middle one of 5 windows", windows_on_pages({{0, 1}, {1, 5}, {2, 1}}),
         OutputKind::display, QMB_ERR_WINDOW},
        {"5 windows, then past the channels", windows_on_pages({{0, 5}, {1, 12}}), OutputKind::encoder,
         QMB_ERR_SEQUENCE_LIMIT},
        {"input past the decoder's picture", {{0, 17}, {}}, OutputKind::monitor, QMB_ERR_CHANNEL},
        {"input below -1", {{-2}, {}}, OutputKind::monitor, QMB_ERR_CHANNEL},
        {"decoder's picture on an encoder", {{16}, {}}, OutputKind::encoder, QMB_ERR_CHANNEL},
        {"decoder's picture without a decoder",
         {{16}, {}},
         OutputKind::display,
         QMB_ERR_NOT_SUPPORTED,
         no_decoder},
        // Inputs are checked over the whole sequence before any page is.
        {"bad input after a bad page", {{1, 99}, {7, 0}}, OutputKind::monitor, QMB_ERR_CHANNEL},
    };
    for (const Case& c : cases) {
        SequencePlan out;
        out.channels_used = -5;
        EXPECT_EQ(plan(c.s, c.kind, &out, c.board), c.expected) << c.what;
        EXPECT_EQ(out.channels_used, -5) << c.what << ": the plan is left alone";
    }
}

TEST(PageSequence, CountsFromTheClientAreBounded)
{
    const std::vector<int> inputs(300, 1);
    EXPECT_EQ(plan_page_sequence(kQ7, OutputKind::monitor, 16, -1, inputs.data(), nullptr, nullptr),
              QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(plan_page_sequence(kQ7, OutputKind::monitor, 16, 257, inputs.data(), nullptr, nullptr),
              QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(plan_page_sequence(kQ7, OutputKind::monitor, 16, 1, nullptr, nullptr, nullptr),
              QMB_ERR_NULL_POINTER);
    // 256 entries fit: sixteen pages of sixteen windows.
    Sequence s = windows_on_pages({{0, 16},
                                   {1, 16},
                                   {2, 16},
                                   {3, 16},
                                   {4, 16},
                                   {5, 16},
                                   {6, 16},
                                   {7, 16},
                                   {8, 16},
                                   {9, 16},
                                   {10, 16},
                                   {11, 16},
                                   {12, 16},
                                   {13, 16},
                                   {14, 16},
                                   {15, 16}});
    SequencePlan out;
    ASSERT_EQ(plan(s, OutputKind::monitor, &out), 0);
    EXPECT_EQ(out.pages.size(), 16u);
}

// The decoder's picture is named by the board's own input count, which a per-device override
// may have lowered, and stands inside as the input after the type's video inputs.
TEST(PageSequence, DecodersPictureBecomesTheInputAfterTheVideoInputs)
{
    const SequenceBoard lowered{.video_inputs = 8, .type_video_inputs = 16, .has_decoder = true};
    SequencePlan out;
    ASSERT_EQ(plan({{8, -1, 3, 7}, {}}, OutputKind::monitor, &out, lowered), 0);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_EQ(out.pages[0].inputs, (std::vector<int>{16, -1, 3, 7}));
    EXPECT_EQ(out.pages[0].empty, 1);
    EXPECT_EQ(plan({{9}, {}}, OutputKind::monitor, nullptr, lowered), QMB_ERR_CHANNEL);
}

TEST(EncoderRegions, FourPagesOfSixteenCamerasProgramEveryChannel)
{
    SequencePlan out;
    ASSERT_EQ(plan(windows_on_pages({{0, 4}, {1, 4}, {2, 4}, {3, 4}}), OutputKind::encoder, &out), 0);
    ASSERT_EQ(out.pages.size(), 4u);
    EXPECT_EQ(out.pages[2].first_channel, 8);
    EXPECT_EQ(out.channels_used, 16);
    const RegionProgram program = plan_encoder_sequence(out, kNtsc, 16);
    ASSERT_EQ(program.commands.size(), 48u);
    ASSERT_EQ(program.records.size(), 16u);
    // Channel 5: page 1, window 1 of four, the top right quarter of an NTSC frame.
    EXPECT_EQ(program.commands[15], (ChipCommand{5 << 7 | 0xA841, {1}}));
    EXPECT_EQ(program.commands[16], (ChipCommand{5 << 7 | 0xA847, {360 / 16, 0, 360 / 16, 240 / 16}}));
    EXPECT_EQ(program.commands[17], (ChipCommand{5 << 7 | 0xA803, {1}}));
    EXPECT_EQ(program.records[5], (ChannelRecord{5, 22, 15, 5}));
    EXPECT_EQ(program.records[15], (ChannelRecord{15, 22, 15, 15}));
}

TEST(EncoderRegions, EmptyWindowsTakeNoChannelAndUnusedChannelsAreSwitchedOff)
{
    SequencePlan out;
    ASSERT_EQ(plan({{3, -1, 5, -1, 9, 10, -1, 11}, {0, 0, 0, 0, 1, 1, 1, 1}}, OutputKind::encoder, &out), 0);
    EXPECT_EQ(out.pages[1].first_channel, 2);
    EXPECT_EQ(out.channels_used, 5);
    const RegionProgram program = plan_encoder_sequence(out, 1 /* PAL */, 8);
    ASSERT_EQ(program.records.size(), 8u);
    // Channel 1 is window 2 of page 0: the bottom left quarter of a PAL frame.
    EXPECT_EQ(program.commands[4], (ChipCommand{1 << 7 | 0xA847, {0, 288 / 2, 360 / 16, 288 / 16}}));
    EXPECT_EQ(program.records[1], (ChannelRecord{1, 22, 18, 5}));
    // Channel 4 is window 3 of page 1.
    EXPECT_EQ(program.commands[12], (ChipCommand{4 << 7 | 0xA841, {1}}));
    EXPECT_EQ(program.records[4], (ChannelRecord{4, 22, 18, 11}));
    // Channels 5 to 7 are parked on page 15 and switched off.
    EXPECT_EQ(program.commands[15], (ChipCommand{5 << 7 | 0xA841, {15}}));
    EXPECT_EQ(program.commands[16], (ChipCommand{5 << 7 | 0xA803, {0}}));
    EXPECT_EQ(program.commands.size(), 15u + 3 * 2);
    EXPECT_EQ(program.records[7], (ChannelRecord{7, -1, -1, -1}));
}

TEST(EncoderRegions, TheAudioOnlyBoardHasNoRegionsToProgram)
{
    const SequenceBoard neb{.video_inputs = 0, .type_video_inputs = 0, .audio_only = true};
    SequencePlan out;
    ASSERT_EQ(plan({{-1, -1, -1, -1}, {}}, OutputKind::encoder, &out, neb, 0), 0);
    EXPECT_FALSE(out.programs_regions);
    EXPECT_TRUE(plan_encoder_sequence(out, kNtsc, 16).commands.empty());
}

// A sequence's plan, for the conflict checks.
SequencePlan planned(const Sequence& s)
{
    SequencePlan out;
    EXPECT_EQ(plan(s, OutputKind::monitor, &out), 0);
    return out;
}

TEST(SequenceConflicts, AnInputStaysOnPagesOfOneParity)
{
    ConflictState before;
    before.used[5] = 0x80; // left as it was by a refusal
    ConflictState after = before;
    after.used[5] = 0x1234;
    // Input 3 on pages 0 and 1 of one output.
    EXPECT_EQ(check_sequence_conflicts(before, 4, planned({{3, 3}, {0, 1}}), 2, &after, nullptr),
              QMB_ERR_SEQUENCE_CONFLICT);
    EXPECT_EQ(after.used[5], 0x1234u) << "a refusal fills nothing";
    // Pages 0 and 2 share a parity.
    ASSERT_EQ(check_sequence_conflicts(before, 4, planned({{3, 1, 3, 2}, {0, 1, 2, 3}}), 4, &after, nullptr),
              0);
    EXPECT_EQ(after.parity_known[4], 1u << 3 | 1u << 1 | 1u << 2);
    EXPECT_EQ(after.parity[4], 1u << 1 | 1u << 2);
    EXPECT_EQ(after.used[5], 0x80u);
}

TEST(SequenceConflicts, OutputsThatShareAnInputAgreeOnItsParity)
{
    ConflictState s;
    PageSequenceWords words;
    ASSERT_EQ(check_sequence_conflicts(s, 4, planned({{3, 5}, {0, 1}}), 2, &s, &words), 0);
    EXPECT_EQ(words.parity, 1u << 5);
    EXPECT_EQ(words.total_pages, 2u);
    // Output 5 shows input 3 on an odd page: refused; on an even page: taken.
    ConflictState after;
    EXPECT_EQ(check_sequence_conflicts(s, 5, planned({{7, 3}, {0, 1}}), 2, &after, nullptr),
              QMB_ERR_SEQUENCE_CONFLICT);
    ASSERT_EQ(check_sequence_conflicts(s, 5, planned({{3, 7}, {0, 1}}), 2, &after, &words), 0);
    EXPECT_EQ(words.parity, 1u << 5 | 1u << 7);
    // A new sequence of output 4 drops its old parities: input 3 may move to an odd page only
    // if no other output holds it on an even one.
    EXPECT_EQ(check_sequence_conflicts(after, 4, planned({{5, 3}, {0, 1}}), 2, nullptr, nullptr),
              QMB_ERR_SEQUENCE_CONFLICT);
    EXPECT_EQ(check_sequence_conflicts(s, 4, planned({{5, 3}, {0, 1}}), 2, nullptr, nullptr), 0);
}

TEST(SequenceConflicts, SinglePageInputsAndTheWordThatReportsTheirLeaving)
{
    ConflictState s;
    PageSequenceWords words;
    // One page: no parity, the inputs join the single-page union.
    ASSERT_EQ(check_sequence_conflicts(s, 4, planned({{0, 2}, {}}), 1, &s, &words), 0);
    EXPECT_EQ(s.single_page[4], 0b101u);
    EXPECT_EQ(s.single_page_union, 0b101u);
    EXPECT_EQ(words.parity, 0u);
    EXPECT_EQ(words.left_single, 0u);
    // The union empties: word 1 keeps bit 0 of what left.
    ASSERT_EQ(check_sequence_conflicts(s, 4, planned({{0, 2}, {0, 1}}), 2, &s, &words), 0);
    EXPECT_EQ(s.single_page_union, 0u);
    EXPECT_EQ(words.left_single, 1u);
}

} // namespace
} // namespace qmb::display
