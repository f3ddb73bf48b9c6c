// Events between a process and the DSP: each has a signal/acknowledge pair per direction in
// "DSPManEvent", indexed by its number; all of them share virtual interrupt 1. A DSP signal sets
// the process's own event object once, however many signals arrived.
#pragma once

#include <cstdint>

#include "driver/daq/name_space.h"
#include "driver/daq/vintr.h"

namespace daq {

inline constexpr uint32_t kEventObjectTag = fourcc("EVNT");

struct EventManager
{
    ObjectHeader Header; // "EVNM"
    uint32_t Count;
    uint8_t* Block;
    HalObject* Hal;
    VIntrManager* VIntrs;
    VIntr* Interrupt; // number 1
    NameSpaceManager* NameSpace;
    CriticalSection* Lock;
    ObjectList List; // by event number
};

struct Event
{
    ObjectHeader Header; // "EVNT"
    SyncObject* Sync;
    EventManager* Manager;
    uint32_t Number;
    NameEntry* Name;
    const void* Client;
    uint32_t Token;
    int32_t Busy; // deferred calls setting it (under the manager's lock)
};

DSPMAN_STATUS eventManagerCreate(uint32_t count, VIntrManager* vintrs, HalObject* hal, uint8_t* block,
                                 NameSpaceManager* name_space, EventManager** manager);
DSPMAN_STATUS eventManagerDestroy(EventManager* manager);
DSPMAN_STATUS eventManagerReset(EventManager* manager);
DSPMAN_STATUS eventManagerDestroyEventByClient(EventManager* manager, const void* client);
DSPMAN_STATUS eventCreate(EventManager* manager, const void* client, const char* name, uint32_t handle,
                          uint32_t kind, Event** event);
DSPMAN_STATUS eventDestroy(Event* event);
DSPMAN_STATUS eventSignal(Event* event);
void eventVIntrHandler(void* manager);

} // namespace daq
