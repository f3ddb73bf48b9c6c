// The board SDK's debug log. Lines go to OutputDebugStringA when their level's bit is set in the
// `config` key ODSflags: level -1 always, levels 0..31 by their bit (0 errors, 1 information,
// 3 I2C, 4/5 FPGA writes/reads, 6 audio packets, 7 encoder chip commands, 9 events, 10 layouts,
// 30 timing); verbose lines (no level) only when bit 31 is set. Every line routine returns -1, so
// that an internal routine can end with `return log.line(0, ...)` as its failure.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace qmb::core {

inline constexpr int kLevelAlways = -1;
inline constexpr int kLevelError = 0;
inline constexpr int kLevelInfo = 1;
inline constexpr int kLevelI2c = 3;
inline constexpr int kLevelFpgaWrite = 4;
inline constexpr int kLevelFpgaRead = 5;
inline constexpr int kLevelAudio = 6;
inline constexpr int kLevelEncoderCommand = 7;
inline constexpr int kLevelEvents = 9;
inline constexpr int kLevelLayouts = 10;
inline constexpr int kLevelTiming = 30;

// One line, its "\n" and the terminating zero fit this buffer; longer texts are cut to fit and
// still end in "\n".
inline constexpr int kLineBuffer = 256;

class DebugLog
{
public:
    explicit DebugLog(int32_t ods_flags = 1) : flags_(ods_flags) {}
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    void set_flags(int32_t ods_flags) { flags_.store(ods_flags); }
    int32_t flags() const { return flags_.load(); }
    bool enabled(int level) const;
    bool verbose_enabled() const { return flags() < 0; }

    int line(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int vline(int level, const char* format, va_list args);
    int verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // "%d:TIMING:%s: %d (%d ms)" with the milliseconds since the previous timing line of the
    // process; the first call only notes the time.
    void timing(int device, const char* label, int source_line);
    // "(line=%d) %s = %d\n\n" for a checked call's non-zero result.
    int checked_call(int source_line, const char* call_text, int result);
    // "DSP Lib Error %x at %d".
    int dsp_lib_error(uint32_t status, int source_line);

private:
    std::atomic<int32_t> flags_;
    std::atomic<bool> timing_started_{false};
    std::atomic<uint32_t> last_timing_ms_{0};
};

// Formats into a kLineBuffer buffer as the log does: the text cut to fit, always ending in "\n".
// Returns the length written (without the zero).
int format_line(char (&buffer)[kLineBuffer], const char* format, va_list args);

} // namespace qmb::core
