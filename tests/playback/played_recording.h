// What the playback tests share: a recording of four virtual cameras coded by the board's own
// MPEG-4 encoder and stored with the recording store, the play positions as the client's callback
// receives them, and a board brought up by the SDK in the test process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The machine and the SDK's bring-up first: they bring the platform's names in before the SDK's.
#include "tests/testing/in_process_boards.h"

#include "common/packet/header_decode.h"
#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/chips/monitor_outputs.h"
#include "sdk/chips/page_sequences.h"
#include "sdk/chips/slot_display_board.h"
#include "sdk/stream/playback.h"
#include "strevo/recording_store.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace qmb::playback_test {

constexpr int kWidth = 112, kHeight = 96, kCameras = 4;
// A camera of a recorder: fewer pictures a second than the video standard's 25, so that a decoder
// that paces by anything but the time stamps shows it at the wrong speed.
constexpr int kPicturesPerSecond = 10;

// A file of this process in the temporary folder, removed with it: runs of the test beside each
// other (other builds on the machine) must not write into one recording.
struct ScratchFile
{
    explicit ScratchFile(const std::string& name)
        : path((std::filesystem::path(::testing::TempDir()) / (std::to_string(getpid()) + "_" + name))
                   .string())
    {
    }
    ~ScratchFile()
    {
        // The recording and the store's index beside it.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::remove(path + "i", ignored);
    }
    const std::string path;
};

// Cameras 0..3 on channels 0..3, a picture of each in turn, kPicturesPerSecond a second from
// `hour`:00:00; camera c codes an I picture every `intra_periods[c]` pictures.
inline std::string record(const std::string& path, int pictures,
                          std::array<int, kCameras> intra_periods = {10, 10, 10, 10}, int width = kWidth,
                          int height = kHeight, int hour = 12)
{
    std::vector<ChannelInfo> channels(32);
    std::vector<std::unique_ptr<vboard::Mpeg4Encoder>> encoders;
    for (int c = 0; c < kCameras; ++c) {
        channels[size_t(c)].streamType = 0x84;
        channels[size_t(c)].streamId = uint8_t(0xE0 + c);
        channels[size_t(c)].width16 = uint8_t(width / 16);
        channels[size_t(c)].height16 = uint8_t(height / 16);
        channels[size_t(c)].input = uint8_t(c);
        vboard::EncoderSettings settings;
        settings.width = width;
        settings.height = height;
        settings.intra_period = intra_periods[size_t(c)];
        settings.frame_rate = kPicturesPerSecond;
        encoders.push_back(std::make_unique<vboard::Mpeg4Encoder>(settings));
    }
    FileInfo file{};
    store::RecordingStore store;
    EXPECT_EQ(store.OpenWrite(path.c_str(), &file, 32, channels.data()), 0);
    for (int n = 0; n < pictures; ++n) {
        for (int c = 0; c < kCameras; ++c) {
            const std::vector<uint8_t> frame = encoders[size_t(c)]->encode(
                vboard::CameraPictureSource(c, width, height).picture(uint32_t(n)));
            const bool key = n % intra_periods[size_t(c)] == 0;
            PacketRecord r{};
            r.channel = uint16_t(c);
            r.kind = key ? 1 : 2;
            r.sequence = uint16_t(n % intra_periods[size_t(c)]);
            r.year = 2026, r.month = 12, r.day = 13, r.hour = uint32_t(hour);
            r.second = uint32_t(n / kPicturesPerSecond);
            r.millisecond = uint32_t(n % kPicturesPerSecond) * (1000 / kPicturesPerSecond);
            r.payload = frame.data();
            r.payloadLength = uint32_t(frame.size());
            EXPECT_EQ(store.WriteEx(&r), 0);
        }
    }
    EXPECT_EQ(store.Close(), 0);
    return path;
}

// The recording the tests play, made once per process (the board's encoder is slow in a test
// build): 4.5 s of the four cameras; camera 2 begins a group every 20 pictures where the others
// do every 10, so some jumps land where camera 2 must wait for a key frame of its own.
constexpr int kRecordedPictures = 45;
constexpr std::array<int, kCameras> kIntraPeriods = {10, 10, 20, 10};
inline const std::string& four_camera_recording()
{
    static const ScratchFile file("four_cameras.qmb");
    static const std::string path = record(file.path, kRecordedPictures, kIntraPeriods);
    return path;
}

// FNV-1a of a packet's bytes, as the board's decoder logs each slot it takes.
inline uint32_t packet_checksum(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// A packet of the four cameras as a read of the recording apart from playback gives it.
struct RecordedPacket
{
    PacketHeaderInfo info;
    uint32_t checksum;
};
inline std::vector<RecordedPacket> recorded_packets(const std::string& path)
{
    std::vector<RecordedPacket> out;
    store::RecordingStore reader;
    EXPECT_EQ(reader.Open(path.c_str()), 0);
    const unsigned short all[] = {0, 1, 2, 3};
    std::vector<uint8_t> buffer(0x100000);
    for (uint32_t i = 0;; ++i) {
        PacketRecord r{};
        r.index = i;
        r.buffer = buffer.data();
        r.length = uint32_t(buffer.size());
        if (reader.ReadEx(&r, kCameras, all) != 0)
            return out;
        RecordedPacket packet{{}, packet_checksum(buffer.data(), r.length)};
        EXPECT_EQ(packet::decode_packet_header(buffer.data(), r.length, &packet.info), 0);
        out.push_back(packet);
    }
}

// Small pictures, so the board's decoder is not what a test waits for: 10 s of the cameras, whose
// groups of pictures begin together every 10 pictures (40 packets).
constexpr int kSmall = 32, kSmallPictures = 100, kSmallGroup = 10;
inline const std::string& small_recording()
{
    static const ScratchFile file("small.qmb");
    static const std::string path = record(
        file.path, kSmallPictures, {kSmallGroup, kSmallGroup, kSmallGroup, kSmallGroup}, kSmall, kSmall);
    return path;
}

// Play positions as the client's callback receives them, on the device's streamer thread, with
// the process time of each.
struct Positions
{
    std::mutex lock;
    std::vector<PacketHeaderInfo> seen;
    std::vector<DWORD> at;
    static int callback(void* user, int kind, int index, void* data, int size)
    {
        auto* self = static_cast<Positions*>(user);
        EXPECT_EQ(kind, QMB_CBEX_PLAY_POSITION);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(size, int(sizeof(PacketHeaderInfo)));
        const DWORD now = timeGetTime();
        std::lock_guard guard(self->lock);
        self->seen.push_back(*static_cast<const PacketHeaderInfo*>(data));
        self->at.push_back(now);
        return 0;
    }
    size_t count()
    {
        std::lock_guard guard(lock);
        return seen.size();
    }
};

class PlaybackOnBoard : public ::testing::Test, protected test_support::InProcessBoards
{
protected:
    void SetUp() override
    {
        win32::debug_output::clear();
        ASSERT_NO_FATAL_FAILURE(bring_up_machine("board TOKAQ7\n"));
        ASSERT_EQ(lifecycle_->init(location_word(0), 0), 0) << win32::debug_output::joined();
    }
    void TearDown() override { shut_down({0}); }

    // What the display exports work on for the slot that is up.
    struct Display
    {
        explicit Display(PlaybackOnBoard& t)
            : shape(chips::board_shape(0, t.table_.slot(0), t.bring_up_->state(0))),
              io(0, t.table_.slot(0), t.bring_up_->state(0), t.log_), c{shape, io,
                                                                        t.bring_up_->state(0).display, t.log_}
        {
        }
        chips::BoardShape shape;
        chips::SlotDisplayBoard io;
        chips::DisplayContext c;
    };

    // The recording at `path` opened and the cameras `played` placed in as many windows, the play
    // positions going to `positions`.
    stream::Playback& choose(const std::string& path, Positions& positions,
                             std::vector<int> played = {0, 1, 2, 3})
    {
        bringup::SlotState& slot = bring_up_->state(0);
        EXPECT_NE(slot.playback, nullptr) << "the bring-up made the decoder ring and playback";
        EXPECT_EQ(slot.callbacks.set_ex(QMB_CBEX_PLAY_POSITION, &Positions::callback, &positions), 0);
        stream::Playback& play = slot.playback->playback();
        EXPECT_EQ(play.open(path.c_str()), 0);
        EXPECT_EQ(play.set_sequence(int(played.size()), played.data()), 0) << win32::debug_output::joined();
        return play;
    }
};

} // namespace qmb::playback_test
