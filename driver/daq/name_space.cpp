/*
 * Keeps the name table the DSP reads in step with a driver list of NameEntry indexed by slot.
 * Under the manager lock, namespaceCreate takes the lowest free slot, refuses a name already used
 * by a live entry of the same type, and assigns the lowest instance number unused within that
 * type. It then writes the row unless publishing is deferred. write_entry zeroes a row's type
 * first and sets it last, so a row is live only once complete, while clear_entry and
 * namespaceManagerReset take rows off again. namespaceCompoundName builds the names of objects
 * that belong to another object.
 */
#include "driver/daq/name_space.h"

#include <cstdio>
#include <cstring>

#include "driver/daq/object_manager.h"
#include "driver/daq/shared_layout.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("NMSM");
constexpr uint32_t kEntryTag = fourcc("NMSO");

// The name bytes and the instance go out before the type, which is what makes the entry live.
void write_entry(NameSpaceManager* m, const NameEntry* e)
{
    // A row holds the type at offset 0, the instance at 4 and the 16 name bytes from 8.
    uint8_t* row = m->Table + e->Slot * kNameEntrySize;
    // Zeroing the type first keeps the DSP from matching the old type against a half-written name.
    put_shared(m->Hal, row, 0, 0);
    uint32_t words[4];
    // The name is copied as four words so that each store into the shared row is a single atomic
    // 32-bit write.
    std::memcpy(words, e->Name, sizeof(words));
    for (uint32_t i = 0; i < 4; ++i)
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(row + 8 + 4 * i)).store(words[i]);
    put_shared(m->Hal, row, 4, e->Instance);
    put_shared(m->Hal, row, 0, e->Type);
}

void clear_entry(NameSpaceManager* m, uint32_t slot)
{
    uint8_t* row = m->Table + slot * kNameEntrySize;
    // The type is cleared first, which takes the row off before its instance changes.
    put_shared(m->Hal, row, 0, 0);
    put_shared(m->Hal, row, 4, 0);
}

} // namespace

DSPMAN_STATUS namespaceManagerCreate(uint32_t count, uint8_t* table, HalObject* hal, NameSpaceManager** out)
{
    return manager_make(
        kManagerTag, count,
        [&](NameSpaceManager* m) {
            m->Table = table;
            m->Hal = hal;
        },
        out);
}

DSPMAN_STATUS namespaceManagerDestroy(NameSpaceManager* m)
{
    return manager_destroy<NameEntry>(m, kManagerTag, "namespaceManagerDestroy", objectFree);
}

DSPMAN_STATUS namespaceManagerReset(NameSpaceManager* m)
{
    if (!validated(m, kManagerTag, "namespaceManagerReset"))
        return statusInvalidHandle;
    // Every row is cleared and then only the published entries of the driver list are rewritten,
    // so the table ends up matching the list whatever the DSP side held before.
    manager_locked(m, [m] {
        for (uint32_t slot = 0; slot < m->Count; ++slot)
            clear_entry(m, slot);
        for (uint32_t slot = 0; slot < m->Count; ++slot) {
            auto* e = static_cast<NameEntry*>(objectlistGetObject(&m->List, slot));
            if (e && e->Published)
                write_entry(m, e);
        }
    });
    return statusSuccess;
}

DSPMAN_STATUS namespaceCreate(NameSpaceManager* m, uint32_t type, const char* name, uint32_t* instance,
                              NameEntry** out, bool publish)
{
    *out = nullptr;
    trace(TRACE_NAMESPACE, "dspman:namespaceCreate:Type[%x]:Name[%s]\n", type, name ? name : "");
    if (!validated(m, kManagerTag, "namespaceCreate") || !name || type == 0)
        return statusInvalidHandle;
    // strnlen reaching 16 means no NUL fits, so names are limited to 15 characters.
    if (strnlen(name, kNameLength) >= kNameLength)
        return statusNameSpaceLengthExceeded;

    auto* e = static_cast<NameEntry*>(objectAllocate(sizeof(NameEntry), kEntryTag));
    if (!e)
        return statusObjectAllocFail;
    // The entry was zeroed on allocation, so copying at most 15 bytes leaves a terminating NUL.
    std::strncpy(e->Name, name, kNameLength - 1);

    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    // Count serves as the "no free slot" mark for the search below.
    uint32_t slot = m->Count;
    for (uint32_t s = 0; s < m->Count; ++s)
        if (!objectlistGetObject(&m->List, s)) {
            slot = s;
            break;
        }
    if (slot == m->Count) {
        critsectLeave(m->Lock, irql);
        objectFree(e);
        trace(TRACE_FAIL, "dspman:namespaceCreate:SlotIdx[%x]:OUT OF EMPTY SLOTS:FAIL\n", slot);
        return statusNameSpaceNoMoreSlots;
    }
    // Every live entry of the type takes part in the conflict test, not only those below the
    // first free instance: the DSP finds objects by name, so two of one type must never share one.
    for (uint32_t s = 0; s < m->Count; ++s) {
        auto* other = static_cast<NameEntry*>(objectlistGetObject(&m->List, s));
        if (other && other->Type == type && std::strcmp(other->Name, e->Name) == 0) {
            critsectLeave(m->Lock, irql);
            objectFree(e);
            trace(TRACE_FAIL, "dspman:namespaceCreate:NameSpace[%s]:CONFLICT:FAIL\n", name);
            return statusNameSpaceNameConflict;
        }
    }
    // Finds the lowest instance unused within the type: with 0 and 2 taken, 0 is taken and n
    // becomes 1, then 1 is free and the loop breaks before n is incremented again, leaving 1.
    uint32_t n = 0;
    for (bool taken = true; taken; ++n) {
        taken = false;
        for (uint32_t s = 0; s < m->Count && !taken; ++s) {
            auto* other = static_cast<NameEntry*>(objectlistGetObject(&m->List, s));
            taken = other && other->Type == type && other->Instance == n;
        }
        if (!taken)
            break;
    }
    e->Manager = m;
    e->Slot = slot;
    e->Type = type;
    e->Instance = n;
    e->Published = publish ? 1 : 0;
    // The slot was just found empty under the same lock, so this fails only if the list disagrees
    // with that search.
    if (!objectlistInsert(&m->List, e, slot)) {
        critsectLeave(m->Lock, irql);
        objectFree(e);
        return statusObjectInsertFail;
    }
    // The row is written while the lock is still held, so no other create can claim the slot
    // between the list insert and the table write.
    if (publish)
        write_entry(m, e);
    critsectLeave(m->Lock, irql);

    trace(TRACE_NAMESPACE, "dspman:namespaceCreate:Slot#[%x]:Type[%x]:Idx[%x]:Name[%s]\n", slot, type, n,
          e->Name);
    *instance = n;
    *out = e;
    return statusSuccess;
}

namespace {

// Shows the entry to the DSP, or takes it off the table while its slot and instance stay taken.
DSPMAN_STATUS set_published(NameEntry* e, bool published, const char* operation)
{
    if (!validated(e, kEntryTag, operation))
        return statusInvalidHandle;
    // Publishing always rewrites the row; unpublishing clears it only if it was shown, and the
    // slot stays in the list either way.
    manager_locked(e->Manager, [e, published] {
        if (published)
            write_entry(e->Manager, e);
        else if (e->Published)
            clear_entry(e->Manager, e->Slot);
        e->Published = published ? 1 : 0;
    });
    return statusSuccess;
}

} // namespace

DSPMAN_STATUS namespacePublish(NameEntry* e)
{
    return set_published(e, true, "namespacePublish");
}

DSPMAN_STATUS namespaceUnpublish(NameEntry* e)
{
    return set_published(e, false, "namespaceUnpublish");
}

DSPMAN_STATUS namespaceDestroy(NameEntry* e)
{
    if (!validated(e, kEntryTag, "namespaceDestroy"))
        return statusInvalidHandle;
    NameSpaceManager* m = e->Manager;
    trace(TRACE_NAMESPACE, "dspman:namespaceDestroy:Slot#[%x]:Type[%x]:Idx[%x]:Name[%s]\n", e->Slot, e->Type,
          e->Instance, e->Name);
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    // A reserved but unpublished entry has no row to clear.
    if (e->Published)
        clear_entry(m, e->Slot);
    objectlistDelete(&m->List, e, e->Slot);
    critsectLeave(m->Lock, irql);
    // The entry is freed after the lock is released; it is already off the list, so no other call
    // can find it.
    objectFree(e);
    return statusSuccess;
}

DSPMAN_STATUS namespaceCompoundName(uint32_t type, const char* name, char (&out)[kNameLength])
{
    char text[64];
    // The 64-byte buffer lets snprintf report the full length, for example 6 for type 7 and
    // "echo", which is then checked against the 16-byte field.
    const int n = std::snprintf(text, sizeof(text), "%u\\%s", type, name);
    // On overflow out is left untouched and the caller gets statusNameSpaceLengthExceeded.
    if (n < 0 || size_t(n) >= kNameLength)
        return statusNameSpaceLengthExceeded;
    std::memcpy(out, text, size_t(n) + 1);
    return statusSuccess;
}

} // namespace daq
