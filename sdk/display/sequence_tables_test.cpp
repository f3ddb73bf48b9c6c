/*
 * Checks sequence table planning on a board of four encoders, two monitor outputs and one display,
 * using page plans made by plan_page_sequence. The cases are a four-camera monitor page and its
 * replay from the records it left, a refusal caused by an input already taken at another width,
 * and full-screen pages of single windows.
 */
#include "sdk/display/sequence_tables.h"

#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

namespace qmb::display {
namespace {

// TOKAQ7: encoders 0-3, monitor outputs 4 and 5, the display 6.
const FpgaBoard kQ7{
    .type = 0x100, .revision = 1, .standard = 1, .encoders = 4, .monitors = 2, .display_count = 1};
const SequenceBoard kQ7Inputs{.video_inputs = 16, .type_video_inputs = 16, .has_decoder = true};

// A failed plan marks the test as failed but still returns the plan.
SequencePlan sequence(OutputKind kind, const std::vector<int>& inputs, const std::vector<int>& pages)
{
    SequencePlan plan;
    EXPECT_EQ(plan_page_sequence(kQ7Inputs, kind, 16, int(inputs.size()), inputs.data(), pages.data(), &plan),
              0);
    return plan;
}

TEST(SequenceTables, FourCamerasOnAMonitorOutputAndTheSameSequenceAgain)
{
    // All four inputs on page 0 make one page of four windows.
    const SequencePlan four = sequence(OutputKind::monitor, {0, 1, 2, 3}, {0, 0, 0, 0});
    SequenceTables t;
    ASSERT_EQ(plan_sequence_tables(kQ7, FpgaInputRecords{}, 4, four, TableKind::routed, 0, &t), 0);
    // Four inputs give eight scaler writes, two for each input.
    EXPECT_EQ(t.scaler.size(), 8u) << "each input's path programmed once, by the first pass";
    ASSERT_EQ(t.pages.size(), 1u);
    const TableCommand& c = t.pages[0].command;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[100 + i], uint32_t(i));
        // For input 1: (0x38000 + 0x3B8000) / 2 = 0x1F8000.
        EXPECT_EQ(c[117 + i], (uint32_t(i) * 0x38000 + 0x3B8000) / 2);
        EXPECT_EQ(c[151 + i], 368u);
        // The user mask of path B carries bit 4, for output 4, and the value slot for output 4
        // holds the page count, 1.
        EXPECT_EQ(t.records[size_t(i)].page_users[kPathB], 1u << 4);
        EXPECT_EQ(t.records[size_t(i)].value[kPathB][4], 1u) << "val is the page count";
    }
    EXPECT_EQ(c[98], 0xFu);
    EXPECT_EQ(t.pages[0].upscale_register, 100);

    // Applied again from the records it left, as a rebuild does: same tables, nothing to program.
    SequenceTables again;
    // Replaying from the records it left finds every path already claimed, so nothing is
    // programmed and the records come out equal.
    ASSERT_EQ(plan_sequence_tables(kQ7, t.records, 4, four, TableKind::routed, 0, &again), 0);
    EXPECT_TRUE(again.scaler.empty());
    EXPECT_EQ(again.pages[0].command.words, c.words);
    EXPECT_TRUE(again.records == t.records);
}

// A page that finds an input busy refuses the whole sequence before anything is planned.
TEST(SequenceTables, ABusyInputOnALaterPageRefusesTheSequence)
{
    SequenceTables t;
    ASSERT_EQ(plan_sequence_tables(kQ7, FpgaInputRecords{}, 4,
                                   sequence(OutputKind::monitor, {0, 1, 2, 3}, {0, 0, 0, 0}),
                                   TableKind::routed, 0, &t),
              0);
    std::vector<int> sixteen(16);
    for (int i = 0; i < 16; ++i)
        sixteen[size_t(i)] = i;
    // Claims all sixteen inputs for encoder output 0 on a single page, on top of the monitor's
    // claims.
    ASSERT_EQ(plan_sequence_tables(kQ7, t.records, 0,
                                   sequence(OutputKind::encoder, sixteen, std::vector<int>(16, 0)),
                                   TableKind::routed, 1, &t),
              0);
    // Input 0: path B at 368 for output 4, path A at 192 for output 0; output 5 wants it at 720.
    SequenceTables refused;
    // Input 0 is on page 1 of output 5; that page fails, and because only the busy fields are
    // written on a refusal, `refused` keeps its empty pages and scaler writes.
    EXPECT_EQ(plan_sequence_tables(kQ7, t.records, 5, sequence(OutputKind::monitor, {5, 0}, {0, 1}),
                                   TableKind::routed, 0, &refused),
              QMB_ERR_FPGA_TABLE);
    EXPECT_TRUE(refused.pages.empty());
    EXPECT_TRUE(refused.scaler.empty());
}

TEST(SequenceTables, FullScreenPagesOfAMonitorOutput)
{
    SequenceTables t;
    // Inputs 3 and 7 on pages 0 and 1 give two single-window pages.
    ASSERT_EQ(plan_sequence_tables(kQ7, FpgaInputRecords{}, 5, sequence(OutputKind::monitor, {3, 7}, {0, 1}),
                                   TableKind::full_screen, 0, &t),
              0);
    ASSERT_EQ(t.pages.size(), 2u);
    EXPECT_EQ(t.pages[1].command[95], 1u);
    EXPECT_EQ(t.pages[1].command[97], 2u);
    EXPECT_EQ(t.pages[1].command[100], 7u);
    // Full-screen claims are kept in ex_users, not page_users.
    EXPECT_EQ(t.records[3].ex_users[kPathB], 1u << 5);
    EXPECT_EQ(t.records[7].width[kPathB], 720u);
    // Two inputs give four writes, two each, as in the four-camera case.
    EXPECT_EQ(t.scaler.size(), 4u);
    const int two[2] = {1, 2};
    SequencePlan two_windows;
    ASSERT_EQ(plan_page_sequence(kQ7Inputs, OutputKind::monitor, 16, 2, two, nullptr, &two_windows), 0);
    // Two windows on one page are refused by the full-screen builder; a null `out` is enough to
    // see that.
    EXPECT_EQ(
        plan_sequence_tables(kQ7, FpgaInputRecords{}, 5, two_windows, TableKind::full_screen, 0, nullptr),
        QMB_ERR_WINDOW_COUNT);
}

} // namespace
} // namespace qmb::display
