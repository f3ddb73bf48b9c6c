#include "vboard/board_population.h"

#include <gtest/gtest.h>

#include "vboard/board_types.h"

namespace vboard {
namespace {

// The population must agree with the PCI functions each type carries: a PLX bridge exactly where
// there are encoder chips (not the audio-only board) or a decoder, and the same camera and alarm
// connectors.
TEST(BoardPopulation, AgreesWithThePciFunctionsOfEveryType)
{
    ASSERT_EQ(board_populations().size(), board_types().size());
    for (const BoardType& t : board_types()) {
        SCOPED_TRACE(std::string(t.name));
        const BoardPopulation* p = find_population(t.type_code);
        ASSERT_NE(p, nullptr);
        const bool audio_only = p->encoder_flags[0] & encoder_flag_audio_only;
        EXPECT_EQ(t.has_plx, (p->encoder_chips > 0 && !audio_only) || p->decoder_chips > 0);
        EXPECT_EQ(t.video_inputs, p->video_inputs);
        EXPECT_EQ(t.alarm_inputs, p->alarm_inputs);
        EXPECT_EQ(p->fpga, !fpga_image_name(t.type_code, 0).empty());
        EXPECT_LE(p->encoder_chips, 4u);
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_EQ(p->encoder_memory[c] != 0, c < p->encoder_chips) << c;
    }
    EXPECT_EQ(find_population(0x105), nullptr);
}

TEST(BoardPopulation, SwitchWiringFollowsTypeRevisionAndAssembly)
{
    struct Case
    {
        uint16_t type;
        int revision, assembly;
        uint8_t address;
    };
    const Case cases[] = {
        {0x100, 1, 0, 0xEA},    {0x100, 2, 0, 0xE2}, {0x101, 2, 0, 0xEA}, {0x101, 3, 0, 0xE2},
        {0x102, 2, 9, 0xEA},    {0x102, 3, 0, 0xE2}, {0x103, 0, 3, 0xEA}, {0x103, 0, 4, 0xE2},
        {0x103, 0, 0xFF, 0xEA}, // an unset assembly byte counts as none
        {0x103, 1, 0, 0xE2},    {0x104, 0, 0, 0xE2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(i2c_switch_address(c.type, c.revision, c.assembly), c.address)
            << std::hex << c.type << " rev " << c.revision << " asm " << c.assembly;
}

TEST(BoardPopulation, FirstTokaR5BoardsHaveOneMonitorOutput)
{
    const BoardPopulation& r5 = *find_population(0x103);
    EXPECT_EQ(monitor_outputs(r5, 0), 1u);
    EXPECT_EQ(monitor_outputs(r5, 1), 2u);
    EXPECT_EQ(monitor_outputs(*find_population(0x100), 0), 2u);
    EXPECT_EQ(fpga_image_name(0x101, 2), "TOKAS3-FPGA");
    EXPECT_EQ(fpga_image_name(0x101, 3), "TOKAS3W-FPGA");
}

} // namespace
} // namespace vboard
