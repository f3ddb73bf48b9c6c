// The SDK's packet paths with 16 channels at full rate (25 pictures a second each), against a
// plain copy of the same bytes: the cost per packet beyond the one copy a client must make.
//  - RecorderPacketPath: the recorder alone (a key frame every tenth picture, depth 1, every group
//    written to a writer that keeps nothing).
//  - EncoderCopy16Channels / StreamerDrain16Channels: one second of a board's output taken from
//    the packet ring, by QMB_Encoder_Copy's path and by the streamer's drain into the recorder.
//    The board's side is stepped outside the timed region: its coder made the packet sizes once
//    (16 cameras at 192x144, the board's own MPEG-4 coder), and each iteration publishes the
//    second's 400 packets into EncSM and EncDMA with timing paused, so only the SDK is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/stream/encoder_ring.h"
#include "sdk/stream/packet_injector.h"
#include "sdk/stream/recorder.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace {

class NullWriter : public qmb::stream::RecordWriter
{
public:
    int open(const char*, const FileInfo*, int, const ChannelInfo*) override
    {
        open_ = true;
        return 0;
    }
    int write(uint8_t*, unsigned) override { return 0; }
    int close() override
    {
        open_ = false;
        return 0;
    }
    bool writing() const override { return open_; }

private:
    bool open_ = false;
};

// 16 channels' packets of `length` bytes, in the order a chip delivers them.
std::vector<std::vector<uint8_t>> packets(uint32_t length)
{
    std::vector<std::vector<uint8_t>> out;
    for (int picture = 0; picture < 10; ++picture)
        for (int c = 0; c < 16; ++c) {
            std::vector<uint8_t> p(length, 0x5A);
            p[0] = p[1] = 0;
            p[2] = 1;
            p[3] = uint8_t(0xE0 + c);
            p[27] = uint8_t(0x1C | (picture == 0 ? 0 : 2));
            out.push_back(std::move(p));
        }
    return out;
}

void RecorderPacketPath(benchmark::State& state)
{
    auto stream = packets(uint32_t(state.range(0)));
    qmb::core::DebugLog log{0};
    qmb::stream::BlockPool pool(log);
    qmb::stream::RecordParameters parms(16);
    qmb::stream::Recorder recorder(0, log, pool, parms, {}, [] { return std::make_unique<NullWriter>(); });
    recorder.start(0, [] { return 0; });
    recorder.open(0, "bench");
    for (auto _ : state) {
        for (auto& p : stream)
            recorder.packet(0, p.data(), uint32_t(p.size()));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()) * state.range(0));
}
BENCHMARK(RecorderPacketPath)->Arg(4096)->Arg(32768);

void PlainCopy(benchmark::State& state)
{
    const auto stream = packets(uint32_t(state.range(0)));
    std::vector<uint8_t> into(size_t(state.range(0)));
    for (auto _ : state) {
        for (const auto& p : stream) {
            std::memcpy(into.data(), p.data(), p.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()) * state.range(0));
}
BENCHMARK(PlainCopy)->Arg(4096)->Arg(32768);

constexpr int kChannels = 16;
constexpr int kPicturesPerSecond = 25;

// One second of 16 channels as the chip delivers them: packet length (header, payload, stuffing to
// 32 bytes) and whether it is a key frame.
struct BoardPacket
{
    uint32_t length;
    bool key;
};
const std::vector<BoardPacket>& board_second()
{
    static const std::vector<BoardPacket> second = [] {
        std::vector<BoardPacket> out;
        std::vector<std::unique_ptr<vboard::Mpeg4Encoder>> coders;
        vboard::EncoderSettings settings;
        settings.width = 192;
        settings.height = 144;
        settings.quant = 5;
        for (int c = 0; c < kChannels; ++c)
            coders.push_back(std::make_unique<vboard::Mpeg4Encoder>(settings));
        for (int picture = 0; picture < kPicturesPerSecond; ++picture)
            for (int c = 0; c < kChannels; ++c) {
                const vboard::Picture p = vboard::CameraPictureSource(c, settings.width, settings.height)
                                              .picture(uint32_t(picture));
                const size_t payload = coders[size_t(c)]->encode(p).size();
                out.push_back(
                    {uint32_t((32 + payload + 31) / 32 * 32), picture % settings.intra_period == 0});
            }
        return out;
    }();
    return second;
}

class NoWaitRing : public qmb::stream::RingDevice
{
public:
    int command_timeout_ms() override { return 0; }
    void set_clock() override {}
};

// The ring's fixture: EncSM, EncDMA (the default 4 MB) and the command block as the DSP fills them.
struct RingBench
{
    RingBench() : dsp(4u << 20), ring(1, dsp.memory(), log, repair_state, repair, device)
    {
        dsp.set_running(1);
    }
    void publish_second()
    {
        for (size_t i = 0; i < board_second().size(); ++i) {
            const BoardPacket& p = board_second()[i];
            qmb::stream::testing::PacketInjector::Entry e;
            e.stream_id = uint8_t(0xE0 + i % kChannels);
            e.length = p.length;
            e.frame_byte = p.key ? 0x1C : 0x1E;
            dsp.inject(e);
        }
    }

    qmb::core::DebugLog log{0};
    qmb::packet::RepairState repair_state;
    qmb::stream::testing::TestRepairContext repair;
    NoWaitRing device;
    qmb::stream::testing::PacketInjector dsp;
    qmb::stream::EncoderRing ring;
};

void EncoderCopy16Channels(benchmark::State& state)
{
    RingBench b;
    std::vector<uint8_t> destination(qmb::stream::kLargestBoardPacket);
    const size_t packets = board_second().size();
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.publish_second();
        state.ResumeTiming();
        for (size_t i = 0; i < packets; ++i) {
            int chip = 0;
            unsigned length = 0;
            if (b.ring.copy(&chip, &length, destination.data()) != 0)
                state.SkipWithError("copy failed");
            bytes += length;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * packets));
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(EncoderCopy16Channels);

int to_recorder(void* user, int, int chip, void* packet, int length)
{
    return static_cast<qmb::stream::Recorder*>(user)->packet(chip, static_cast<uint8_t*>(packet),
                                                             uint32_t(length));
}

void StreamerDrain16Channels(benchmark::State& state)
{
    RingBench b;
    qmb::stream::BlockPool pool(b.log);
    qmb::stream::RecordParameters parms(kChannels);
    qmb::stream::Recorder recorder(0, b.log, pool, parms, {}, [] { return std::make_unique<NullWriter>(); });
    recorder.start(0, [] { return 0; });
    recorder.open(0, "bench");
    b.ring.set_record_mask(recorder.record_mask());
    const size_t packets = board_second().size();
    for (auto _ : state) {
        state.PauseTiming();
        b.publish_second();
        state.ResumeTiming();
        // What the streamer does at event 0 while an encoder records.
        int running = 0, waiting = 0;
        while (b.ring.check(&running, &waiting) == 0 && waiting > 0)
            if (b.ring.proc(to_recorder, &recorder) != 0)
                state.SkipWithError("drain failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * packets));
    if (recorder.counts(0).dropped_packets != 0)
        state.SkipWithError("the recorder dropped packets");
}
BENCHMARK(StreamerDrain16Channels);

void PlainCopyOfOneBoardSecond(benchmark::State& state)
{
    RingBench b;
    b.publish_second();
    std::vector<uint8_t> destination(qmb::stream::kLargestBoardPacket);
    uint64_t bytes = 0;
    for (auto _ : state) {
        size_t at = 0;
        for (const BoardPacket& p : board_second()) {
            if (at + p.length > (4u << 20))
                at = 0;
            std::memcpy(destination.data(), b.dsp.dma() + at, p.length);
            benchmark::ClobberMemory();
            at += p.length;
            bytes += p.length;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * board_second().size()));
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(PlainCopyOfOneBoardSecond);

} // namespace

BENCHMARK_MAIN();
