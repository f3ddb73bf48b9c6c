// The pictures the board shows while a recording plays are the ones its packets decode to: after
// each speed, each jump and in pause, every window of the decoder's output frame against the
// ffmpeg program's decoding (an outside decoder) of its camera's packets, at the packet the play
// position callback reports for that camera.
//
// The positions trail what is shown: a packet is reported once the decoder has taken two later
// packets of its camera, the last of which is on the screen. So in pause, once every slot taken is
// reported, a window shows the second packet of its camera after the one last reported, and the
// test asks for the same samples (both decoders are libavcodec's). A picture
// decoded on a picture of another moment (the fault this guards against: a P picture after a jump built on
// the picture before the jump) is tens of dB off.
#include "tests/playback/played_recording.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/image/png_writer.h"
#include "base/testing/psnr.h"
#include "common/packet/header_decode.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/encoder/testing/decode_oracles.h"

namespace qmb::playback_test {
namespace {

// One camera of the recording: its packets' DTS in file order and ffmpeg's picture of each.
struct CameraStream
{
    std::vector<uint64_t> dts;
    std::vector<vboard::Picture> pictures;
};

CameraStream decode_with_ffmpeg(const std::string& path, unsigned short camera)
{
    CameraStream out;
    store::RecordingStore reader;
    EXPECT_EQ(reader.Open(path.c_str()), 0);
    std::vector<uint8_t> buffer(0x100000);
    std::vector<std::vector<uint8_t>> payloads;
    for (uint32_t i = 0;; ++i) {
        PacketRecord r{};
        r.index = i;
        r.buffer = buffer.data();
        r.length = uint32_t(buffer.size());
        if (reader.ReadEx(&r, 1, &camera) != 0)
            break;
        PacketHeaderInfo info{};
        EXPECT_EQ(packet::decode_packet_header(buffer.data(), r.length, &info), 0);
        out.dts.push_back(info.dts);
        // The elementary stream follows the PES header, whose length byte 8 gives.
        const size_t payload = 9 + size_t(buffer[8]);
        payloads.emplace_back(buffer.begin() + long(payload), buffer.begin() + long(r.length));
    }
    const auto decoded = vboard::decode_oracles::ffmpeg_decode(payloads, kWidth, kHeight);
    EXPECT_TRUE(decoded) << "ffmpeg decodes camera " << camera;
    if (decoded)
        out.pictures = decoded->pictures;
    EXPECT_EQ(out.pictures.size(), out.dts.size()) << "a picture for every packet of camera " << camera;
    return out;
}

class PlayedPictures : public PlaybackOnBoard
{
protected:
    // Waits until every camera has a position reported after the first `from` positions.
    bool every_camera_reported_since(Positions& positions, size_t from, DWORD deadline)
    {
        for (;;) {
            {
                std::lock_guard guard(positions.lock);
                std::array<bool, kCameras> seen{};
                for (size_t i = from; i < positions.seen.size(); ++i)
                    if (positions.seen[i].channel < kCameras)
                        seen[positions.seen[i].channel] = true;
                if (std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }))
                    return true;
            }
            if (timeGetTime() > deadline)
                return false;
            Sleep(5);
        }
    }
    // Waits until the streamer has reported every slot the paused decoder passed.
    bool settled(stream::Playback& play, DWORD deadline)
    {
        stream::DecoderRing& ring = bring_up_->state(0).playback->ring();
        while (play.report_index() != ring.read_index()) {
            if (timeGetTime() > deadline)
                return false;
            Sleep(5);
        }
        return true;
    }
};

TEST_F(PlayedPictures, EveryWindowShowsThePictureOfItsCamerasReportedPacketAfterEachModeAndJump)
{
    if (!vboard::decode_oracles::ffmpeg_available())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string& path = four_camera_recording();
    std::vector<CameraStream> cameras;
    for (unsigned short c = 0; c < kCameras; ++c)
        cameras.push_back(decode_with_ffmpeg(path, c));
    ASSERT_FALSE(HasFailure());

    Positions positions;
    stream::Playback& play = choose(path, positions);
    auto engine = boardfw_[0]->decoder_engine();
    ASSERT_EQ(play.start(), 0);
    struct Step
    {
        const char* what;
        int mode;
    } const steps[] = {
        {"normal", QMB_PLAY_NORMAL},       {"fast", QMB_PLAY_FAST},
        {"faster", QMB_PLAY_FASTER},       {"slow", QMB_PLAY_SLOW},
        {"slower", QMB_PLAY_SLOWER},       {"previous key frame", QMB_PLAY_PREVIOUS},
        {"next key frame", QMB_PLAY_NEXT}, {"first key frame", QMB_PLAY_FIRST},
        {"last key frame", QMB_PLAY_LAST},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t mark = positions.count();
        ASSERT_EQ(play.mode(step.mode), 0);
        // A jump is made in pause (the last step ends there): play on from where it landed.
        if (step.mode >= QMB_PLAY_FIRST) {
            ASSERT_EQ(play.mode(QMB_PLAY_NORMAL), 0);
        }
        const DWORD deadline = timeGetTime() + 30000;
        ASSERT_TRUE(every_camera_reported_since(positions, mark, deadline)) << win32::debug_output::joined();
        ASSERT_EQ(play.mode(QMB_PLAY_PAUSE), 0);
        ASSERT_TRUE(settled(play, deadline));

        const vboard::boardfw::DecodedPicture frame = engine->output();
        std::map<unsigned, PacketHeaderInfo> last_reported;
        {
            std::lock_guard guard(positions.lock);
            for (size_t i = mark; i < positions.seen.size(); ++i)
                last_reported[positions.seen[i].channel] = positions.seen[i];
        }
        const auto windows = engine->windows();
        ASSERT_EQ(windows.size(), size_t(kCameras));
        for (const auto& w : windows) {
            SCOPED_TRACE(::testing::Message() << "window " << w.window << ", camera " << w.channel);
            ASSERT_LT(w.channel, unsigned(kCameras));
            const CameraStream& camera = cameras[w.channel];
            const auto at = std::find(camera.dts.begin(), camera.dts.end(), last_reported[w.channel].dts);
            ASSERT_NE(at, camera.dts.end()) << "the reported position is a packet of the camera";
            const size_t reported = size_t(at - camera.dts.begin());
            std::vector<uint8_t> shown;
            for (int row = 0; row < kHeight; ++row) {
                const size_t from = size_t(w.y + row) * size_t(frame.width) + size_t(w.x);
                shown.insert(shown.end(), frame.y.begin() + long(from),
                             frame.y.begin() + long(from + kWidth));
            }
            const size_t on_screen = reported + 2;
            ASSERT_LT(on_screen, camera.pictures.size()) << "reported packet " << reported;
            EXPECT_GE(test::psnr(shown, camera.pictures[on_screen].y), 40.0)
                << "reported packet " << reported;
        }
    }
    std::filesystem::create_directories(QMB_TEST_OUTPUT_DIR);
    const vboard::boardfw::DecodedPicture frame = engine->output();
    EXPECT_TRUE(image::write_png(
        std::string(QMB_TEST_OUTPUT_DIR) + "/played_after_modes_and_jumps.png",
        {frame.y, frame.width, frame.height, size_t(frame.width), image::PixelLayout::Gray8}));
    ASSERT_EQ(play.stop(), 0);
}

} // namespace
} // namespace qmb::playback_test
