/*
 * Pool allocation and the tagged-object scheme that the managers rest on. memAllocate returns
 * zeroed non-paged memory, and objectAllocate writes a tag and a self pointer into the
 * ObjectHeader. objectValidate checks both before an object is used, and objectFree wipes them
 * before freeing, so the header no longer matches. ObjectList is a fixed array of pointers indexed
 * by number, with a free count kept in step with the occupied slots.
 */
#include "driver/daq/object.h"

#include <cstring>

#include "driver/daq/trace.h"
#include "platform/kernel/pool.h"

namespace daq {

void* memAllocate(size_t size)
{
    void* block = kernel::ExAllocatePoolWithTag(kernel::NonPagedPool, size, kPoolTag);
    // Zeroing means every field of a new object starts null or zero, which the creation and
    // cleanup paths rely on when they test pointers.
    if (block)
        std::memset(block, 0, size);
    return block;
}

void memFree(void* block)
{
    if (block)
        kernel::ExFreePool(block);
}

int strCmp(const char* a, const char* b)
{
    // Bytes are compared as unsigned, so a character above 0x7F sorts after ASCII; the result is
    // the difference at the first mismatch or at the end of a.
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return int(*x) - int(*y);
}

void* objectAllocate(size_t size, uint32_t tag)
{
    // Every object is at least a header, so the tag and self pointer always fit.
    if (size < sizeof(ObjectHeader))
        size = sizeof(ObjectHeader);
    auto* header = static_cast<ObjectHeader*>(memAllocate(size));
    if (!header) {
        trace(TRACE_FAIL, "dspman:objectAllocate:memAllocate:Size[%x]:FAIL\n", size);
        return nullptr;
    }
    header->Tag = tag;
    header->Self = header;
    return header;
}

int objectValidate(const void* object, uint32_t tag)
{
    const auto* header = static_cast<const ObjectHeader*>(object);
    bool ok = true;
    // Checks run in order (null, then tag, then self pointer), and only the first failure is
    // reported before the common trace.
    if (!header) {
        trace(TRACE_FAIL, "dspman:objectValidate:NULL Object:FAIL\n");
        ok = false;
    } else if (header->Tag != tag) {
        trace(TRACE_FAIL, "dspman:objectValidate:FourCCID MISMATCH:FAIL\n");
        ok = false;
    } else if (header->Self != header) {
        trace(TRACE_FAIL, "dspman:objectValidate:INVALID SelfRef:FAIL\n");
        ok = false;
    }
    if (!ok) {
        // The tag is printed low byte first, as its four characters.
        trace(TRACE_FAIL, "dspman:objectValidate:FourCC[%c%c%c%c]:FAIL\n", tag & 0xFF, (tag >> 8) & 0xFF,
              (tag >> 16) & 0xFF, tag >> 24);
        return 0;
    }
    return 1;
}

bool validated(const void* object, uint32_t tag, const char* operation)
{
    if (objectValidate(object, tag))
        return true;
    trace(TRACE_FAIL, "dspman:%s:objectValidate:FAIL\n", operation);
    return false;
}

void objectFree(void* object)
{
    if (!object)
        return;
    auto* header = static_cast<ObjectHeader*>(object);
    header->Tag = 0;
    header->Self = nullptr;
    memFree(object);
}

int objectlistCreate(ObjectList* list, uint32_t capacity)
{
    const size_t size = size_t(capacity) * sizeof(void*);
    // A zero capacity still allocates one byte, so Objects is non-null and success is reported
    // with no usable slots.
    list->Objects = static_cast<void**>(memAllocate(size ? size : 1));
    if (!list->Objects) {
        trace(TRACE_FAIL, "dspman:objectlistCreate:memAllocate:Size[%x]:FAIL\n", size);
        list->Capacity = list->FreeCount = 0;
        return 0;
    }
    list->Capacity = capacity;
    list->FreeCount = capacity;
    return 1;
}

void objectlistDestroy(ObjectList* list)
{
    memFree(list->Objects);
    list->Objects = nullptr;
    list->Capacity = list->FreeCount = 0;
}

int objectlistInsert(ObjectList* list, void* object, uint32_t number)
{
    // A number past the capacity, a list with no free slots, and an occupied slot each fail
    // without changing the list.
    if (number >= list->Capacity) {
        trace(TRACE_FAIL, "dspman:objectlistInsert:Number[%x]:OUT OF RANGE:FAIL\n", number);
        return 0;
    }
    if (list->FreeCount == 0) {
        trace(TRACE_FAIL, "dspman:objectlistInsert:Number[%x]:NO MORE FREE SLOTS:FAIL\n", number);
        return 0;
    }
    if (list->Objects[number]) {
        trace(TRACE_FAIL, "dspman:objectlistInsert:Number[%x]:INVALID:FAIL\n", number);
        return 0;
    }
    list->Objects[number] = object;
    list->FreeCount--;
    return 1;
}

void objectlistDelete(ObjectList* list, void*, uint32_t number)
{
    if (number >= list->Capacity || !list->Objects[number])
        return; // nothing there: the free count must not grow past the capacity
    list->Objects[number] = nullptr;
    list->FreeCount++;
}

void* objectlistGetObject(const ObjectList* list, uint32_t number)
{
    // Also covers a destroyed list or one whose creation failed, where Objects is null.
    if (!list->Objects || number >= list->Capacity)
        return nullptr;
    return list->Objects[number];
}

} // namespace daq
