// QMBAPI.ini is written by tools and by hand: whatever its text, the readers must give values
// inside the ranges the bring-up relies on.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/windows.h"
#include "sdk/core/config.h"
#include "sdk/core/device_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One scratch Windows directory for the run, removed at exit.
    static char root[] = "/tmp/qmb-config-fuzz-XXXXXX";
    static const bool environment = [] {
        if (::mkdtemp(root) == nullptr)
            std::abort();
        ::setenv("QMB_WINDIR", root, 1);
        std::atexit([] { std::filesystem::remove_all(root); });
        return true;
    }();
    (void)environment;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"), text))
        return 0;
    qmb::core::DebugLog log(0);
    const qmb::core::LoadConfig load = qmb::core::read_load_config(log);
    const qmb::core::BringUpConfig up = qmb::core::read_bring_up_config(log);
    if (load.enc_buffer_size < 0x100000 || load.enc_buffer_size > 0x10000000 ||
        load.dec_buffer_size < 0x100000 || load.dsp_file.size() > 255 || up.debounce_ms < 0 ||
        up.debounce_ms > 1000 || up.latency < 0 || up.latency > 255 || (up.polled != 0 && up.polled != 1) ||
        up.max_gop_m < 1 || up.max_gop_m > 3 || (up.default_timeout_ms < 1 && up.default_timeout_ms != -1) ||
        (up.default_video_standard != 0 && up.default_video_standard != 1))
        std::abort();
    for (int device = 1; device <= 2; ++device) { // the corpus registers these two
        qmb::core::IniBoardEntry entry;
        if (qmb::core::read_ini_board_entry(device, entry, log) == 0 &&
            (entry.position.bus > 255 || entry.position.device > 31 || entry.position.function > 7 ||
             (entry.type & 0xFF) > 4))
            std::abort();
    }
    return 0;
}
