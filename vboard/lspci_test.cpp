/*
 * Cross-checks the configuration dump against the system's own lspci. Each board type is built
 * into a two-board machine, and its whole PCI bus is written to a temporary file. lspci reads that
 * file twice: once in machine-readable form for the identities, once verbose for the memory BAR
 * addresses. The parsed listing, keyed by slot text, is compared with every board function's
 * FunctionInfo and with fixed identity values. The test is skipped when no executable lspci is
 * found.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "base/testing/command_output.h"
#include "vboard/lspci_dump.h"
#include "vboard/machine.h"

namespace vboard {
namespace {

// Searches PATH, then the usual system directories, so an lspci under an sbin directory is found
// even when PATH leaves it out. The first executable match wins, and an empty string means none
// was found.
std::string find_lspci()
{
    // getenv returns null when PATH is unset, and null cannot build a std::string, so that case
    // becomes an empty string.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/bin:/usr/sbin:/sbin:/bin";
    std::istringstream dirs(path);
    std::string dir;
    // Empty entries, as from "::" or an empty PATH, are skipped rather than probed as "/lspci".
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/lspci").c_str(), X_OK) == 0)
            return dir + "/lspci";
    return {};
}

struct Listed
{
    // Keys and values are kept as lspci prints them, so the numbers are lower-case hex without a
    // prefix.
    std::map<std::string, std::string> fields; // from -vmm: Class, Vendor, Device, SVendor, SDevice
    std::vector<uint32_t> memory_bars;         // from -v: "Memory at ..."
};

// Reads what lspci makes of our dump: the machine-readable listing for identities, the verbose
// one for the address registers.
std::map<std::string, Listed> lspci_listing(const std::string& lspci, const std::string& dump_file)
{
    std::map<std::string, Listed> listed;
    std::istringstream vmm(
        qmb::test_support::command_output(lspci + " -F " + dump_file + " -n -vmm 2>/dev/null"));
    std::string line, slot;
    // Lines have the form "Key:\tValue". A Slot line starts a record, and every following key
    // belongs to that slot until the next Slot line.
    while (std::getline(vmm, line)) {
        auto tab = line.find(":\t");
        if (tab == std::string::npos)
            continue;
        std::string key = line.substr(0, tab), value = line.substr(tab + 2);
        if (key == "Slot")
            slot = value;
        else
            listed[slot].fields[key] = value;
    }
    std::istringstream verbose(
        qmb::test_support::command_output(lspci + " -F " + dump_file + " -n -v 2>/dev/null"));
    while (std::getline(verbose, line)) {
        // In -v output an unindented line heads a function. For example, "07:0c.0 0480: ..." sets
        // the slot to "07:0c.0", and the indented lines below belong to it.
        if (!line.empty() && line[0] != '\t') {
            slot = line.substr(0, line.find(' '));
            continue;
        }
        auto at = line.find("Memory at ");
        if (at != std::string::npos)
            listed[slot].memory_bars.push_back(
                static_cast<uint32_t>(std::stoul(line.substr(at + 10), nullptr, 16)));
    }
    return listed;
}

std::string slot_text(PciAddress a)
{
    char text[16];
    // Matches lspci's slot format without a domain: bus 7, device 12, function 0 gives "07:0c.0".
    std::snprintf(text, sizeof text, "%02x:%02x.%x", a.bus, a.device, a.function);
    return text;
}

std::string hex4(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

TEST(LspciReadsOurDump, EveryBoardTypeAgrees)
{
    std::string lspci = find_lspci();
    if (lspci.empty())
        GTEST_SKIP()
            << "lspci (pciutils) is not installed; the outside check of configuration spaces did not run";
    for (const auto& type : board_types()) {
        SCOPED_TRACE(std::string(type.name));
        // The second board sits at bus 7, device 12, as the dec21554 variant behind an upstream
        // bridge, so each type is checked both plain and bridged.
        auto machine =
            Machine::from_text("board " + std::string(type.name) + "\nboard " + std::string(type.name) +
                               " bus=7 device=12 variant=dec21554 bridge=pi7c9x110\n");
        std::string dump_file = ::testing::TempDir() + "vboard_lspci_" + std::string(type.name) + ".txt";
        {
            std::ofstream out(dump_file);
            // The inner scope closes the stream so the file is complete before lspci reads it.
            out << lspci_dump_all(machine->pci());
        }
        auto listed = lspci_listing(lspci, dump_file);
        // One slot per function, so the listing must hold exactly the bus's functions, chipset
        // included.
        EXPECT_EQ(listed.size(), machine->pci().functions().size());
        for (const auto& board : machine->boards())
            for (const auto& f : board->functions()) {
                std::string slot = slot_text(f.address);
                SCOPED_TRACE(slot);
                ASSERT_TRUE(listed.count(slot));
                const Listed& l = listed[slot];
                EXPECT_EQ(l.fields.at("Vendor"), hex4(f.vendor));
                EXPECT_EQ(l.fields.at("Device"), hex4(f.device));
                // lspci's Class holds only the base and sub class, so the prog-if byte is shifted
                // off: 0x048000 becomes "0480".
                EXPECT_EQ(l.fields.at("Class"), hex4(f.class_code >> 8));
                if (f.role == FunctionRole::upstream_bridge) {
                    // Bridge headers have no subsystem fields for lspci to show.
                    EXPECT_FALSE(l.fields.count("SVendor"));
                } else if (f.role == FunctionRole::uart) {
                    EXPECT_FALSE(l.fields.count("SVendor")); // subsystem 0000:0000 is not listed
                } else {
                    EXPECT_EQ(l.fields.at("SVendor"), hex4(f.subsystem_vendor));
                    EXPECT_EQ(l.fields.at("SDevice"), hex4(f.subsystem_id));
                }
                std::vector<uint32_t> bars;
                for (const auto& bar : f.bars)
                    bars.push_back(bar.base);
                // Both lists are in BAR order, and every BAR in f.bars must show up as a "Memory
                // at" line for the vectors to match.
                EXPECT_EQ(l.memory_bars, bars);
            }
        // The identities themselves, not only agreement with our own table.
        const Board& direct = *machine->boards()[0];
        const Listed& dsp = listed[slot_text(direct.address())];
        // Board 0 is the plain variant, so its slot answers with the DSP's own identity and the
        // board type code as subsystem device.
        EXPECT_EQ(dsp.fields.at("Vendor") + ":" + dsp.fields.at("Device"), "1131:5402");
        EXPECT_EQ(dsp.fields.at("SVendor") + ":" + dsp.fields.at("SDevice"), "4b52:" + hex4(type.type_code));
        // Board 1's slot holds the 21554 rather than the DSP.
        EXPECT_EQ(listed[slot_text(machine->boards()[1]->address())].fields.at("Device"), "0046");
        std::remove(dump_file.c_str());
    }
}

} // namespace
} // namespace vboard
