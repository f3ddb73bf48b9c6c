// Base types and status codes of the kernel-shaped layer. HLKDAQ is written against these names so
// that it reads as a WDM driver; the values are the Windows kernel's NT status numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_types.h"

namespace kernel {

using NTSTATUS = int32_t;
using KIRQL = uint8_t;
using KPRIORITY = int32_t;
using KAFFINITY = uint64_t;
using CCHAR = int8_t;
using CSHORT = int16_t;
using ACCESS_MASK = uint32_t;
using PHYSICAL_ADDRESS = LARGE_INTEGER;

// The top two bits give the severity: 0 for success, 1 informational, 2 warning, 3 error, so every
// code with bit 31 set is negative as an int32_t.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
// A warning: bit 31 is set, so NT_SUCCESS counts it as failure.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056u);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xC00002B6u);

// Success and informational codes pass, including STATUS_PENDING and STATUS_OBJECT_NAME_EXISTS;
// warnings and errors fail.
constexpr bool NT_SUCCESS(NTSTATUS status)
{
    return status >= 0;
}

// MmProbeAndLockPages checks a buffer against the current process only for UserMode, and
// MmMapLockedPagesSpecifyCache makes a process view only then.
enum KPROCESSOR_MODE : uint8_t
{
    KernelMode = 0,
    UserMode = 1
};

// Interrupt levels: a device's level is above DISPATCH_LEVEL (its interrupt resource gives it).
inline constexpr KIRQL PASSIVE_LEVEL = 0;
// The most that MmProbeAndLockPages and the user-mode map and unmap calls accept.
inline constexpr KIRQL APC_LEVEL = 1;
// The most that contiguous allocation, I/O space mapping and IoAllocateMdl accept.
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 31;

// PAGE_SIZE must stay 1 << PAGE_SHIFT: masks such as PAGE_SIZE - 1 and the shifts of page numbers
// rely on it.
inline constexpr uint32_t PAGE_SIZE = 4096;
inline constexpr uint32_t PAGE_SHIFT = 12;

// Four-character tags read in memory order, as pool tags are written in the source ('Wdm ').
constexpr uint32_t make_tag(const char (&text)[5])
{
    // The first character lands in the low byte: "Mdl " gives 0x206C644D. The array parameter
    // takes exactly four characters plus the terminator.
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

} // namespace kernel
