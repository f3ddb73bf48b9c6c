// The FPGA table builders against the virtual board: a write that fails while a page is put into
// effect reaches the caller, the page's table still goes out, and the page sequence builder stops
// at the first builder failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "qmb/QMBAPI.h"
#include "sdk/chips/fpga.h"
#include "sdk/chips/page_sequences.h"
#include "sdk/chips/testing/virtual_display_board.h"

namespace qmb::chips {
namespace {

using namespace testing;
namespace d = qmb::display;

using Device = VirtualDisplayDevice;

constexpr int kFirstMonitor = 4; // a TOKAQ7's outputs: encoders 0-3, monitors 4 and 5
constexpr int kNoAnswer = -1;    // an I2C device that does not answer

// Monitor 5 shows camera 3 full screen, so a page that needs camera 3 at another width takes the
// monitor's path and switches the monitor off.
void show_camera_3_on_monitor_5(Device& dev)
{
    const int three = 3;
    ASSERT_EQ(build_page_sequence(dev.c, 5, 1, &three, nullptr, 0, d::TableKind::full_screen), 0);
}

TEST(FpgaTableBuilders, AFailedWriteReachesTheCallerAndThePageStillGoesOut)
{
    struct Case
    {
        const char* what;
        std::function<void(Device&)> fault;
        bool full_screen;
        int output;
        std::vector<int> inputs;
        int status;
        uint32_t disabled; // the outputs reported to rebuild
        const char* line;  // the failure's error line, when the write writes one
    };
    const auto nak = [](int address) {
        return [address](Device& dev) { dev.io.bus().set_faults(uint8_t(address), {.nak = true}); };
    };
    const Case cases[] = {
        {"a video decoder's scaler", nak(0x70), false, 0, {0, 1, 2, 3}, kNoAnswer, 1u << 5, nullptr},
        {"the output enable register",
         nak(board::kFpgaAddress),
         false,
         0,
         {0, 1, 2, 3},
         kNoAnswer,
         1u << 5,
         "[0]fpgaWrite(63, 00) failed (-1)\n"},
        {"the encoder chip's own path for the decoder's picture",
         [](Device& dev) { dev.io.set_chip_status(QMB_ERR_TIMEOUT); },
         false,
         kFirstMonitor,
         {16, 0, 1, 2},
         QMB_ERR_TIMEOUT,
         0,
         "(line=312) at204xRxFifo(device,0,data,2) = -9022\n\n"},
        {"the monitor's upscale mode",
         nak(board::kFpgaAddress),
         true,
         kFirstMonitor,
         {5},
         kNoAnswer,
         0,
         "[0]fpgaWrite(64, 00) failed (-1)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Device dev(0x100, 2, 0);
        show_camera_3_on_monitor_5(dev);
        dev.log.set_flags(1);
        k.fault(dev);
        win32::debug_output::clear();
        const uint64_t before = dev.io.engine().tables_taken();
        uint32_t disabled = 0;
        const int count = int(k.inputs.size());
        const int status =
            k.full_screen
                ? fpgaBuildMagicTableEx(dev.c, k.output, count, k.inputs.data(), 0, 0, 1, true)
                : fpgaBuildMagicTable(dev.c, k.output, count, k.inputs.data(), 1, 0, 1, true, &disabled);
        EXPECT_EQ(status, k.status);
        EXPECT_EQ(disabled, k.disabled);
        EXPECT_EQ(dev.io.engine().tables_taken(), before + 1) << "the table was sent all the same";
        if (k.line) {
            EXPECT_TRUE(win32::debug_output::contains(k.line)) << win32::debug_output::joined();
        }
    }
}

TEST(FpgaTableBuilders, APageSequenceStopsAtTheFirstBuilderFailure)
{
    Device dev(0x100, 2, 0);
    dev.io.bus().set_faults(0x70, {.nak = true});
    const uint64_t before = dev.io.engine().tables_taken();
    const int four[4] = {0, 1, 2, 3};
    EXPECT_EQ(build_page_sequence(dev.c, kFirstMonitor, 4, four, nullptr, 0, d::TableKind::routed),
              kNoAnswer);
    EXPECT_EQ(dev.io.engine().tables_taken(), before) << "the first pass failed: no table was sent";
    // Once the decoder answers again the same sequence is taken.
    dev.io.bus().set_faults(0x70, {});
    EXPECT_EQ(build_page_sequence(dev.c, kFirstMonitor, 4, four, nullptr, 0, d::TableKind::routed), 0);
    EXPECT_EQ(dev.io.engine().tables_taken(), before + 1);
}

} // namespace
} // namespace qmb::chips
