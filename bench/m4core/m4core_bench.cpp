// m4core against libavcodec's MPEG-4 decoder, one thread each, on the same frames in one process:
// streams made with ffmpeg at start-up (SD I-P and I-P-B at 2 Mbit/s, SD interlaced, QCIF),
// interleaved repetitions, min and median, and the ratio of the two decode times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/m4core/side_by_side.h"
#include "framix/m4core/kernels.h"
#include "framix/m4core/m4core.h"

namespace {

using m4bench::BenchStream;

// m4core as FRAMIX drives it: one instance per stream, every picture taken where the decoder
// shows it (as the peer's frames are), without a copy.
class OurDecoder
{
public:
    explicit OurDecoder(const BenchStream& s) : stream_(s) {}
    int decode_all()
    {
        M4coreDecoder dec;
        if (dec.init(stream_.width, stream_.height, false) != M4CORE_OK)
            return 0;
        int n = 0;
        M4corePicture shown{};
        for (const auto& f : stream_.frames)
            n += dec.decode(f.data(), f.size(), nullptr, 0, false) == M4CORE_OK && dec.shown_picture(shown);
        return n;
    }

private:
    const BenchStream& stream_;
};

void BM_M4core(benchmark::State& state)
{
    const BenchStream& s = m4bench::bench_streams()[static_cast<size_t>(state.range(0))];
    state.SetLabel(s.name);
    if (s.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    OurDecoder dec(s);
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += dec.decode_all();
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_M4core)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Libavcodec(benchmark::State& state)
{
    const BenchStream& s = m4bench::bench_streams()[static_cast<size_t>(state.range(0))];
    state.SetLabel(s.name);
    if (s.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    m4bench::PeerDecoder dec;
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += dec.decode_all(s.frames);
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libavcodec)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Idct(benchmark::State& state)
{
    const m4dec::Kernels& k = state.range(0) ? m4dec::sse2_kernels() : m4dec::reference_kernels();
    int16_t block[64] = {};
    block[0] = 400;
    block[9] = -30;
    for (auto _ : state) {
        k.idct_8x8(block);
        block[0] = 400;
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_Idct)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nm4core (ours) against libavcodec mpeg4, one thread, %d pictures a stream\n",
                m4bench::bench_pictures());
    for (const BenchStream& s : m4bench::bench_streams()) {
        if (s.frames.empty())
            continue;
        OurDecoder ours(s);
        m4bench::PeerDecoder peer;
        m4bench::side_by_side(
            s.name, 7, [&] { return ours.decode_all(); }, [&] { return peer.decode_all(s.frames); });
    }
    return 0;
}
