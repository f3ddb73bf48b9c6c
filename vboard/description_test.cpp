#include "vboard/description.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vboard {
namespace {

TEST(MachineDescription, DefaultIsOneTokaq7)
{
    auto d = MachineDescription::default_machine();
    ASSERT_EQ(d.boards.size(), 1u);
    const auto& b = d.boards[0];
    EXPECT_EQ(b.type_code, 0x100);
    EXPECT_EQ(b.bus, 2);
    EXPECT_EQ(b.device, 0);
    EXPECT_EQ(b.serial, "TK010000200");
    EXPECT_EQ(b.bridge, UpstreamBridge::ti_pci2050);
    EXPECT_EQ(b.variant, BoardVariant::direct);
    EXPECT_EQ(b.irq, 16u);
    EXPECT_EQ(b.camera_signal, std::vector<bool>(16, true));
    EXPECT_EQ(d.hub_bridge_device, 0x244E);
    EXPECT_TRUE(d.faults.empty());
}

TEST(MachineDescription, EveryFieldIsKept)
{
    auto d = MachineDescription::parse(
        "# two boards\r\n"
        "\n"
        "board tokar5 bus=7 device=10 serial=AB-123 bridge=pi7c9x110 irq=0x0B revision=0 assembly=4 "
        "cameras=1,3 alarms=0x8001 temperature=-5.5   # trailing comment\r\n"
        "board 0x104 variant=dec21554\n"
        "fault hlkpci.dma=phys0\n"
        "fault i2c.eeprom=nak board=1\n"
        "chipset hub=0x2448\n");
    ASSERT_EQ(d.boards.size(), 2u);
    const auto& a = d.boards[0];
    EXPECT_EQ(a.line, 3);
    EXPECT_EQ(a.type_code, 0x103);
    EXPECT_EQ(a.bus, 7);
    EXPECT_EQ(a.device, 10);
    EXPECT_EQ(a.serial, "AB-123");
    EXPECT_EQ(a.bridge, UpstreamBridge::pericom_9x110);
    EXPECT_EQ(a.irq, 11u);
    EXPECT_EQ(a.revision, 0);
    EXPECT_EQ(a.assembly, 4);
    EXPECT_EQ(a.camera_signal, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(a.alarm_inputs, 0x8001u);
    EXPECT_DOUBLE_EQ(a.temperature, -5.5);
    const auto& b = d.boards[1];
    EXPECT_EQ(b.type_code, 0x104);
    EXPECT_EQ(b.bus, 2); // lowest bus nobody named
    EXPECT_EQ(b.bridge, UpstreamBridge::none);
    EXPECT_EQ(b.variant, BoardVariant::dec21554);
    EXPECT_EQ(b.irq, 17u);
    EXPECT_TRUE(b.camera_signal.empty());
    EXPECT_EQ(d.faults, (std::map<std::string, std::string>{{"hlkpci.dma", "phys0"}}));
    EXPECT_EQ(b.faults, (std::map<std::string, std::string>{{"i2c.eeprom", "nak"}}));
    EXPECT_EQ(d.hub_bridge_device, 0x2448);
}

TEST(MachineDescription, DefaultBusesSkipTheNamedOnes)
{
    auto d =
        MachineDescription::parse("board TOKAQ7\nboard TOKAQ5 bus=2\nboard TOKAR7\nboard TOKAR5 bus=4\n");
    ASSERT_EQ(d.boards.size(), 4u);
    EXPECT_EQ(d.boards[0].bus, 3);
    EXPECT_EQ(d.boards[1].bus, 2);
    EXPECT_EQ(d.boards[2].bus, 5);
    EXPECT_EQ(d.boards[3].bus, 4);
    EXPECT_TRUE(MachineDescription::parse("# nothing installed\n").boards.empty());
}

TEST(MachineDescription, BadLinesAreNamed)
{
    struct Case
    {
        const char* text;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"board TOKAQ9\n", 1, "unknown board type \"TOKAQ9\""},
        {"board 0x105\n", 1, "unknown board type"},
        {"\nboard\n", 2, "board type is missing"},
        {"board TOKAQ7 bus=1\n", 1, "bus=1: expected a number from 2 to 254"},
        {"board TOKAQ7 bus=255\n", 1, "bus=255"},
        {"board TOKAQ7 device=30\n", 1, "device=30"},
        {"board TOKAQ7 device=abc\n", 1, "device=abc"},
        {"board TOKAQ7 bus=0x\n", 1, "bus=0x"},
        {"board TOKAQ7 bus=2 bus=3\n", 1, "bus given twice"},
        {"board TOKAQ7 colour=red\n", 1, "unknown board key \"colour\""},
        {"board TOKAQ7 bus\n", 1, "expected key=value"},
        {"board TOKAQ7 serial=ABCDEFGHIJKLM\n", 1, "at most 12 characters"},
        {"board TOKAQ7 serial=AB/CD\n", 1, "letters, digits"},
        {"board TOKAQ7 bridge=pci9999\n", 1, "bridge=pci9999"},
        {"board TOKAQ7 variant=other\n", 1, "variant=other"},
        {"board TOKAQ7 cameras=0\n", 1, "cameras=0"},
        {"board TOKAR5 cameras=5\n", 1, "cameras=5"},
        {"board TOKANEB cameras=1\n", 1, "no video inputs"},
        {"board TOKAQ7 alarms=0x10000\n", 1, "alarms=0x10000"},
        {"board TOKAQ7 temperature=hot\n", 1, "temperature=hot"},
        {"board TOKAQ7 temperature=200\n", 1, "temperature=200"},
        {"board TOKAQ7 irq=0\n", 1, "irq=0"},
        {"board TOKAQ7 bus=3\nboard TOKAR7 bus=3 device=10\n", 2, "collides with the board on line 1"},
        {"board TOKANEB bus=3\nboard TOKANEB bus=3 device=2\n", 2, "collides"},
        {"fault\n", 1, "fault: expected"},
        {"fault Open=fail\n", 1, "fault knob \"Open\""},
        {"fault open=\n", 1, "expected key=value"},
        {"board TOKAQ7\nfault open=fail board=1\n", 2, "only 1 boards"},
        {"fault open=fail slot=0\n", 1, "expected board=<index>"},
        {"fault open=fail\nfault open=no\n", 2, "fault open given twice"},
        {"chipset hub=0x244E\nchipset hub=0x2448\n", 2, "chipset given twice"},
        {"chipset bridge=1\n", 1, "unknown chipset key"},
        {"boards TOKAQ7\n", 1, "unknown statement \"boards\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            MachineDescription::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const DescriptionError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos)
                << e.what();
        }
    }
}

TEST(MachineDescription, AtMostSixteenBoards)
{
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += "board TOKANEB\n";
    EXPECT_EQ(MachineDescription::parse(text).boards.size(), 16u);
    text += "board TOKANEB\n";
    try {
        MachineDescription::parse(text);
        ADD_FAILURE();
    } catch (const DescriptionError& e) {
        EXPECT_EQ(e.line(), 17);
    }
}

TEST(MachineDescription, EnvironmentNamesTheFile)
{
    std::string path = ::testing::TempDir() + "vboard_description_test.txt";
    {
        std::ofstream out(path);
        out << "board TOKAR7\nboard TOKAQ5 bus=9 flavour=x\n";
    }
    setenv("QMB_MACHINE", path.c_str(), 1);
    try {
        MachineDescription::from_environment();
        ADD_FAILURE();
    } catch (const DescriptionError& e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_NE(std::string(e.what()).find(path + " line 2"), std::string::npos) << e.what();
    }
    setenv("QMB_MACHINE", (path + ".missing").c_str(), 1);
    EXPECT_THROW(MachineDescription::from_environment(), DescriptionError);
    unsetenv("QMB_MACHINE");
    EXPECT_EQ(MachineDescription::from_environment().boards.size(), 1u);
    std::remove(path.c_str());
}

} // namespace
} // namespace vboard
