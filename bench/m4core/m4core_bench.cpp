// Decode speed of the 720 x 576 I-P stream (25-picture GOP, about 2 Mbit/s), and the ratio of
// its pictures per second to ffmpeg's single-threaded decode of the same stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framix/m4core/kernels.h"
#include "framix/m4core/m4core.h"
#include "framix/m4core/stream_fixture.h"

namespace {

const std::string kStream = m4dec::testdata_path("bench_sd.m4v");

struct Stream
{
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> output = std::vector<uint8_t>(720 * 576 * 3 / 2);
};

Stream& stream()
{
    static Stream s{m4dec::split_frames(m4dec::read_file(kStream))};
    return s;
}

// One pass over the stream; the decoder runs on from pass to pass as a player's would (the
// stream starts with its headers and an intra picture).
int decode_all(Stream& s)
{
    static M4coreDecoder dec;
    static const bool ready = dec.init(720, 576, false) == M4CORE_OK;
    if (!ready)
        return 0;
    int n = 0;
    for (const auto& f : s.frames)
        n += dec.decode(f.data(), f.size(), s.output.data(), 720, true) == M4CORE_OK;
    return n;
}

void BM_DecodeStream(benchmark::State& state)
{
    Stream& s = stream();
    if (s.frames.empty()) {
        state.SkipWithError("bench_sd.m4v not found (set QMB_TEST_DATA)");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += decode_all(s);
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStream)->Unit(benchmark::kMillisecond);

void BM_Idct(benchmark::State& state)
{
    const m4dec::Kernels& k = state.range(0) ? m4dec::sse2_kernels() : m4dec::reference_kernels();
    int16_t block[64] = {};
    block[0] = 400;
    block[9] = -30;
    for (auto _ : state) {
        k.idct(block);
        block[0] = 400;
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_Idct)->Arg(0)->Arg(1);

double our_fps()
{
    Stream& s = stream();
    int pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        pictures += decode_all(s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pictures / seconds;
}

// ffmpeg's decode loop time (its -benchmark rtime) over the stream looped 20 times.
double ffmpeg_fps()
{
    const std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -stream_loop 19 -i '" +
                            kStream + "' -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    char line[512];
    double rtime = 0;
    long frames = 0;
    while (std::fgets(line, sizeof line, p)) {
        const std::string l(line);
        const auto r = l.find("rtime=");
        if (r != std::string::npos)
            rtime = std::atof(l.c_str() + r + 6);
        const auto f = l.rfind("frame=");
        if (f != std::string::npos)
            frames = std::atol(l.c_str() + f + 6);
    }
    pclose(p);
    return rtime > 0 ? frames / rtime : 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (stream().frames.empty())
        return 1;
    // Best of three for each side: the machine is shared, and the best run is the one least
    // disturbed by others.
    double ours = 0, theirs = 0;
    for (int i = 0; i < 3; ++i) {
        ours = std::max(ours, our_fps());
        theirs = std::max(theirs, ffmpeg_fps());
    }
    std::printf("m4core %.1f fps, ffmpeg -threads 1 %.1f fps", ours, theirs);
    if (theirs > 0)
        std::printf(", ratio %.2f (goal 0.5)\n", ours / theirs);
    else
        std::printf(" (ffmpeg not available: no ratio)\n");
    return 0;
}
