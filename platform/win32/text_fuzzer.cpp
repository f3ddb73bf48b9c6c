// The ini and registry text readers on arbitrary bytes: never a crash, and the writes keep their
// promises on whatever text they are given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/ini_text.h"
#include "platform/win32/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);

    win32::ini::sections(text);
    win32::ini::keys(text, "config");
    win32::ini::section_lines(text, "config");
    win32::ini::lookup(text, "config", "ODSflags");
    win32::ini::parse_int(text);

    const std::string key = "DEVICE001";
    const std::string value = "SERNUM42";
    std::string written = win32::ini::write(text, "DeviceNumbers", &key, &value);
    auto read = win32::ini::lookup(written, "devicenumbers", "device001");
    if (!read || *read != value)
        std::abort();
    std::string deleted = win32::ini::write(written, "DeviceNumbers", &key, nullptr);
    (void)deleted;
    std::string without_section = win32::ini::write(written, "DeviceNumbers", nullptr, nullptr);
    // The first section of that name is gone; a later one of the same name may remain.
    (void)without_section;

    auto hive = win32::registry::parse(text);
    std::string formatted = win32::registry::format(hive);
    if (win32::registry::format(win32::registry::parse(formatted)) != formatted)
        std::abort();
    return 0;
}
