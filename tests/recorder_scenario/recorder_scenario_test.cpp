// Four cameras on encoder 0 of a stepped virtual board, recorded with pre-trigger depths and
// trigger masks from a table while an alarm input and a motion episode come and go, and a file
// switch half-way: the two recordings together hold exactly the groups of pictures that a reading
// of the board's packet log predicts, each file's groups start at their key frames, and ffprobe
// reads both files with the packet counts predicted.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/testing/command_output.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/shared_layout.h"
#include "sdk/stream/encoder_ring.h"
#include "sdk/stream/events.h"
#include "sdk/stream/recorder.h"
#include "strevo/recording_store.h"
#include "vboard/boardfw/testing/encoder_engine_host.h"

namespace vboard::boardfw::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCameras = 4;
constexpr int kAlarmInput = 2;
constexpr int64_t kAlarmOn = 4100, kAlarmOff = 6100; // from the encoder's start
constexpr int64_t kSwitch = 5050, kEnd = 10'000;

struct ChannelPlan
{
    double depth;
    double mask;
};
// Channel: pre-trigger depth and trigger mask.
constexpr ChannelPlan kPlans[kCameras] = {{1, 0}, {2, 0x80}, {3, 0x40}, {1, 0xC0}};

// The host library's view of the device for the repair: each channel's input is its number; alarm
// input 2 triggers inputs 2 and 3; audio as the scenario sets it.
class ScenarioContext : public qmb::packet::RepairContext
{
public:
    ScenarioContext(std::function<uint32_t()> alarm_word, bool audio)
        : alarm_word_(std::move(alarm_word)), audio_(audio)
    {
    }
    long device() const override { return 0; }
    double motion_set_count(unsigned, unsigned) const override { return 1; }
    double motion_clear_count(unsigned, unsigned) const override { return 1; }
    int video_input(unsigned, unsigned channel) const override { return int(channel); }
    bool audio_enabled(unsigned, unsigned) const override { return audio_; }
    bool alarm_triggers(unsigned index) const override
    {
        return (alarm_word_() >> kAlarmInput & 1) && (index == 2 || index == 3);
    }
    void log(int, const std::string&) const override {}

private:
    std::function<uint32_t()> alarm_word_;
    bool audio_;
};

class HostRing : public qmb::stream::RingDevice
{
public:
    int command_timeout_ms() override { return 0; }
    void set_clock() override {}
};

class RecorderScenario : public EncoderEngineTest
{
public:
    // The blocks as the host library maps them.
    qmb::stream::EncoderRingMemory ring_memory()
    {
        qmb::stream::EncoderRingMemory memory;
        memory.enc_sm = qmb::board::WordBlock(tables_->host(enc_sm_), qmb::board::layout::kEncSmSize);
        memory.command = qmb::board::WordBlock(tables_->host(cb_da()), 704);
        memory.enc_dma = dma_.host;
        memory.enc_dma_physical = dma_.phys;
        memory.enc_dma_size = dma_.size;
        return memory;
    }
    uint32_t alarm_word() const { return shared_word(86); }
    uint32_t board_ms() const { return uint32_t(now_ms_.load()); }
    void advance(int64_t ms)
    {
        now_ms_ += ms;
        step();
    }

protected:
    void chip_command(std::vector<uint16_t> words) { ASSERT_TRUE(chip(0).command(words)); }
};

// The host library's side over the board's blocks: the encoder ring with the header repair,
// and the recorder on a pool, writing through the store.
struct HostSide
{
    HostSide(RecorderScenario& board, bool audio)
        : context([&board] { return board.alarm_word(); }, audio),
          ring(0, board.ring_memory(), log, repair_state, context, device), pool(log), parms(16),
          encoder_parms(facts()),
          recorder(0, log, pool, parms, {&encoder_parms, 4}, qmb::stream::make_store_writer)
    {
    }
    static qmb::stream::EncoderFacts facts()
    {
        qmb::stream::EncoderFacts f;
        f.has_audio = {true, false, false, false};
        f.channels = {16, 8, 8, 8};
        return f;
    }
    // Takes every waiting packet into the recorder, as the streamer does while an encoder records.
    void drain()
    {
        auto handler = [](void* user, int, int chip, void* packet, int length) {
            return static_cast<qmb::stream::Recorder*>(user)->packet(chip, static_cast<uint8_t*>(packet),
                                                                     uint32_t(length));
        };
        int running = 0, waiting = 0;
        while (ring.check(&running, &waiting) == 0 && waiting > 0)
            ASSERT_EQ(ring.proc(handler, &recorder), 0);
    }

    qmb::core::DebugLog log{0};
    qmb::packet::RepairState repair_state;
    ScenarioContext context;
    HostRing device;
    qmb::stream::EncoderRing ring;
    qmb::stream::BlockPool pool;
    qmb::stream::RecordParameters parms;
    qmb::stream::EncoderParameters encoder_parms;
    qmb::stream::Recorder recorder;
};

// How the host side learns that packets wait: by draining at every step, or as the device's
// streamer does in polled mode, on the encoder-data events the board writes into the EvtSigSM
// ring, taken from there and dispatched.
enum class Drain
{
    every_step,
    on_polled_events,
};

class PolledEventHost : public qmb::stream::EventHost
{
public:
    PolledEventHost(HostSide& host, qmb::board::WordBlock shared) : host_(host), shared_(shared) {}
    const qmb::board::WordBlock& shared() override { return shared_; }
    uint32_t features() override { return 0; }
    bool recording() override { return true; }
    int packets_waiting() override { return 0; }
    void drain_encoder() override
    {
        ++drains;
        host_.drain();
    }
    bool playing() override { return false; }
    int decoder_slots_filled() override { return 0; }
    void play_step() override {}
    int read_temperature(int*) override { return -1; }
    void display_frames() override {}
    int drains = 0;

private:
    HostSide& host_;
    qmb::board::WordBlock shared_;
};

struct Recorded
{
    std::vector<std::pair<int, uint32_t>> packets; // channel, payload checksum, in file order
    std::vector<std::vector<uint8_t>> payloads;
};

Recorded read_back(const std::string& path)
{
    Recorded r;
    qmb::store::RecordingStore store;
    EXPECT_EQ(store.Open(path.c_str()), 0) << path;
    std::vector<uint8_t> buffer(1 << 20);
    for (uint32_t i = 0;; ++i) {
        PacketRecord rec{};
        rec.channel = 0xFFFF;
        rec.index = i;
        rec.buffer = buffer.data();
        rec.length = uint32_t(buffer.size());
        if (store.Read(&rec) != 0)
            break;
        const uint8_t* p = buffer.data();
        const uint32_t extension = (p[20] & 0x7F) == 0x53 ? 72 : 0;
        const uint32_t stuffing = (p[29] & 0xE0) == 0xC0 ? p[29] & 0x1F : 0;
        const uint32_t whole =
            uint32_t(p[24] & 0x7F) << 15 | uint32_t(p[25] >> 4) << 11 | uint32_t(p[25] & 7) << 8 | p[26];
        const std::span<const uint8_t> payload(p + 32 + extension, whole - 32 - extension - stuffing);
        r.packets.push_back({rec.channel, payload_checksum(payload)});
        r.payloads.emplace_back(payload.begin(), payload.end());
    }
    return r;
}

class RecorderScenarioEitherDrain : public RecorderScenario, public ::testing::WithParamInterface<Drain>
{
};

INSTANTIATE_TEST_SUITE_P(Drain, RecorderScenarioEitherDrain,
                         ::testing::Values(Drain::every_step, Drain::on_polled_events),
                         [](const ::testing::TestParamInfo<Drain>& drain) {
                             return drain.param == Drain::every_step ? "EveryStep" : "OnPolledEvents";
                         });

TEST_P(RecorderScenarioEitherDrain, RecordingsHoldExactlyThePredictedGroupsAndFfprobeReadsThem)
{
    // The machine description scripts a motion episode on camera 2 (channel 1), a second long,
    // some two seconds into the recording.
    boot_board("board TOKAQ7 revision=2 assembly=3\nat 2100ms motion 2=on\nat 3100ms motion 2=off\n");
    set_cb(30, 1);

    // Four windows of 192x144, five pictures a second, a key frame each second, the watermark on;
    // the audio inputs off.
    for (int c = 0; c < kCameras; ++c) {
        const uint16_t ch = uint16_t(c << 7);
        chip_command({uint16_t(ch | 0xA847), uint16_t(c % 2 * 12), uint16_t(c / 2 * 72), 12, 9});
        chip_command({uint16_t(ch | 0xA80F), 2, 5, 1});
        chip_command({uint16_t(ch | 0xA851), 25, 0x108421 & 0x7FFF, 0x108421 >> 15});
        chip_command({uint16_t(ch | 0xA803), 1});
        chip_command({uint16_t(ch | 0xB803), 0});
    }
    chip_command({0xA037, 1});
    chip_command({0xA01B, 1});
    chip_command({0xA01D, 2});
    chip_command({0xA01F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

    EncoderEngine engine(*board_);
    HostSide host(*this, false);
    PolledEventHost event_host(host, qmb::board::WordBlock(tables_->host(shared_mem_), kSharedMemSize));
    qmb::stream::Callbacks no_callbacks;
    qmb::stream::EventDispatcher dispatcher(0, no_callbacks, event_host, host.log);
    qmb::stream::PolledEvents polled(
        qmb::board::WordBlock(tables_->host(evt_), qmb::board::layout::kEvtSigSmSize), host.log);
    auto take_packets = [&] {
        if (GetParam() == Drain::every_step)
            return host.drain();
        for (int id = polled.next(); id != -1; id = polled.next())
            dispatcher.dispatch(id);
    };
    for (int c = 0; c < kCameras; ++c) {
        ASSERT_EQ(host.parms.set(0, c, QMB_RECORD_PARM_PRE_TRIGGER, kPlans[c].depth), 0);
        ASSERT_EQ(host.parms.set(0, c, QMB_RECORD_PARM_TRIGGER_MASK, kPlans[c].mask), 0);
        host.parms.set_layout(0, c, QMB_RECORD_PARM_INPUT, c);
    }
    qmb::stream::Recorder& recorder = host.recorder;
    const fs::path dir = fs::temp_directory_path() / ("qmb_recorder_scenario_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file_a = (dir / "a.mpg").string(), file_b = (dir / "b.mpg").string();

    ASSERT_EQ(exchange(3, 1, 0), 0); // encoder 0 starts
    ASSERT_EQ(recorder.start(0, [] { return 0; }), 0);
    host.ring.set_record_mask(recorder.record_mask());
    ASSERT_EQ(recorder.open(0, file_a.c_str()), 0);
    const int64_t t0 = now_ms_;
    bool switched = false;
    while (now_ms_ - t0 < kEnd) {
        now_ms_ += 10;
        const int64_t t = now_ms_ - t0;
        board_->set_alarm(kAlarmInput, t >= kAlarmOn && t < kAlarmOff);
        step(); // the alarm reaches SharedMem
        engine.run_until(now_ms_);
        step(); // and the encoder-data event the ring
        ASSERT_NO_FATAL_FAILURE(take_packets());
        if (!switched && t >= kSwitch) {
            ASSERT_EQ(recorder.open(0, file_b.c_str()), 0);
            switched = true;
        }
    }
    ASSERT_EQ(recorder.close(0), 0);
    const auto k = recorder.counts(0);
    EXPECT_EQ(k.dropped_packets, 0u);
    EXPECT_EQ(engine.stats().dropped, 0u);
    int running = 0, waiting = -1;
    EXPECT_EQ(host.ring.check(&running, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "every packet put was taken";
    if (GetParam() == Drain::on_polled_events) {
        EXPECT_GE(event_host.drains, 40)
            << "an encoder-data event a picture time, five a second for ten seconds";
    }

    // The prediction, from the packet log in arrival order, by the recorder's rules as the SDK
    // states them: a channel queues from its first key frame; the front key frame
    // waits for its depth of later key frames of its channel, and everything behind it waits too;
    // its group is written when the mask is 0 or a packet of the group carries a flag of the mask
    // (motion as the camera was, alarm as the input was at capture); a file switch sends each
    // channel's packets before its first queued key frame to the old file.
    struct Queued
    {
        PacketLogEntry e;
        uint8_t flags;
    };
    const auto log_entries = engine.log();
    std::deque<Queued> queue;
    std::map<int, bool> started, write;
    std::vector<std::vector<std::pair<int, uint32_t>>> predicted(2);
    size_t file = 0;
    auto decide = [&] {
        while (!queue.empty()) {
            const Queued& f = queue.front();
            const int c = int(f.e.channel);
            if (f.e.key) {
                int later = 0;
                for (size_t i = 1; i < queue.size(); ++i)
                    later += int(queue[i].e.channel) == c && queue[i].e.key;
                if (later < kPlans[c].depth)
                    return;
                const uint8_t mask = uint8_t(kPlans[c].mask);
                bool w = mask == 0;
                for (size_t i = 0; i < queue.size(); ++i) {
                    if (int(queue[i].e.channel) != c)
                        continue;
                    if (i > 0 && queue[i].e.key)
                        break;
                    w = w || (queue[i].flags & mask);
                }
                write[c] = w;
            }
            if (write[c])
                predicted[file].push_back({c, f.e.checksum});
            queue.pop_front();
        }
    };
    auto flush = [&] {
        started.clear();
        for (size_t i = 0; i < queue.size();) {
            const int c = int(queue[i].e.channel);
            if (started[c] || queue[i].e.key) {
                started[c] = true;
                ++i;
                continue;
            }
            if (write[c])
                predicted[file].push_back({c, queue[i].e.checksum});
            queue.erase(queue.begin() + long(i));
        }
    };
    for (const PacketLogEntry& e : log_entries) {
        ASSERT_EQ(e.put, RingPut::ok);
        const int64_t t = e.at_ms - t0;
        if (file == 0 && t > kSwitch) {
            flush();
            file = 1;
        }
        const int c = int(e.channel);
        const uint8_t flags = uint8_t((e.motion ? 0x80 : 0) |
                                      ((c == 2 || c == 3) && t >= kAlarmOn && t < kAlarmOff ? 0x40 : 0));
        if (e.key)
            started[c] = true;
        if (!started[c])
            continue;
        queue.push_back({e, flags});
        if (e.key)
            decide();
    }
    flush();
    // The scenario exercises every rule: motion- and alarm-triggered channels write some groups
    // and drop others, and the file switch sends tails to the old file.
    std::map<int, size_t> per_channel;
    for (const auto& f : predicted)
        for (const auto& [c, checksum] : f)
            ++per_channel[c];
    EXPECT_EQ(per_channel[0], 40u) << "the last group waits behind channel 2's undecided key frame";
    EXPECT_GT(per_channel[1], 0u);
    EXPECT_LT(per_channel[1], 40u);
    EXPECT_GT(per_channel[2], 0u);
    EXPECT_LT(per_channel[2], 35u);

    const Recorded a = read_back(file_a), b = read_back(file_b);
    EXPECT_EQ(a.packets, predicted[0]) << "the first recording";
    EXPECT_EQ(b.packets, predicted[1]) << "the second recording";
    // Each file's channels start at a key frame.
    std::map<uint32_t, bool> key_of;
    for (const PacketLogEntry& e : log_entries)
        key_of[e.checksum] = e.key;
    for (const Recorded* r : {&a, &b}) {
        std::set<int> seen;
        for (const auto& [channel, checksum] : r->packets)
            if (seen.insert(channel).second) {
                EXPECT_TRUE(key_of[checksum]) << "channel " << channel;
            }
    }

    if (qmb::test_support::command_output("command -v ffprobe >/dev/null 2>&1 && echo yes") == "yes\n") {
        for (const auto& [path, r] : {std::pair{file_a, &a}, std::pair{file_b, &b}}) {
            // The demuxer takes the first packet's start code for the end of the stream map (our
            // maps have never carried a CRC) and loses that one packet.
            std::map<int, size_t> want;
            for (size_t i = 1; i < r->packets.size(); ++i)
                ++want[0x1E0 + r->packets[i].first];
            const std::string out = qmb::test_support::command_output(
                "ffprobe -v error -show_entries packet=stream_index:stream=index,id -of csv=p=0 '" + path +
                "'");
            std::map<int, int> id_of_index;
            std::map<int, size_t> seen;
            std::istringstream lines(out);
            std::string line;
            std::vector<int> packet_indexes;
            while (std::getline(lines, line)) {
                const auto comma = line.find(',');
                if (comma == std::string::npos)
                    packet_indexes.push_back(std::stoi(line));
                else
                    id_of_index[std::stoi(line.substr(0, comma))] =
                        std::stoi(line.substr(comma + 1), nullptr, 16);
            }
            for (int i : packet_indexes)
                ++seen[id_of_index[i]];
            EXPECT_EQ(seen, want) << path << "\n" << out.substr(0, 400);
        }
    }
    fs::remove_all(dir);
}

void run_and_drain(RecorderScenario& board, EncoderEngine& engine, HostSide& host, int64_t ms)
{
    for (int64_t done = 0; done < ms; done += 10) {
        board.advance(10);
        engine.run_until(board.board_ms());
        board.advance(0);
        ASSERT_NO_FATAL_FAILURE(host.drain());
    }
}

// Sixteen channels at the full 25 pictures a second through the client's QMB_Encoder_Copy path:
// every packet the board put into the ring is copied once, in the order put, with its payload as
// coded, while the ring wraps its 1024 entries and its buffer several times.
TEST_F(RecorderScenario, SixteenChannelsThroughCopyDeliverEveryPacketOnce)
{
    boot_board();
    for (int c = 0; c < 16; ++c) {
        chip_command({uint16_t(c << 7 | 0xA847), 0, 0, 12, 9});
        chip_command({uint16_t(c << 7 | 0xA803), 1});
        chip_command({uint16_t(c << 7 | 0xB803), 0});
    }
    EncoderEngine engine(*board_);
    HostSide host(*this, false);
    ASSERT_EQ(exchange(3, 1, 0), 0);
    std::vector<std::pair<unsigned, uint32_t>> copied; // channel, payload checksum
    std::vector<uint8_t> destination(QMB_ENCODER_MAX_PACKET);
    for (int tick = 0; tick < 300; ++tick) {
        advance(10);
        engine.run_until(board_ms());
        advance(0);
        // The client takes what is waiting every 40 ms, as a polling client does.
        if (tick % 4 != 3)
            continue;
        int running = 0, waiting = 0;
        while (host.ring.check(&running, &waiting) == 0 && waiting > 0) {
            int chip = -1;
            unsigned length = 0;
            ASSERT_EQ(host.ring.copy(&chip, &length, destination.data()), 0);
            ASSERT_EQ(chip, 0);
            const std::vector<uint8_t> p(destination.begin(), destination.begin() + length);
            copied.push_back({p[3] & 0x0Fu, payload_checksum(payload_of(p))});
        }
    }
    std::vector<std::pair<unsigned, uint32_t>> put;
    for (const PacketLogEntry& e : engine.log()) {
        ASSERT_EQ(e.put, RingPut::ok) << "the client kept the ring free";
        put.push_back({e.channel, e.checksum});
    }
    ASSERT_GT(put.size(), 1024u * 1) << "the ring's entries wrap";
    EXPECT_EQ(engine.stats().skipped, 0u);
    EXPECT_EQ(copied, put);
    std::map<unsigned, size_t> per_channel;
    for (const auto& [c, checksum] : copied)
        ++per_channel[c];
    ASSERT_EQ(per_channel.size(), 16u);
    for (const auto& [c, n] : per_channel)
        EXPECT_EQ(n, 75u) << "25 pictures a second for three seconds, channel " << c;
}

TEST_F(RecorderScenario, AudioChannelIsRecordedAndDecodesToItsTone)
{
    boot_board("board TOKAQ7 revision=2 assembly=3\naudio 2 tone=700\n");
    // Audio input 1 alone, 1024 samples a block; no picture channel.
    for (uint16_t n = 0; n < 4; ++n)
        chip_command({uint16_t(n << 7 | 0xB803), uint16_t(n == 1)});
    chip_command({0xB021, 9});
    EncoderEngine engine(*board_);
    HostSide host(*this, true);
    const fs::path dir = fs::temp_directory_path() / ("qmb_recorder_audio_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "audio.mpg").string();
    ASSERT_EQ(exchange(3, 1, 0), 0);
    ASSERT_EQ(host.recorder.start(0, [] { return 0; }), 0);
    host.ring.set_record_mask(host.recorder.record_mask());
    ASSERT_EQ(host.recorder.open(0, file.c_str()), 0);
    run_and_drain(*this, engine, host, 3000);
    ASSERT_EQ(host.recorder.close(0), 0);

    // Each block is a group of its own: all but the last, which waits for a later one, are written.
    size_t logged = 0;
    for (const PacketLogEntry& e : engine.log())
        logged += e.channel == 17;
    const Recorded r = read_back(file);
    fs::remove_all(dir);
    ASSERT_GE(logged, 20u) << "128 ms a block for three seconds";
    ASSERT_EQ(r.packets.size(), logged - 1);
    std::vector<uint8_t> blocks;
    for (size_t i = 0; i < r.packets.size(); ++i) {
        EXPECT_EQ(r.packets[i].first, 17);
        ASSERT_EQ(r.payloads[i].size(), 516u);
        blocks.insert(blocks.end(), r.payloads[i].begin(), r.payloads[i].end());
    }
    if (qmb::test_support::command_output("command -v ffmpeg >/dev/null 2>&1 && echo yes") != "yes\n")
        GTEST_SKIP() << "no ffmpeg";
    const auto snr = ffmpeg_tone_snr(blocks, 516, 700);
    ASSERT_TRUE(snr);
    EXPECT_GT(*snr, 20.0);
}

} // namespace
} // namespace vboard::boardfw::testing
