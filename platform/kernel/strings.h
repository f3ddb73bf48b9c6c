// Counted strings as the kernel passes names and paths. Buffers that Rtl* allocates come from
// paged pool and go back with RtlFreeUnicodeString.
#pragma once

#include <string>

#include "platform/kernel/nt_types.h"

namespace kernel {

struct UNICODE_STRING
{
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    char16_t* Buffer;
};

struct ANSI_STRING
{
    USHORT Length;
    USHORT MaximumLength;
    char* Buffer;
};

void RtlInitUnicodeString(UNICODE_STRING* destination, const char16_t* source);
void RtlInitAnsiString(ANSI_STRING* destination, const char* source);
// allocate: the destination buffer comes from pool (an injection point); else it must be big enough.
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* destination, const ANSI_STRING* source,
                                      BOOLEAN allocate);
void RtlFreeUnicodeString(UNICODE_STRING* string);
void RtlCopyUnicodeString(UNICODE_STRING* destination, const UNICODE_STRING* source);

// For the kernel layer's own tables (names are ASCII here).
std::string to_ascii(const UNICODE_STRING& string);
// The key of a name in those tables, which ignore case.
std::string lower_case(std::string s);

} // namespace kernel
