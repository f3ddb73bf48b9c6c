// Decode throughput of the voice codecs, in samples per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "framix/voice/audio_decoder.h"
#include "framix/voice/decode_audio.h"
#include "framix/voice/g726_coder.h"
#include "qmb/FRAMIX.h"

namespace {

// A fixed seed gives every run the same input bytes.
std::vector<unsigned char> random_bytes(size_t n)
{
    std::mt19937 rng(42);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

void BM_ULawDecode(benchmark::State& state)
{
    std::vector<unsigned char> codes = random_bytes(4096);
    std::vector<short> out(codes.size());
    for (auto _ : state) {
        G711::ULawDecode(out.data(), codes.data(), unsigned(codes.size()));
        benchmark::DoNotOptimize(out.data());
    }
    // Items are decoded samples, one per code byte, so the rate reads as samples per second.
    state.SetItemsProcessed(state.iterations() * int64_t(codes.size()));
}
BENCHMARK(BM_ULawDecode);

void BM_ImaBlockDecode(benchmark::State& state)
{
    // Four header bytes, then 1024 code bytes of two samples each. Byte 2, the step index, is
    // fixed at 40 rather than left random.
    std::vector<unsigned char> block = random_bytes(4 + 1024);
    block[2] = 40;
    std::vector<short> out(2048);
    for (auto _ : state) {
        framix::voice::DecodeAudioBlock(out.data(), block.data(), int(block.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_ImaBlockDecode);

void BM_G726Decode(benchmark::State& state)
{
    // Runs once for each code size from 2 to 5 bits. The 1000 bytes hold 8000 bits, so 3-bit codes
    // give 2666 samples.
    int bits = int(state.range(0));
    std::vector<unsigned char> stream = random_bytes(1000);
    framix::G726Coder coder;
    coder.SetCodeBits(bits);
    std::vector<short> out(stream.size() * 8 / bits);
    for (auto _ : state) {
        coder.Decode(reinterpret_cast<unsigned char*>(out.data()), stream.data(), 0,
                     unsigned(stream.size() * 8));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_G726Decode)->DenseRange(2, 5);

void BM_G726Encode(benchmark::State& state)
{
    // 2000 bytes are 1000 16-bit samples, the count reported per run.
    std::vector<unsigned char> samples = random_bytes(2000);
    framix::G726Coder coder;
    std::vector<unsigned char> stream(1000);
    for (auto _ : state) {
        coder.Encode(stream.data(), 0, samples.data(), unsigned(samples.size()));
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(samples.size() / 2));
}
BENCHMARK(BM_G726Encode);

} // namespace

BENCHMARK_MAIN();
