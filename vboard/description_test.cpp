/*
 * Checks MachineDescription from the outside: the built-in default machine, that parse keeps every
 * field of a statement, how unnamed buses are filled in after all boards are read, that each bad
 * line throws a DescriptionError naming its line and the reason, the scripted events with the pc
 * and display statements, the limit of sixteen boards, and reading the description from the file
 * named by QMB_MACHINE. Each test parses text built in place, except the last, which writes a
 * temporary file and sets the process environment, unsetting the variable before it ends.
 */
#include "vboard/description.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace vboard {
namespace {

// The default machine is one board of type 0x100 on bus 2, device 0, behind a PCI2050 bridge, with
// all 16 camera inputs carrying a signal, irq 16 and no faults.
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
    // The text mixes CRLF and LF endings, a blank line, a whole-line comment and a trailing #
    // comment after extra blanks, all of which must be ignored; the lower-case type name tokar5 is
    // accepted.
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
    // irq=0x0B is read as hex, giving 11.
    EXPECT_EQ(a.irq, 11u);
    EXPECT_EQ(a.revision, 0);
    EXPECT_EQ(a.assembly, 4);
    // cameras=1,3 names 1-based inputs: the TOKAR5 board gets four inputs, with the first and
    // third carrying a signal.
    EXPECT_EQ(a.camera_signal, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(a.alarm_inputs, 0x8001u);
    EXPECT_DOUBLE_EQ(a.temperature, -5.5);
    // The second board gives only its type, by number, so every other field takes its default.
    const auto& b = d.boards[1];
    EXPECT_EQ(b.type_code, 0x104);
    EXPECT_EQ(b.bus, 2); // lowest bus nobody named
    EXPECT_EQ(b.bridge, UpstreamBridge::none);
    EXPECT_EQ(b.variant, BoardVariant::dec21554);
    // This second board's irq is 17; the lone default board in the test above had 16.
    EXPECT_EQ(b.irq, 17u);
    EXPECT_TRUE(b.camera_signal.empty());
    // A fault without board= lands in the machine's own map, one with board=1 in the second
    // board's map, since board indexes start at 0.
    EXPECT_EQ(d.faults, (std::map<std::string, std::string>{{"hlkpci.dma", "phys0"}}));
    EXPECT_EQ(b.faults, (std::map<std::string, std::string>{{"i2c.eeprom", "nak"}}));
    EXPECT_EQ(d.hub_bridge_device, 0x2448);
}

TEST(MachineDescription, DefaultBusesSkipTheNamedOnes)
{
    // Only TOKAQ5 and TOKAR5 name their buses, 2 and 4, yet the first board, read before them,
    // still skips 2: defaults are handed out once every line is read, giving 3 and then 5.
    auto d =
        MachineDescription::parse("board TOKAQ7\nboard TOKAQ5 bus=2\nboard TOKAR7\nboard TOKAR5 bus=4\n");
    ASSERT_EQ(d.boards.size(), 4u);
    EXPECT_EQ(d.boards[0].bus, 3);
    EXPECT_EQ(d.boards[1].bus, 2);
    EXPECT_EQ(d.boards[2].bus, 5);
    EXPECT_EQ(d.boards[3].bus, 4);
    // Text with no board statement gives no boards, unlike default_machine.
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
    // Each case must be refused with the given line and a message containing says. Bus runs from 2
    // to 254, alarms and audio inputs count from 1, board=<index> counts from 0 so board=1 needs
    // two boards, a collision is reported on the later line and names the earlier one, and times
    // need an s or ms unit.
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
        {"board TOKAQ7\nat 4 alarm 2=on\n", 2, "time \"4\""},
        {"board TOKAQ7\nat -1s alarm 2=on\n", 2, "time \"-1s\""},
        {"board TOKAQ7\nat 100001s button on\n", 2, "up to 100000 s"},
        {"board TOKAQ7\nat 4s alarm 2=maybe\n", 2, "expected on or off"},
        {"board TOKAQ7\nat 4s alarm 17=on\n", 2, "alarm=17"},
        {"board TOKAQ7\nat 4s alarm 0=on\n", 2, "alarm=0"},
        {"board TOKAR5\nat 4s camera 5=lost\n", 2, "input 5: the board has 4"},
        {"board TOKANEB\nat 4s camera 1=lost\n", 2, "the board has 0"},
        {"board TOKAQ7\nat 4s camera 1=gone\n", 2, "expected lost or signal"},
        {"board TOKAQ7\nat 6s temperature 126\n", 2, "temperature=126"},
        {"board TOKAQ7\nat 6s smoke 1\n", 2, "unknown happening \"smoke\""},
        {"board TOKAQ7\nat 6s button\n", 2, "one value expected"},
        {"board TOKAQ7\nat 6s\n", 2, "expected at <time>"},
        {"board TOKAQ7\nat 2s button on board=1\n", 2, "only 1 boards"},
        {"board TOKAQ7\ncamera 1 standard=secam\n", 2, "standard=ntsc or standard=pal"},
        {"board TOKAR5\ncamera 5 standard=ntsc\n", 2, "the board has 4 video inputs"},
        {"camera 1 standard=ntsc\n", 1, "only 0 boards"},
        {"pc memory=8\n", 1, "memory=8"},
        {"pc cpu=\"Pentium\n", 1, "quoted value is not closed"},
        {"pc com=3\n", 1, "com=3"},
        {"pc mhz=2000\npc mhz=3000\n", 2, "pc given twice"},
        {"display format=rgb16\n", 1, "format=rgb16"},
        {"display overlay=maybe\n", 1, "overlay=maybe"},
        {"display count=5\n", 1, "count=5"},
        {"board TOKAR5\nat 3s motion 5=on\n", 2, "input 5: the board has 4"},
        {"board TOKAQ7\nat 3s motion 1=moving\n", 2, "expected on or off"},
        {"board TOKAQ7\naudio 5 tone=440\n", 2, "the board has 4 audio inputs"},
        {"board TOKAQ7\naudio 1 tone=440 board=1\n", 2, "only 1 boards"},
        {"board TOKAQ7\naudio 1 tone=4000\n", 2, "tone=4000"},
        {"board TOKAQ7\naudio 1 pitch=440\n", 2, "expected tone=<hz>"},
        {"board TOKAQ7\naudio 1 tone=440\naudio 1 tone=500\n", 3, "audio 1 given twice"},
    };
    // SCOPED_TRACE puts the case's text into any failure reported below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            MachineDescription::parse(c.text);
            // Reaching this line means parse accepted text it should refuse.
            ADD_FAILURE() << "accepted";
        } catch (const DescriptionError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The message itself must carry "line N" as well, not only e.line().
            EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos)
                << e.what();
        }
    }
}

// What the cameras, alarm contacts and sensors do over time, and the PC around the boards.
TEST(MachineDescription, ScriptedWorldAndThePc)
{
    // The at statements are not in time order, and the expected script below keeps their written
    // order, so parse must not sort them.
    const auto m =
        MachineDescription::parse("board TOKAQ7\n"
                                  "board TOKAR5 bus=7\n"
                                  "camera 1 standard=ntsc\n"
                                  "camera 4 standard=ntsc board=1\n"
                                  "at 4s alarm 2=on board=0\n"
                                  "at 7s alarm 2=off\n"
                                  "at 5s camera 3=lost board=1\n"
                                  "at 1.5s camera 3=signal board=1\n"
                                  "at 6s temperature 71\n"
                                  "at 250ms button on\n"
                                  "at 3s motion 2=on\n"
                                  "at 4s motion 2=off board=1\n"
                                  "audio 2 tone=700\n"
                                  "pc memory=1024 cpu=\"Intel(R) Pentium(R) 4 CPU 2.80GHz\" mhz=2793 com=1\n"
                                  "display count=2 width=800 height=600 format=uyvy overlay=no\n");
    // camera N standard=ntsc sets 1-based input N; inputs not named stay false.
    EXPECT_EQ(m.boards[0].camera_ntsc[0], true);
    EXPECT_EQ(m.boards[0].camera_ntsc[1], false);
    EXPECT_EQ(m.boards[1].camera_ntsc, (std::vector<bool>{false, false, false, true}));
    struct Expected
    {
        unsigned board;
        uint32_t at_ms;
        ScriptAction action;
        unsigned input;
        int value;
    };
    // Text inputs are 1-based and script inputs 0-based (alarm 2 becomes input 1); on and signal
    // give 1, off and lost give 0; temperature and button use input 0 and carry their value; a
    // statement without board= goes to board 0.
    const Expected expected[] = {
        {0, 4000, ScriptAction::alarm, 1, 1},        {0, 7000, ScriptAction::alarm, 1, 0},
        {1, 5000, ScriptAction::camera, 2, 0},       {1, 1500, ScriptAction::camera, 2, 1},
        {0, 6000, ScriptAction::temperature, 0, 71}, {0, 250, ScriptAction::button, 0, 1},
        {0, 3000, ScriptAction::motion, 1, 1},       {1, 4000, ScriptAction::motion, 1, 0},
    };
    // audio 2 on the first board is keyed by input 1.
    EXPECT_EQ(m.boards[0].audio_tones, (std::map<unsigned, double>{{1, 700.0}}));
    EXPECT_TRUE(m.boards[1].audio_tones.empty());
    ASSERT_EQ(m.script.size(), std::size(expected));
    for (size_t i = 0; i < m.script.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.script[i].board, expected[i].board);
        EXPECT_EQ(m.script[i].at_ms, expected[i].at_ms);
        EXPECT_EQ(m.script[i].action, expected[i].action);
        EXPECT_EQ(m.script[i].input, expected[i].input);
        EXPECT_EQ(m.script[i].value, expected[i].value);
    }
    // The quoted cpu value keeps its blanks and parentheses, without the quotes.
    EXPECT_EQ(m.pc.memory_mb, 1024u);
    EXPECT_EQ(m.pc.cpu, "Intel(R) Pentium(R) 4 CPU 2.80GHz");
    EXPECT_EQ(m.pc.mhz, 2793u);
    EXPECT_EQ(m.pc.com, 1u);
    EXPECT_EQ(m.display.count, 2u);
    EXPECT_EQ(m.display.width, 800u);
    EXPECT_EQ(m.display.height, 600u);
    EXPECT_EQ(m.display.format, "uyvy");
    // overlay=no is read as false.
    EXPECT_FALSE(m.display.overlay);
    // Without pc or display statements the default machine has com 2 and one display with overlay
    // on.
    const auto d = MachineDescription::default_machine();
    EXPECT_TRUE(d.script.empty());
    EXPECT_EQ(d.pc.com, 2u);
    EXPECT_EQ(d.display.count, 1u);
    EXPECT_TRUE(d.display.overlay);
}

// Sixteen boards are the most parse takes; the seventeenth is refused on its own line, 17.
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
    // The third argument, 1, overwrites any value already set.
    setenv("QMB_MACHINE", path.c_str(), 1);
    try {
        MachineDescription::from_environment();
        ADD_FAILURE();
    } catch (const DescriptionError& e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_NE(std::string(e.what()).find(path + " line 2"), std::string::npos) << e.what();
    }
    setenv("QMB_MACHINE", (path + ".missing").c_str(), 1);
    // A path that cannot be opened is also reported as a DescriptionError.
    EXPECT_THROW(MachineDescription::from_environment(), DescriptionError);
    unsetenv("QMB_MACHINE");
    // With the variable unset, the default one-board machine comes back.
    EXPECT_EQ(MachineDescription::from_environment().boards.size(), 1u);
    std::remove(path.c_str());
}

} // namespace
} // namespace vboard
