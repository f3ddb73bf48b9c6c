// Benchmark support shared by the decode benchmarks: MPEG-4 streams made with ffmpeg at start-up,
// libavcodec's own single-threaded send/receive loop over the same frames, and the side-by-side
// timing (interleaved repetitions, min and median, the ratio of the two).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "framix/m4core/stream_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace m4bench {

struct BenchStream
{
    const char* name;
    int width, height;
    const char* options; // ffmpeg encoder options after the common ones
    std::vector<std::vector<uint8_t>> frames;
};

// One frame per picture, the headers in front of a picture kept with it: ffmpeg repeats the
// sequence headers before each intra picture, and a decoder given them at the end of the
// picture before takes them for that picture's data. A VOP's data never holds a start code
// prefix, so the first prefix after a VOP starts the next frame.
inline std::vector<std::vector<uint8_t>> split_pictures(const std::vector<uint8_t>& es)
{
    std::vector<size_t> begins{0};
    bool has_vop = false;            // the frame being gathered holds its VOP
    size_t next = std::string::npos; // first start code after that VOP
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        if (has_vop && next == std::string::npos)
            next = i;
        if (es[i + 3] == 0xb6) {
            if (has_vop)
                begins.push_back(next);
            has_vop = true;
            next = std::string::npos;
        }
    }
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < begins.size(); ++k) {
        const size_t end = k + 1 < begins.size() ? begins[k + 1] : es.size();
        frames.emplace_back(es.begin() + static_cast<ptrdiff_t>(begins[k]),
                            es.begin() + static_cast<ptrdiff_t>(end));
    }
    return frames;
}

// Pictures per stream; 750 (30 s) by default, QMB_BENCH_PICTURES for a shorter run.
inline int bench_pictures()
{
    const char* v = std::getenv("QMB_BENCH_PICTURES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 750;
}

// The streams a recorder channel produces: SD at 2 Mbit/s with a 25-picture GOP, without and
// with B pictures, interlaced, and QCIF. Made once per run with ffmpeg (-threads 1) under
// TMPDIR; a stream ffmpeg could not make stays empty and its rows are skipped.
inline std::vector<BenchStream>& bench_streams()
{
    static std::vector<BenchStream> streams = [] {
        std::vector<BenchStream> s = {
            {"sd_ip", 720, 576, "-g 25 -bf 0 -b:v 2M", {}},
            {"sd_ipb", 720, 576, "-g 25 -bf 2 -b:v 2M", {}},
            {"sd_interlaced", 720, 576, "-g 25 -bf 0 -b:v 2M -flags +ildct+ilme", {}},
            {"qcif_ip", 176, 144, "-g 25 -bf 0 -b:v 256k", {}},
        };
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = tmp ? tmp : "/tmp";
        const int pictures = bench_pictures();
        for (auto& b : s) {
            const std::string path = dir + "/m4bench_" + std::to_string(getpid()) + "_" + b.name + ".m4v";
            const std::string cmd =
                "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                std::to_string(b.width) + "x" + std::to_string(b.height) + ":rate=25 -frames:v " +
                std::to_string(pictures) + " -pix_fmt yuv420p -c:v mpeg4 -threads 1 " + b.options +
                " -f m4v '" + path + "'";
            if (std::system(cmd.c_str()) == 0)
                b.frames = split_pictures(m4dec::read_file(path));
            std::remove(path.c_str());
        }
        return s;
    }();
    return streams;
}

// libavcodec's MPEG-4 decoder in one thread, fed frame by frame and drained as a player would.
class PeerDecoder
{
public:
    PeerDecoder()
    {
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~PeerDecoder()
    {
        avcodec_free_context(&ctx_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }
    PeerDecoder(const PeerDecoder&) = delete;
    PeerDecoder& operator=(const PeerDecoder&) = delete;

    // Decodes every frame from a fresh context; answers the pictures received.
    int decode_all(const std::vector<std::vector<uint8_t>>& frames)
    {
        pad(frames);
        avcodec_free_context(&ctx_);
        ctx_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG4));
        if (!ctx_)
            return 0;
        ctx_->thread_count = 1;
        if (avcodec_open2(ctx_, ctx_->codec, nullptr) < 0)
            return 0;
        int n = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            packet_->data = padded_[i].data();
            packet_->size = static_cast<int>(frames[i].size());
            avcodec_send_packet(ctx_, packet_);
            while (avcodec_receive_frame(ctx_, frame_) == 0)
                ++n;
        }
        avcodec_send_packet(ctx_, nullptr);
        while (avcodec_receive_frame(ctx_, frame_) == 0)
            ++n;
        return n;
    }

private:
    // The decoder may read past a packet's end by its padding size.
    void pad(const std::vector<std::vector<uint8_t>>& frames)
    {
        if (source_ == &frames)
            return;
        source_ = &frames;
        padded_.clear();
        for (const auto& f : frames) {
            padded_.push_back(f);
            padded_.back().resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
    }

    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    const std::vector<std::vector<uint8_t>>* source_ = nullptr;
    std::vector<std::vector<uint8_t>> padded_;
};

struct Timing
{
    double min, median;
};

inline Timing summarise(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    return {seconds.front(), seconds[seconds.size() / 2]};
}

inline double time_once(const std::function<int()>& run, int* pictures)
{
    const auto start = std::chrono::steady_clock::now();
    *pictures = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One side's times over the repetitions and the pictures it gave back in a pass (a side that
// stops early would look fast).
struct Measured
{
    Timing time;
    int pictures;
};

// Runs every side in turn, `repetitions` times after a warm-up pass each (tables, caches, first
// allocation): the machine is shared, and interleaving gives every side the same disturbance.
inline std::vector<Measured> interleaved(int repetitions, const std::vector<std::function<int()>>& sides)
{
    std::vector<Measured> measured(sides.size());
    std::vector<std::vector<double>> seconds(sides.size());
    for (size_t k = 0; k < sides.size(); ++k)
        measured[k].pictures = sides[k]();
    for (int i = 0; i < repetitions; ++i)
        for (size_t k = 0; k < sides.size(); ++k)
            seconds[k].push_back(time_once(sides[k], &measured[k].pictures));
    for (size_t k = 0; k < sides.size(); ++k)
        measured[k].time = summarise(seconds[k]);
    return measured;
}

// Ours and the peer interleaved; prints both times per pass and the ratio of the peer's time to
// ours (above 1: ours is faster), for the minimum and the median, with the pictures each side
// gave back in a pass.
inline void side_by_side(const std::string& label, int repetitions, const std::function<int()>& ours,
                         const std::function<int()>& peer)
{
    const std::vector<Measured> m = interleaved(repetitions, {ours, peer});
    const Timing ta = m[0].time, tb = m[1].time;
    std::printf("%-22s %4d/%4d pictures  ours min %8.3f ms med %8.3f ms | peer min %8.3f ms med %8.3f ms | "
                "peer/ours min %.2f "
                "med %.2f\n",
                label.c_str(), m[0].pictures, m[1].pictures, ta.min * 1e3, ta.median * 1e3, tb.min * 1e3,
                tb.median * 1e3, tb.min / ta.min, tb.median / ta.median);
}

} // namespace m4bench
