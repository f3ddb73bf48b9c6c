// The registry as the driver reads it: keys by full path ("\REGISTRY\MACHINE\..."), loaded from
// a text file in the same format as the Win32-side registry file:
//   [\REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Services\HLKDAQ]
//   "MapSDRAM"=dword:00000000
//   "Blob"=hex:01,02,03
// Key handles are kernel handles, counted until closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/strings.h"

namespace kernel {

struct OBJECT_ATTRIBUTES
{
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name, ULONG flags, HANDLE root,
                                void* security);

inline constexpr ACCESS_MASK KEY_READ = 0x20019;
inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0;

enum KEY_VALUE_INFORMATION_CLASS : int32_t
{
    KeyValuePartialInformation = 2
};
struct KEY_VALUE_PARTIAL_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};

NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
// Opens the key, creating it when its parent exists.
NTSTATUS ZwCreateKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, ULONG title_index,
                     UNICODE_STRING* klass, ULONG options, ULONG* disposition);
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* name, KEY_VALUE_INFORMATION_CLASS klass,
                         void* information, ULONG length, ULONG* result_length);
NTSTATUS ZwClose(HANDLE handle);

namespace registry {
// Replaces the whole registry with a file's (or a text's) contents; false when a file cannot be read.
bool load_file(const std::string& path);
void load_text(const std::string& text);
void clear();
void create_key(const std::string& path);
void set_value(const std::string& key, const std::string& name, ULONG type, const std::vector<uint8_t>& data);
void set_dword(const std::string& key, const std::string& name, uint32_t value);
uint64_t open_keys();
} // namespace registry

} // namespace kernel
