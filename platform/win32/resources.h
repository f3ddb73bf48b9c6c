// Resources: bytes by module, type and name. A module that carries images (the board SDK's
// firmware) registers them under its module name at start-up; FindResourceA and friends find
// them as on the original. Types and names are strings (matched without regard to case) or
// integer ids given as MAKEINTRESOURCE.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

using HGLOBAL = void*;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define RT_RCDATA MAKEINTRESOURCEA(10)

// A module by name ("QMBAPI" or "QMBAPI.dll"); null for the program itself. Gives null with
// ERROR_MOD_NOT_FOUND for a name nothing was registered under.
HMODULE GetModuleHandleA(LPCSTR name);
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u

namespace win32 {

// A resource name or type as the registration gives it: a string, or an integer id.
struct ResourceId
{
    ResourceId(const char* text); // NOLINT: a MAKEINTRESOURCE value is taken as an id
    ResourceId(const std::string& text) : text(text) {}
    ResourceId(unsigned id) : is_number(true), number(static_cast<WORD>(id)) {}
    bool is_number = false;
    WORD number = 0;
    std::string text;
};

// Registers (or replaces) a resource; the bytes are copied and live until the process ends.
// module "" is the program itself.
void register_resource(const std::string& module, const ResourceId& type, const ResourceId& name,
                       const void* data, size_t size);
void unregister_resource(const std::string& module, const ResourceId& type, const ResourceId& name);

} // namespace win32
