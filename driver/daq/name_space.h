// A board's name space: each named host object (channel, event, shared memory, scatter-gather
// buffer, message) gets a slot of the name table the DSP searches, and an instance number within
// its type. A name is unique within its type. An entry may be reserved first and published later,
// so that whatever the DSP finds through the name is written before the name appears.
#pragma once

#include <cstdint>

#include "driver/daq/dspman_status.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/os_layer.h"

namespace daq {

inline constexpr uint32_t kNameTypeChannel = 2;
inline constexpr uint32_t kNameTypeEvent = 3;
inline constexpr uint32_t kNameTypeMemory = 4;
inline constexpr uint32_t kNameTypeSGBuffer = 5;
inline constexpr uint32_t kNameTypeMessage = 7;
inline constexpr uint32_t kNameLength = 16; // bytes of the name field, NUL included

struct NameSpaceManager;

struct NameEntry
{
    ObjectHeader Header; // "NMSO"
    NameSpaceManager* Manager;
    uint32_t Slot;
    uint32_t Type;
    uint32_t Instance;
    uint32_t Published;
    char Name[kNameLength];
};

struct NameSpaceManager
{
    ObjectHeader Header; // "NMSM"
    uint32_t Count;
    uint8_t* Table; // Count entries of kNameEntrySize bytes
    HalObject* Hal;
    CriticalSection* Lock;
    ObjectList List; // by slot
};

DSPMAN_STATUS namespaceManagerCreate(uint32_t count, uint8_t* table, HalObject* hal,
                                     NameSpaceManager** manager);
DSPMAN_STATUS namespaceManagerDestroy(NameSpaceManager* manager);
DSPMAN_STATUS namespaceManagerReset(NameSpaceManager* manager);
// publish = false reserves the slot and the instance without making the name visible.
DSPMAN_STATUS namespaceCreate(NameSpaceManager* manager, uint32_t type, const char* name, uint32_t* instance,
                              NameEntry** entry, bool publish = true);
DSPMAN_STATUS namespacePublish(NameEntry* entry);
// The DSP no longer finds the name; its slot and instance stay taken until namespaceDestroy.
DSPMAN_STATUS namespaceUnpublish(NameEntry* entry);
DSPMAN_STATUS namespaceDestroy(NameEntry* entry);

// "%d\%s": the name of an object that belongs to another (type number, backslash, name); 162 when
// the result does not fit a name field.
DSPMAN_STATUS namespaceCompoundName(uint32_t type, const char* name, char (&out)[kNameLength]);

} // namespace daq
