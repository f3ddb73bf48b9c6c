// What watermark verification costs m4core: the 720 x 576 benchmark stream decoded with
// verification off and on, and the ratio of the two decode times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "framix/m4core/m4core.h"
#include "framix/m4core/stream_fixture.h"
#include "framix/watermark/watermark_verifier.h"

namespace {

const std::vector<std::vector<uint8_t>>& frames()
{
    static const auto f = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("bench_sd.m4v")));
    return f;
}

// One decoder per setting, running on from pass to pass as a player's would.
class Decoder
{
public:
    explicit Decoder(bool verify)
    {
        ready_ = dec_.init(720, 576, false) == M4CORE_OK;
        M4coreWatermarkSetup setup{};
        setup.enable = verify ? 1 : 0;
        setup.level = 2;
        for (int i = 0; i < 16; ++i)
            setup.key[i] = 11 * i;
        ready_ = ready_ && dec_.setup_watermark(setup) == M4CORE_OK;
    }
    int decode_all()
    {
        int n = 0;
        if (ready_)
            for (const auto& f : frames())
                n += dec_.decode(f.data(), f.size(), output_.data(), 720, true) == M4CORE_OK;
        return n;
    }

private:
    M4coreDecoder dec_;
    bool ready_ = false;
    std::vector<uint8_t> output_ = std::vector<uint8_t>(720 * 576 * 3 / 2);
};

Decoder& decoder(bool verify)
{
    static Decoder off(false), on(true);
    return verify ? on : off;
}

void BM_Decode(benchmark::State& state)
{
    if (frames().empty()) {
        state.SkipWithError("bench_sd.m4v not found (set QMB_TEST_DATA)");
        return;
    }
    Decoder& d = decoder(state.range(0) != 0);
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += d.decode_all();
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->ArgName("verify")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double seconds_per_pass(bool verify)
{
    Decoder& d = decoder(verify);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        d.decode_all();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5;
}

} // namespace

int main(int argc, char** argv)
{
    static framix::watermark::WatermarkVerifier& verifier = framix::watermark::watermark_install();
    (void)verifier;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (frames().empty())
        return 1;
    // Best of three for each side, alternating: the machine is shared.
    double off = 1e9, on = 1e9;
    for (int i = 0; i < 3; ++i) {
        off = std::min(off, seconds_per_pass(false));
        on = std::min(on, seconds_per_pass(true));
    }
    const double pictures = double(frames().size());
    std::printf("verification off %.1f fps, on %.1f fps, decode time on / off %.2f\n", pictures / off,
                pictures / on, on / off);
    return 0;
}
