// The page sequence builder against the virtual board: refusals send nothing, an encoder's
// four-page sequence of sixteen cameras programs its channel regions and record parameters, the
// FPGA's tables of every page pass the board's checks, and a full-screen monitor output whose
// path an encoder takes is rebuilt from its own last sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/debug_output.h"
#include "qmb/QMBAPI.h"
#include "sdk/chips/page_sequences.h"
#include "sdk/chips/testing/virtual_display_board.h"

namespace qmb::chips {
namespace {

using namespace testing;
namespace d = qmb::display;

using Device = VirtualDisplayDevice;

TEST(PageSequences, RefusedSequencesSendNothing)
{
    struct Case
    {
        const char* what;
        uint16_t type;
        int output;
        std::vector<int> inputs, pages;
        int status;
    };
    const std::vector<int> sixteen{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<int> seventeen = sixteen, pages17(17, 0);
    seventeen.push_back(0);
    for (int i = 0; i < 4; ++i)
        pages17[size_t(13 + i)] = 1;
    const Case cases[] = {
        {"pages 0, 0, 1, 0", 0x100, 4, {0, 1, 2, 3}, {0, 0, 1, 0}, QMB_ERR_SEQUENCE_ORDER},
        {"pages 0 and 2", 0x100, 4, {0, 1}, {0, 2}, QMB_ERR_SEQUENCE_ORDER},
        {"three pages", 0x100, 4, {0, 1, 2}, {0, 1, 2}, QMB_ERR_WINDOW},
        {"page 16", 0x100, 4, {0}, {16}, QMB_ERR_WINDOW},
        {"17 channels over two pages", 0x100, 0, seventeen, pages17, QMB_ERR_SEQUENCE_LIMIT},
        {"input on pages 0 and 1", 0x100, 4, {3, 3}, {0, 1}, QMB_ERR_SEQUENCE_CONFLICT},
        {"input 17", 0x100, 4, {17}, {0}, QMB_ERR_CHANNEL},
        {"decoder picture on an encoder", 0x100, 0, {16}, {0}, QMB_ERR_CHANNEL},
        {"decoder picture without a decoder", 0x103, 1, {4}, {0}, QMB_ERR_NOT_SUPPORTED},
        {"five windows", 0x100, 4, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, QMB_ERR_WINDOW_COUNT},
        {"output 7", 0x100, 7, {0}, {0}, QMB_ERR_CHANNEL},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Device dev(k.type, 2, 0);
        const uint64_t before = dev.io.sent();
        const auto shadow = dev.state.fpga_shadow;
        EXPECT_EQ(build_page_sequence(dev.c, k.output, int(k.inputs.size()), k.inputs.data(), k.pages.data(),
                                      1, d::TableKind::routed),
                  k.status);
        EXPECT_EQ(dev.io.sent(), before);
        EXPECT_EQ(dev.state.fpga_shadow, shadow);
        EXPECT_EQ(dev.io.engine().tables_taken(), 0u);
    }
    // More than 256 entries, and a negative count, are refused before the arrays are read.
    Device dev(0x100, 2, 0);
    const std::vector<int> many(257, 0);
    EXPECT_EQ(build_page_sequence(dev.c, 4, 257, many.data(), nullptr, 0, d::TableKind::routed),
              QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(build_page_sequence(dev.c, 4, -1, many.data(), nullptr, 0, d::TableKind::routed),
              QMB_ERR_WINDOW_COUNT);
}

TEST(PageSequences, FourPagesOfSixteenCamerasOnAnEncoder)
{
    Device dev(0x100, 2, 0);
    std::vector<int> inputs, pages;
    for (int i = 0; i < 16; ++i) {
        inputs.push_back(i);
        pages.push_back(i / 4);
    }
    ASSERT_EQ(build_page_sequence(dev.c, 0, 16, inputs.data(), pages.data(), 1, d::TableKind::routed), 0);
    // Each channel: its page, its window's rectangle (x / 16, y / 2, width / 16, height / 16) and on.
    std::vector<std::vector<uint16_t>> expected;
    for (int ch = 0; ch < 16; ++ch) {
        const int w = ch % 4;
        const uint16_t base = uint16_t(ch << 7);
        expected.push_back({uint16_t(base | 0xA841), uint16_t(ch / 4)});
        expected.push_back({uint16_t(base | 0xA847), uint16_t(w % 2 * 360 / 16), uint16_t(w / 2 * 240 / 2),
                            uint16_t(360 / 16), uint16_t(240 / 16)});
        expected.push_back({uint16_t(base | 0xA803), 1});
    }
    std::vector<std::vector<uint16_t>> sent;
    for (const auto& c : dev.io.chip_log())
        if (c.encoder == 0)
            sent.push_back(c.words);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(dev.state.channels_in_use[0], 16);
    EXPECT_EQ(dev.state.channel_records[0][13], (d::ChannelRecord{13, 22, 15, 13}));
    EXPECT_EQ(dev.io.command_block().load(22) & 0xFF, 4u);
    // The board took the four pages' tables, each showing its four cameras, without complaint.
    EXPECT_TRUE(dev.io.engine().errors().empty()) << dev.io.engine().errors().front();
    for (int p = 0; p < 4; ++p) {
        const auto t = dev.io.engine().table(0, p);
        ASSERT_TRUE(t) << p;
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(t->window[size_t(w)].input, 4 * p + w);
    }
    EXPECT_EQ(dev.io.page_sequence(2), 4u) << "the display tables cycle over four pages";
    EXPECT_EQ(dev.io.page_sequence(0), 0xF0F0u) << "pages 1 and 3 hold inputs 4-7 and 12-15";
    // A second sequence of fewer channels parks the rest.
    const int two[2] = {5, 6};
    ASSERT_EQ(build_page_sequence(dev.c, 0, 2, two, nullptr, 1, d::TableKind::routed), 0);
    EXPECT_EQ(dev.state.channels_in_use[0], 2);
    EXPECT_EQ(dev.state.channel_records[0][2], (d::ChannelRecord{2, -1, -1, -1}));
    EXPECT_EQ(dev.io.chip_log().back().words, (std::vector<uint16_t>{uint16_t(15 << 7 | 0xA803), 0}));
}

TEST(PageSequences, FailingChipCommandsAreLoggedAndTheWorkGoesOn)
{
    Device dev(0x100, 2, 0);
    dev.log.set_flags(1);
    dev.io.set_chip_status(QMB_ERR_TIMEOUT);
    win32::debug_output::clear();
    const int two[2] = {5, 6};
    EXPECT_EQ(build_page_sequence(dev.c, 0, 2, two, nullptr, 1, d::TableKind::routed), QMB_ERR_TIMEOUT);
    // Two channels programmed, fourteen switched off: every command was tried, each failure told.
    EXPECT_EQ(dev.io.chip_log().size(), 2 * 3 + 14 * 2u);
    const std::vector<std::string> texts = win32::debug_output::texts();
    auto lines = [&](const std::string& line) { return std::count(texts.begin(), texts.end(), line); };
    EXPECT_EQ(lines("(line=340) at204xRxFifo(device,enc,data,2) = -9022\n\n"), 2);
    EXPECT_EQ(lines("(line=347) at204xRxFifo(device,enc,data,5) = -9022\n\n"), 2);
    EXPECT_EQ(lines("(line=348) at204xPause(device, enc, chanNum, 0) = -9022\n\n"), 2);
    EXPECT_EQ(lines("(line=340) at204xRxFifo(device,outputNum,data,2) = -9022\n\n"), 14);
    EXPECT_EQ(lines("(line=1415) at204xRxFifo(device, enc, data, 2) = -9022\n\n"), 16);
    EXPECT_EQ(lines("(line=348) at204xPause(device, outputNum, ii, 1) = -9022\n\n"), 14);
    EXPECT_TRUE(dev.io.engine().table(0, 0)) << "the tables were still built";
}

TEST(PageSequences, AFullScreenMonitorIsRebuiltWhenAnEncoderTakesItsPath)
{
    struct Case
    {
        const char* name;
        uint16_t type;
        int revision;
        bool switches_outputs; // designs 0 and 2 switch the monitor off and on again
    };
    for (const Case& k : {Case{"TOKAQ7", 0x100, 2, true}, Case{"TOKAQ5-rev3", 0x101, 3, false}}) {
        SCOPED_TRACE(k.name);
        Device dev(k.type, k.revision, 0);
        const int monitor = dev.board.encoders + 1;
        const int three = 3;
        ASSERT_EQ(build_page_sequence(dev.c, monitor, 1, &three, nullptr, 0, d::TableKind::full_screen), 0);
        ASSERT_EQ(fpga_write(dev.c, board::kFpgaOutputEnableRegister, uint8_t(1u << monitor)), 0);
        const auto before = dev.io.engine().tables_taken();
        // Four windows on an encoder need input 3 at 368: the monitor's 720 path is taken from it,
        // and the monitor's window is then up-scaled from a 368 path.
        const int four[4] = {0, 1, 2, 3};
        win32::debug_output::clear();
        dev.log.set_flags(2);
        ASSERT_EQ(build_page_sequence(dev.c, 0, 4, four, nullptr, 1, d::TableKind::routed), 0);
        EXPECT_EQ(dev.io.engine().tables_taken(), before + 2) << "the encoder's page and the monitor's again";
        const auto table = dev.io.engine().table(monitor, 0);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->window[0].input, 3);
        EXPECT_TRUE(dev.io.engine().errors().empty()) << dev.io.engine().errors().front();
        EXPECT_TRUE(dev.io.fpga_register(board::kFpgaOutputEnableRegister) & 1u << monitor)
            << "enabled after the rebuild";
        EXPECT_EQ(win32::debug_output::contains("disabling vout"), k.switches_outputs);
        // The monitor's picture still shows camera 3, full screen.
        save_png(dev.io.engine().monitor(1, 0, 0), std::string(k.name) + "-rebuilt-full-screen");
    }
}

TEST(PageSequences, TheDisplayOutputsPageListAndTheDecoderPicturesMaskBits)
{
    Device dev(0x100, 2, 0);
    const int display = dev.board.encoders + dev.board.monitors;
    // The frame height shares the page count's word; register 8's other bits are not the builder's.
    dev.io.display_frame_table().store(0, 480);
    ASSERT_EQ(fpga_write(dev.c, 8, 0xF0), 0);
    const int inputs[8] = {0, 1, 2, 3, 16, 4, 5, 6};
    const int pages[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    ASSERT_EQ(build_page_sequence(dev.c, display, 8, inputs, pages, 1, d::TableKind::routed), 0);
    EXPECT_EQ(dev.io.display_frame_table().load(0), 480u | 2u << 16);
    EXPECT_EQ(dev.state.display_pages, 2);
    EXPECT_EQ(dev.state.display_page_windows[0], 4u);
    EXPECT_EQ(dev.state.display_page_windows[1], 4u);
    EXPECT_EQ(dev.state.display_page_windows[2], 0u);
    EXPECT_EQ(dev.io.fpga_register(8), 0xF1) << "the decoder's picture has a path";
    EXPECT_EQ(dev.io.fpga_register(14) & 1, 1) << "and is shown with both fields";
    EXPECT_EQ(dev.io.command_block().load(22), 0u) << "the encoders' page counts are not the display's";

    const int one = 7;
    ASSERT_EQ(build_page_sequence(dev.c, display, 1, &one, nullptr, 1, d::TableKind::routed), 0);
    EXPECT_EQ(dev.io.display_frame_table().load(0), 480u | 1u << 16);
    EXPECT_EQ(dev.state.display_page_windows[0], 1u);
    EXPECT_EQ(dev.state.display_page_windows[1], 0u);
    EXPECT_EQ(dev.io.fpga_register(8), 0xF0) << "the picture's path was released";
    EXPECT_EQ(dev.io.fpga_register(14) & 1, 0);
    // The window masks of the sixteen inputs: input 7's path in registers 4..7.
    uint32_t window = 0;
    for (int k = 0; k < 4; ++k)
        window |= uint32_t(dev.io.fpga_register(4 + k)) << (8 * k);
    EXPECT_NE(window & 3u << 14, 0u);
    EXPECT_EQ(window & ~(3u << 14), 0u);
}

TEST(PageSequences, TheDisplayOutputFollowsTheBoardTypesMonitorOutputs)
{
    // The description lets the host use one of the TOKAQ7's two monitor outputs: the display is
    // still output 6, as the board numbers its outputs.
    Device dev(0x100, 2, 0);
    dev.board.monitors = 1;
    const int bad = 17, camera = 5;
    const uint64_t sent = dev.io.sent();
    EXPECT_EQ(vga_set_sequence(dev.c, 1, &bad, nullptr), QMB_ERR_CHANNEL);
    EXPECT_EQ(vga_set_sequence(dev.c, 1, nullptr, nullptr), QMB_ERR_NULL_POINTER);
    EXPECT_EQ(dev.io.sent(), sent) << "a refused sequence enables nothing";
    ASSERT_EQ(vga_set_sequence(dev.c, 1, &camera, nullptr), 0);
    const auto table = dev.io.engine().table(6, 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->window[0].input, camera);
    EXPECT_FALSE(dev.io.engine().table(5, 0));
    EXPECT_EQ(dev.io.fpga_register(board::kFpgaOutputEnableRegister), 1u << 6);
    EXPECT_EQ(dev.io.display_frame_table().load(0) >> 16, 1u);

    Device r5(0x103, 1, 0);
    EXPECT_EQ(vga_set_sequence(r5.c, 1, &camera, nullptr), QMB_ERR_NOT_SUPPORTED);
}

TEST(PageSequences, AMonitorShowingTheDecodersPictureIsRebuiltOnABoardWithFewerInputs)
{
    // The description gives the board 12 inputs: the client names the decoder's picture 12.
    Device dev(0x100, 2, 0);
    dev.board.video_inputs = 12;
    const int picture = 12;
    ASSERT_EQ(build_page_sequence(dev.c, 5, 1, &picture, nullptr, 0, d::TableKind::full_screen), 0);
    const auto before = dev.io.engine().tables_taken();
    // The display's four windows need the picture's one path at 368: the monitor loses it and is
    // built again from its last sequence, as the client gave it.
    const int four[4] = {12, 0, 1, 2};
    ASSERT_EQ(build_page_sequence(dev.c, 6, 4, four, nullptr, 1, d::TableKind::routed), 0);
    EXPECT_EQ(dev.io.engine().tables_taken(), before + 2);
    const auto monitor = dev.io.engine().table(5, 0);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->window[0].input, 16);
    EXPECT_TRUE(dev.io.engine().errors().empty()) << dev.io.engine().errors().front();
}

TEST(PageSequences, ABusyInputIsNamedInTheErrorLine)
{
    // Input 3 held at 720 through path A and at 368 through path B by two monitors; a sixteen-window
    // page of the display needs it at 192.
    Device dev(0x100, 2, 0);
    dev.log.set_flags(1);
    const int three = 3;
    ASSERT_EQ(build_page_sequence(dev.c, 4, 1, &three, nullptr, 0, d::TableKind::routed), 0);
    const int four[4] = {3, 0, 1, 2};
    ASSERT_EQ(build_page_sequence(dev.c, 5, 4, four, nullptr, 0, d::TableKind::routed), 0);
    std::vector<int> sixteen(16, -1);
    sixteen[0] = 3;
    win32::debug_output::clear();
    const uint64_t sent = dev.io.sent();
    EXPECT_EQ(build_page_sequence(dev.c, 6, 16, sixteen.data(), nullptr, 1, d::TableKind::routed),
              QMB_ERR_FPGA_TABLE);
    EXPECT_EQ(dev.io.sent(), sent);
    EXPECT_TRUE(win32::debug_output::contains("Input:3 Size:192 BUSY\n")) << win32::debug_output::joined();
}

TEST(PageSequences, AFailedFpgaWriteLeavesTheShadow)
{
    Device dev(0x100, 2, 0);
    ASSERT_EQ(fpga_write(dev.c, 0x63, 0x0F), 0);
    dev.io.bus().set_faults(0x50, {true, 0, false});
    EXPECT_EQ(fpga_write(dev.c, 0x63, 0x00), -1);
    EXPECT_EQ(dev.state.fpga_shadow[0x63], 0x0F);
    EXPECT_EQ(fpga_read(dev.c, 0), 0xFF);
    dev.io.bus().set_faults(0x50, {});
    EXPECT_EQ(fpga_write(dev.c, 1, 1), 0);
    EXPECT_EQ(dev.io.command_block().load(25), 1u) << "the standard's mirror";
    BoardShape audio = dev.board;
    audio.audio_only = true;
    DisplayContext c{audio, dev.io, dev.state, dev.log};
    const uint64_t sent = dev.io.sent();
    EXPECT_EQ(fpga_read(c, 0), 0xFF);
    EXPECT_EQ(fpga_write(c, 0x63, 1), 0);
    EXPECT_EQ(dev.io.sent(), sent);
}

} // namespace
} // namespace qmb::chips
