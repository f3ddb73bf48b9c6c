// The console's rules without a window: the tree from an inventory, the PCI page's values, and the
// board page's serial ports, Fast Lock setting and video rectangle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/win32/debug_output.h"
#include "platform/win32/paths.h"
#include "tools/common/pci_config.h"
#include "tools/panomar/board_page_logic.h"
#include "tools/panomar/inventory_tree.h"
#include "tools/panomar/live_video.h"
#include "tools/panomar/pci_page_text.h"

namespace tools::console {
namespace {

// Gives each test a fresh windows directory that holds only the definitions file, so no inventory
// or saved Fast Lock setting from an earlier test can reach the code under test.
class WindowsDirectory : public ::testing::Test
{
protected:
    // The directory is created first so that the removes and writes below work on a machine where
    // it does not exist yet.
    void SetUp() override
    {
        win32::make_directories(win32::windows_directory());
        // Removing a file that is not there fails quietly, which is fine here: all that matters is
        // that none of the three is left over.
        for (const char* name : {"QMBHW.ini", "QMBAPI.ini", "QMBDEF.ini"})
            std::remove(path(name).c_str());
        // The definitions give type names to subsystem ids 0x0100 and 0x0104 only, so a board with
        // 0x0101 has no type name, which the first tree test relies on.
        write("QMBDEF.ini", "[VENDORID0x1131_DEVICEID0x5402_SUBVENDORID0x4B52]\r\n"
                            "SUBSYSTEMID0x0100=TOKAQ7\r\nSUBSYSTEMID0x0104=TOKANEB\r\n");
    }
    static std::string path(const char* name) { return win32::windows_directory() + "/" + name; }
    static void write(const char* name, const std::string& text)
    {
        // Binary mode keeps the "\r\n" endings byte for byte; in text mode on Windows each "\n"
        // would become "\r\n", giving "\r\r\n".
        std::ofstream(path(name), std::ios::binary) << text;
    }
};

// What a tree looks like as text: one line a node, indented by depth, "label <data>".
std::string outline(const InventoryTree& tree, int node = 0, int depth = 0)
{
    // Walks depth first, children in stored order, and never prints the node it starts from, so
    // the root itself never appears and its children have no indent.
    std::string text;
    for (int child : tree.children(node)) {
        text += std::string(size_t(depth) * 2, ' ') + tree.nodes[size_t(child)].label + " <" +
                tree.nodes[size_t(child)].data + ">\n";
        text += outline(tree, child, depth + 1);
    }
    return text;
}

using InventoryTreeTest = WindowsDirectory;

// Bus 10's functions sit under Board bridge because its secondary 0x00A is read as 10. Bus 7's
// function stays under Hardware because its bridge is listed after it. Bus 300 has no bridge and
// also stays at the top. The 0x0101 board is missing from the first group.
TEST_F(InventoryTreeTest, FunctionsHangBelowTheBridgeOfTheirBusAndBoardsNeedATypeName)
{
    // Bridge 0:30.0 leads to bus 1 (secondary 0x001), bridge 1:0.0 to bus 10 (0x00A, read as hex).
    // Bus 7's bridge comes after its function; bus 300 cannot exist; the 0x0101 board has no type name.
    write("QMBHW.ini",
          "[BOARDINFO]\r\nDEVICECOUNT=3\r\nDEVICE000=BUS010_DEV000_FUNC000\r\n"
          "DEVICE001=BUS010_DEV004_FUNC000\r\nDEVICE002=BUS007_DEV000_FUNC000\r\n\r\n"
          "[SYSTEMINFO]\r\nDEVICECOUNT=8\r\n"
          "DEVICE000=BUS000_DEV000_FUNC000\r\nDEVICE001=BUS000_DEV030_FUNC000\r\n"
          "DEVICE002=BUS001_DEV000_FUNC000\r\nDEVICE003=BUS010_DEV000_FUNC000\r\n"
          "DEVICE004=BUS010_DEV004_FUNC000\r\nDEVICE005=BUS007_DEV000_FUNC000\r\n"
          "DEVICE006=BUS300_DEV000_FUNC000\r\nDEVICE007=BUS001_DEV001_FUNC000\r\n\r\n"
          "[BUS000_DEV000_FUNC000]\r\nNAME=Host bridge\r\n"
          "[BUS000_DEV030_FUNC000]\r\nNAME=PCI bridge\r\nSECONDARYBUS=0x001\r\n"
          "[BUS001_DEV000_FUNC000]\r\nNAME=Board bridge\r\nSECONDARYBUS=0x00A\r\n"
          "[BUS010_DEV000_FUNC000]\r\nNAME=Media processor\r\nSUBSYSTEMID=0x0100\r\nSERNUM=Q7A\r\n"
          "[BUS010_DEV004_FUNC000]\r\nNAME=Other processor\r\nSUBSYSTEMID=0x0101\r\nSERNUM=Q5B\r\n"
          "[BUS007_DEV000_FUNC000]\r\nNAME=Late processor\r\nSUBSYSTEMID=0x0104\r\n"
          "[BUS300_DEV000_FUNC000]\r\nNAME=Hand-edited\r\n"
          "[BUS001_DEV001_FUNC000]\r\nNAME=Late bridge\r\nSECONDARYBUS=0x007\r\n");
    InventoryTree tree = read_inventory_tree();
    // Boards appear twice: once under the first group by type name, and again under Hardware by
    // their own NAME.
    EXPECT_EQ(outline(tree), "Talvo <Company>\n"
                             "  TOKAQ7 <BUS010_DEV000_FUNC000>\n"
                             "  TOKANEB <BUS007_DEV000_FUNC000>\n"
                             "Hardware <Hardware>\n"
                             "  Host bridge <BUS000_DEV000_FUNC000>\n"
                             "  PCI bridge <BUS000_DEV030_FUNC000>\n"
                             "    Board bridge <BUS001_DEV000_FUNC000>\n"
                             "      Media processor <BUS010_DEV000_FUNC000>\n"
                             "      Other processor <BUS010_DEV004_FUNC000>\n"
                             "    Late bridge <BUS001_DEV001_FUNC000>\n"
                             "  Late processor <BUS007_DEV000_FUNC000>\n"
                             "  Hand-edited <BUS300_DEV000_FUNC000>\n");
    // Only boards with a node and a serial number take part in the slot assignment.
    ASSERT_EQ(tree.boards.size(), 1u);
    // Q5B has no type name and therefore no node, and Late processor has no SERNUM, so only the
    // Q7A board is left.
    EXPECT_EQ(tree.boards[0].section, "BUS010_DEV000_FUNC000");
    // The key is "SERNUM" followed by the stored serial, not the section name.
    EXPECT_EQ(tree.boards[0].key, "SERNUMQ7A");
}

// Huge counts are not looped up to: DEVICE999999999 is still found. "device001" counts as key 1,
// but "DEVICE0003" and "DEVICE4" do not, so Three and Four are missing. Of the two DEVICE000 lines
// only the first, Zero, is read, so Nine is missing.
TEST_F(InventoryTreeTest, HostileCountsReadOnlyTheKeysTheFileHolds)
{
    // Counts no file can hold. The keys that are there give their nodes in number order, whatever
    // the case of their names; a key of another spelling is no number's key.
    write("QMBHW.ini", "[BOARDINFO]\r\nDEVICECOUNT=2000000000\r\nDEVICE999999999=BUS002_DEV000_FUNC000\r\n"
                       "[SYSTEMINFO]\r\nDEVICECOUNT=2000000000\r\nDEVICE002=BUS000_DEV002_FUNC000\r\n"
                       "device001=BUS000_DEV001_FUNC000\r\nDEVICE0003=BUS000_DEV003_FUNC000\r\n"
                       "DEVICE4=BUS000_DEV004_FUNC000\r\nDEVICE999999999=BUS002_DEV000_FUNC000\r\n"
                       "DEVICE000=BUS000_DEV000_FUNC000\r\nDEVICE000=BUS000_DEV009_FUNC000\r\n"
                       "[BUS000_DEV000_FUNC000]\r\nNAME=Zero\r\n[BUS000_DEV001_FUNC000]\r\nNAME=One\r\n"
                       "[BUS000_DEV002_FUNC000]\r\nNAME=Two\r\n[BUS000_DEV003_FUNC000]\r\nNAME=Three\r\n"
                       "[BUS000_DEV004_FUNC000]\r\nNAME=Four\r\n[BUS000_DEV009_FUNC000]\r\nNAME=Nine\r\n"
                       "[BUS002_DEV000_FUNC000]\r\nNAME=Board\r\nSUBSYSTEMID=0x0100\r\nSERNUM=Q7A\r\n");
    // Board has no bridge leading to bus 2, so it hangs directly under Hardware, after the
    // functions listed before it.
    InventoryTree tree = read_inventory_tree();
    EXPECT_EQ(outline(tree), "Talvo <Company>\n"
                             "  TOKAQ7 <BUS002_DEV000_FUNC000>\n"
                             "Hardware <Hardware>\n"
                             "  Zero <BUS000_DEV000_FUNC000>\n"
                             "  One <BUS000_DEV001_FUNC000>\n"
                             "  Two <BUS000_DEV002_FUNC000>\n"
                             "  Board <BUS002_DEV000_FUNC000>\n");
    // A count below a key's number still ends the list there.
    write("QMBHW.ini", "[SYSTEMINFO]\r\nDEVICECOUNT=2\r\nDEVICE000=BUS000_DEV000_FUNC000\r\n"
                       "DEVICE002=BUS000_DEV002_FUNC000\r\n"
                       "[BUS000_DEV000_FUNC000]\r\nNAME=Zero\r\n[BUS000_DEV002_FUNC000]\r\nNAME=Two\r\n");
    // A count of 2 covers numbers 0 and 1 only, so DEVICE002 is not read even though the key
    // exists.
    EXPECT_EQ(outline(read_inventory_tree()), "Hardware <Hardware>\n  Zero <BUS000_DEV000_FUNC000>\n");
}

// Without QMBHW.ini neither group is made, and -1 in company and hardware marks each as absent.
TEST_F(InventoryTreeTest, MissingInventoryGivesTheRootAlone)
{
    InventoryTree tree = read_inventory_tree();
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.company, -1);
    EXPECT_EQ(tree.hardware, -1);
}

// Accepts only the exact BUSnnn_DEVnnn_FUNCnnn form with bus up to 255, device up to 31 and
// function up to 7; anything else gives 0.
TEST(ParseBoardLocation, ReadsTheThreeFieldsAndRefusesOtherNames)
{
    EXPECT_EQ(ParseBoardLocation("BUS002_DEV005_FUNC001"), QMB_PCI_LOCATION(2, 5, 1));
    EXPECT_EQ(ParseBoardLocation("BUS255_DEV031_FUNC007"), QMB_PCI_LOCATION(255, 31, 7));
    for (const char* bad : {"", "BUS002", "BUS256_DEV000_FUNC000", "BUS002_DEV032_FUNC000",
                            "BUS002_DEV000_FUNC008", "BUSx02_DEV000_FUNC000", "Company"})
        EXPECT_EQ(ParseBoardLocation(bad), 0) << bad;
}

using PciPageTextTest = WindowsDirectory;

// Each row is a label and a value, and the value starts with a space. Address values are shown as
// stored, while numbers such as SECONDARYBUS=0x00A or INTERRUPT=011 are shown in decimal (" 10", "
// 11").
TEST_F(PciPageTextTest, ShowsTextsAsStoredAndIntegersInDecimal)
{
    write("QMBHW.ini", "[BUS000_DEV030_FUNC000]\r\nNAME=PCI bridge\r\nVENDORID=0x8086\r\nVENDORNAME=Intel\r\n"
                       "TYPE=1\r\nADDR0=0x00000000\r\nPRIMARYBUS=0x000\r\nSECONDARYBUS=0x00A\r\n"
                       "[BUS002_DEV000_FUNC000]\r\nNAME=Media processor\r\nDEVICEID=0x5402\r\nTYPE=0\r\n"
                       "ADDR0=0xE0000000\r\nSUBVENDORID=0x0000\r\nINTERRUPT=011\r\nMINIMUMGRANT=008\r\n"
                       "[BUS000_DEV031_FUNC002]\r\nNAME=Odd layout\r\nTYPE=7F\r\n"
                       "[BUS000_DEV031_FUNC003]\r\nNAME=Layout ten\r\nTYPE=A\r\n");
    PciPageText bridge = read_pci_page_text("BUS000_DEV030_FUNC000");
    EXPECT_EQ(bridge.name, "PCI bridge");
    EXPECT_EQ(bridge.vendor, "Intel");
    // A type 1 section gets 10 rows, and a type 0 section gets the 14 rows checked below.
    ASSERT_EQ(bridge.rows.size(), 10u);
    EXPECT_EQ(bridge.rows[0], (std::pair<std::string, std::string>{"Vendor ID:", " 0x8086"}));
    EXPECT_EQ(bridge.rows[6], (std::pair<std::string, std::string>{"Type:", " 1"}));
    EXPECT_EQ(bridge.rows[8], (std::pair<std::string, std::string>{"Primary Bus:", " 0"}));
    EXPECT_EQ(bridge.rows[9], (std::pair<std::string, std::string>{"Secondary Bus:", " 10"}));

    PciPageText function = read_pci_page_text("BUS002_DEV000_FUNC000");
    EXPECT_EQ(function.subvendor, ""); // no subsystem vendor name: an empty third line
    ASSERT_EQ(function.rows.size(), 14u);
    EXPECT_EQ(function.rows[1].second, " 0x5402");
    EXPECT_EQ(function.rows[7], (std::pair<std::string, std::string>{"Address 0:", " 0xE0000000"}));
    // A missing address gives a value of a lone space, not " 0".
    EXPECT_EQ(function.rows[8], (std::pair<std::string, std::string>{"Address 1:", " "}));
    EXPECT_EQ(function.rows[11], (std::pair<std::string, std::string>{"Interupt:", " 11"}));
    EXPECT_EQ(function.rows[12].second, " 8");
    // A missing number, unlike a missing address, shows " 0".
    EXPECT_EQ(function.rows[13].second, " 0"); // missing: 0

    // The layout is stored as bare hexadecimal: 7F is 127 and A is 10, layouts that have the
    // bridge's rows, all empty.
    for (auto [section, type] :
         {std::pair{"BUS000_DEV031_FUNC002", " 127"}, {"BUS000_DEV031_FUNC003", " 10"}}) {
        PciPageText odd = read_pci_page_text(section);
        ASSERT_EQ(odd.rows.size(), 10u) << section;
        EXPECT_EQ(odd.rows[6].second, type);
        EXPECT_EQ(odd.rows[7].second, " ");
        EXPECT_EQ(odd.rows[9].second, " 0");
    }

    // An unknown section is not an error: the name is empty and the type counts as 0.
    PciPageText missing = read_pci_page_text("BUS009_DEV009_FUNC000");
    EXPECT_EQ(missing.name, "");
    EXPECT_EQ(missing.rows.size(), 14u); // type 0 when missing
}

// Adds 2 to the three-digit device field and keeps bus and function; the result must still be
// device 31 or lower.
TEST(UartSection, IsTheFunctionTwoDevicesAboveTheBoard)
{
    const std::pair<const char*, const char*> cases[] = {
        {"BUS002_DEV000_FUNC000", "BUS002_DEV002_FUNC000"},
        {"BUS005_DEV005_FUNC000", "BUS005_DEV007_FUNC000"}, // not "DEV002": the digit is not replaced
        {"BUS005_DEV013_FUNC000", "BUS005_DEV015_FUNC000"},
        {"BUS005_DEV029_FUNC000", "BUS005_DEV031_FUNC000"},
        {"BUS005_DEV030_FUNC000", ""}, // the device would leave the bus
        {"BUS005_DEV0", ""},
        {"", ""},
    };
    for (auto [board, uart] : cases)
        EXPECT_EQ(uart_section(board), uart) << board;
}

using BoardPageLogicTest = WindowsDirectory;

// ADDR0 is parsed as hexadecimal; junk, a missing section and an empty name all give 0.
TEST_F(BoardPageLogicTest, UartAddressComesFromTheInventoryAsHex)
{
    write("QMBHW.ini",
          "[BUS002_DEV002_FUNC000]\r\nADDR0=0x0000E001\r\n[BUS003_DEV002_FUNC000]\r\nADDR0=junk\r\n");
    EXPECT_EQ(uart_bar_of("BUS002_DEV002_FUNC000"), 0xE001u);
    EXPECT_EQ(uart_bar_of("BUS003_DEV002_FUNC000"), 0u);
    EXPECT_EQ(uart_bar_of("BUS004_DEV002_FUNC000"), 0u);
    EXPECT_EQ(uart_bar_of(""), 0u);
}

// Each input takes two bits, so box 0 sets bit 0 and box 2 sets bit 4: 0x01 | 0x10 = 0x11.
TEST_F(BoardPageLogicTest, FastLockIsSavedAndReadPerDeviceNumber)
{
    std::array<bool, row_boxes> checked{};
    checked[0] = checked[2] = true;
    checked[9] = true; // beyond the board's inputs: not part of the setting
    EXPECT_EQ(fast_lock_bitfield(checked, 4), 0x11u);
    // The bitfield goes to QMBAPI.ini under a DEVICEnnn section named by the device number, with a
    // 0x hex value.
    ASSERT_TRUE(save_fast_lock(3, fast_lock_bitfield(checked, 4)));
    std::ifstream file(path("QMBAPI.ini"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("[DEVICE003]\r\nvinPllRateBitfield=0x11\r\n"), std::string::npos) << text;

    uint32_t saved = 0;
    ASSERT_TRUE(saved_fast_lock(3, &saved));
    EXPECT_EQ(saved, 0x11u);
    // Device 2 has no saved section, so the call reports false.
    EXPECT_FALSE(saved_fast_lock(2, &saved));
    EXPECT_TRUE(fast_lock_of(saved, 0));
    EXPECT_FALSE(fast_lock_of(saved, 1));
    EXPECT_TRUE(fast_lock_of(saved, 2));
    // Input 3's field is bits 6 and 7; any nonzero rate there counts as Fast Lock on.
    EXPECT_TRUE(fast_lock_of(0x3u << 6, 3)); // rate 3 counts as on
    // Input 16 would need bits 32 and 33, which a 32-bit field does not have, so it is off even
    // with every bit set.
    EXPECT_FALSE(fast_lock_of(~0u, 16));
}

TEST(BoardPageText, TemperatureAndRelayMask)
{
    // Celsius is cut toward zero (-5.5 shows as -5). Fahrenheit uses the unrounded value with one
    // decimal: -5.5 * 9 / 5 + 32 = 22.1.
    EXPECT_EQ(temperature_text(40.0), " 40 C / 104.0 F");
    EXPECT_EQ(temperature_text(-5.5), " -5 C / 22.1 F");
    std::array<bool, row_boxes> checked{};
    checked[1] = checked[15] = true;
    // Box i sets bit i, so boxes 1 and 15 give 0x0002 | 0x8000.
    EXPECT_EQ(relay_mask(checked), 0x8002u);
    // Counts are clamped to between 0 and 16.
    EXPECT_EQ(bounded_count(-3), 0);
    EXPECT_EQ(bounded_count(40), 16);
}

TEST(VideoArea, TakesTheWidthGivenThreeToTwoWithinTheSdkLimit)
{
    // The height is two thirds of the width, cut down: 587 * 2 / 3 = 391.33 gives 391.
    EXPECT_EQ(video_area_size(587), (VideoRect{0, 0, 587, 391}));
    // A wide window: the height stops at 576, the width follows to keep 3:2.
    EXPECT_EQ(video_area_size(1594), (VideoRect{0, 0, 864, 576}));
    // A negative width gives an empty rectangle at the origin.
    EXPECT_EQ(video_area_size(-6), (VideoRect{0, 0, 0, 0}));
}

// Answers only the overlay moves, which it checks: each must be one rectangle the GUI thread
// placed, never a mix of two.
class OverlaySdk : public ConsoleSdk
{
public:
    // Any path in these tests that reaches the board list ends the run at once.
    BoardSource& boards() override { std::abort(); }
    int board_init(PciLocation) override { return 0; }
    int board_info(BoardInfo&) override { return 0; }
    int board_cleanup() override { return 0; }
    int temperature(double&) override { return 0; }
    int alarm_inputs(uint32_t&) override { return 0; }
    int set_relays(uint32_t) override { return 0; }
    int video_present(uint32_t&) override { return 0; }
    int pll_rate(int, double&) override { return 0; }
    int set_pll_rate(int, double) override { return 0; }
    int vga_set_sequence(int) override { return 0; }
    int overlay_create(unsigned, unsigned) override { return 0; }
    int set_frame_callback(QMB_CALLBACK_EX) override { return 0; }
    int vga_window(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    int vga_start() override { return 0; }
    int vga_stop() override { return 0; }
    // A rectangle counts as torn unless it has rect_number's ratios and the console's colour key.
    // status lets a test make the move fail.
    int overlay_update(int x, int y, unsigned width, unsigned height, unsigned key) override
    {
        // The frame thread calls this while the test thread may be using the same counters.
        std::lock_guard lock(mutex);
        ++updates;
        if (key != video_colour_key || y != 2 * x || width != 3u * unsigned(x) || height != 2u * unsigned(x))
            ++torn;
        last = {x, y, int(width), int(height)};
        return status;
    }

    std::mutex mutex;
    int updates = 0, torn = 0, status = 0;
    VideoRect last;
};

// A rectangle whose four values belong together.
VideoRect rect_number(int i)
{
    // Each i gives a rectangle with its own ratios, for example 10 gives x 10, y 20, width 30,
    // height 20, so values taken from two different calls break y == 2x or width == 3x.
    return VideoRect{i, 2 * i, 3 * i, 2 * i};
}

TEST(LiveVideo, FramesMoveTheOverlayOnlyWhileItIsOnAndAFailedMoveTurnsItOff)
{
    OverlaySdk sdk;
    LiveVideo video;
    video.attach(&sdk);
    // While the overlay is off, a frame is answered with 0 and the SDK is not called.
    EXPECT_EQ(video.on_frame(QMB_CBEX_VGA_FRAME, 0, nullptr, 0), 0);
    EXPECT_EQ(sdk.updates, 0); // overlay off
    video.set_overlay(true);
    EXPECT_EQ(video.place(rect_number(10)), 0);
    // Events other than VGA frames are answered with -1. At this point the overlay has moved
    // exactly once.
    EXPECT_EQ(video.on_frame(QMB_CBEX_PLAY_POSITION, 0, nullptr, 0), -1);
    EXPECT_EQ(sdk.updates, 1);
    // A record too short for its counter and milliseconds is reported with zeros, not read past.
    win32::debug_output::clear();
    uint8_t short_record[4] = {9, 0, 0, 0};
    // The high 16 bits of 0x00010003 are logged as page 1 and the low 16 bits as window index 3;
    // the 4-byte record is too short, so the counter and milliseconds show 0.
    EXPECT_EQ(video.on_frame(QMB_CBEX_VGA_FRAME, 0x00010003, short_record, 4), 0);
    EXPECT_TRUE(win32::debug_output::contains("VGACallback page=1 winIdx=3 cntr=0 ms=0\n"));
    EXPECT_EQ(sdk.updates, 2);
    EXPECT_EQ(sdk.last, rect_number(10));

    // A failing move still answers the frame with 0, but it turns the overlay off and logs the
    // returned status.
    sdk.status = QMB_ERR_VALUE;
    EXPECT_EQ(video.on_frame(QMB_CBEX_VGA_FRAME, 0, nullptr, 0), 0);
    EXPECT_FALSE(video.overlay());
    EXPECT_TRUE(win32::debug_output::contains("Error in QMB_Vga_OvlUpdate:-9007\n"));
    // With the overlay now off, this frame does not call overlay_update, so the count stays at 3.
    EXPECT_EQ(video.on_frame(QMB_CBEX_VGA_FRAME, 0, nullptr, 0), 0);
    EXPECT_EQ(sdk.updates, 3);
    EXPECT_EQ(sdk.torn, 0);
}

// One thread places 2000 rectangles while another answers frames; every move must carry one whole
// rectangle.
TEST(LiveVideo, TheFrameThreadReadsEveryRectangleTheGuiPlacesWhole)
{
    OverlaySdk sdk;
    LiveVideo video;
    video.attach(&sdk);
    video.set_overlay(true);
    // Atomic so the frame thread sees the stop written by the test thread.
    std::atomic<bool> placing{true};
    std::thread frames([&] {
        while (placing.load())
            video.on_frame(QMB_CBEX_VGA_FRAME, 0, nullptr, 0);
    });
    for (int i = 1; i <= 2000; ++i)
        video.place(rect_number(i));
    placing = false;
    frames.join();
    EXPECT_EQ(sdk.torn, 0);
    // One more frame after the join makes sure the last move reflects the final place call.
    video.on_frame(QMB_CBEX_VGA_FRAME, 0, nullptr, 0);
    EXPECT_EQ(sdk.last, rect_number(2000));
}

} // namespace
} // namespace tools::console
