#include "tools/common/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/win32/paths.h"
#include "platform/win32/pc_hardware.h"
#include "platform/win32/registry.h"
#include "tools/common/ini_value.h"
#include "tools/testing/machine_board_source.h"
#include "vboard/machine.h"

namespace tools {
namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// The file as Python's configparser reads it (strict: duplicate sections or keys fail).
Ini configparser(const std::string& path)
{
    std::string command = "python3 -c '\n"
                          "import configparser, sys\n"
                          "p = configparser.ConfigParser(interpolation=None, strict=True)\n"
                          "p.optionxform = str\n"
                          "p.read_string(open(sys.argv[1], encoding=\"latin-1\").read())\n"
                          "for s in p.sections():\n"
                          "    print(\"[\" + s + \"]\")\n"
                          "    for k, v in p[s].items(): print(k + \"\\t\" + v)\n"
                          "' " +
                          path + " 2>&1";
    Ini ini;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    std::istringstream lines(out);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            section = line.substr(1, line.size() - 2);
        else if (auto tab = line.find('\t'); tab != std::string::npos)
            ini[section][line.substr(0, tab)] = line.substr(tab + 1);
    }
    return ini;
}

class InventoryScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::make_directories(win32::windows_directory());
        path_ = win32::windows_directory() + "/QMBHW.ini";
        std::remove(path_.c_str());
        std::remove((win32::windows_directory() + "/QMBAPI.ini").c_str());
        std::remove((win32::windows_directory() + "/QMBDEF.ini").c_str());
        names_ =
            PciIdDatabase::from_file(std::string(std::getenv("QMB_TEST_DATA")) + "/tools/data/QMBPCI.txt");
    }
    void TearDown() override { win32::registry::clear_volatile_values(); }

    ScanOutcome scan(vboard::Machine& machine)
    {
        vboard::Machine::Install installed(machine);
        win32::pc_hardware::install_processor_and_memory(machine);
        MachineBoardSource boards;
        ConsoleRegistrar registrar(boards);
        return ScanPciBus(names_, registrar, [&](int) { ++buses_; });
    }

    std::string path_;
    PciIdDatabase names_;
    int buses_ = 0;
};

TEST_F(InventoryScan, InventoryListsEveryFunctionBoardAndThePc)
{
    // A TOKANEB (no bridge above it), a board behind a DEC 21554 (not a board to the walk), an
    // unreadable board, a board on bus 254; more than 4 GiB of memory.
    auto machine = vboard::Machine::from_text("pc memory=6144 cpu=\"Test CPU\" mhz=1234\n"
                                              "board TOKAQ7 bus=2 serial=Q7A0001\n"
                                              "board TOKANEB bus=5 device=3 serial=NEB-0042\n"
                                              "board TOKAR5 bus=9 variant=dec21554\n"
                                              "board TOKAQ5 bus=12 serial=Q5X\n"
                                              "board TOKAQ7 bus=254 bridge=none serial=TOP\n"
                                              "fault boardfw.version=never board=3\n");
    ASSERT_EQ(scan(*machine), ScanOutcome::written);
    EXPECT_EQ(buses_, 256);
    std::string text;
    ASSERT_TRUE(win32::read_file(path_, text));
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ++lf;
            crlf += i > 0 && text[i - 1] == '\r';
        }
    EXPECT_EQ(lf, crlf);
    EXPECT_EQ(text.rfind("[BOARDINFO]\r\n", 0), 0u);

    Ini ini = configparser(path_);
    const auto& boards = ini["BOARDINFO"];
    EXPECT_EQ(boards.at("DEVICECOUNT"), "4");
    EXPECT_EQ(boards.at("DEVICE000"), "BUS002_DEV000_FUNC000");
    EXPECT_EQ(boards.at("DEVICE001"), "BUS005_DEV003_FUNC000");
    EXPECT_EQ(boards.at("DEVICE002"), "BUS012_DEV000_FUNC000");
    EXPECT_EQ(boards.at("DEVICE003"), "BUS254_DEV000_FUNC000");

    const auto& system = ini["SYSTEMINFO"];
    EXPECT_EQ(system.at("PROCESSORNAME"), "Test CPU");
    EXPECT_EQ(system.at("PROCESSORSPEED"), "1234MHz");
    EXPECT_EQ(system.at("MEMORY"), "6291456kB");
    EXPECT_EQ(system.at("LASTBUS"), "254");
    size_t functions = std::stoul(system.at("DEVICECOUNT"));
    EXPECT_EQ(ini.size(), functions + 2);
    for (size_t i = 0; i < functions; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "DEVICE%03zu", i);
        EXPECT_TRUE(ini.count(system.at(key))) << key;
    }

    const auto& board = ini["BUS002_DEV000_FUNC000"];
    EXPECT_EQ(board.at("SERNUM"), "Q7A0001");
    EXPECT_EQ(board.at("VENDORID"), "0x1131");
    EXPECT_EQ(board.at("SUBSYSTEMID"), "0x0100");
    EXPECT_EQ(board.at("TYPE"), "0");
    EXPECT_EQ(board.at("NAME"), "TOKAQ7 media processor");
    EXPECT_EQ(ini["BUS012_DEV000_FUNC000"].at("SERNUM"), "BAD123456789");
    EXPECT_EQ(ini["BUS009_DEV000_FUNC000"].count("SERNUM"), 0u); // the 21554 is not the board's DSP

    // A PCI-to-PCI bridge: address register 0 and the bus numbers, no layout-0 lines.
    const auto& bridge = ini["BUS001_DEV000_FUNC000"];
    EXPECT_EQ(bridge.at("TYPE"), "1");
    EXPECT_EQ(bridge.at("PRIMARYBUS"), "0x001");
    EXPECT_EQ(bridge.at("SECONDARYBUS"), "0x002");
    EXPECT_TRUE(bridge.count("ADDR0"));
    for (const char* absent :
         {"ADDR1", "SUBVENDORID", "INTERRUPT", "MINIMUMGRANT", "MAXIMUMLATENCY", "SERNUM"})
        EXPECT_EQ(bridge.count(absent), 0u) << absent;
    // The UART has no subsystem vendor: its ID line stays, its name line does not.
    const auto& uart = ini["BUS002_DEV002_FUNC000"];
    EXPECT_EQ(uart.at("SUBVENDORID"), "0x0000");
    EXPECT_EQ(uart.count("SUBVENDORNAME"), 0u);

    // The boards were registered on the way.
    Ini registration = configparser(win32::windows_directory() + "/QMBAPI.ini");
    EXPECT_EQ(registration["SERNUMQ7A0001"].at("BUS"), "002");
    EXPECT_EQ(registration["SERNUMTOP"].at("BUS"), "254");
    EXPECT_EQ(registration["SERNUMBAD123456789"].at("BUS"), "012");
}

TEST_F(InventoryScan, WithoutPciAccessOrWhenTheFileCannotBeWrittenTheOldInventoryStays)
{
    win32::replace_file(path_, "[BOARDINFO]\r\nDEVICECOUNT=0\r\n");
    auto machine = vboard::Machine::from_text("board TOKAQ7\nfault hlkpci.open=fail\n");
    EXPECT_EQ(scan(*machine), ScanOutcome::no_pci_access);
    std::string text;
    win32::read_file(path_, text);
    EXPECT_EQ(text, "[BOARDINFO]\r\nDEVICECOUNT=0\r\n");
    EXPECT_EQ(hlkpci::open_handles(), 0u);

    // A folder where the file should be: the write fails and is reported.
    std::remove(path_.c_str());
    win32::make_directories(path_);
    machine->set_fault("hlkpci.open", "");
    EXPECT_EQ(scan(*machine), ScanOutcome::write_failed);
    EXPECT_EQ(hlkpci::open_handles(), 0u);
    std::remove(path_.c_str());
}

TEST_F(InventoryScan, LineBreaksInNamesNeverAddSectionsOrKeys)
{
    // A name list saved with lone CRs: its lines are read as lines, never as one name that carries
    // the rest of the file into the inventory.
    names_ = PciIdDatabase::from_text("V 8086 Intel\r[BOARDINFO]\rDEVICECOUNT=9\rD 244E PCI bridge\r");
    auto machine = vboard::Machine::from_text("board TOKAQ7 bus=2 serial=Q7A0001\n");
    ASSERT_EQ(scan(*machine), ScanOutcome::written);
    Ini ini = configparser(path_); // strict: a section or key written twice fails
    EXPECT_EQ(ini["BOARDINFO"].size(), 2u);
    EXPECT_EQ(ini["BOARDINFO"].at("DEVICECOUNT"), "1");
    EXPECT_EQ(ini.size(), std::stoul(ini["SYSTEMINFO"].at("DEVICECOUNT")) + 2);
    const auto& bridge = ini["BUS000_DEV030_FUNC000"]; // the chipset's 8086:244E
    EXPECT_EQ(bridge.at("VENDORNAME"), "Intel");
    EXPECT_EQ(bridge.at("NAME"), "PCI bridge");

    // Whatever the source, a value keeps its first line only: here the registry's processor name.
    SystemInfo system{"Test CPU\r\n[BOARDINFO]\r\nDEVICECOUNT=9", true, 1234, 4096};
    std::vector<std::string> header{"[BUS000_DEV000_FUNC000]"};
    WriteInventoryHeader(system, 0, {}, {}, header);
    EXPECT_EQ(header.back(), "[BUS000_DEV000_FUNC000]"); // the headers go first
    EXPECT_EQ(std::count(header.begin(), header.end(), "PROCESSORNAME=Test CPU"), 1);
    EXPECT_EQ(std::count(header.begin(), header.end(), "[BOARDINFO]"), 1);
}

// What a value keeps on its way into an ini file: the first line, without the control characters
// that readers of the file take for something else (a NUL ends the value for the profile functions,
// Ctrl-Z ends a file read in text mode). A tab is a blank to the profile functions and stays, as do
// the bytes of the name list's code page above 0x7F.
TEST(IniValue, KeepsTheFirstLineWithoutControlCharacters)
{
    using namespace std::string_literals;
    const struct
    {
        const char* what;
        std::string text, value;
    } cases[] = {
        {"plain", "Vendor", "Vendor"},
        {"CR LF ends it", "TOKAQ7\r\n[DEVICENUMBERS]", "TOKAQ7"},
        {"lone CR ends it", "A\rB", "A"},
        {"LF ends it", "A\nB", "A"},
        {"NUL dropped", "Ven\0dor"s, "Vendor"},
        {"NUL at the start and end", "\0A\0"s, "A"},
        {"other C0 bytes dropped",
         "A\x01\x07\x08\x0B\x0C\x1A\x1B\x1F"
         "B",
         "AB"},
        {"DEL dropped",
         "A\x7F"
         "B",
         "AB"},
        {"tab kept", "PCI\tbridge", "PCI\tbridge"},
        {"code page bytes kept", "Soci\xE9t\xE9 \x80\x85\x9F\xFF", "Soci\xE9t\xE9 \x80\x85\x9F\xFF"},
        {"control before the line break", "A\0B\r\nC"s, "AB"},
        {"only controls", "\0\x01\x7F"s, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini_value(c.text), c.value) << c.what;
}

TEST_F(InventoryScan, ControlCharactersInNamesNeverReachTheInventory)
{
    using namespace std::string_literals;
    names_ = PciIdDatabase::from_text("V 8086 In\0tel\x1A Corp\x7F\r\nD 244E PCI\tbridge\x01\r\n"s);
    auto machine = vboard::Machine::from_text("board TOKAQ7 bus=2 serial=Q7A0001\n");
    ASSERT_EQ(scan(*machine), ScanOutcome::written);
    std::string text;
    ASSERT_TRUE(win32::read_file(path_, text));
    const std::string bridge = "[BUS000_DEV030_FUNC000]\r\nNAME=PCI\tbridge\r\nVENDORID=0x8086\r\n"
                               "VENDORNAME=Intel Corp\r\n";
    EXPECT_NE(text.find(bridge), std::string::npos) << text.substr(0, 2000);
    const auto control = [](char c) {
        return c != '\r' && c != '\n' && c != '\t' && (static_cast<unsigned char>(c) < ' ' || c == '\x7F');
    };
    EXPECT_EQ(std::count_if(text.begin(), text.end(), control), 0);
}

TEST(InventorySection, NamesAndLinesFollowTheFunctionsLayout)
{
    PciIdDatabase names = PciIdDatabase::from_text("V 1234 Listed vendor\nD 5678 Listed device\n");
    PciConfigHeader h;
    h.words[0] = 0x0000ABCD; // vendor not listed
    h.words[2] = 0x0C030005;
    h.words[3] = 0x00020000; // layout 2: identity, dump and the empty line only
    std::vector<std::string> lines;
    EXPECT_FALSE(WriteDeviceSection({3, 4, 5}, h, names, {}, lines));
    ASSERT_EQ(lines.size(), 10u + 16u + 1u);
    EXPECT_EQ(lines[0], "[BUS003_DEV004_FUNC005]");
    EXPECT_EQ(lines[1], "NAME=Unknown Device");
    EXPECT_EQ(lines[3], "VENDORNAME=Unknown Vendor");
    EXPECT_EQ(lines[9], "TYPE=2");
    EXPECT_EQ(lines[10], "; 00 00 AB CD : 0x00");
    EXPECT_EQ(lines[12], "; 0C 03 00 05 : 0x08");
    EXPECT_EQ(lines.back(), "");

    // A vendor listed with an empty name writes no name line; a board's serial comes between the
    // layout lines and the dump.
    names = PciIdDatabase::from_text("V 1131\n");
    h.words[0] = 0x54021131;
    h.words[3] = 0;
    h.words[11] = 0x01024B52;
    lines.clear();
    EXPECT_TRUE(WriteDeviceSection(
        {2, 0, 0}, h, names, [] { return std::string("S1"); }, lines));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "VENDORNAME="), 0);
    auto serial = std::find(lines.begin(), lines.end(), "SERNUM=S1");
    ASSERT_NE(serial, lines.end());
    EXPECT_EQ(*(serial - 1), "MAXIMUMLATENCY=000");
    EXPECT_EQ((serial + 1)->rfind("; ", 0), 0u);
}

TEST(SystemInfo, ProcessorNameIsTrimmedAndFallsBackToTheIdentifier)
{
    const char* key = win32::pc_hardware::processor_key;
    auto text = [](const char* s) {
        win32::registry::Value v{REG_SZ, {}};
        v.data.assign(s, s + std::strlen(s) + 1);
        return v;
    };
    win32::registry::set_volatile_value(key, "Identifier", text("  x86 Family 6  "));
    SystemInfo info = read_system_info();
    EXPECT_EQ(info.processor_name, "x86 Family 6");
    EXPECT_FALSE(info.has_processor_name); // no speed line then
    win32::registry::set_volatile_value(key, "ProcessorNameString", text("\t Padded CPU \t"));
    win32::registry::set_volatile_value(key, "~MHz", {REG_DWORD, {0xD2, 0x04, 0, 0}});
    info = read_system_info();
    EXPECT_EQ(info.processor_name, "Padded CPU");
    EXPECT_TRUE(info.has_processor_name);
    EXPECT_EQ(info.processor_mhz, 1234u);
    win32::registry::clear_volatile_values();
}

} // namespace
} // namespace tools
