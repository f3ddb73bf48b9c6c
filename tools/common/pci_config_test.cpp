/*
 * Checks the PCI walk and header reads against lspci on a simulated machine, plus the board test
 * and the opening of the access library. The first test writes the machine's lspci dump, parses
 * lspci's -x rows per slot, and compares them as text with rows rebuilt from every header the walk
 * returns.
 */
#include "base/testing/command_output.h"
#include "tools/common/pci_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "vboard/lspci_dump.h"
#include "vboard/machine.h"

namespace tools {
namespace {

std::string slot(PciPosition p)
{
    // lspci's slot text: bus 2, device 7, function 1 gives "02:07.1".
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", p.bus, p.device, p.function);
    return text;
}

// lspci's "-x" rows of the first 64 bytes, by slot, for a dump of the machine.
std::map<std::string, std::string> lspci_headers(const std::string& dump_file)
{
    std::map<std::string, std::string> headers;
    std::istringstream listing(
        qmb::test_support::command_output("lspci -F " + dump_file + " -x 2>/dev/null"));
    std::string line, current;
    while (std::getline(listing, line)) {
        if (line.empty())
            continue;
        // A hex row such as "00: 31 11 ..." has a blank at index 3 and no dot; a slot line such as
        // "02:00.0 ..." has a dot at index 5 and names the slot that the following rows belong to.
        if (line.size() > 2 && line[2] == ':' && line.size() > 4 && line[3] == ' ' &&
            line.find('.') == std::string::npos)
            headers[current] += line.substr(4) + "\n";
        else if (line.size() > 7 && line[2] == ':' && line[5] == '.')
            current = line.substr(0, 7);
    }
    return headers;
}

std::string rows_of(const PciConfigHeader& h)
{
    std::string rows;
    // Same layout as lspci's rows without their "00: " prefix, so the two maps compare as strings.
    for (unsigned row = 0; row < 4; ++row) {
        for (unsigned i = 0; i < 16; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", h.byte(row * 16 + i));
            rows += byte;
            rows += i == 15 ? "\n" : " ";
        }
    }
    return rows;
}

// The walk over HLKPCI finds exactly the functions that lspci reads from the machine's dump, and
// each header read equals lspci's bytes: single- and multi-function devices, bridges, both
// board variants, a board on bus 254.
TEST(PciConfig, WalkAndHeaderReadsAgreeWithLspci)
{
    // lspci may be found on PATH outside /usr/bin.
    if (access("/usr/bin/lspci", X_OK) != 0 && qmb::test_support::command_output("command -v lspci").empty())
        GTEST_SKIP() << "lspci is not installed";
    auto machine = vboard::Machine::from_text("board TOKAQ7 bus=2\n"
                                              "board TOKANEB bus=5 device=7\n"
                                              "board TOKAR5 bus=9 variant=dec21554\n"
                                              "board TOKAQ5 bus=254 bridge=pi7c9x110\n");
    vboard::Machine::Install installed(*machine);
    std::string dump_file = ::testing::TempDir() + "/tools_walk.lspci";
    std::ofstream(dump_file) << vboard::lspci_dump_all(machine->pci());
    auto expected = lspci_headers(dump_file);
    // A floor on the slot count keeps the comparison from passing on an empty listing.
    ASSERT_GT(expected.size(), 10u);

    HLKHANDLE handle = open_pci_access();
    ASSERT_NE(handle, 0u);
    std::map<std::string, std::string> walked;
    walk_pci(handle, 0, 255, [&](PciPosition p, const PciConfigHeader& h) {
        walked[slot(p)] = rows_of(h);
        return true;
    });
    EXPECT_EQ(walked, expected);

    // Functions 1..7 of a single-function device are absent even where function 0 answers.
    PciConfigHeader header;
    EXPECT_TRUE(ReadPciConfigHeader(handle, 2, 0, 0, header));
    // Function 1 of bus 2's single-function device reads as absent, with its vendor ID forced to
    // 0xFFFF.
    EXPECT_FALSE(ReadPciConfigHeader(handle, 2, 0, 1, header));
    EXPECT_EQ(header.vendor_id(), 0xFFFF);
    EXPECT_FALSE(ReadPciConfigHeader(handle, 3, 0, 0, header)); // an empty bus
    HLK_Close(handle);
    EXPECT_EQ(hlkpci::open_handles(), 0u);
}

TEST(PciConfig, DownwardWalkVisitsBusesInReverseAndStopsWhenAsked)
{
    auto machine = vboard::Machine::from_text("board TOKAQ7 bus=2\nboard TOKAQ7 bus=5\nboard TOKAQ7 bus=9\n");
    vboard::Machine::Install installed(*machine);
    HLKHANDLE handle = open_pci_access();
    std::vector<uint16_t> board_buses;
    walk_pci(handle, 254, 0, [&](PciPosition p, const PciConfigHeader& h) {
        if (is_board(h))
            board_buses.push_back(p.bus);
        // Returning false after two boards ends the walk before bus 2 is reached; going down from
        // 254, bus 9 comes before bus 5.
        return board_buses.size() < 2;
    });
    HLK_Close(handle);
    EXPECT_EQ(board_buses, (std::vector<uint16_t>{9, 5}));
}

TEST(PciConfig, BoardTestTakesOnlyTheKnownTypeCodesOfTheDspFunction)
{
    auto header = [](uint16_t vendor, uint16_t device, uint16_t subvendor, uint16_t subsystem, uint8_t type) {
        PciConfigHeader h;
        h.words[0] = uint32_t(device) << 16 | vendor;
        // Word 3's bits 16..23 are the header type byte at offset 14; word 11 holds the subsystem
        // vendor at offset 44 and the subsystem ID at offset 46.
        h.words[3] = uint32_t(type) << 16;
        h.words[11] = uint32_t(subsystem) << 16 | subvendor;
        return h;
    };
    struct Case
    {
        uint16_t vendor, device, subvendor, subsystem;
        uint8_t type;
        bool board;
    } cases[] = {
        {0x1131, 0x5402, 0x4B52, 0x0100, 0x00, true},  {0x1131, 0x5402, 0x4B52, 0x0104, 0x80, true},
        {0x1131, 0x5402, 0x4B52, 0x00FF, 0x00, false}, {0x1131, 0x5402, 0x4B52, 0x0105, 0x00, false},
        {0x1131, 0x5402, 0x4B52, 0xFFFF, 0x00, false}, {0x1131, 0x5402, 0x1234, 0x0100, 0x00, false},
        {0x1131, 0x5403, 0x4B52, 0x0100, 0x00, false}, {0x1131, 0x5402, 0x4B52, 0x0100, 0x01, false},
    };
    // Type 0x80 is layout 0 with the multi-function bit and counts; type 0x01 does not; 0x00FF and
    // 0x0105 sit just outside 0x100..0x104.
    for (const Case& c : cases)
        EXPECT_EQ(is_board(header(c.vendor, c.device, c.subvendor, c.subsystem, c.type)), c.board)
            << std::hex << c.subvendor << ":" << c.subsystem << " type " << int(c.type);
}

TEST(PciConfig, UnusableAccessLibraryGivesNoHandleAndLeavesNothingOpen)
{
    auto machine = vboard::Machine::from_text("board TOKAQ7\nfault hlkpci.unusable=1\n");
    vboard::Machine::Install installed(*machine);
    // A handle that opens but is unusable must give 0 and leave none open; the second fault makes
    // the open itself fail.
    EXPECT_EQ(open_pci_access(), 0u);
    EXPECT_EQ(hlkpci::open_handles(), 0u);
    machine->set_fault("hlkpci.unusable", "");
    machine->set_fault("hlkpci.open", "fail");
    EXPECT_EQ(open_pci_access(), 0u);
}

} // namespace
} // namespace tools
