/*
 * Reads QMBAPI.ini [config] into the load and bring-up configurations. Integer keys go through
 * read_config_int, which applies each key's out-of-range policy and logs every replacement. Path
 * keys are read as text into a fixed buffer. The load reader switches the log's flags partway
 * through, so lines from later keys follow the flags just read.
 */
#include "sdk/core/config.h"

#include "platform/win32/windows.h"

namespace qmb::core {

namespace {

std::string read_path_key(const char* key)
{
    // A longer value is cut to kPathKeyLength characters, and the extra byte keeps the text
    // terminated.
    char value[kPathKeyLength + 1] = {};
    GetPrivateProfileStringA(kConfigSection, key, "", value, sizeof value, kApiIni);
    return value;
}

} // namespace

int32_t read_config_int(const IntKey& key, DebugLog& log)
{
    const int32_t value =
        static_cast<int32_t>(GetPrivateProfileIntA(kConfigSection, key.name, key.fallback, kApiIni));
    // Under the keep policy, an out-of-range value is returned as read, with no error line.
    if (key.policy == OutOfRange::keep || (value >= key.min && value <= key.max))
        return value;
    // Under clamp, with min 1 and max 8, a value of 12 becomes 8 and -3 becomes 1; under any other
    // policy the key's fallback is used.
    const int32_t replaced = key.policy == OutOfRange::clamp
                                 ? static_cast<int32_t>(value < key.min ? key.min : key.max)
                                 : key.fallback;
    log.line(kLevelError, "INI: %s=%ld is outside %lld..%lld, using %ld\n", key.name,
             static_cast<long>(value), static_cast<long long>(key.min), static_cast<long long>(key.max),
             static_cast<long>(replaced));
    return replaced;
}

int max_gop_m_from(int32_t value)
{
    // Values of 0 and below become 1, 2 stays 2, and anything above 2 becomes 3.
    if (value <= 1)
        return 1;
    return value == 2 ? 2 : 3;
}

LoadConfig read_load_config(DebugLog& log)
{
    LoadConfig c;
    c.warning_as_error = read_config_int(kWarningAsError, log);
    c.ods_flags = read_config_int(kOdsFlags, log);
    // The lines of this reader follow the flags just read.
    log.set_flags(c.ods_flags);
    c.tmods_flags = read_config_int(kTmodsFlags, log);
    c.fpga_file = read_path_key("FPGAfile");
    c.dsp_file = read_path_key("DSPfile");
    c.mpeg_file = read_path_key("MPEGfile");
    c.enc_buffer_size = static_cast<uint32_t>(read_config_int(kEncBufferSize, log));
    c.dec_buffer_size = static_cast<uint32_t>(read_config_int(kDecBufferSize, log));
    return c;
}

BringUpConfig read_bring_up_config(DebugLog& log)
{
    BringUpConfig c;
    c.latency = read_config_int(kLatency, log);
    c.debounce_ms = read_config_int(kDebounce, log);
    c.polled = read_config_int(kPolled, log) != 0 ? 1 : 0;
    c.max_gop_m = max_gop_m_from(read_config_int(kMaxGopM, log));
    c.mpeg = static_cast<uint16_t>(read_config_int(kMpeg, log));
    const int32_t standard = read_config_int(kDefaultVideoStandard, log);
    // Any value other than 0 or 1 is logged and replaced by 0.
    if (standard != 0 && standard != 1) {
        log.line(kLevelError, "Error: Invalid default video standard = %d.  Defaulting to NTSC\n", standard);
        c.default_video_standard = 0;
    } else {
        c.default_video_standard = standard;
    }
    // The raw read comes first so that -1 (no limit) skips read_config_int's range check, which
    // would replace it; any other value is read again through the checked path.
    const int32_t timeout = static_cast<int32_t>(
        GetPrivateProfileIntA(kConfigSection, kDefaultTimeout.name, kDefaultTimeout.fallback, kApiIni));
    c.default_timeout_ms = timeout == -1 ? -1 : read_config_int(kDefaultTimeout, log);
    return c;
}

} // namespace qmb::core
