/*
 * Scans SDRAM in 64-byte steps for the firmware's marker, reads the record's wrap flag, size,
 * write offset and physical start, and rebuilds the printed text; dump_debug_print writes that
 * text to a file under the host path. Every record value is bounded against the window before the
 * buffer is read.
 */
#include "sdk/board/debug_dump.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/win32/windows.h"

namespace qmb::board {

namespace {

// Bytes the record spans from its start; 0x54 covers the last word at 0x50.
constexpr uint32_t kRecordWords = 0x54;
constexpr uint32_t kWrapped = 0x40;
constexpr uint32_t kSize = 0x48;
constexpr uint32_t kWriteOffset = 0x4C;
constexpr uint32_t kStart = 0x50;

// Little-endian decode that depends on neither the pointer's alignment nor the host's byte order.
uint32_t word_at(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

int debug_print_text(const SdramWindow& sdram, std::string& text, core::DebugLog& log)
{
    text.clear();
    if (sdram.base == nullptr)
        return -1;
    constexpr size_t kMarkerBytes = sizeof kDebugPrintMarker; // with its zero
    // The length test keeps at + 0x54 inside the window, so a marker near the end is skipped.
    for (uint32_t at = 0; at < sdram.length && sdram.length - at >= kRecordWords; at += 64) {
        const uint8_t* record = sdram.base + at;
        if (std::memcmp(record, kDebugPrintMarker, kMarkerBytes) != 0)
            continue;
        const uint32_t wrapped = word_at(record + kWrapped);
        const uint32_t size = word_at(record + kSize);
        const uint32_t write = word_at(record + kWriteOffset);
        const uint32_t start = word_at(record + kStart);
        // The subtraction wraps when start is below physical, which the first test rejects; size
        // is compared with length - offset so that a huge size such as 0xFFFFFFFF cannot overflow
        // the sum.
        const uint32_t offset = start - sdram.physical;
        if (start < sdram.physical || offset >= sdram.length || size > sdram.length - offset || write > size)
            return log.line(core::kLevelError,
                            "DSP print record out of range: start 0x%08x size %u write %u\n", start, size,
                            write);
        const char* buffer = reinterpret_cast<const char*>(sdram.base + offset);
        // After a wrap, the oldest text runs from write to size: with size 16 and write 6, that is
        // bytes 6..15, then 0..5.
        if (wrapped != 0)
            text.append(buffer + write, size - write);
        text.append(buffer, write);
        return 0;
    }
    return -1;
}

int dump_debug_print(const SdramWindow& sdram, const char* path, core::DebugLog& log)
{
    std::string text;
    if (debug_print_text(sdram, text, log) != 0)
        return -1;
    const std::string host = win32::host_path(path);
    win32::make_directories(std::filesystem::path(host).parent_path().string());
    std::FILE* file = std::fopen(host.c_str(), "w");
    if (file == nullptr)
        return log.line(core::kLevelError, "cannot open %s\n", path);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose is checked as well, since buffered data can fail only when the file is closed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        return log.line(core::kLevelError, "cannot write %s\n", path);
    return 0;
}

} // namespace qmb::board
