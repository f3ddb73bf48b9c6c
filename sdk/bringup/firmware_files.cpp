/*
 * Fills a caller's byte vector with a firmware image, either from a file or from an RT_RCDATA
 * resource of the module named "QMBAPI". Both functions clear the vector first, so a failure
 * leaves it empty, and an empty vector is what load_encoder_chips tests for.
 */
#include "sdk/bringup/firmware_files.h"

#include <cstdio>

#include "platform/win32/windows.h"

namespace qmb::bringup {

int read_firmware_file(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return -1;
    // Reads into a buffer of max_bytes, then shrinks it to what fread returned. A longer file is
    // cut at max_bytes, and a short read still returns 0.
    out.resize(max_bytes);
    out.resize(std::fread(out.data(), 1, max_bytes, f));
    std::fclose(f);
    return 0;
}

int load_firmware_resource(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out,
                           core::DebugLog& log)
{
    out.clear();
    const DWORD start = timeGetTime();
    // The time taken from here to the copy is logged.
    HMODULE module = GetModuleHandleA("QMBAPI");
    HRSRC found = FindResourceA(module, name, RT_RCDATA);
    if (found == nullptr)
        return log.line(core::kLevelError, "FindResource(%s) failed with %d\n", name,
                        static_cast<int>(GetLastError()));
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr)
        return log.line(core::kLevelError, "LoadResource failed with %d\n", static_cast<int>(GetLastError()));
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr)
        return log.line(core::kLevelError, "LockResource failed with %d\n", static_cast<int>(GetLastError()));
    const DWORD size = SizeofResource(module, found);
    // Unlike the file path, an oversized resource is refused outright and leaves out empty.
    if (size > max_bytes)
        return log.line(core::kLevelError, "Failed: %s is %d bytes, maxsize=%d\n", name,
                        static_cast<int>(size), static_cast<int>(max_bytes));
    out.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    log.verbose("Resource %s = %d bytes (%d ms to load)\n", name, static_cast<int>(size),
                static_cast<int>(timeGetTime() - start));
    return 0;
}

} // namespace qmb::bringup
