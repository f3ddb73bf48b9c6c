// The encoder chip and video input exports through libqmbapi.so, as a client calls them, on the
// machine QMB_MACHINE describes (the default one, or every board type: see CMakeLists.txt). Each
// board is brought up by its location word; the virtual board's own records (the encoder chips'
// command logs, the video decoders' and the FPGA's registers) are the witnesses.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/resources.h"
#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"
#include "vboard/board_types.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/i2c_chips.h"
#include "vboard/machine.h"

namespace {

using qmb::test::Board;
using qmb::test::boards;
using qmb::test::on_every_board;
using vboard::boardfw::RegisterChip;

// The library carries the board's firmware: loading it registers each image, byte for byte as the
// build made it, as a resource of "QMBAPI", so a client needs no firmware files of its own (the
// boards in the tests below come up with none named).
TEST(FirmwareResources, EveryImageIsAResourceOfTheLibrary)
{
    // The firmware images are read from the build tree this variable names, so the test compares
    // the resources with the very files the build produced.
    const char* build = std::getenv("QMB_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // Asked by module name only, without loading it: the test program is linked against the
    // library, so it is already loaded, and a null handle fails the test here.
    HMODULE module = GetModuleHandleA("QMBAPI");
    ASSERT_NE(module, nullptr);
    for (const char* name :
         {"TOKA-DSP", "TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA", "TOKAS9-FPGA", "TOKA-MPEG"}) {
        SCOPED_TRACE(name);
        const std::string path =
            std::string(build) + "/firmware/" + name + (std::string(name) == "TOKA-DSP" ? ".obj" : ".bin");
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        // Reads the whole file, binary, into one string, so its size and bytes can be set against
        // the resource's.
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        HRSRC found = FindResourceA(module, name, RT_RCDATA);
        ASSERT_NE(found, nullptr);
        // The sizes are asserted equal first, so the memcmp below compares exactly bytes.size()
        // bytes of each and reads past neither.
        ASSERT_EQ(SizeofResource(module, found), bytes.size());
        const void* data = LockResource(LoadResource(module, found));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);
    }
}

TEST(VinExports, ParametersReachTheInputsDecoderAndAreKeptAsGiven)
{
    on_every_board([](const Board& b) {
        // A board with all 16 inputs has no input number left to refuse here; the table below
        // refuses 16 and -1 on every board.
        if (b.inputs() < 16) {
            // Inputs the board does not have are refused before anything is written.
            EXPECT_EQ(QMB_Vin_SetParm(0, static_cast<int>(b.inputs()), QMB_VIN_PARM_HUE, 1), QMB_ERR_CHANNEL);
            double v = 0;
            EXPECT_EQ(QMB_Vin_GetParm(0, static_cast<int>(b.inputs()), QMB_VIN_PARM_HUE, &v),
                      QMB_ERR_CHANNEL);
            // With no inputs there is no decoder register to witness, so the board's check ends
            // after the refusals.
            if (b.inputs() == 0)
                return;
        }
        // The highest input the board has. For example, on a 16-input board last is 15, its
        // decoder is at 0x70 + 2 * 3 = 0x76, and its register block starts at 3 * 0x40 = 0xC0.
        const int last = static_cast<int>(b.inputs()) - 1;
        struct Case
        {
            int input, kind;
            double value;
            int status;
            int address, reg; // the register written, -1 for none
            int before, after;
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Each decoder address serves four inputs, each with a 0x40-byte block: brightness is at
        // offset 0x12, contrast 0x11, saturation 0x10, hue 0x0F and sharpness 0x15. Brightness
        // 255.9 writes 255 to the register but is read back as 255.9. The sharpness rows read 0,
        // 1, 2 and 3 from the value's top two bits, and the low nibble goes 0xF, 0xA, 0x5, 0x0. So
        // 200 (bits 3) turns 0xA7 into 0xA0.
        std::vector<Case> cases = {
            {0, QMB_VIN_PARM_BRIGHTNESS, 255.9, QMB_OK, 0x70, 0x12, 0, 255},
            {0, QMB_VIN_PARM_BRIGHTNESS, 256, QMB_ERR_VALUE, -1, 0, 0, 0},
            {0, QMB_VIN_PARM_BRIGHTNESS, -1, QMB_ERR_VALUE, -1, 0, 0, 0},
            {0, QMB_VIN_PARM_CONTRAST, nan, QMB_ERR_VALUE, -1, 0, 0, 0},
            {0, QMB_VIN_PARM_CONTRAST, 1e12, QMB_ERR_VALUE, -1, 0, 0, 0},
            {1, QMB_VIN_PARM_CONTRAST, 10, QMB_OK, 0x70, 0x51, 0, 10},
            {2, QMB_VIN_PARM_SATURATION, 20, QMB_OK, 0x70, 0x90, 0, 20},
            {3, QMB_VIN_PARM_HUE, 30, QMB_OK, 0x70, 0xCF, 0, 30},
            // Sharpness: the low nibble from the value's top two bits, the high nibble kept.
            {last, QMB_VIN_PARM_SHARPNESS, 0, QMB_OK, 0x70 + 2 * (last / 4), (last % 4) * 0x40 + 0x15, 0xA7,
             0xAF},
            {last, QMB_VIN_PARM_SHARPNESS, 64, QMB_OK, 0x70 + 2 * (last / 4), (last % 4) * 0x40 + 0x15, 0xA7,
             0xAA},
            {last, QMB_VIN_PARM_SHARPNESS, 128, QMB_OK, 0x70 + 2 * (last / 4), (last % 4) * 0x40 + 0x15, 0xA7,
             0xA5},
            {last, QMB_VIN_PARM_SHARPNESS, 200, QMB_OK, 0x70 + 2 * (last / 4), (last % 4) * 0x40 + 0x15, 0xA7,
             0xA0},
            {0, QMB_VIN_PARM_PLL_RATE, 4, QMB_ERR_VALUE, -1, 0, 0, 0},
            {0, 6, 1, QMB_ERR_PARM_KIND, -1, 0, 0, 0},
            {-1, QMB_VIN_PARM_HUE, 1, QMB_ERR_CHANNEL, -1, 0, 0, 0},
            {16, QMB_VIN_PARM_HUE, 1, QMB_ERR_CHANNEL, -1, 0, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("input " + std::to_string(c.input) + " kind " + std::to_string(c.kind) + " value " +
                         std::to_string(c.value));
            double kept_before = 0;
            // Input 0's kept value for this kind, taken before the call, so a refused call can be
            // shown to leave it as it was. For kind 6 the read fails and the value is never
            // compared.
            QMB_Vin_GetParm(0, 0, c.kind, &kept_before);
            // The register gets a known value first, so the expected value after the call shows
            // which bits the write changed and which it kept.
            if (c.address >= 0)
                b.chip(c.address)->set(static_cast<uint8_t>(c.reg), static_cast<uint8_t>(c.before));
            EXPECT_EQ(QMB_Vin_SetParm(0, c.input, c.kind, c.value), c.status);
            if (c.address >= 0) {
                EXPECT_EQ(b.chip(c.address)->get(static_cast<uint8_t>(c.reg)), c.after);
            }
            double kept = 0;
            if (c.status == QMB_OK) {
                ASSERT_EQ(QMB_Vin_GetParm(0, c.input, c.kind, &kept), QMB_OK);
                // An exact comparison of doubles: the kept value must be the one passed, such as
                // 255.9, not what the register got.
                EXPECT_EQ(kept, c.value); // as given, not truncated
            } else if (c.kind >= 0 && c.kind < 6) {
                ASSERT_EQ(QMB_Vin_GetParm(0, 0, c.kind, &kept), QMB_OK);
                EXPECT_EQ(kept, kept_before); // a refused value changes nothing
            }
        }
        double v = 0;
        // A null destination is refused with its own status, distinct from the kind and channel
        // checks.
        EXPECT_EQ(QMB_Vin_GetParm(0, 0, QMB_VIN_PARM_HUE, nullptr), QMB_ERR_NULL_POINTER);
        EXPECT_EQ(QMB_Vin_GetParm(0, 0, 6, &v), QMB_ERR_PARM_KIND);

        // The PLL rate keeps the old high nibble of 0x02 and sets the PLL mode bits of 0x0D.
        const int address = 0x70 + 2 * (last / 4), block = (last % 4) * 0x40;
        // Both PLL registers are set to known values, so the expected 0x72 and 0xCF show which of
        // their bits the rate write changed.
        b.chip(address)->set(static_cast<uint8_t>(block + 0x02), 0x5A);
        b.chip(address)->set(static_cast<uint8_t>(block + 0x0D), 0x1F);
        EXPECT_EQ(QMB_Vin_SetParm(0, last, QMB_VIN_PARM_PLL_RATE, 2), QMB_OK);
        EXPECT_EQ(b.chip(address)->get(static_cast<uint8_t>(block + 0x02)), 0x72);
        EXPECT_EQ(b.chip(address)->get(static_cast<uint8_t>(block + 0x0D)), 0xCF);

        // A decoder that does not answer: -1 with the kind's line, and the value is not kept.
        b.firmware->i2c().set_faults(0x70, {.nak = true});
        EXPECT_EQ(QMB_Vin_SetParm(0, 0, QMB_VIN_PARM_HUE, 99), -1);
        // Sharpness fails the same way as hue, so the read-modify-write path reports the lost
        // decoder as well.
        EXPECT_EQ(QMB_Vin_SetParm(0, 0, QMB_VIN_PARM_SHARPNESS, 99), -1);
        // Clears the fault before the read-back below, so that read reaches the kept value, not a
        // failing bus.
        b.firmware->i2c().set_faults(0x70, {});
        ASSERT_EQ(QMB_Vin_GetParm(0, 0, QMB_VIN_PARM_HUE, &v), QMB_OK);
        // Input 0's hue is never set with success anywhere in this test, so 128.0 is the value it
        // already held; the refused 99 did not replace it.
        EXPECT_EQ(v, 128.0);
    });
}

TEST(VinExports, SignalStateFollowsTheCamerasOfTheBoardsInputsOnly)
{
    on_every_board([](const Board& b) {
        int expected = 0;
        // One bit per input with signal. For example, cameras 0 and 2 with signal give 0b101,
        // which is 5.
        for (unsigned n = 0; n < b.inputs(); ++n)
            if (b.firmware->camera(n).signal)
                expected |= 1 << n;
        // Starts at -5, a value no mask can have, so a call that wrote nothing would show.
        int state = -5;
        // Input -1 asks for every input at once, as the bitmask built above.
        ASSERT_EQ(QMB_Vin_GetState(0, -1, &state), QMB_OK);
        EXPECT_EQ(state, expected);
        for (unsigned n = 0; n < b.inputs(); ++n) {
            ASSERT_EQ(QMB_Vin_GetState(0, static_cast<int>(n), &state), QMB_OK);
            // Each single input answers 0 or 1, its own bit of the mask.
            EXPECT_EQ(state, (expected >> n) & 1) << n;
        }
        EXPECT_EQ(QMB_Vin_GetState(0, static_cast<int>(b.inputs()), &state), QMB_ERR_CHANNEL);
        // Only -1 has the every-input meaning; -2 is refused like any input past the board's.
        EXPECT_EQ(QMB_Vin_GetState(0, -2, &state), QMB_ERR_CHANNEL);
        EXPECT_EQ(QMB_Vin_GetState(0, -1, nullptr), QMB_ERR_NULL_POINTER);

        StateTime record;
        // Every byte starts as 0xEE, so a field the call leaves unwritten keeps that pattern.
        std::memset(&record, 0xEE, sizeof record);
        // A size of 32 is refused with QMB_ERR_STRUCT_SIZE; the call succeeds only with sizeof
        // record.
        EXPECT_EQ(QMB_Vin_GetStateEx(0, -1, 0, &record, 32), QMB_ERR_STRUCT_SIZE);
        EXPECT_EQ(QMB_Vin_GetStateEx(0, -1, 0, nullptr, sizeof record), QMB_ERR_NULL_POINTER);
        ASSERT_EQ(QMB_Vin_GetStateEx(0, -1, 0, &record, sizeof record), QMB_OK);
        EXPECT_EQ(record.state, expected);
        EXPECT_GE(record.year, 2000); // the bring-up stamps the inputs with the board's clock
        EXPECT_GE(record.month, 1);
        EXPECT_LE(record.month, 12);
        EXPECT_EQ(record.zero, 0);
        EXPECT_EQ(record.flag, 1u);
        // The reserved bytes keep the 0xEE fill, so the call does not write them.
        EXPECT_EQ(record.reserved[0], 0xEE); // never written
    });
}

TEST(VinExports, MaskRectanglesLandInTheFpgaOrAreRefusedWhole)
{
    on_every_board([](const Board& b) {
        if (b.inputs() == 0) {
            // A board without inputs has no input 0, so the mask call is refused as a channel
            // error.
            EXPECT_EQ(QMB_Vin_SetMask(0, 0, 0, 0, 8, 8), QMB_ERR_CHANNEL);
            return;
        }
        double standard = -1;
        ASSERT_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_VIDEO_STANDARD, &standard), QMB_OK);
        // The full picture height: 480 lines for NTSC, 576 for any other standard.
        const int lines = standard == QMB_STANDARD_NTSC ? 480 : 576;
        const int input = static_cast<int>(b.inputs()) - 1;
        const auto fpga = b.chip(0x50);
        // Reads the four FPGA registers of the board's last input, at 0x10 + 4 * input. For input
        // 3, these are 0x1C to 0x1F.
        const auto registers = [&] {
            std::vector<int> r;
            for (int i = 0; i < 4; ++i)
                r.push_back(fpga->get(static_cast<uint8_t>(0x10 + 4 * input + i)));
            return r;
        };
        EXPECT_EQ(QMB_Vin_SetMask(0, input, 0, 0, 720, lines), QMB_OK);
        // The registers hold the rectangle's left, right, top and bottom edges, each divided by 4.
        // The full picture 720 wide gives 0, 720 / 4 = 180, 0 and lines / 4.
        EXPECT_EQ(registers(), (std::vector<int>{0, 180, 0, lines / 4}));
        EXPECT_EQ(QMB_Vin_SetMask(0, input, 100, 40, 200, 60), QMB_OK);
        // From the rectangle 100, 40, 200 by 60: left 100 / 4 = 25, right (100 + 200) / 4 = 75,
        // top 40 / 4 = 10, bottom (40 + 60) / 4 = 25.
        const std::vector<int> kept{25, 75, 10, 25};
        EXPECT_EQ(registers(), kept);
        const int max = std::numeric_limits<int>::max();
        struct Refused
        {
            int left, top, width, height;
        };
        // The rectangles are refused for, in order: a right edge at 740, past 720; a height one
        // past the picture; a negative left, top, width or height; and two sums of int max that
        // overflow an int.
        for (const Refused r : {Refused{700, 0, 40, 10}, Refused{0, 0, 720, lines + 1}, Refused{-4, 0, 8, 8},
                                Refused{0, -4, 8, 8}, Refused{8, 8, -4, 8}, Refused{8, 8, 8, -4},
                                Refused{max, 0, max, 8}, Refused{0, max, 8, max}}) {
            SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                         std::to_string(r.width) + "x" + std::to_string(r.height));
            EXPECT_EQ(QMB_Vin_SetMask(0, input, r.left, r.top, r.width, r.height), QMB_ERR_MASK);
            // Each refused rectangle leaves all four registers as the last accepted mask set them,
            // with none written in part.
            EXPECT_EQ(registers(), kept);
        }
        EXPECT_EQ(QMB_Vin_SetMask(0, static_cast<int>(b.inputs()), 0, 0, 8, 8), QMB_ERR_CHANNEL);
        // An FPGA that does not take the write: the mask is not reported in place.
        b.firmware->i2c().set_faults(0x50, {.nak = true});
        // A write the FPGA does not take returns -1, not QMB_ERR_MASK.
        EXPECT_EQ(QMB_Vin_SetMask(0, input, 0, 0, 8, 8), -1);
        b.firmware->i2c().set_faults(0x50, {});
    });
}

TEST(EncoderChipExports, CommandsReachTheChipsFifoAndBadArgumentsAreRefused)
{
    on_every_board([](const Board& b) {
        const int encoders = static_cast<int>(b.encoders());
        const unsigned short words[] = {static_cast<unsigned short>(0xA803 | 2 << 7), 1};
        // Only a board with a local bus and an FPGA has encoder chips whose command logs can be
        // read, so the log checks run on those boards alone.
        const bool chips_on_bus = b.firmware->local_bus() != nullptr && b.firmware->population().fpga;
        for (int e = 0; e < encoders && chips_on_bus; ++e) {
            SCOPED_TRACE("encoder " + std::to_string(e));
            ASSERT_EQ(QMB_Board_MpegWrite(0, e, QMB_MPEG_COMMAND, 2, words), QMB_OK);
            const auto log = b.firmware->local_bus()->chip(static_cast<unsigned>(e)).commands();
            ASSERT_FALSE(log.empty());
            // The newest entry in the chip's log must hold exactly the two words passed, in order.
            EXPECT_EQ(log.back().words, (std::vector<uint16_t>{words[0], words[1]}));
        }
        // 57 words is one more than bytes 128..239 of the command block hold: 112 bytes, which is
        // 56 words.
        std::vector<unsigned short> long_command(57, 0xA005);
        struct Refused
        {
            const char* what;
            int encoder, kind, count;
            const unsigned short* words;
            int status;
        };
        const Refused refused[] = {
            {"encoder past the board's", encoders, QMB_MPEG_COMMAND, 2, words, QMB_ERR_ENCODER_NUMBER},
            {"encoder 4", 4, QMB_MPEG_COMMAND, 2, words, QMB_ERR_ENCODER_NUMBER},
            {"encoder -1", -1, QMB_MPEG_COMMAND, 2, words, QMB_ERR_ENCODER_NUMBER},
            {"kind 2", 0, 2, 2, words, QMB_ERR_PARM_KIND},
            {"no words", 0, QMB_MPEG_COMMAND, 0, words, QMB_ERR_VALUE},
            {"more than the command block holds", 0, QMB_MPEG_COMMAND, 57, long_command.data(),
             QMB_ERR_VALUE},
            {"null words", 0, QMB_MPEG_COMMAND, 2, nullptr, QMB_ERR_NULL_POINTER},
        };
        // Chip 0's command count is taken before the refused calls, so the check after them shows
        // that none of them reached the chip.
        const uint64_t logged = chips_on_bus ? b.firmware->local_bus()->chip(0).command_count() : 0;
        for (const Refused& r : refused)
            EXPECT_EQ(QMB_Board_MpegWrite(0, r.encoder, r.kind, r.count, r.words), r.status) << r.what;
        if (chips_on_bus) {
            EXPECT_EQ(b.firmware->local_bus()->chip(0).command_count(), logged);
        }
        // A DSP that never passes the command on: the time-out is the caller's status, and the
        // channel is free for the next command.
        if (encoders > 0) {
            double configured = 0;
            // The configured time-out is saved, so the test can restore it after the short wait
            // below.
            ASSERT_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_TIMEOUT, &configured), QMB_OK);
            // 100 keeps the wait for an answer that never comes short.
            ASSERT_EQ(QMB_Board_SetParm(0, QMB_BOARD_PARM_TIMEOUT, 100), QMB_OK);
            vboard::boardfw::FamilyKnobs silent;
            silent.no_ack = true;
            // The at204x family's DSP stops acknowledging commands, so the write below can only
            // end by timing out.
            b.firmware->set_family_knobs(vboard::boardfw::Family::at204x, silent);
            EXPECT_EQ(QMB_Board_MpegWrite(0, 0, QMB_MPEG_COMMAND, 2, words), QMB_ERR_TIMEOUT);
            // The knobs are cleared before the next write, which must be acknowledged.
            b.firmware->set_family_knobs(vboard::boardfw::Family::at204x, {});
            // The answer that is owed gets the test's patient time-out back (see CMakeLists.txt).
            ASSERT_EQ(QMB_Board_SetParm(0, QMB_BOARD_PARM_TIMEOUT, configured), QMB_OK);
            // A success right after the time-out shows the channel was left free.
            EXPECT_EQ(QMB_Board_MpegWrite(0, 0, QMB_MPEG_COMMAND, 2, words), QMB_OK);
        }
        // For an encoder it accepts, the read export answers QMB_ERR_PARM_KIND whatever the other
        // arguments are.
        EXPECT_EQ(QMB_Board_MpegRead(0, 0), QMB_ERR_PARM_KIND);
        // The encoder number is checked first, so the null pointer that follows it is never looked
        // at.
        EXPECT_EQ(QMB_Board_MpegRead(0, encoders, nullptr), QMB_ERR_ENCODER_NUMBER);
    });
}

TEST(EncoderChipExports, BoardNotUpIsBroughtUpOnDemandOrRefused)
{
    const unsigned short words[] = {0xA005, 1};
    // Device 9 is no device; device 3 is registered nowhere.
    EXPECT_EQ(QMB_Board_MpegWrite(9, 0, QMB_MPEG_COMMAND, 2, words), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(QMB_Vin_SetParm(3, 0, QMB_VIN_PARM_HUE, 1), QMB_ERR_DEVICE_NUMBER);
    int state = 0;
    EXPECT_EQ(QMB_Vin_GetState(9, -1, &state), QMB_ERR_DEVICE_NUMBER);
}

} // namespace
