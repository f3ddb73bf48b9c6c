// What watermark verification costs m4core: the SD streams the m4core benchmark makes, decoded
// with verification off and on, side by side, and the verified decode against libavcodec's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/m4core/side_by_side.h"
#include "framix/m4core/m4core.h"
#include "framix/watermark/watermark_verifier.h"

namespace {

using m4bench::BenchStream;

// One decoder per pass, as a player opening the stream, each picture taken where the decoder
// shows it, as FRAMIX does; the process's verifier runs on from pass to pass (the streams carry
// no watermark: every group is hashed and compared all the same).
int decode_all(const BenchStream& s, bool verify)
{
    M4coreDecoder dec;
    if (dec.init(s.width, s.height, false) != M4CORE_OK)
        return 0;
    M4coreWatermarkSetup setup{};
    setup.enable = verify ? 1 : 0;
    setup.level = 2;
    for (int i = 0; i < 16; ++i)
        setup.key[i] = 11 * i;
    if (dec.setup_watermark(setup) != M4CORE_OK)
        return 0;
    int n = 0;
    M4corePicture shown{};
    for (const auto& f : s.frames)
        n += dec.decode(f.data(), f.size(), nullptr, 0, false) == M4CORE_OK && dec.shown_picture(shown);
    return n;
}

void BM_Decode(benchmark::State& state)
{
    const BenchStream& s = m4bench::bench_streams()[static_cast<size_t>(state.range(1))];
    state.SetLabel(s.name);
    if (s.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += decode_all(s, state.range(0) != 0);
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)
    ->ArgNames({"verify", "stream"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    framix::watermark::watermark_install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nverified m4core (ours) against unverified m4core and libavcodec, %d pictures a stream\n",
                m4bench::bench_pictures());
    for (const BenchStream& s : m4bench::bench_streams()) {
        if (s.frames.empty() || s.width != 720)
            continue;
        m4bench::side_by_side(
            std::string(s.name) + " on/off", 5, [&] { return decode_all(s, true); },
            [&] { return decode_all(s, false); });
        m4bench::PeerDecoder peer;
        m4bench::side_by_side(
            std::string(s.name) + " on/lavc", 5, [&] { return decode_all(s, true); },
            [&] { return peer.decode_all(s.frames); });
    }
    return 0;
}
