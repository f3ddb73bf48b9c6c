// The recorder's packet path with 16 channels at full rate (a key frame every tenth picture, depth
// 1, every group written to a writer that keeps nothing) against a plain copy of the same bytes:
// the SDK's cost per packet beyond the one copy it must make.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sdk/stream/recorder.h"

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
    uint32_t now = 0;
    qmb::stream::Recorder recorder(
        0, log, pool, parms, {}, [] { return std::make_unique<NullWriter>(); }, [&] { return now; });
    recorder.start(0, [] { return 0; });
    recorder.open(0, "bench");
    for (auto _ : state) {
        for (auto& p : stream)
            recorder.packet(0, p.data(), uint32_t(p.size()));
        now += 400;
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

} // namespace

BENCHMARK_MAIN();
