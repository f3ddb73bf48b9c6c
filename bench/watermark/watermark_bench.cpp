// What watermark verification costs m4core, on every stream of the decode benchmark (SD I-P,
// I-P-B and interlaced, QCIF: made with ffmpeg, so without a watermark, and every picture fails
// its check) and on the board's own streams (352 x 288 and 720 x 576 from the virtual board's
// encoder with the watermark, as a recorder channel stores them: every picture verifies).
// Each is decoded with verification on and off side by side, and verified against libavcodec.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/m4core/side_by_side.h"
#include "framix/m4core/m4core.h"
#include "framix/watermark/watermark_verifier.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace {

using m4bench::BenchStream;

constexpr int kLevel = 2;
constexpr int kRepetitions = 9;

M4coreWatermarkSetup setup(bool verify, M4coreWatermarkHooks* verifier = nullptr)
{
    M4coreWatermarkSetup s{};
    s.verifier = verifier;
    s.enable = verify ? 1 : 0;
    s.level = kLevel;
    for (int i = 0; i < 16; ++i)
        s.key[i] = 11 * i;
    return s;
}

// A camera of the virtual board coded by its encoder: a 10-picture group (the boards'
// default), the watermark with the key the decodes verify with.
BenchStream board_stream(const char* name, int width, int height, int pictures)
{
    vboard::EncoderSettings s;
    s.width = width;
    s.height = height;
    s.intra_period = 10;
    s.frame_rate = 25;
    s.watermark = true;
    s.watermark_level = kLevel;
    const M4coreWatermarkSetup key = setup(true);
    std::memcpy(s.watermark_key, key.key, sizeof(s.watermark_key));
    vboard::Mpeg4Encoder encoder(s);
    const vboard::CameraPictureSource camera(1, width, height);
    BenchStream b{name, width, height, "", {}};
    for (int i = 0; i < pictures; ++i)
        b.frames.push_back(encoder.encode(camera.picture(uint32_t(i))));
    return b;
}

// The decode benchmark's streams, then the board's (coded side by side: the board's coder is
// slow at SD).
std::vector<BenchStream>& streams()
{
    static std::vector<BenchStream> all = [] {
        std::vector<BenchStream> s = m4bench::bench_streams();
        const int pictures = m4bench::bench_pictures();
        BenchStream cif, sd;
        std::thread other([&] { cif = board_stream("board_cif", 352, 288, pictures); });
        sd = board_stream("board_sd", 720, 576, pictures);
        other.join();
        s.push_back(std::move(cif));
        s.push_back(std::move(sd));
        return s;
    }();
    return all;
}

// One decoder with a verifier of its own per pass, as a player opening the stream in a FRAMIX
// context, each picture taken where the decoder shows it, as FRAMIX does.
int decode_all(const BenchStream& s, bool verify)
{
    framix::watermark::WatermarkVerifier verifier;
    M4coreDecoder dec;
    if (dec.init(s.width, s.height, false) != M4CORE_OK)
        return 0;
    if (dec.setup_watermark(setup(verify, &verifier)) != M4CORE_OK)
        return 0;
    int n = 0;
    M4corePicture shown{};
    for (const auto& f : s.frames)
        n += dec.decode(f.data(), f.size(), nullptr, 0, false) == M4CORE_OK && dec.shown_picture(shown);
    return n;
}

// Pictures whose verification failed in one verified decode of the stream.
int failed_pictures(const BenchStream& s)
{
    framix::watermark::WatermarkVerifier verifier;
    M4coreDecoder dec;
    if (dec.init(s.width, s.height, false) != M4CORE_OK ||
        dec.setup_watermark(setup(true, &verifier)) != M4CORE_OK)
        return -1;
    int failed = 0;
    for (const auto& f : s.frames) {
        dec.decode(f.data(), f.size(), nullptr, 0, false);
        int32_t frameWord = 0, positionWord = 0;
        failed += dec.watermark_status(&frameWord, &positionWord) == M4CORE_WATERMARK_MISMATCH;
    }
    return failed;
}

void BM_Decode(benchmark::State& state)
{
    const BenchStream& s = streams()[static_cast<size_t>(state.range(1))];
    state.SetLabel(s.name);
    if (s.frames.empty()) {
        state.SkipWithError("the stream could not be made");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += decode_all(s, state.range(0) != 0);
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)
    ->ArgNames({"verify", "stream"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The three decodes of a stream interleaved, so that all three see the same load.
    std::printf("\nm4core verified, m4core unverified and libavcodec, %d pictures a stream, %d passes each: "
                "min / median ms, and libavcodec's time over each of ours (above 1: ours is faster)\n",
                m4bench::bench_pictures(), kRepetitions);
    std::printf("%-14s %14s %17s %17s %17s   %-13s %-13s\n", "stream", "pictures", "verified", "unverified",
                "libavcodec", "lavc/verified", "lavc/unverif.");
    for (const BenchStream& s : streams()) {
        if (s.frames.empty())
            continue;
        m4bench::PeerDecoder peer;
        const std::vector<m4bench::Measured> m = m4bench::interleaved(
            kRepetitions, {[&] { return decode_all(s, true); }, [&] { return decode_all(s, false); },
                           [&] { return peer.decode_all(s.frames); }});
        const m4bench::Timing on = m[0].time, off = m[1].time, lavc = m[2].time;
        std::printf("%-14s %4d/%4d/%4d %8.1f/%8.1f %8.1f/%8.1f %8.1f/%8.1f   %5.2f / %5.2f %5.2f / %5.2f\n",
                    s.name, m[0].pictures, m[1].pictures, m[2].pictures, on.min * 1e3, on.median * 1e3,
                    off.min * 1e3, off.median * 1e3, lavc.min * 1e3, lavc.median * 1e3, lavc.min / on.min,
                    lavc.median / on.median, lavc.min / off.min, lavc.median / off.median);
    }
    std::printf("\npictures whose watermark check failed (the ffmpeg streams carry none)\n");
    for (const BenchStream& s : streams())
        if (!s.frames.empty())
            std::printf("%-22s %4d of %zu\n", s.name, failed_pictures(s), s.frames.size());
    return 0;
}
