// The table command decoded as the board takes it: a page the host built right is taken with no
// complaint, every malformed argument refuses the page, and a scaler path that does not hold
// the window's size is reported.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "vboard/display/fpga_table.h"
#include "vboard/display/testing/table_words.h"

namespace vboard::display {
namespace {

using namespace testing;

// The fields are in BoardFacts order. tokaq7 has four encoders, 16 inputs and the decoder's
// picture; tokar5 has one encoder, four inputs and no decoder.
constexpr BoardFacts tokaq7{0x100, 2, 4, 2, 16, true};
constexpr BoardFacts tokar5{0x103, 1, 1, 2, 4, false};

// page_of and scaled_to build table words and scaler state that agree, so any complaint here would
// come from decode_table itself.
TEST(FpgaTable, APageBuiltAsTheHostBuildsItIsTakenWithoutComplaint)
{
    const std::vector<int> inputs{0, 5, -1, 3};
    FpgaTable t;
    for (int standard : {0, 1}) {
        auto words = page_of(tokaq7, 4, inputs, 1, 2);
        const TableCheck c = decode_table(words.w, tokaq7, scaled_to(inputs, standard), standard, &t);
        EXPECT_FALSE(c.refused);
        // With gtest, the streamed front() is evaluated only when the expectation fails, that is
        // when errors is not empty.
        EXPECT_TRUE(c.errors.empty()) << c.errors.front();
        EXPECT_EQ(t.output, 4);
        EXPECT_EQ(t.page, 1);
        EXPECT_EQ(t.pages, 2);
        EXPECT_EQ(t.window[1].input, 5);
        EXPECT_EQ(t.window[1].path, 0);
        EXPECT_EQ(t.window[2].input, -1);
    }
    // Path B, on a board that does not halve.
    auto words = page_of(tokar5, 1, {2});
    // The two field words are rewritten to the path B fields of input 2, and the scaler's path B
    // is set to match them.
    words[117] = 0x70000 + 0x3B8000;
    words[134] = 0x8C000 + 0x3B8000;
    ScalerState s{};
    // Full width with 240 lines for standard 0 is what a single full-width window expects from its
    // path.
    s[2][1] = {horizontal_scale(720), vertical_scale(240, 0)};
    const TableCheck c = decode_table(words.w, tokar5, s, 0, &t);
    EXPECT_TRUE(c.errors.empty()) << c.errors.front();
    EXPECT_EQ(t.window[0].path, 1);
}

TEST(FpgaTable, MalformedArgumentsRefuseThePage)
{
    const std::vector<int> inputs{0, 1, 2, 3};
    // Each case spoils one word of an otherwise valid four-window table, addressed by its command
    // block word number.
    struct Case
    {
        const char* what;
        std::function<void(Words&)> spoil;
    };
    const Case cases[] = {
        {"five windows", [](Words& t) { t[89] = 5; }},
        {"huge window count", [](Words& t) { t[89] = 0xFFFFFFFF; }},
        {"output 7", [](Words& t) { t[90] = 7; }},
        {"wrong encoder count", [](Words& t) { t[91] = 1; }},
        {"divider 2 on a halving FPGA", [](Words& t) { t[93] = 2; }},
        {"width constant not divided", [](Words& t) { t[169] = 176; }},
        {"page beyond the page count", [](Words& t) { t[95] = 1; }},
        {"three pages", [](Words& t) { t[97] = 3; }},
        {"input 17", [](Words& t) { t[101] = 17; }},
        {"input -2", [](Words& t) { t[101] = uint32_t(-2); }},
        {"unhalved address", [](Words& t) { t[118] = 0x38000; }},
        {"another input's fields", [](Words& t) { t[117] = path_fields(2, 0)[0] / 2; }},
        {"no input with real fields", [](Words& t) { t[100] = uint32_t(-1); }},
        {"up-scaling by zero", [](Words& t) { t[174] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto words = page_of(tokaq7, 4, inputs);
        c.spoil(words);
        FpgaTable t;
        // This sentinel shows that a refusal leaves the output table as it was.
        t.windows = 99;
        const TableCheck check = decode_table(words.w, tokaq7, scaled_to(inputs, 0), 0, &t);
        EXPECT_TRUE(check.refused);
        EXPECT_FALSE(check.errors.empty());
        EXPECT_EQ(t.windows, 99) << "nothing filled";
    }
    FpgaTable t;
    // Ten words fail the size check before any word is read.
    EXPECT_TRUE(decode_table(std::vector<uint32_t>(10), tokaq7, {}, 0, &t).refused);
    // The decoder's picture exists on a board with 16 inputs, not on one with 4.
    auto words = page_of(tokar5, 1, {16});
    EXPECT_TRUE(decode_table(words.w, tokar5, {}, 0, &t).refused);
    words = page_of(tokaq7, 4, {16});
    EXPECT_FALSE(decode_table(words.w, tokaq7, {}, 0, &t).refused);
}

TEST(FpgaTable, AScalerThatDoesNotHoldTheWindowsSizeIsReported)
{
    const std::vector<int> inputs{0, 1, 2, 3};
    auto words = page_of(tokaq7, 4, inputs);
    FpgaTable t;
    ScalerState s = scaled_to(inputs, 0);
    // width_of_scale turns this value into 192, which is not the quarter window's width, so a
    // horizontal disagreement is reported.
    s[2][0].horizontal = horizontal_scale(192);
    // The horizontal scale is left right, so the vertical comparison runs and reports input 3.
    s[3][0].vertical = vertical_scale(120, 0);
    const TableCheck c = decode_table(words.w, tokaq7, s, 0, &t);
    EXPECT_FALSE(c.refused) << "the page is shown, wrongly scaled";
    // The errors arrive in window order, so input 2 comes before input 3.
    ASSERT_EQ(c.errors.size(), 2u);
    EXPECT_NE(c.errors[0].find("input 2 path A is scaled to 192"), std::string::npos) << c.errors[0];
    EXPECT_NE(c.errors[1].find("input 3"), std::string::npos) << c.errors[1];
    // One full-screen window may come from a smaller path that the FPGA up-scales.
    words = page_of(tokaq7, 4, {3});
    s = {};
    // 368 is one of upscale_sources and the page has a single window, so the narrower path is
    // accepted.
    s[3][0] = {horizontal_scale(368), vertical_scale(240, 0)};
    EXPECT_TRUE(decode_table(words.w, tokaq7, s, 0, &t).errors.empty());
}

} // namespace
} // namespace vboard::display
