/*
 * Builds and converts counted strings. The init functions point at a terminated source without
 * copying it, taking Length without the terminator and MaximumLength with it. Conversion and copy
 * write only within the destination's MaximumLength, and add a terminator only when two more bytes
 * fit. to_ascii and lower_case turn names into keys for the case-blind tables.
 */
#include "platform/kernel/strings.h"

#include <cctype>
#include <cstring>

#include "platform/kernel/pool.h"

namespace kernel {

void RtlInitUnicodeString(UNICODE_STRING* destination, const char16_t* source)
{
    size_t n = 0;
    if (source)
        while (source[n])
            ++n;
    destination->Buffer = const_cast<char16_t*>(source);
    // A five-character source gives Length 10 and MaximumLength 12; a null one gives 0 and 0.
    destination->Length = static_cast<USHORT>(n * 2);
    destination->MaximumLength = static_cast<USHORT>(source ? n * 2 + 2 : 0);
}

void RtlInitAnsiString(ANSI_STRING* destination, const char* source)
{
    const size_t n = source ? std::strlen(source) : 0;
    destination->Buffer = const_cast<char*>(source);
    destination->Length = static_cast<USHORT>(n);
    destination->MaximumLength = static_cast<USHORT>(source ? n + 1 : 0);
}

NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* destination, const ANSI_STRING* source,
                                      BOOLEAN allocate)
{
    const size_t bytes = size_t(source->Length) * 2;
    // Each byte takes two bytes, so 100 characters need 200 plus 2 for the terminator; a result
    // beyond a USHORT is refused before anything is written.
    if (bytes + 2 > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    if (allocate) {
        destination->Buffer =
            static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, bytes + 2, make_tag("Strg")));
        if (!destination->Buffer)
            return STATUS_NO_MEMORY;
        destination->MaximumLength = static_cast<USHORT>(bytes + 2);
    } else if (destination->MaximumLength < bytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < source->Length; ++i)
        destination->Buffer[i] = static_cast<unsigned char>(source->Buffer[i]);
    if (destination->MaximumLength >= bytes + 2)
        destination->Buffer[source->Length] = 0;
    destination->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(UNICODE_STRING* string)
{
    if (string->Buffer)
        ExFreePool(string->Buffer);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

void RtlCopyUnicodeString(UNICODE_STRING* destination, const UNICODE_STRING* source)
{
    if (!source || !source->Buffer) {
        destination->Length = 0;
        return;
    }
    const USHORT n =
        source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    std::memcpy(destination->Buffer, source->Buffer, n);
    destination->Length = n;
    if (n + 2 <= destination->MaximumLength)
        destination->Buffer[n / 2] = 0;
}

std::string to_ascii(const UNICODE_STRING& string)
{
    std::string out;
    if (!string.Buffer)
        return out;
    for (size_t i = 0; i < string.Length / 2u; ++i)
        out.push_back(static_cast<char>(string.Buffer[i] < 0x80 ? string.Buffer[i] : '?'));
    return out;
}

std::string lower_case(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace kernel
