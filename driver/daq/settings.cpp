/*
 * Describes every service-key setting as a row of name, default and byte offset, and reads them.
 * read_driver_settings first writes all defaults into the host-trace and driver structs, then
 * opens the key and lets each value that reads as exactly four bytes overwrite its default. A
 * second table gives the allowed range of the driver settings that size tables or name interrupt
 * bits. setting_out_of_range checks a filled DriverSettings against it separately, so reading
 * never rejects a value. Compile-time checks hold the row count at twenty and every default inside
 * its range.
 */
#include "driver/daq/settings.h"

#include <cstring>
#include <string>

#include "driver/daq/os_layer.h"
#include "platform/kernel/registry.h"

namespace daq {
namespace {

// The macros stringize the field, so the registry value name is exactly the member's name, and
// offsetof ties the row to that member; HOST rows land in HostTraceSettings, DRIVER rows in
// DriverSettings.
#define HOST(field, def)                                                                                     \
    {                                                                                                        \
#field, def, true, offsetof(HostTraceSettings, field)                                                \
    }
#define DRIVER(field, def)                                                                                   \
    {                                                                                                        \
#field, def, false, offsetof(DriverSettings, field)                                                  \
    }
// Row order is reading order: the three host-trace rows, then the driver rows in DriverSettings'
// declaration order.
constexpr SettingRow kRows[] = {
    HOST(HostTraceBufferSize, 0x1000),
    HOST(HostTraceLevelBitmap, 1),
    HOST(HostTraceType, 0),
    DRIVER(TargetTraceBufferSize, 0x1000),
    DRIVER(TargetTraceLevelBitmap, 1),
    DRIVER(TargetTraceType, 0),
    DRIVER(MemorySize, 0x100000),
    DRIVER(MailboxCount, 64),
    DRIVER(ChannelCount, 16),
    DRIVER(VIntrCount, 4),
    DRIVER(MessageCount, 16),
    DRIVER(EventCount, 16),
    DRIVER(StreamCount, 16),
    DRIVER(NameSpaceCount, 64),
    DRIVER(MemoryCount, 64),
    DRIVER(SGBufferCount, 32),
    DRIVER(SpeculativeLoadFix, 0),
    DRIVER(PCIInterruptNumber, 0),
    DRIVER(MMIOInterruptNumber, 28),
    DRIVER(MapSDRAM, 1),
};
#undef HOST
#undef DRIVER
static_assert(std::size(kRows) == 20);

#define RANGE(field, minimum, maximum)                                                                       \
    {                                                                                                        \
#field, offsetof(DriverSettings, field), minimum, maximum                                            \
    }
// MemorySize: what one client view reaches. MailboxCount: a queue of one entry never carries a
// packet. VIntrCount: numbers 0 and 1 belong to the channels and the events. The interrupt
// numbers name a bit pair of the interrupt-control byte and a bit of the interrupt-set register.
// Capacities of 0 are lists that hold nothing.
constexpr SettingRange kRanges[] = {
    RANGE(MemorySize, 1, kSectionMapLimit),
    RANGE(MailboxCount, 2, kMaximumTableCount),
    RANGE(ChannelCount, 0, kMaximumTableCount),
    RANGE(VIntrCount, 2, kMaximumTableCount),
    RANGE(MessageCount, 0, kMaximumTableCount),
    RANGE(EventCount, 1, kMaximumTableCount),
    RANGE(NameSpaceCount, 1, kMaximumTableCount),
    RANGE(MemoryCount, 1, kMaximumTableCount),
    RANGE(SGBufferCount, 0, kMaximumTableCount),
    RANGE(PCIInterruptNumber, 0, 3),
    RANGE(MMIOInterruptNumber, 0, 31),
};
#undef RANGE

// Every default lies inside its range.
constexpr bool defaults_in_range()
{
    // Each range finds its driver row by offset; host rows are skipped because their offsets index
    // the other struct. For example, VIntrCount's default 4 lies in [2, 0x10000].
    for (const SettingRange& r : kRanges)
        for (const SettingRow& row : kRows)
            if (!row.host_trace && row.offset == r.offset &&
                (row.default_value < r.minimum || row.default_value > r.maximum))
                return false;
    return true;
}
static_assert(defaults_in_range());

} // namespace

const SettingRange* setting_out_of_range(const DriverSettings& settings, uint32_t* value)
{
    // Ranges are checked in table order, so with MemorySize 0 and MailboxCount 1 both out,
    // MemorySize is the one reported.
    for (const SettingRange& r : kRanges) {
        uint32_t v = 0;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&settings) + r.offset, 4);
        // Bounds are inclusive: MailboxCount 2 passes, while 1 fails with *value set to 1. *value
        // is untouched when nothing is out of range.
        if (v < r.minimum || v > r.maximum) {
            *value = v;
            return &r;
        }
    }
    return nullptr;
}

std::span<const SettingRow> driver_setting_rows()
{
    return kRows;
}

bool dspmanReadRegistryDword(HANDLE key, const char* name, uint32_t* value)
{
    // Each byte becomes one UTF-16 unit, through unsigned char so bytes above 0x7F do not
    // sign-extend; the string must outlive value_name, which points into it.
    std::u16string wide;
    for (const char* p = name; *p; ++p)
        wide.push_back(static_cast<unsigned char>(*p));
    kernel::UNICODE_STRING value_name;
    kernel::RtlInitUnicodeString(&value_name, wide.c_str());
    alignas(8) uint8_t buffer[20] = {};
    ULONG result_length = 0;
    const kernel::NTSTATUS status = kernel::ZwQueryValueKey(
        key, &value_name, kernel::KeyValuePartialInformation, buffer, sizeof(buffer), &result_length);
    const auto* info = reinterpret_cast<const kernel::KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    // Only the length is checked, not the value type, so four bytes of binary data are taken like
    // a dword, as the test's hex:05,00,00,00 case shows.
    if (!kernel::NT_SUCCESS(status) || info->DataLength != 4)
        return false;
    std::memcpy(value, info->Data, 4);
    return true;
}

bool read_driver_settings(const char* service_key, HostTraceSettings* host, DriverSettings* settings,
                          kernel::NTSTATUS* open_status)
{
    for (const SettingRow& row : kRows) {
        auto* base = row.host_trace ? reinterpret_cast<uint8_t*>(host) : reinterpret_cast<uint8_t*>(settings);
        // Defaults go in before the key is opened, so a missing key or a missing value leaves them
        // in place.
        std::memcpy(base + row.offset, &row.default_value, 4);
    }
    std::u16string wide;
    for (const char* p = service_key; *p; ++p)
        wide.push_back(static_cast<unsigned char>(*p));
    kernel::UNICODE_STRING path;
    kernel::RtlInitUnicodeString(&path, wide.c_str());
    kernel::OBJECT_ATTRIBUTES attributes;
    kernel::InitializeObjectAttributes(
        &attributes, &path, kernel::OBJ_CASE_INSENSITIVE | kernel::OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    *open_status = kernel::ZwOpenKey(&key, kernel::KEY_READ, &attributes);
    // The open status reaches the caller even on failure, and on this path there is no key handle
    // to close.
    if (!kernel::NT_SUCCESS(*open_status))
        return false;
    for (const SettingRow& row : kRows) {
        auto* base = row.host_trace ? reinterpret_cast<uint8_t*>(host) : reinterpret_cast<uint8_t*>(settings);
        uint32_t value = 0;
        // A value that is absent or not four bytes long keeps the default written above.
        if (dspmanReadRegistryDword(key, row.name, &value))
            std::memcpy(base + row.offset, &value, 4);
    }
    kernel::ZwClose(key);
    return true;
}

} // namespace daq
