// The `config` section of QMBAPI.ini: one table of the integer keys with their defaults and the
// range each must keep, and the two readers (at library load, at each bring-up). A value out of
// its range is never taken as it stands: it is replaced as the table says, with an error line.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/core/log.h"

namespace qmb::core {

inline constexpr char kApiIni[] = "QMBAPI.ini";
inline constexpr char kConfigSection[] = "config";

// What happens to a value outside [min, max].
enum class OutOfRange
{
    keep,        // every value is meaningful (flag words)
    use_default, // error line, then the default
    clamp,       // error line, then the nearest bound
};

struct IntKey
{
    const char* name;
    int32_t fallback;
    int64_t min;
    int64_t max;
    OutOfRange policy;
};

// Keys read when the library is loaded.
inline constexpr IntKey kWarningAsError{"WarningAsError", 0, INT32_MIN, INT32_MAX, OutOfRange::keep};
inline constexpr IntKey kOdsFlags{"ODSflags", 1, INT32_MIN, INT32_MAX, OutOfRange::keep};
inline constexpr IntKey kTmodsFlags{"TMODSflags", 1, INT32_MIN, INT32_MAX, OutOfRange::keep};
// The data buffers must at least hold the largest packet the board makes and stay far below what
// a 32-bit physical window can place.
inline constexpr IntKey kEncBufferSize{"EncBufferSize", 0x400000, 0x100000, 0x10000000,
                                       OutOfRange::use_default};
inline constexpr IntKey kDecBufferSize{"DecBufferSize", 0x100000, 0x100000, 0x10000000,
                                       OutOfRange::use_default};
// Keys read at each bring-up.
inline constexpr IntKey kLatency{"Latency", 0, 0, 255, OutOfRange::use_default}; // a latency timer byte
inline constexpr IntKey kDebounce{"debounce", 20, 0, 1000, OutOfRange::clamp};   // ms
inline constexpr IntKey kPolled{"polled", 0, INT32_MIN, INT32_MAX, OutOfRange::keep};
inline constexpr IntKey kMaxGopM{"MaxGopM", 3, INT32_MIN, INT32_MAX, OutOfRange::keep};
inline constexpr IntKey kMpeg{"MPEG", 3072, INT32_MIN, INT32_MAX, OutOfRange::keep};
inline constexpr IntKey kDefaultVideoStandard{"DefaultVideoStandard", 0, 0, 1, OutOfRange::keep};
// -1 stands for no limit; 0 and other negatives would make every wait time out at once.
inline constexpr IntKey kDefaultTimeout{"DefaultTimeout", 1000, 1, INT32_MAX, OutOfRange::use_default};

inline constexpr int kPathKeyLength = 255;

struct LoadConfig
{
    int32_t warning_as_error = 0;
    int32_t ods_flags = 1;
    int32_t tmods_flags = 1;
    std::string fpga_file;
    std::string dsp_file;
    std::string mpeg_file;
    uint32_t enc_buffer_size = 0x400000;
    uint32_t dec_buffer_size = 0x100000;
};

struct BringUpConfig
{
    int latency = 0;
    int debounce_ms = 20;
    int polled = 0; // 0 or 1
    int max_gop_m = 3;
    uint16_t mpeg = 3072;
    int default_video_standard = 0;
    int default_timeout_ms = 1000; // -1: no limit
};

// Reads one key of [config] and applies its range. Errors go to `log`.
int32_t read_config_int(const IntKey& key, DebugLog& log);

LoadConfig read_load_config(DebugLog& log);
BringUpConfig read_bring_up_config(DebugLog& log);

// MaxGopM as the encoders take it: 0 and 1 give 1, 2 gives 2, above 2 gives 3.
int max_gop_m_from(int32_t value);

} // namespace qmb::core
