#include "sdk/display/page_table.h"

#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

namespace qmb::display {
namespace {

// TOKAQ7: four encoders, then monitor outputs 4 and 5 and the display output 6; its FPGA
// halves addresses and widths. TOKAR5: one encoder, divider 2.
const FpgaBoard kQ7{
    .type = 0x100, .revision = 1, .standard = 0, .encoders = 4, .monitors = 2, .display_count = 1};
const FpgaBoard kR5{
    .type = 0x103, .revision = 1, .standard = 0, .encoders = 1, .monitors = 2, .display_count = 1};

std::vector<int> page_of(int windows, int first_input)
{
    std::vector<int> inputs(static_cast<size_t>(windows));
    for (int i = 0; i < windows; ++i)
        inputs[size_t(i)] = (first_input + i) % 16;
    return inputs;
}

int build(const FpgaBoard& board, FpgaInputRecords& r, int output, const std::vector<int>& inputs,
          PageTablePlan* plan = nullptr, uint32_t page = 0, uint32_t val = 1)
{
    return plan_page_table(board, r, output, int(inputs.size()), inputs.data(), 0, page, val, plan);
}

// One output alone on an input programs it; the page's arguments for the DSP follow the layout.
TEST(PageTable, APageOfFourProgramsEachInputsPathAndFillsTheCommand)
{
    FpgaInputRecords r{};
    PageTablePlan p;
    ASSERT_EQ(build(kR5, r, 1, {2, -1, 5, 6}, &p, 3, 8), 0);
    const TableCommand& c = p.command;
    EXPECT_EQ(c[89], 4u);
    EXPECT_EQ(c[90], 1u);
    EXPECT_EQ(c[91], 1u);
    EXPECT_EQ(c[93], 2u);
    EXPECT_EQ(c[95], 3u);
    EXPECT_EQ(c[97], 8u);
    // A free record takes path B first.
    EXPECT_EQ(c[117], 2 * 0x38000u + 0x3B8000);
    EXPECT_EQ(c[134], 2 * 0x38000u + 0x3D4000);
    EXPECT_EQ(c[101], 0xFFFFFFFFu);
    EXPECT_EQ(c[118], 0x738000u) << "an empty window shows no input";
    EXPECT_EQ(c[135], 0x754000u);
    EXPECT_EQ(c[151], 368u);
    EXPECT_EQ(c[98], 0b1101u) << "each window alone on its path, without the flag";
    EXPECT_EQ(c[99], 0b1101u);
    EXPECT_EQ(c[169], 176u / 2);
    EXPECT_EQ(c[173], 528u / 2);
    EXPECT_EQ(c[174], 1u);
    EXPECT_EQ(c[175], 1u);
    EXPECT_EQ(r[2].width[kPathB], 368u);
    EXPECT_EQ(r[2].page_users[kPathB], 1u << 1);
    EXPECT_EQ(r[5].value[kPathB][1], 8u);
    // Input 5 is channel 1 of the chip at 0x72: path B's horizontal and vertical registers.
    ASSERT_EQ(p.scaler.size(), 6u);
    EXPECT_EQ(p.scaler[2], (ScalerWrite{0x72, 0x40 + 0x1E, uint16_t(368 * 0xFFFE / 720)}));
    EXPECT_EQ(p.scaler[3], (ScalerWrite{0x72, 0x40 + 0x1A, 0xFFFE}));
}

TEST(PageTable, AddressesAreHalvedOnTheBoardsThatDivideByFour)
{
    struct Case
    {
        FpgaBoard board;
        uint32_t first, second;
    };
    FpgaBoard r7w = kR5;
    r7w.type = 0x101;
    r7w.revision = 3;
    const Case cases[] = {{kQ7, 0x38000, 0x46000}, {kR5, 0x70000, 0x8C000}, {r7w, 0x38000, 0x46000}};
    for (const Case& c : cases) {
        FpgaInputRecords r{};
        // Path B held at another width by output 0: input 2 takes path A.
        r[2].width[kPathB] = 192;
        r[2].page_users[kPathB] = 1;
        PageTablePlan p;
        ASSERT_EQ(build(c.board, r, 2, {2}, &p), 0);
        EXPECT_EQ(p.command[117], c.first) << std::hex << c.board.type;
        EXPECT_EQ(p.command[134], c.second);
        EXPECT_EQ(p.command[93], uint32_t(fpga_divider(c.board)));
    }
}

// Outputs share an input's paths while the widths agree, program the other path when it is
// free, and find the input busy when both paths are held at other widths.
TEST(PageTable, OutputsShareAnInputsTwoPathsUntilBothAreHeld)
{
    FpgaInputRecords r{};
    r[3].ex_users[kPathA] = 1u << 6; // the display shows input 3 full screen through path A
    PageTablePlan p;
    ASSERT_EQ(build(kQ7, r, 4, {3}, &p), 0); // 720 x g, both fields
    EXPECT_EQ(r[3].page_users[kPathB], 1u << 4);
    EXPECT_EQ(p.command[98], 0u) << "a flagged window alone on its path sets no mask bit";
    ASSERT_EQ(build(kQ7, r, 5, {3}, &p), 0);
    EXPECT_EQ(r[3].page_users[kPathB], 1u << 4 | 1u << 5);
    EXPECT_TRUE(p.scaler.empty()) << "a path in use at the width is taken as it is";
    ASSERT_EQ(build(kQ7, r, 0, page_of(16, 0), &p), 0); // 192 x g/2
    EXPECT_EQ(r[3].width[kPathA], 192u);
    EXPECT_EQ(r[3].page_users[kPathA], 1u << 0);
    EXPECT_EQ(p.disable_mask, 1u << 6) << "the display's path changes under it";
    const FpgaInputRecords before = r;
    ASSERT_EQ(build(kQ7, r, 1, page_of(4, 0), &p), QMB_ERR_FPGA_TABLE); // 368 x g
    EXPECT_EQ(p.busy_input, 3);
    EXPECT_EQ(p.busy_width, 368);
    EXPECT_TRUE(p.scaler.empty());
    EXPECT_TRUE(r == before) << "inputs 0 to 2 of the refused page keep their records";
}

TEST(PageTable, RefusalsChangeNothing)
{
    FpgaInputRecords r{};
    const std::vector<int> five = {0, 1, 2, 3, 4};
    const std::vector<int> bad_input = {0, 17};
    EXPECT_EQ(build(kQ7, r, 4, five), QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(build(kQ7, r, 4, bad_input), QMB_ERR_CHANNEL);
    EXPECT_EQ(build(kQ7, r, 7, {0}), QMB_ERR_CHANNEL);
    EXPECT_EQ(plan_page_table(kQ7, r, 4, 4, nullptr, 0, 0, 1, nullptr), QMB_ERR_NULL_POINTER);
    EXPECT_TRUE(r == FpgaInputRecords{});
}

// The decoder's picture always uses both fields, and its scaler is the encoder chip's own.
TEST(PageTable, TheDecodersPictureScalesThroughTheEncoderChip)
{
    FpgaInputRecords r{};
    PageTablePlan p;
    ASSERT_EQ(build(kQ7, r, 5, {16, 1, 2, 3}, &p), 0);
    ASSERT_EQ(p.encoder_scale.size(), 2u);
    EXPECT_EQ(p.encoder_scale[0], (ChipCommand{0xC031, {1}}));
    EXPECT_EQ(p.encoder_scale[1], (ChipCommand{0xC035, {1, 0, 369, 120}}));
    EXPECT_EQ(r[16].width[kPathA], 368u);
    EXPECT_EQ(r[16].flags[kPathA], 1u << 5);
    EXPECT_EQ(p.command[98] & 1, 0u);
}

// On the TOKAS9 design the first monitor output's page 0 has its windows exchanged. The
// exchange is the table's, never the caller's: applying a remembered sequence again gives the
// same tables.
TEST(PageTable, TheExchangedWindowsOfTheS9DesignLeaveTheCallersInputsAlone)
{
    FpgaBoard s9 = kQ7;
    s9.type = 0x102;
    for (int round = 0; round < 2; ++round) {
        FpgaInputRecords r{};
        const std::vector<int> inputs = {0, 1, 2, 3};
        PageTablePlan p;
        ASSERT_EQ(build(s9, r, 4, inputs, &p), 0);
        EXPECT_EQ(inputs, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(p.command[100], 1u);
        EXPECT_EQ(p.command[101], 0u);
        EXPECT_EQ(p.command[102], 3u);
        EXPECT_EQ(p.command[103], 2u);
        EXPECT_EQ(p.command[94], 1u);
    }
    FpgaInputRecords r{};
    PageTablePlan p;
    ASSERT_EQ(build(s9, r, 4, {0, 1, 2}, &p, 1), 0);
    EXPECT_EQ(p.command[101], 1u) << "page 1 keeps its order";
}

// Only monitor outputs have an upscale register; an encoder output must not reach below 100,
// where register 99 enables the outputs.
TEST(PageTable, UpscaleRegisterOnlyForMonitorOutputs)
{
    const std::pair<int, int> q7[] = {{0, -1}, {3, -1}, {4, 100}, {5, 101}, {6, -1}};
    const std::pair<int, int> r5[] = {{0, -1}, {1, 100}, {2, 101}, {3, -1}};
    for (auto [output, reg] : q7) {
        FpgaInputRecords r{};
        PageTablePlan p;
        ASSERT_EQ(build(kQ7, r, output, {1}, &p), 0);
        EXPECT_EQ(p.upscale_register, reg) << "TOKAQ7 output " << output;
    }
    for (auto [output, reg] : r5) {
        FpgaInputRecords r{};
        PageTablePlan p;
        ASSERT_EQ(build(kR5, r, output, {1}, &p), 0);
        EXPECT_EQ(p.upscale_register, reg) << "TOKAR5 output " << output;
    }
}

int build_ex(const FpgaBoard& board, FpgaInputRecords& r, int output, int input,
             PageTablePlan* plan = nullptr)
{
    return plan_page_table_ex(board, r, output, 1, &input, 0, 0, 1, plan);
}

TEST(FullScreenTable, AFreeInputGetsPathBAtTheFullWidth)
{
    FpgaInputRecords r{};
    PageTablePlan p;
    ASSERT_EQ(build_ex(kQ7, r, 5, 6, &p), 0);
    EXPECT_EQ(r[6].width[kPathB], 720u);
    EXPECT_EQ(r[6].ex_users[kPathB], 1u << 5);
    EXPECT_EQ(r[6].flags[kPathB], 1u << 5);
    ASSERT_EQ(p.scaler.size(), 2u);
    EXPECT_EQ(p.scaler[0], (ScalerWrite{0x72, 0x80 + 0x1E, 0xFFFE}));
    EXPECT_EQ(p.command[117], (6 * 0x38000u + 0x3B8000) / 2);
    EXPECT_EQ(p.command[151], 720u);
    EXPECT_EQ(p.upscale_mode, 0u);
    EXPECT_EQ(p.upscale_register, 101);
    EXPECT_EQ(p.command[98], 0u);
    // A second monitor output shows it too: path B as it is.
    ASSERT_EQ(build_ex(kQ7, r, 4, 6, &p), 0);
    EXPECT_TRUE(p.scaler.empty());
    EXPECT_EQ(r[6].ex_users[kPathB], 1u << 4 | 1u << 5);
}

// With both paths held by pages at other widths, the FPGA up-scales the wider one.
TEST(FullScreenTable, UpscalesTheWiderPathWhenBothAreHeld)
{
    struct Case
    {
        uint32_t a, b;
        int status, path;
        uint32_t mode, n, m;
    };
    const Case cases[] = {
        {368, 192, 0, kPathA, 3, 1, 1},
        {192, 240, 0, kPathB, 4, 3, 2},
        {480, 480, 0, kPathA, 2, 3, 2},
        {528, 368, 0, kPathA, 1, 4, 3},
        {192, 192, QMB_ERR_FPGA_TABLE, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "A " << c.a << ", B " << c.b);
        FpgaInputRecords r{};
        r[3].width = {c.a, c.b};
        r[3].page_users = {1u << 0, 1u << 1};
        const FpgaInputRecords before = r;
        PageTablePlan p;
        ASSERT_EQ(build_ex(kR5, r, 2, 3, &p), c.status);
        if (c.status != 0) {
            EXPECT_TRUE(r == before);
            EXPECT_EQ(p.busy_input, 3);
            continue;
        }
        EXPECT_TRUE(p.scaler.empty()) << "the pages keep their widths";
        EXPECT_EQ(r[3].ex_users[size_t(c.path)], 1u << 2);
        EXPECT_EQ(p.upscale_mode, c.mode);
        EXPECT_EQ(p.command[174], c.n);
        EXPECT_EQ(p.command[175], c.m);
        EXPECT_EQ(p.command[98], 1u) << "a path the pages use is shared";
    }
}

TEST(FullScreenTable, TheDecodersPictureTakesTheEncoderPathAtFullWidth)
{
    FpgaInputRecords r{};
    PageTablePlan p;
    ASSERT_EQ(build_ex(kQ7, r, 4, 16, &p), 0);
    ASSERT_EQ(p.encoder_scale.size(), 1u);
    EXPECT_EQ(p.encoder_scale[0], (ChipCommand{0xC031, {0}}));
    EXPECT_EQ(r[16].width[kPathA], 720u);
    EXPECT_EQ(r[16].ex_users[kPathA], 1u << 4);
    const int two[2] = {1, 2};
    EXPECT_EQ(plan_page_table_ex(kQ7, r, 4, 2, two, 0, 0, 1, nullptr), QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(build_ex(kQ7, r, 4, 17), QMB_ERR_CHANNEL);
}

// A new sequence of an output starts from records that no longer name it, and the thresholds
// of the scalers are the smallest the present outputs ask for.
TEST(PageTable, ReleasedOutputsAndTheScalerThresholdsOfThePresentOnes)
{
    FpgaInputRecords r{};
    for (auto& rec : r)
        for (auto& path : rec.value)
            path.fill(16);
    ASSERT_EQ(build(kQ7, r, 4, page_of(4, 0), nullptr, 0, 2), 0);
    ASSERT_EQ(build(kQ7, r, 5, page_of(16, 0), nullptr, 0, 8), 0);
    ASSERT_EQ(build(kQ7, r, 0, {9}, nullptr, 0, 1), 0); // path B is held at 192: A at 720
    auto codes = scaler_threshold_codes(r, 1u << 0 | 1u << 4 | 1u << 5);
    // Inputs 0..3 take path B at 368 for output 4 (val 2), then path A at 192 for output 5.
    EXPECT_EQ(codes[0], scaler_threshold_code(8, 2));
    EXPECT_EQ(codes[9], scaler_threshold_code(1, 8)); // path A for output 0, B for output 5
    EXPECT_EQ(scaler_threshold_codes(r, 1u << 4)[9], scaler_threshold_code(16, 16)) << "output 0 not counted";
    release_output(r, 5);
    for (const auto& rec : r) {
        EXPECT_EQ((rec.page_users[kPathA] | rec.page_users[kPathB] | rec.flags[kPathA] | rec.flags[kPathB]) &
                      1u << 5,
                  0u);
        EXPECT_EQ(rec.value[kPathA][5], 16u);
    }
    codes = scaler_threshold_codes(r, 1u << 0 | 1u << 4 | 1u << 5);
    EXPECT_EQ(codes[0], scaler_threshold_code(16, 2));
    EXPECT_EQ(r[0].page_users[kPathB], 1u << 4) << "other outputs keep their paths";
}

TEST(PageTable, ScalerThresholdCodes)
{
    const struct
    {
        uint32_t x, y;
        uint8_t code;
    } cases[] = {{1, 1, 0x00}, {2, 4, 0x31}, {8, 16, 0xF7}, {16, 2, 0x1F}, {3, 0, 0xFF}};
    for (const auto& c : cases)
        EXPECT_EQ(scaler_threshold_code(c.x, c.y), c.code) << c.x << "," << c.y;
}

} // namespace
} // namespace qmb::display
