// A small registry kept in one text file: QMB_REGISTRY, default ~/.qmb/registry.txt.
//
// File format (text, lines end in LF or CR LF; the file is rewritten as a whole on every change):
//   ; comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Talvo Technologies\TalvoDAQ\Device0]
//   "SDRAMSize"=dword:01000000          REG_DWORD, eight hexadecimal digits
//   "Blob"=hex:01,02,ff                 REG_BINARY, comma-separated bytes (may be empty)
//   "Name"="text"                       REG_SZ; \" and \\ escape quote and backslash
//   @=dword:00000001                    the key's unnamed (default) value
// A bracket line makes its key exist (even without values). Keys and value names match without
// regard to case. Key paths start with a root: HKEY_LOCAL_MACHINE (HKLM, or \REGISTRY\MACHINE as
// kernel code writes it), HKEY_CURRENT_USER (HKCU, or \REGISTRY\USER), HKEY_CLASSES_ROOT, HKEY_USERS.
// A malformed line is skipped (and reported on the debug output), never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

using HKEY = void*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define KEY_QUERY_VALUE 0x1u
#define KEY_SET_VALUE 0x2u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR klass, DWORD options, REGSAM access,
                        void* security, PHKEY result, LPDWORD disposition);
// As the original: with data null only the size (and type) is returned; a buffer too small gives
// ERROR_MORE_DATA with the needed size in *size.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size);
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
LSTATUS RegCloseKey(HKEY key);

namespace win32::registry {

struct Value
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// Full key paths as in the file ("HKEY_LOCAL_MACHINE\SOFTWARE\..." or "\REGISTRY\MACHINE\...").
bool key_exists(const std::string& key_path);
// Creates the key and every missing parent; false for a path without a known root.
bool create_key(const std::string& key_path);
std::optional<Value> read_value(const std::string& key_path, const std::string& name);
bool write_value(const std::string& key_path, const std::string& name, const Value& value);
bool write_dword(const std::string& key_path, const std::string& name, DWORD value);
bool delete_value(const std::string& key_path, const std::string& name);
// Volatile values (the hardware description the PC gives at start): answered before the file's,
// kept for the process's lifetime and never written into the file. False for a path without a
// known root or a bare root.
bool set_volatile_value(const std::string& key_path, const std::string& name, const Value& value);
void clear_volatile_values();
// The canonical spelling of a key path ("HKEY_LOCAL_MACHINE\A\B"), empty when it has no known root.
std::string canonical_path(const std::string& key_path);
// The registry file in use.
std::string file_path();

} // namespace win32::registry
