#include "tools/common/pci_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tools/common/pci_config.h"
#include "vboard/machine.h"

namespace tools {
namespace {

// Vendor 1111 has a device with two subsystem vendors; 2222 repeats device AAAA; 3333 has no
// devices; 5555 is listed last with one device. Lines end in CR LF here and there, and 6666's in
// a lone CR, as old Macintosh files end them.
constexpr const char* fixture = "; comment\n"
                                "V 1111 First vendor\r\n"
                                "D AAAA First device\n"
                                "O 7777 Subvendor seven\n"
                                "S 0001 Subsystem one\n"
                                "S 0002 Subsystem two\r\n"
                                "O 8888 Subvendor eight\n"
                                "S 0003 Subsystem three\n"
                                "D BBBB Second device\n"
                                "S 0001 Subsystem without its subvendor\n"
                                "V 2222 Second vendor\n"
                                "D AAAA Device of the second vendor\n"
                                "V 3333 Lonely vendor\n"
                                "V 4444\n"
                                "V 44\n"
                                "V\n"
                                "\n"
                                "V 6666 CR vendor\rD EEEE CR device\r[BOARDINFO]\r"
                                "V abcd Lower-case vendor\n"
                                "V 5555 Last vendor\n"
                                "D CCCC Last device";

TEST(PciNames, DeviceNameIsTheMostSpecificEntryAlongTheChain)
{
    auto db = PciIdDatabase::from_text(fixture);
    struct Case
    {
        const char *vendor, *device, *subvendor, *subsystem, *name;
    } cases[] = {
        {"1111", "AAAA", "7777", "0002", "Subsystem two"},   // whole chain, CR dropped
        {"1111", "AAAA", "7777", "0009", "Subvendor seven"}, // subsystem not listed
        {"1111", "AAAA", "8888", "0003", "Subsystem three"}, // second subvendor block
        {"1111", "AAAA", "8888", "0001", "Subvendor eight"}, // 0001 belongs to subvendor 7777
        {"1111", "AAAA", "9999", "0001", "First device"},    // subvendor not listed
        {"1111", "BBBB", "7777", "0001", "Second device"},   // S line without a matching O line
        {"1111", "CCCC", "7777", "0001", "First vendor"},    // device not listed
        {"2222", "BBBB", "0000", "0000", "Second vendor"},   // BBBB of vendor 1111 is not found
        {"2222", "AAAA", "0000", "0000", "Device of the second vendor"},
        {"3333", "AAAA", "0000", "0000", "Lonely vendor"},  // vendor without devices
        {"5555", "DDDD", "0000", "0000", "Last vendor"},    // search ends at the end of the list
        {"5555", "CCCC", "0000", "0000", "Last device"},    // last line without a line end
        {"6666", "EEEE", "0000", "0000", "CR device"},      // lines that end in a lone CR
        {"9999", "AAAA", "0000", "0000", "Unknown Device"}, // vendor not listed
        {"ABCD", "0000", "0000", "0000", "Unknown Device"}, // lower-case ids never match
        {"1111", "aaaa", "7777", "0001", "First vendor"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.GetDeviceName(c.vendor, c.device, c.subvendor, c.subsystem), c.name)
            << c.vendor << ":" << c.device << " " << c.subvendor << ":" << c.subsystem;
}

TEST(PciNames, VendorAndSubvendorNamesHaveTheirOwnDefaults)
{
    auto db = PciIdDatabase::from_text(fixture);
    EXPECT_EQ(db.GetVendorName("1111"), "First vendor");
    EXPECT_EQ(db.GetSubvendorName("1111"), "First vendor");
    EXPECT_EQ(db.GetVendorName("7777"), "Unknown Vendor"); // O lines do not name vendors
    EXPECT_EQ(db.GetSubvendorName("7777"), "");
    EXPECT_EQ(db.GetVendorName("4444"), ""); // listed with an empty name
    EXPECT_EQ(db.GetVendorName("6666"), "CR vendor");
    // Lines too short for an id never match, whatever is looked up.
    EXPECT_EQ(db.GetVendorName("44"), "Unknown Vendor");
    EXPECT_EQ(db.GetVendorName(""), "Unknown Vendor");
}

TEST(PciNames, MissingFileGivesEveryDefault)
{
    auto db = PciIdDatabase::from_file("/nonexistent/QMBPCI.txt");
    EXPECT_EQ(db.line_count(), 0u);
    EXPECT_EQ(db.GetVendorName("8086"), "Unknown Vendor");
    EXPECT_EQ(db.GetSubvendorName("8086"), "");
    EXPECT_EQ(db.GetDeviceName("8086", "1130", "0000", "0000"), "Unknown Device");
}

// The shipped list names every function of a machine with each board type, bridge part and the
// 21554 variant, with upper-case ids only.
TEST(PciNames, ShippedListNamesEveryFunctionOfTheMachines)
{
    std::string path = std::string(std::getenv("QMB_TEST_DATA")) + "/tools/data/QMBPCI.txt";
    auto db = PciIdDatabase::from_file(path);
    ASSERT_GT(db.line_count(), 0u);
    auto machine = vboard::Machine::from_text("board TOKAQ7 bridge=pci2050\n"
                                              "board TOKAQ5 bridge=pi7c8150\n"
                                              "board TOKAR7 bridge=pi7c9x110\n"
                                              "board TOKAR5 variant=dec21554\n"
                                              "board TOKANEB\n");
    vboard::Machine::Install installed(*machine);
    HLKHANDLE handle = open_pci_access();
    ASSERT_NE(handle, 0u);
    int functions = 0;
    walk_pci(handle, 0, 255, [&](PciPosition, const PciConfigHeader& h) {
        char vendor[8], device[8];
        std::snprintf(vendor, sizeof vendor, "%04X", h.vendor_id());
        std::snprintf(device, sizeof device, "%04X", h.device_id());
        EXPECT_NE(db.GetVendorName(vendor), "Unknown Vendor") << vendor;
        EXPECT_NE(db.GetDeviceName(vendor, device, "0000", "0000"), db.GetVendorName(vendor))
            << vendor << ":" << device;
        ++functions;
        return true;
    });
    HLK_Close(handle);
    EXPECT_GT(functions, 15);
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && std::string("VDOS").find(line[0]) != std::string::npos) {
            ASSERT_GE(line.size(), 8u) << line;
            EXPECT_EQ(line.substr(2, 4).find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
        }
}

} // namespace
} // namespace tools
