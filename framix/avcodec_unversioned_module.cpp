// Test module: the installed libavcodec's decoding calls under a module that has no version call,
// as an old libavcodec build may be. It loads the real library privately, so a lookup of the
// version call through this module's handle finds nothing.
#include <dlfcn.h>

#include <libavcodec/version_major.h>
#include <string>

namespace {

void* real_module()
{
    static void* module =
        dlopen(("libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_LOCAL);
    return module;
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(real_module(), name));
}

} // namespace

// Every argument and result of these calls is a pointer or an int: they pass through unchanged.
#define FORWARD(result, name, params, args)                                                                  \
    extern "C" __attribute__((visibility("default"))) result name params                                     \
    {                                                                                                        \
        static const auto call = real<result(*) params>(#name);                                              \
        return call args;                                                                                    \
    }

FORWARD(void*, avcodec_find_decoder_by_name, (const char* a), (a))
FORWARD(void*, avcodec_alloc_context3, (void* a), (a))
FORWARD(int, avcodec_open2, (void* a, void* b, void* c), (a, b, c))
FORWARD(int, avcodec_send_packet, (void* a, void* b), (a, b))
FORWARD(int, avcodec_receive_frame, (void* a, void* b), (a, b))
FORWARD(void, avcodec_flush_buffers, (void* a), (a))
FORWARD(void, avcodec_free_context, (void* a), (a))
FORWARD(void*, av_packet_alloc, (), ())
FORWARD(void, av_packet_free, (void* a), (a))
FORWARD(void*, av_frame_alloc, (), ())
FORWARD(void, av_frame_free, (void* a), (a))
FORWARD(void, av_frame_unref, (void* a), (a))
FORWARD(void, av_frame_move_ref, (void* a, void* b), (a, b))
