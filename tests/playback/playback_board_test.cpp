// A recording of four virtual cameras, coded by the board's own MPEG-4 encoder and stored with the
// recording store, played back through the virtual board: the SDK's playback feeds the decoder
// ring of a board brought up by the SDK, the board's decoder engine decodes with libavcodec into
// the windows the playback placed. Witnesses: the board's log of the slots it took (against an
// independent read of the recording), the play positions the client's callback receives on the
// device's streamer thread (against the recording's times) and
// the decoder's output frame (against the camera pictures, by PSNR), and the same pictures where the
// FPGA takes the decoder's frame as input V: on a monitor output and on the PC display. The frames
// are left as PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/playback/played_recording.h"

#include "base/image/png_writer.h"
#include "base/testing/psnr.h"
#include "platform/win32/windows.h"
#include "sdk/board/shared_layout.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/testing/monitor_images.h"

namespace qmb::playback_test {
namespace {

constexpr int kPictures = kRecordedPictures;

TEST_F(PlaybackOnBoard, FourCamerasPlayIntoTheirWindowsAsRecorded)
{
    const std::string& path = four_camera_recording();
    auto engine = boardfw_[0]->decoder_engine();
    ASSERT_NE(engine, nullptr);
    // Monitor output 0 shows the board's input V, the decoder's picture, full screen.
    Display dsp(*this);
    const int played = dsp.shape.video_inputs;
    ASSERT_EQ(chips::vout_set_sequence(dsp.c, 0, 1, &played), 0) << win32::debug_output::joined();
    const auto fpga = boardfw_[0]->monitors();
    ASSERT_TRUE(fpga->errors().empty()) << fpga->errors().front();

    Positions positions;
    stream::Playback* play = &choose(path, positions);
    ASSERT_EQ(play->start(), 0) << win32::debug_output::joined();
    // The streamer feeds at each decoder-space event until the decoder has taken everything and
    // reported the positions: every packet is reported once two later ones of its camera were
    // taken.
    const DWORD deadline = timeGetTime() + 60000;
    while (engine->consumed().size() < size_t(kCameras * kPictures) && timeGetTime() < deadline)
        Sleep(5);
    while (positions.count() < size_t(kCameras * (kPictures - 2)) && timeGetTime() < deadline)
        Sleep(5);
    ASSERT_EQ(play->stop(), 0);

    // The slots the board took are the recording's packets in file order, every one decoded.
    const auto recorded = recorded_packets(path);
    const auto consumed = engine->consumed();
    ASSERT_EQ(consumed.size(), size_t(kCameras * kPictures));
    ASSERT_EQ(recorded.size(), consumed.size());
    for (uint32_t i = 0; i < consumed.size(); ++i) {
        EXPECT_EQ(consumed[i].checksum, recorded[i].checksum) << i;
        EXPECT_TRUE(consumed[i].decoded) << i << " " << consumed[i].error;
    }

    // Positions trail by two packets per camera: all but the last two of each camera, in order.
    std::map<unsigned, int> per_channel;
    std::vector<PacketHeaderInfo> expected;
    for (const RecordedPacket& packet : recorded)
        if (++per_channel[packet.info.channel] <= kPictures - 2)
            expected.push_back(packet.info);
    {
        std::lock_guard guard(positions.lock);
        ASSERT_EQ(positions.seen.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(positions.seen[i].channel, expected[i].channel) << i;
            EXPECT_EQ(positions.seen[i].dts, expected[i].dts) << i;
        }
    }

    // Each window shows its camera's last picture where the four-window layout put it.
    const vboard::boardfw::DecodedPicture frame = engine->output();
    const auto windows = engine->windows();
    ASSERT_EQ(windows.size(), 4u);
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        EXPECT_EQ(w.channel, w.window);
        const vboard::Picture camera =
            vboard::CameraPictureSource(int(w.channel), kWidth, kHeight).picture(uint32_t(kPictures - 1));
        std::vector<uint8_t> shown;
        for (int row = 0; row < kHeight; ++row) {
            const size_t at = size_t(w.y + row) * size_t(frame.width) + size_t(w.x);
            shown.insert(shown.end(), frame.y.begin() + long(at), frame.y.begin() + long(at + kWidth));
        }
        EXPECT_GT(test::psnr(shown, camera.y), 30.0);
    }
    std::filesystem::create_directories(QMB_TEST_OUTPUT_DIR);
    EXPECT_TRUE(image::write_png(
        std::string(QMB_TEST_OUTPUT_DIR) + "/playback_four_cameras.png",
        {frame.y, frame.width, frame.height, size_t(frame.width), image::PixelLayout::Gray8}));

    // The monitor as the paced FPGA shows it, a picture made after the last slot was decoded: each
    // played window where the decoder placed it.
    const uint64_t made = fpga->stats().pictures;
    while (fpga->stats().pictures < made + 2 && timeGetTime() < deadline)
        Sleep(5);
    const auto monitor = fpga->shown(0);
    ASSERT_TRUE(monitor) << "the paced engine made no picture of monitor output 0";
    ASSERT_EQ(monitor->height, frame.height);
    vboard::boardfw::testing::save_png(*monitor, "playback-on-monitor0");
    for (const auto& w : windows)
        EXPECT_GT(vboard::boardfw::testing::window_psnr(*monitor, w.x, w.y, kWidth, kHeight, int(w.channel),
                                                        uint32_t(kPictures - 1)),
                  30.0)
            << "window " << w.window;
}

// The decoder-space callback of a client that feeds the decoder itself: the filled count of each
// event, as the streamer reports it while nothing plays.
struct SpaceEvents
{
    std::atomic<int> count{0};
    std::atomic<int> last_filled{-1};
    static int callback(void* user, int kind, int value)
    {
        auto* self = static_cast<SpaceEvents*>(user);
        EXPECT_EQ(kind, QMB_CB_DECODER_SPACE);
        self->last_filled = value;
        ++self->count;
        return 0;
    }
};

// A client fills the paused decoder, flushes (the flush keeps slot r, the one the board takes
// next) and plays on: the board takes that slot, its room is free again and the ring is empty,
// and the decoder-space callback says so.
TEST_F(PlaybackOnBoard, AFlushedRingEmptiesOnceTheDecoderPlaysOn)
{
    bringup::SlotState& slot = bring_up_->state(0);
    ASSERT_NE(slot.playback, nullptr);
    stream::DecoderRing& ring = slot.playback->ring();
    SpaceEvents space;
    ASSERT_EQ(slot.callbacks.set(QMB_CB_DECODER_SPACE, &SpaceEvents::callback, &space), 0);

    store::RecordingStore reader;
    ASSERT_EQ(reader.Open(four_camera_recording().c_str()), 0);
    const unsigned short camera = 0;
    std::vector<uint8_t> buffer(0x100000);
    ASSERT_EQ(ring.start(), 0);
    ASSERT_EQ(ring.mode(stream::kModePause), 0);
    for (uint32_t i = 0; i < 10; ++i) {
        PacketRecord r{};
        r.index = i;
        r.buffer = buffer.data();
        r.length = uint32_t(buffer.size());
        ASSERT_EQ(reader.ReadEx(&r, 1, &camera), 0);
        ASSERT_EQ(ring.copy(r.length, buffer.data()), 0);
    }
    ASSERT_EQ(ring.flush(), 0);
    ASSERT_EQ(ring.mode(stream::kModeNormal), 0);

    unsigned state = 0;
    int filled = -1;
    const DWORD deadline = timeGetTime() + 10000;
    while ((filled != 0 || space.last_filled.load() != 0) && timeGetTime() < deadline) {
        Sleep(5);
        ring.check(&state, &filled, 64);
    }
    EXPECT_EQ(filled, 0) << "the slot the flush kept was taken";
    EXPECT_EQ(ring.read_index(), ring.write_index());
    EXPECT_GT(space.count.load(), 0);
    EXPECT_EQ(space.last_filled.load(), 0) << "the last decoder-space event finds the ring empty";
    EXPECT_EQ(ring.stop(), 0);
}

// The display frame callback: how many frames, and the last one's entry.
struct Frames
{
    std::atomic<int> count{0};
    std::atomic<int> last_entry{-1};
    std::atomic<int> last_year{0};
    static int callback(void* user, int kind, int index, void* data, int size)
    {
        auto* self = static_cast<Frames*>(user);
        EXPECT_EQ(kind, QMB_CBEX_VGA_FRAME);
        EXPECT_EQ(size, int(sizeof(StateTime)));
        self->last_entry = index;
        self->last_year = static_cast<const StateTime*>(data)->year;
        ++self->count;
        return 0;
    }
    void wait_for(int more)
    {
        const int target = count.load() + more;
        const DWORD deadline = timeGetTime() + 10000;
        while (count.load() < target && timeGetTime() < deadline)
            Sleep(5);
    }
};

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// The played picture on the PC display: the decoder's output frame, the board's input V in the
// display output's one full-frame window (the FPGA's scaling leaves it as it is), shown in a system
// buffer window at an odd line, in each pixel format, taken back with the snapshot. Every pixel
// must be the frame's, through ITU-R BT.601 and the format's own bits.
TEST_F(PlaybackOnBoard, PlayedPictureReachesASystemBufferInEveryFormat)
{
    constexpr int kPicturesShown = 3;
    const std::string& path = four_camera_recording();
    bringup::SlotState& slot = bring_up_->state(0);
    ASSERT_NE(slot.pc_display, nullptr);
    Positions positions;
    stream::Playback& play = choose(path, positions);
    auto engine = boardfw_[0]->decoder_engine();
    ASSERT_EQ(play.start(), 0);
    const DWORD deadline = timeGetTime() + 60000;
    while (engine->consumed().size() < size_t(kCameras * kPicturesShown) && timeGetTime() < deadline)
        Sleep(5);
    ASSERT_EQ(play.stop(), 0);
    const vboard::boardfw::DecodedPicture frame = engine->output();

    display::DeviceDisplay& vga = *slot.pc_display;
    // The display output shows input V, the decoder's picture, in its one window.
    Display dsp(*this);
    const int played = dsp.shape.video_inputs;
    ASSERT_EQ(chips::build_page_sequence(dsp.c, dsp.shape.encoders + dsp.shape.monitors, 1, &played, nullptr,
                                         1, display::TableKind::routed),
              0)
        << win32::debug_output::joined();
    // One page, as the page sequence builder records it.
    uint8_t* table = board::translate_dsp_address(
        slot.sdram, slot.memory.shared.load(board::layout::shared::kDisplayBlock), display::kFrameTableBytes,
        log_);
    ASSERT_NE(table, nullptr);
    board::WordBlock(table, display::kFrameTableBytes).store(0, 1u << 16);
    Frames frames;
    ASSERT_EQ(slot.callbacks.set_ex(QMB_CBEX_VGA_FRAME, &Frames::callback, &frames), 0);

    const uint32_t W = uint32_t(frame.width), H = uint32_t(frame.height), left = 8, top = 5;
    struct Format
    {
        uint32_t code, bpp;
        uint8_t blue_mask, green_mask, red_mask;
        bool grey;
    } formats[] = {
        {display::kRgb555, 2, 0xF8, 0xF8, 0xF8, false}, {display::kRgb565, 2, 0xF8, 0xFC, 0xF8, false},
        {display::kRgb24, 3, 0xFF, 0xFF, 0xFF, false},  {display::kRgb32, 4, 0xFF, 0xFF, 0xFF, false},
        {display::kYv12, 1, 0xFF, 0xFF, 0xFF, false},   {display::kUyvy, 2, 0xFF, 0xFF, 0xFF, false},
        {display::kGrey, 1, 0xFF, 0xFF, 0xFF, true},
    };
    std::vector<uint8_t> shot(display::capture_size(W, H));
    for (const Format& f : formats) {
        SCOPED_TRACE(f.code);
        const uint32_t pitch = (W + 16) * f.bpp, lines = H + 8;
        const uint32_t size = f.code == display::kYv12 ? pitch * lines * 3 / 2 : pitch * lines;
        void* buffer = nullptr;
        ASSERT_EQ(vga.sys_allocate(1, &buffer, size, pitch, f.code), 0);
        std::memset(buffer, 0, size);
        ASSERT_EQ(vga.window(0, 1, left, top, W, H), 0);
        ASSERT_EQ(vga.start(), 0);
        frames.wait_for(2);
        ASSERT_EQ(vga.stop(), 0);
        unsigned length = unsigned(shot.size());
        ASSERT_EQ(vga.capture(0, 0, shot.data(), &length), 0);
        ASSERT_EQ(length, shot.size());
        int wrong = 0;
        for (uint32_t y = 0; y < H && wrong < 5; ++y) {
            for (uint32_t x = 0; x < W && wrong < 5; ++x) {
                const int Y = frame.y[size_t(y) * W + x];
                const int U = f.grey ? 128 : frame.u[size_t(y / 2) * (W / 2) + x / 2];
                const int V = f.grey ? 128 : frame.v[size_t(y / 2) * (W / 2) + x / 2];
                const int c = 298 * (Y - 16);
                const uint8_t expected[3] = {
                    uint8_t(clamp8((c + 516 * (U - 128) + 128) >> 8) & f.blue_mask),
                    uint8_t(clamp8((c - 100 * (U - 128) - 208 * (V - 128) + 128) >> 8) & f.green_mask),
                    uint8_t(clamp8((c + 409 * (V - 128) + 128) >> 8) & f.red_mask)};
                const uint8_t* got = shot.data() + 40 + (size_t(y) * W + x) * 3;
                if (std::memcmp(got, expected, 3) != 0) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1])
                                  << " " << int(got[2]) << " for " << int(expected[0]) << " "
                                  << int(expected[1]) << " " << int(expected[2]);
                    ++wrong;
                }
            }
        }
        if (f.code == display::kRgb24) {
            std::filesystem::create_directories(QMB_TEST_OUTPUT_DIR);
            std::vector<uint8_t> rgb(size_t(W) * H * 3);
            for (size_t i = 0; i < size_t(W) * H; ++i)
                for (int k = 0; k < 3; ++k)
                    rgb[i * 3 + size_t(k)] = shot[40 + i * 3 + size_t(2 - k)];
            EXPECT_TRUE(image::write_png(std::string(QMB_TEST_OUTPUT_DIR) + "/playback_on_pc_display.png",
                                         {rgb, int(W), int(H), size_t(W) * 3, image::PixelLayout::Rgb24}));
        }
        ASSERT_EQ(vga.sys_allocate(1, &buffer, 0, 0, 0), 0);
    }
    EXPECT_EQ(frames.last_entry.load(), 0) << "page 0, window 0";
    EXPECT_GE(frames.last_year.load(), 100) << "the frame callback's year is the DateCode's + 100";
}

} // namespace
} // namespace qmb::playback_test
