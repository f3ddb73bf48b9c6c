#include "framix/avcodec_binding.h"

#include <dlfcn.h>

#include "base/mediakit/video_decoder.h"
#include "framix/debug_log.h"

namespace framix {
namespace {

template <typename F> bool bind_one(void* module, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(dlsym(module, name));
    return entry != nullptr;
}

AvcodecBinding& process_binding()
{
    static AvcodecBinding binding;
    return binding;
}

} // namespace

std::vector<std::string> avcodec_module_names()
{
    return {"libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR), "libavcodec.so"};
}

AvcodecBinding bind_avcodec(const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            continue;
        AvcodecBinding b;
        b.module = module;
        // The picture and context records are read by the layout of the interface we were built
        // for; a module that names another major version has other layouts. One without the
        // version call is taken on its name (the soname carries the major version).
        if (bind_one(module, "avcodec_version", b.avcodec_version)) {
            b.version = b.avcodec_version();
            if ((b.version >> 16) != LIBAVCODEC_VERSION_MAJOR) {
                dlclose(module);
                continue;
            }
            debug_message("Loading avcodec version %u.%u.%u", b.version >> 16, (b.version >> 8) & 0xFF,
                          b.version & 0xFF);
        }
        // The picture calls live in libavutil, which the module brings along; a lookup through the
        // module's handle finds them there.
        const bool complete =
            bind_one(module, "avcodec_find_decoder_by_name", b.avcodec_find_decoder_by_name) &&
            bind_one(module, "avcodec_alloc_context3", b.avcodec_alloc_context3) &&
            bind_one(module, "avcodec_open2", b.avcodec_open2) &&
            bind_one(module, "avcodec_send_packet", b.avcodec_send_packet) &&
            bind_one(module, "avcodec_receive_frame", b.avcodec_receive_frame) &&
            bind_one(module, "avcodec_flush_buffers", b.avcodec_flush_buffers) &&
            bind_one(module, "avcodec_free_context", b.avcodec_free_context) &&
            bind_one(module, "av_packet_alloc", b.av_packet_alloc) &&
            bind_one(module, "av_packet_free", b.av_packet_free) &&
            bind_one(module, "av_frame_alloc", b.av_frame_alloc) &&
            bind_one(module, "av_frame_free", b.av_frame_free) &&
            bind_one(module, "av_frame_unref", b.av_frame_unref) &&
            bind_one(module, "av_frame_move_ref", b.av_frame_move_ref);
        if (!complete) {
            // A module that lacks a call is never called through a null entry: it is not bound.
            dlclose(module);
            continue;
        }
        return b;
    }
    return AvcodecBinding();
}

void unbind_avcodec(AvcodecBinding& binding)
{
    if (binding.module)
        dlclose(binding.module);
    binding = AvcodecBinding();
}

const AvcodecBinding& avcodec()
{
    return process_binding();
}

namespace testing {
bool rebind_avcodec(const std::vector<std::string>& names)
{
    unbind_avcodec(process_binding());
    process_binding() = bind_avcodec(names);
    return process_binding().bound();
}
} // namespace testing

namespace {

// Processor type codes of the kit's dispatch and their names.
struct CpuTypeRow
{
    int code;
    const char* name;
};

constexpr CpuTypeRow kCpuTypes[] = {
    {1, "Pentium"},
    {2, "Pentium w/MMX"},
    {3, "Pentium Pro"},
    {4, "Pentium II"},
    {5, "Pentium III"},
    {6, "Pentium 4"},
    {7, "Pentium 4 w/HT"},
    {8, "Pentium 4 w/HT&SSE3"},
    {9, "Centrino"},
    {10, "Core Solo"},
    {11, "Core Duo"},
    {16, "Itanium"},
    {17, "Itanium 2"},
    {32, "EM64T"},
    {33, "Core 2 Duo"},
    {34, "Core 2 Quad"},
    {35, "Core 2 (Penryn)"},
    {36, "Atom"},
    {37, "Core i7 (Nehalem)"},
    {38, "New Processor"},
    {64, "SSE"},
    {65, "SSE-2"},
    {66, "SSE-3"},
    {67, "Supplemental SSE-3"},
    {68, "SSE-4.1"},
    {69, "SSE-4.2"},
    {96, "x86-64"},
};

} // namespace

void start_kit()
{
    // The kit's start-up picks its code variant for the processor.
    const int cpu = mediakit::kit_static_init();
    debug_message("IPP Version: %s", mediakit::kit_version());
    for (const auto& row : kCpuTypes) {
        if (row.code == cpu) {
            debug_message("IPP CPU Type: %s", row.name);
            return;
        }
    }
    debug_message("IPP CPU Type: Unknown %d", cpu);
}

// Library load and unload.
namespace {
struct LoadTimeBinding
{
    LoadTimeBinding()
    {
        process_binding() = bind_avcodec(avcodec_module_names());
        start_kit();
    }
    ~LoadTimeBinding() { unbind_avcodec(process_binding()); }
};
LoadTimeBinding load_time_binding;
} // namespace

} // namespace framix
