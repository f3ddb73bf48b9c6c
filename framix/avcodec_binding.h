// The run-time binding of the installed libavcodec for H.264: loaded by name when the library
// loads, its calls bound by name, so FRAMIX runs (with the kit's H.264 decoder) where it is absent.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace framix {

struct AvcodecBinding
{
    void* module = nullptr; // null = not bound
    unsigned version = 0;

    unsigned (*avcodec_version)() = nullptr;
    const AVCodec* (*avcodec_find_decoder_by_name)(const char*) = nullptr;
    AVCodecContext* (*avcodec_alloc_context3)(const AVCodec*) = nullptr;
    int (*avcodec_open2)(AVCodecContext*, const AVCodec*, AVDictionary**) = nullptr;
    int (*avcodec_send_packet)(AVCodecContext*, const AVPacket*) = nullptr;
    int (*avcodec_receive_frame)(AVCodecContext*, AVFrame*) = nullptr;
    void (*avcodec_flush_buffers)(AVCodecContext*) = nullptr;
    void (*avcodec_free_context)(AVCodecContext**) = nullptr;
    AVPacket* (*av_packet_alloc)() = nullptr;
    void (*av_packet_free)(AVPacket**) = nullptr;
    AVFrame* (*av_frame_alloc)() = nullptr;
    void (*av_frame_free)(AVFrame**) = nullptr;
    void (*av_frame_unref)(AVFrame*) = nullptr;
    void (*av_frame_move_ref)(AVFrame*, AVFrame*) = nullptr;

    bool bound() const { return module != nullptr; }
};

// The file names tried, in order: the soname of the interface this library was built for, then
// the unversioned name. A module of another major version is not bound: its records differ.
std::vector<std::string> avcodec_module_names();

// Loads the first module of names that carries every entry point, writes the version line when
// the module has its version call (one that names another major version is passed over), and
// answers the binding (not bound when none fits). Releases nothing; see unbind.
AvcodecBinding bind_avcodec(const std::vector<std::string>& names);
void unbind_avcodec(AvcodecBinding& binding);

// The kit's start-up at library load, with its version and processor lines in the debug log.
void start_kit();

// The process's binding, made when the library loads.
const AvcodecBinding& avcodec();

namespace testing {
// Replaces the process's binding (tests of the missing-library behaviour); answers whether bound.
bool rebind_avcodec(const std::vector<std::string>& names);
} // namespace testing

} // namespace framix
