// Playback's logic over a recording made with the store: the decoder ring lies in plain memory,
// the mailbox is served by the stand-in DSP, and the test plays the decoder by moving its read
// index. What the positions and jumps must be comes from an independent walk of the recording.
#include "sdk/stream/playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "common/packet/header_decode.h"
#include "platform/win32/debug_output.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/testing/fake_dsp.h"

namespace qmb::stream {
namespace {

constexpr uint32_t kDecDma = 0x100000;

// A recording of `channels` channels (0..n-1), `pictures` packets each, interleaved, a key frame
// every `gop` packets of a channel (with `keys_apart`, channel c's group of pictures begins c x
// gop / 2 packets later, after a first key frame); each channel is 352 x 288 (22 x 18 units).
std::string make_recording(const std::string& name, int channels, int pictures, int gop,
                           uint32_t payload = 200, bool keys_apart = false)
{
    const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
    FileInfo file{};
    std::vector<ChannelInfo> info(32);
    for (int c = 0; c < channels; ++c) {
        info[size_t(c)].streamType = 0x84;
        info[size_t(c)].streamId = uint8_t(0xE0 + c);
        info[size_t(c)].width16 = 22;
        info[size_t(c)].height16 = 18;
        info[size_t(c)].input = uint8_t(c);
    }
    store::RecordingStore store;
    EXPECT_EQ(store.OpenWrite(path.c_str(), &file, 32, info.data()), 0);
    std::vector<uint8_t> bytes(payload);
    for (int i = 0; i < pictures; ++i) {
        for (int c = 0; c < channels; ++c) {
            for (size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = uint8_t(i * 7 + c + b);
            PacketRecord r{};
            r.channel = uint16_t(c);
            const bool key = i == 0 || i % gop == (keys_apart ? c * gop / 2 % gop : 0);
            r.kind = key ? 1 : 2;
            r.sequence = key ? 0 : 1;
            r.year = 2026, r.month = 12, r.day = 13, r.hour = 12;
            r.second = uint32_t(i / 25);
            r.millisecond = uint32_t(i % 25) * 40;
            r.payload = bytes.data();
            r.payloadLength = uint32_t(bytes.size());
            EXPECT_EQ(store.WriteEx(&r), 0);
        }
    }
    EXPECT_EQ(store.Close(), 0);
    return path;
}

// The packets of the listed channels in file order, as an independent reader sees them.
struct Scanned
{
    uint16_t channel;
    unsigned kind;
    uint64_t dts;
};
std::vector<Scanned> scan(const std::string& path, std::vector<unsigned short> channels)
{
    store::RecordingStore store;
    EXPECT_EQ(store.Open(path.c_str()), 0);
    std::vector<Scanned> out;
    std::vector<uint8_t> buffer(0x10000);
    for (uint32_t i = 0;; ++i) {
        PacketRecord r{};
        r.index = i;
        r.buffer = buffer.data();
        r.length = uint32_t(buffer.size());
        if (store.ReadEx(&r, unsigned(channels.size()), channels.data()) != 0)
            break;
        PacketHeaderInfo info{};
        EXPECT_EQ(packet::decode_packet_header(buffer.data(), r.length, &info), 0);
        out.push_back({r.channel, r.kind, info.dts});
    }
    return out;
}

// The play positions of the first `passed` packets of a playback in file order: a packet is
// reported once two later packets of its channel were passed.
std::vector<Scanned> reported_of(const std::vector<Scanned>& packets, size_t passed)
{
    std::vector<Scanned> out;
    for (size_t i = 0; i < passed && i < packets.size(); ++i) {
        int later = 0;
        for (size_t j = i + 1; j < passed && j < packets.size(); ++j)
            later += packets[j].channel == packets[i].channel;
        if (later >= 2)
            out.push_back(packets[i]);
    }
    return out;
}

// Of one channel only.
std::vector<uint64_t> dts_of(const std::vector<Scanned>& packets, unsigned channel)
{
    std::vector<uint64_t> out;
    for (const Scanned& s : packets)
        if (s.channel == channel)
            out.push_back(s.dts);
    return out;
}

class FakeDevice : public PlaybackDevice
{
public:
    int encoder0_channels() override { return 16; }
    int standard() override { return 1; }
    int decoder_picture_width() override { return picture_width; }
    int chip0_command(const std::vector<uint16_t>& words) override
    {
        commands.push_back(words);
        return 0;
    }
    void set_zoom(bool z) override { zoom = z; }
    void play_position(const PacketHeaderInfo& info) override
    {
        positions.push_back(info);
        if (on_position)
            on_position();
    }

    int picture_width = 720;
    std::vector<std::vector<uint16_t>> commands;
    bool zoom = false;
    std::vector<PacketHeaderInfo> positions;
    std::function<void()> on_position;
};

class PlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::debug_output::clear();
        dsp_.on_command = [this](uint32_t word, uint32_t command, uint32_t) {
            if (word == board::layout::command::decoderCommand &&
                (command == kDecoderStart || command == kDecoderStop))
                dec_sm().store(0, command == kDecoderStart ? 1 : 0);
        };
        dsp_.start();
        mailbox_ = std::make_unique<board::Mailbox>(0, dsp_.memory(), log_, [this] { return timeout_ms_; });
        ring_ = std::make_unique<DecoderRing>(0, DecoderRingMemory{dec_sm(), dma_.data(), kDecDma, 0x1000000},
                                              *mailbox_, log_, [this] { return timeout_ms_; });
        play_ = std::make_unique<Playback>(0, *ring_, device_, log_);
    }
    void TearDown() override
    {
        play_.reset();
        dsp_.stop();
    }
    board::WordBlock dec_sm() { return board::WordBlock(dec_sm_.data(), 2060); }
    uint32_t w() { return dec_sm().load(1); }
    uint32_t r() { return dec_sm().load(2); }
    // The decoder has taken the slots before `r` and shows the last of them; slot r is the one it
    // takes next.
    void consume_to(uint32_t r) { dec_sm().store(2, r & 0xFF); }
    // The decoder takes everything, step after step, until the feed has no more.
    void drain()
    {
        for (int guard = 0; guard < 100; ++guard) {
            const uint32_t fed = w();
            consume_to(fed - 1);
            play_->step();
            if (w() == fed)
                return;
        }
        FAIL() << "the feed never ended";
    }
    // The packet the feed placed in a slot, as its header says.
    PacketHeaderInfo slot_header(uint32_t slot)
    {
        PacketHeaderInfo info{};
        const uint32_t offset = dec_sm().load(3 + (slot & 0xFF));
        EXPECT_EQ(packet::decode_packet_header(dma_.data() + offset, kDecDma - offset, &info), 0);
        return info;
    }
    void open_and_choose(const std::string& path, std::vector<int> channels)
    {
        ASSERT_EQ(play_->open(path.c_str()), 0);
        ASSERT_EQ(play_->set_sequence(int(channels.size()), channels.data()), 0);
        device_.commands.clear();
    }

    board::testing::FakeDsp dsp_;
    core::DebugLog log_{-1};
    int timeout_ms_ = 1000;
    std::vector<uint32_t> dec_sm_ = std::vector<uint32_t>(515, 0);
    std::vector<uint8_t> dma_ = std::vector<uint8_t>(kDecDma, 0);
    std::unique_ptr<board::Mailbox> mailbox_;
    std::unique_ptr<DecoderRing> ring_;
    FakeDevice device_;
    std::unique_ptr<Playback> play_;
};

TEST(PlaybackPlanning, ScaleCodesAndSpeedCodes)
{
    struct Case
    {
        int window16, picture16, code;
    } cases[] = {{45, 45, 0}, {30, 45, 4}, {29, 45, 1}, {22, 45, 1}, {15, 45, 2}, {14, 45, 3}, {46, 22, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(window_scale_code(c.window16, c.picture16), c.code) << c.window16 << "/" << c.picture16;
    EXPECT_EQ(play_mode_code(kPlayPause), 128);
    EXPECT_EQ(play_mode_code(kPlayFaster), 290);
    EXPECT_EQ(play_mode_code(kPlayFirst), 0);
}

TEST_F(PlaybackTest, SetSequenceProgramsItsWindowsAndSwitchesTheRestOff)
{
    const std::string path = make_recording("seq.qmb", 4, 2, 10);
    ASSERT_EQ(play_->open(path.c_str()), 0);
    const int three[] = {2, 0, 3};
    ASSERT_EQ(play_->set_sequence(3, three), 0);
    std::map<uint16_t, std::vector<uint16_t>> last; // by command word
    for (const auto& c : device_.commands)
        last[c[0]] = std::vector<uint16_t>(c.begin() + 1, c.end());
    EXPECT_EQ(device_.commands.size(), 2u + 3 * 5 + 13 * 2);
    EXPECT_EQ(last[0xC021], std::vector<uint16_t>{0});
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(last[uint16_t(k << 7 | 0xC809)], std::vector<uint16_t>{1});
        EXPECT_EQ(last[uint16_t(k << 7 | 0xC80B)], std::vector<uint16_t>{1});
        EXPECT_EQ(last[uint16_t(k << 7 | 0xC80D)], std::vector<uint16_t>{uint16_t(three[k])});
    }
    for (int k = 3; k < 16; ++k) {
        EXPECT_EQ(last[uint16_t(k << 7 | 0xC809)], std::vector<uint16_t>{0}) << k;
        EXPECT_EQ(last[uint16_t(k << 7 | 0xC80B)], std::vector<uint16_t>{4}) << k;
    }
    EXPECT_EQ(play_->end(), 6u);

    // Refusals send nothing, not even the windows before a bad channel.
    device_.commands.clear();
    const int bad[] = {0, 1, 40};
    EXPECT_EQ(play_->set_sequence(3, bad), -1);
    EXPECT_NE(win32::debug_output::joined().find("play file chan 40 get info error"), std::string::npos);
    EXPECT_EQ(play_->set_sequence(0, three), QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(play_->set_sequence(17, three), QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(play_->set_sequence(3, nullptr), QMB_ERR_NULL_POINTER);
    EXPECT_TRUE(device_.commands.empty());
    ASSERT_EQ(play_->close(), 0);
    EXPECT_EQ(play_->set_sequence(3, three), -1) << "no recording";
}

TEST_F(PlaybackTest, OneSmallChannelInAFullWindowZoomsAndNeedsNoDeinterlace)
{
    const std::string path = make_recording("zoom.qmb", 1, 2, 10);
    ASSERT_EQ(play_->open(path.c_str()), 0);
    for (int width : {0, 720}) { // before any display sequence the frame width stands in
        SCOPED_TRACE(width);
        device_.picture_width = width;
        device_.commands.clear();
        const int one[] = {0};
        ASSERT_EQ(play_->set_sequence(1, one), 0);
        EXPECT_TRUE(device_.zoom);
        EXPECT_EQ(device_.commands[0], (std::vector<uint16_t>{0xC021, 3}));
        EXPECT_EQ(device_.commands[1], (std::vector<uint16_t>{0xC025, 0}));
        EXPECT_NE(win32::debug_output::joined().find("zoom true deinterlace false"), std::string::npos);
    }
}

TEST_F(PlaybackTest, PositionsTrailByTwoPacketsPerChannelInFileOrder)
{
    const std::string path = make_recording("play.qmb", 4, 30, 10);
    open_and_choose(path, {0, 1, 2, 3});
    ASSERT_EQ(play_->start(), 0);
    EXPECT_EQ(w(), 120u) << "start feeds at once";
    // The decoder shows the last slot: every slot before it was taken.
    consume_to(119);
    play_->step();
    const auto expected = reported_of(scan(path, {0, 1, 2, 3}), 119);
    ASSERT_EQ(device_.positions.size(), expected.size());
    for (size_t p = 0; p < expected.size(); ++p) {
        EXPECT_EQ(device_.positions[p].channel, expected[p].channel) << p;
        EXPECT_EQ(device_.positions[p].dts, expected[p].dts) << p;
    }
    EXPECT_EQ(expected.size(), 4u * 28 - 1) << "the last slot's channel trails by one more";
}

// A stop and a start go on where the playback stopped: what was fed and not yet reported is fed
// again (from a key frame of each channel, which the decoder needs), and no position is lost or
// reported twice.
TEST_F(PlaybackTest, StopAndStartLoseNothingAndRepeatNothing)
{
    struct Case
    {
        const char* name;
        int channels, pictures;
        bool keys_apart;
        uint32_t shown_before_stop; // the slot the decoder shows when the client stops
    } cases[] = {
        {"one channel stopped after 6 reports", 1, 36, false, 8},
        {"two channels stopped inside their groups", 2, 40, true, 33},
        {"stopped before the decoder took anything", 2, 20, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.positions.clear();
        const std::string path = make_recording("resume.qmb", c.channels, c.pictures, 10, 200, c.keys_apart);
        std::vector<int> all(size_t(c.channels));
        std::vector<unsigned short> listed(size_t(c.channels));
        for (int ch = 0; ch < c.channels; ++ch)
            all[size_t(ch)] = ch, listed[size_t(ch)] = uint16_t(ch);
        open_and_choose(path, all);
        ASSERT_EQ(play_->start(), 0);
        consume_to(c.shown_before_stop);
        play_->step();
        const size_t before = device_.positions.size();
        ASSERT_EQ(play_->stop(), 0);
        ASSERT_EQ(play_->start(), 0);
        EXPECT_LE(slot_header(0).kind, 1u) << "the feed starts again at a key frame";
        EXPECT_EQ(device_.positions.size(), before) << "nothing of the ring before the start";
        drain();

        const auto packets = scan(path, listed);
        // At the end the decoder shows the recording's last packet; the rest passed.
        const auto expected = reported_of(packets, packets.size() - 1);
        std::vector<Scanned> seen;
        for (const PacketHeaderInfo& p : device_.positions)
            seen.push_back({p.channel, 0, p.dts});
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(dts_of(seen, unsigned(ch)), dts_of(expected, unsigned(ch))) << "channel " << ch;
    }
}

TEST_F(PlaybackTest, FeedNeverOverwritesASlotWhosePositionWasNotReported)
{
    const std::string path = make_recording("race.qmb", 1, 400, 10);
    open_and_choose(path, {0});
    ASSERT_EQ(play_->start(), 0);
    ASSERT_EQ(w(), 255u) << "full";
    // The decoder takes 20 more slots while the step reports the first 10.
    consume_to(10);
    device_.on_position = [this] { consume_to(30); };
    play_->step();
    EXPECT_EQ(play_->report_index(), 10u);
    EXPECT_EQ(w(), (10u + 255u) & 0xFF) << "fed only into slots already reported";
    device_.on_position = nullptr;
    play_->step();
    EXPECT_EQ(w(), (30u + 255u) & 0xFF);
}

TEST_F(PlaybackTest, JumpsLandOnTheKeyFramesOfTheRecording)
{
    // Two channels whose groups begin together: the key frames of picture p are packets 2p, 2p + 1.
    const std::string path = make_recording("jumps.qmb", 2, 95, 10);
    open_and_choose(path, {0, 1});
    const auto packets = scan(path, {0, 1});
    for (uint32_t p : {0u, 1u, 160u, 161u, 180u, 181u})
        ASSERT_LE(packets[p].kind, 1u) << p;
    struct Step
    {
        int mode;
        uint32_t next;
    } steps[] = {
        {kPlayPrevious, 0}, // last key 0: stays
        {kPlayLast, 180},   // the last key frame, 181, with the other channel's beside it
        {kPlayPrevious, 160}, {kPlayPrevious, 140},
        {kPlayFirst, 0},      {kPlayNext, 20}, // on from the run of packet 0, a key frame
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        ASSERT_EQ(play_->mode(s.mode), 0);
        EXPECT_EQ(play_->next(), s.next);
        EXPECT_EQ(play_->last_key(), s.next);
    }
    EXPECT_EQ(play_->mode(8), -1);
    EXPECT_NE(win32::debug_output::joined().find("device 0 invalid play mode 8"), std::string::npos);
}

// The feed runs up to a ring's worth of packets ahead of the picture on the screen: a jump is
// reckoned from the picture shown, so "previous" never lands ahead of it and "next" not a ring
// further on.
TEST_F(PlaybackTest, JumpsAreReckonedFromThePictureOnTheScreen)
{
    // Two channels whose groups begin together: the key frames of picture p are packets 2p, 2p + 1.
    const std::string path = make_recording("reckoned.qmb", 2, 200, 10, 64);
    struct Case
    {
        const char* name;
        int mode;
        uint32_t next;
    } cases[] = {
        {"previous: the group before the one of picture 22", kPlayPrevious, 20},
        {"next: the group after picture 22", kPlayNext, 60},
        {"first", kPlayFirst, 0},
        {"last", kPlayLast, 380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_and_choose(path, {0, 1});
        ASSERT_EQ(play_->start(), 0);
        ASSERT_EQ(w(), 255u);
        consume_to(45); // packet 45, picture 22 of channel 1
        play_->step();
        ASSERT_EQ(play_->mode(c.mode), 0);
        const Scanned landed = scan(path, {0, 1})[c.next];
        EXPECT_EQ(slot_header(46).channel, landed.channel) << "fed from there, after the slot kept";
        EXPECT_EQ(slot_header(46).dts, landed.dts);
    }
}

// The first packet of each run of key frames: a key frame begins a run unless the packet before it
// is a key frame of another channel of the run (the cameras of one chip begin their groups
// together, so a jump lands on all of them at once).
std::vector<uint32_t> key_runs(const std::vector<Scanned>& packets)
{
    std::vector<uint32_t> runs;
    std::vector<uint16_t> run_channels;
    for (uint32_t i = 0; i < packets.size(); ++i) {
        if (packets[i].kind > 1)
            continue;
        const bool joins =
            i > 0 && packets[i - 1].kind <= 1 && !runs.empty() &&
            std::find(run_channels.begin(), run_channels.end(), packets[i].channel) == run_channels.end();
        if (!joins) {
            runs.push_back(i);
            run_channels.clear();
        }
        run_channels.push_back(packets[i].channel);
    }
    return runs;
}

// Jumps in a row land where each steps on from the one before: "next" from where the player
// stands to the next run of key frames (past the run it stands on), "previous" to the run before,
// whether or not a picture of the jump before is on the screen yet, with key frames of the
// channels side by side or apart. Where the player stands: at the first packet before a start;
// started, at the picture on the screen; after a jump, where it landed. Each row's landing is the
// first packet fed after the jumps, and the first play position once the decoder plays on.
TEST_F(PlaybackTest, JumpsInARowEachStepOnFromTheOneBefore)
{
    struct Recording
    {
        const char* name;
        std::string path;
        std::vector<int> played;
    } const recordings[] = {
        // Four channels whose groups begin together: runs of four key frames every 32 packets.
        {"key frames together", make_recording("together.qmb", 4, 100, 8, 64), {0, 1, 2, 3}},
        // Channels 0 and 5 of six, whose groups begin half a group apart after a first key frame of
        // each: every key frame is a run of its own but the first.
        {"key frames apart", make_recording("apart.qmb", 6, 204, 12, 64, true), {5, 0}},
    };
    enum class Player
    {
        not_started,
        paused_at_start, // the start's first picture on the screen
        paused,          // a picture inside a run of key frames on the screen
        playing,         // and the decoder shows each jump's first picture before the next jump
    };
    struct State
    {
        const char* name;
        Player player;
        uint32_t shown; // the packet on the screen when the jumps begin
    } const states[] = {
        {"not started", Player::not_started, 0},
        {"paused at the first picture", Player::paused_at_start, 0},
        {"paused at packet 97", Player::paused, 97},
        {"playing at packet 97", Player::playing, 97},
    };
    // A run on from the run where the player stands, as the client sees the recording's groups.
    auto step_on = [](int mode, int run, int last_run) {
        switch (mode) {
        case kPlayFirst:
            return 0;
        case kPlayLast:
            return last_run;
        case kPlayPrevious:
            return std::max(run - 1, 0);
        default: // next
            return std::min(run + 1, last_run);
        }
    };
    const std::vector<int> cases[] = {
        {kPlayFirst},
        {kPlayFirst, kPlayNext, kPlayNext, kPlayNext},
        {kPlayLast},
        {kPlayLast, kPlayPrevious},
        {kPlayLast, kPlayPrevious, kPlayPrevious},
        {kPlayLast, kPlayPrevious, kPlayPrevious, kPlayNext},
        {kPlayPrevious},
        {kPlayPrevious, kPlayPrevious},
        {kPlayNext},
        {kPlayNext, kPlayNext},
        {kPlayNext, kPlayPrevious},
        {kPlayPrevious, kPlayNext},
    };
    const char* const names[] = {"first", "previous", "", "next", "last"};
    for (const Recording& rec : recordings) {
        std::vector<unsigned short> listed(rec.played.begin(), rec.played.end());
        const auto packets = scan(rec.path, listed);
        const auto runs = key_runs(packets);
        ASSERT_GE(runs.size(), 8u);
        const int last_run = int(runs.size()) - 1;
        for (const State& state : states) {
            for (const auto& steps : cases) {
                // Where the jumps must land: run by run from the run of the packet on the screen.
                int run = int(std::upper_bound(runs.begin(), runs.end(), state.shown) - runs.begin()) - 1;
                ::testing::Message what;
                for (int step : steps) {
                    run = step_on(step, run, last_run);
                    what << names[step - kPlayFirst] << " ";
                }
                SCOPED_TRACE(::testing::Message() << rec.name << ", " << state.name << ": " << what);
                const uint32_t lands = runs[size_t(run)];

                open_and_choose(rec.path, rec.played);
                ASSERT_EQ(play_->stop(), 0);
                if (state.player != Player::not_started) {
                    ASSERT_EQ(play_->start(), 0);
                    consume_to(state.shown + 1); // the feed began at packet 0, in slot 0
                    play_->step();
                    if (state.player != Player::playing) {
                        ASSERT_EQ(play_->mode(kPlayPause), 0);
                    }
                }
                PacketHeaderInfo first{}; // the last jump's first packet
                for (int step : steps) {
                    ASSERT_EQ(play_->mode(step), 0);
                    if (state.player != Player::not_started)
                        first = slot_header(r() + 1); // after the slot the flush kept
                    if (state.player == Player::playing) {
                        consume_to(r() + 2); // the kept slot and the jump's first picture
                        play_->step();
                    }
                }
                if (state.player == Player::not_started) {
                    ASSERT_EQ(play_->start(), 0);
                    first = slot_header(0);
                }
                EXPECT_EQ(first.channel, packets[lands].channel);
                EXPECT_EQ(first.dts, packets[lands].dts) << "to land at packet " << lands << ", run " << run;

                device_.positions.clear();
                ASSERT_EQ(play_->mode(kPlayNormal), 0);
                drain();
                ASSERT_FALSE(device_.positions.empty());
                EXPECT_EQ(device_.positions[0].channel, packets[lands].channel);
                EXPECT_EQ(device_.positions[0].dts, packets[lands].dts) << "the first play position";
            }
        }
    }
}

// After a jump the feed gives the decoder nothing it would show or report from before the jump:
// the slot kept by the flush (the picture on the screen) is not reported, and every channel
// begins at a key frame of its own, not on a picture that depends on one from before the jump.
TEST_F(PlaybackTest, AfterAJumpNothingOfBeforeIsReportedAndEachChannelBeginsAtAKeyFrame)
{
    const std::string path = make_recording("jump_reports.qmb", 2, 200, 10, 64, true);
    const auto packets = scan(path, {0, 1});
    struct Case
    {
        const char* name;
        int mode;
    } cases[] = {
        {"first", kPlayFirst}, {"previous", kPlayPrevious}, {"next", kPlayNext}, {"last", kPlayLast}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_and_choose(path, {0, 1});
        ASSERT_EQ(play_->start(), 0);
        consume_to(30);
        play_->step();
        ASSERT_EQ(play_->mode(kPlayPause), 0);
        device_.positions.clear();
        const uint32_t shown = r();
        ASSERT_EQ(play_->mode(c.mode), 0);
        EXPECT_NE(w(), shown) << "the ring still holds the slot on the screen";
        // The jump's key frame is the first slot after the one kept.
        const PacketHeaderInfo landed = slot_header(shown + 1);
        const auto target = std::find_if(packets.begin(), packets.end(), [&](const Scanned& s) {
            return s.channel == landed.channel && s.dts == landed.dts;
        });
        ASSERT_NE(target, packets.end());

        // What the jump fed, slot after slot: per channel, from a key frame on, nothing missing.
        std::map<unsigned, std::vector<uint64_t>> fed;
        std::map<unsigned, unsigned> first_kind;
        for (uint32_t slot = (shown + 1) & 0xFF; slot != w(); slot = (slot + 1) & 0xFF) {
            const PacketHeaderInfo info = slot_header(slot);
            if (!fed.count(info.channel))
                first_kind[info.channel] = info.kind;
            fed[info.channel].push_back(info.dts);
        }
        ASSERT_FALSE(fed.empty());
        const std::vector<Scanned> from_target(target, packets.end());
        for (const auto& [channel, dts] : fed) {
            SCOPED_TRACE(channel);
            EXPECT_LE(first_kind[channel], 1u) << "a key frame first";
            const auto file = dts_of(from_target, channel);
            const auto at = std::find(file.begin(), file.end(), dts.front());
            ASSERT_NE(at, file.end());
            EXPECT_TRUE(std::equal(dts.begin(), dts.end(), at));
        }

        // What the decoder then shows and the client is told: only the jump's packets.
        ASSERT_EQ(play_->mode(kPlayNormal), 0);
        consume_to(w() - 1);
        play_->step();
        ASSERT_FALSE(device_.positions.empty());
        std::map<unsigned, std::vector<uint64_t>> told;
        for (const PacketHeaderInfo& p : device_.positions)
            told[p.channel].push_back(p.dts);
        for (const auto& [channel, dts] : told) {
            const auto& from_jump = fed[channel];
            EXPECT_TRUE(dts.size() <= from_jump.size() &&
                        std::equal(dts.begin(), dts.end(), from_jump.begin()))
                << "channel " << channel << ": the positions are the jump's packets from its first on";
        }
    }
}

TEST_F(PlaybackTest, JumpAfterTheDecoderDrainedTheRecordingFeedsAtOnce)
{
    const std::string path = make_recording("drained.qmb", 1, 40, 10);
    open_and_choose(path, {0});
    ASSERT_EQ(play_->start(), 0);
    ASSERT_EQ(w(), 40u);
    consume_to(39);
    play_->step();
    ASSERT_EQ(play_->next(), play_->end());
    ASSERT_EQ(play_->mode(kPlayFirst), 0);
    EXPECT_EQ(w(), 80u) << "no decoder-space event comes from an empty ring";
}

TEST_F(PlaybackTest, OpeningAnotherRecordingForgetsTheFeed)
{
    const std::string first = make_recording("first.qmb", 2, 30, 10);
    const std::string second = make_recording("second.qmb", 1, 5, 10);
    open_and_choose(first, {0, 1});
    ASSERT_EQ(play_->start(), 0);
    ASSERT_EQ(play_->open(second.c_str()), 0);
    EXPECT_EQ(play_->next(), 0u);
    EXPECT_EQ(play_->end(), 0u);
    const uint32_t fed = w();
    consume_to(fed);
    play_->step();
    EXPECT_EQ(w(), fed) << "nothing fed before channels are chosen again";
    EXPECT_TRUE(device_.positions.empty()) << "no position of the recording before";
}

// Another recording opened while one plays, and its channels chosen, from the client's thread or
// from the play-position callback: the old recording's slots are dropped at once (but the one the
// decoder is taking), the new one is fed at once even when the ring had drained, and the client
// is told the new recording's positions, every one from its first packet on, and none of the old.
TEST_F(PlaybackTest, AnotherRecordingOpenedWhilePlayingFollowsAtOnce)
{
    // Channels 0 and 1 play first; the second recording's channel 2 follows.
    const std::string first = make_recording("switch_a.qmb", 2, 400, 10, 64);
    const std::string second = make_recording("switch_b.qmb", 3, 60, 10, 64);
    const std::string short_one = make_recording("switch_short.qmb", 2, 20, 10, 64);
    const int played_second[] = {2};
    struct Case
    {
        const char* name;
        bool from_callback;
        uint32_t taken; // slots the decoder took before the switch
    } const cases[] = {
        {"from the client's thread", false, 30},
        {"from the play-position callback", true, 30},
        {"from the client's thread, the first recording played out", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& before = c.taken == 0 ? short_one : first;
        open_and_choose(before, {0, 1});
        ASSERT_EQ(play_->start(), 0);
        if (c.taken == 0)
            drain();
        else
            consume_to(c.taken);
        auto switch_over = [&] {
            ASSERT_EQ(play_->open(second.c_str()), 0);
            ASSERT_EQ(play_->set_sequence(1, played_second), 0);
        };
        bool switched = false;
        if (c.from_callback) {
            device_.on_position = [&] {
                if (!switched) {
                    switched = true;
                    switch_over();
                }
            };
            play_->step();
            device_.on_position = nullptr;
            ASSERT_TRUE(switched);
        } else {
            play_->step();
            device_.positions.clear();
            switch_over();
        }
        const auto old_positions = device_.positions.size();
        // At most the slot being taken is of the old recording; the new one follows it at once.
        const uint32_t kept = r();
        uint32_t old_slots = 0, new_slots = 0;
        for (uint32_t slot = (kept + 1) & 0xFF; slot != w(); slot = (slot + 1) & 0xFF)
            ++(slot_header(slot).channel == 2 ? new_slots : old_slots);
        EXPECT_EQ(old_slots, 0u) << "slots of the old recording left after the one being taken";
        EXPECT_GT(new_slots, 0u) << "the new recording fed at once";

        drain();
        const auto packets = scan(second, {2});
        const auto expected = reported_of(packets, packets.size() - 1);
        ASSERT_EQ(device_.positions.size() - old_positions, expected.size());
        for (size_t p = 0; p < expected.size(); ++p) {
            const PacketHeaderInfo& told = device_.positions[old_positions + p];
            EXPECT_EQ(told.channel, expected[p].channel) << p;
            EXPECT_EQ(told.dts, expected[p].dts) << p;
        }
        ASSERT_EQ(play_->stop(), 0);
        device_.positions.clear();
    }
}

// A speed is sent to the decoder and its answer is not returned: 0 even when the decoder never
// acknowledged it (the debug log says so).
TEST_F(PlaybackTest, SpeedChangeReturnsZeroWhateverTheDecoderAnswers)
{
    const std::string path = make_recording("speed.qmb", 1, 5, 10);
    open_and_choose(path, {0});
    EXPECT_EQ(play_->mode(kPlayFast), 0);
    dsp_.set_silent(true);
    timeout_ms_ = 5;
    for (int mode : {kPlayPause, kPlaySlower, kPlaySlow, kPlayNormal, kPlayFast, kPlayFaster})
        EXPECT_EQ(play_->mode(mode), 0) << mode;
    EXPECT_NE(win32::debug_output::joined().find("timeout Trick Mode\n"), std::string::npos);
}

} // namespace
} // namespace qmb::stream
