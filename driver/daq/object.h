// The driver's object layer: every manager and managed object is a zero-filled non-paged block
// that begins with a four-character tag and a pointer to itself, validated at every entry;
// fixed-capacity object lists indexed by object number; the driver's pool and string routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/kernel/nt_types.h"

namespace daq {

struct ObjectHeader
{
    uint32_t Tag; // four characters, first character in the lowest byte
    uint32_t pad;
    void* Self;
};
static_assert(offsetof(ObjectHeader, Tag) == 0);

constexpr uint32_t fourcc(const char (&text)[5])
{
    return kernel::make_tag(text);
}

inline constexpr uint32_t kPoolTag = fourcc("Wdm ");

void* objectAllocate(size_t size, uint32_t tag);
int objectValidate(const void* object, uint32_t tag);
// objectValidate for an operation's entry: on failure the operation's own line follows
// ("dspman:<operation>:objectValidate:FAIL").
bool validated(const void* object, uint32_t tag, const char* operation);
void objectFree(void* object);

struct ObjectList
{
    uint32_t Capacity;
    uint32_t FreeCount;
    void** Objects;
};

int objectlistCreate(ObjectList* list, uint32_t capacity);
void objectlistDestroy(ObjectList* list);
int objectlistInsert(ObjectList* list, void* object, uint32_t number);
void objectlistDelete(ObjectList* list, void* object, uint32_t number);
void* objectlistGetObject(const ObjectList* list, uint32_t number);

void* memAllocate(size_t size);
void memFree(void* block);
int strCmp(const char* a, const char* b);

// The kernel's standard formatted print, bounded by the destination's size.
template <size_t N, class... Args> int strSprintf(char (&buffer)[N], const char* format, Args... args)
{
    return std::snprintf(buffer, N, format, args...);
}

} // namespace daq
