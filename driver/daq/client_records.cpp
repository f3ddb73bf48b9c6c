// The control device's clients: the client record of each open of the device (its views of
// every board and the DSP opens it holds), its release at close, and the retirement of a board's
// clients when the board goes away.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver/daq/client_records.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/os_layer.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/trace.h"

namespace daq {

using namespace kernel;

namespace {

constexpr uint32_t kClientTag = fourcc("CLNT");

// Views are made in, and undone in, the record's own process.
class InRecordProcess
{
public:
    explicit InRecordProcess(DSPManClient* record)
    {
        if (record->Process_ && record->Process_ != PsGetCurrentProcess())
            scope_.emplace(*record->Process_);
    }

private:
    std::optional<ProcessScope> scope_;
};

void unmap_entry(BoardEntry& e)
{
    if (e.MemoryBlockUser)
        sectionUnmapPhysicalAddress(e.MemoryBlockUser, e.MemoryBlockMdl);
    if (e.SDRAMUser) {
        sectionUnmapPhysicalAddress(e.SDRAMUser, e.SDRAMMdl);
        if (e.SDRAMOnRequest && e.Device && e.Device->Hal)
            halUnmapSDRAM(e.Device->Hal);
    }
    if (e.MMIOUser)
        sectionUnmapPhysicalAddress(e.MMIOUser, e.MMIOMdl);
    e.MemoryBlockUser = e.SDRAMUser = e.MMIOUser = nullptr;
    e.MemoryBlockMdl = e.SDRAMMdl = e.MMIOMdl = nullptr;
    e.SDRAMOnRequest = 0;
}

// Maps the board's windows into the current process (the record's).
bool map_entry(BoardEntry& e, DSPManDevice* device)
{
    e.Device = device;
    e.PowerSeen = power_seen_at_open(device);
    uint64_t dsp = 0;
    uint8_t* kernel = nullptr;
    uint32_t length = 0;
    halGetMMIOInfo(device->Hal, &dsp, &kernel, &length);
    e.MMIOUser = sectionMapPhysicalAddress(kernel, length, &e.MMIOMdl, nullptr);
    if (!e.MMIOUser) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:sectionMapPhysicalAddress:MMIO:FAIL\n");
        return false;
    }
    if (dspman_global()->Settings.MapSDRAM) {
        halGetSDRAMInfo(device->Hal, &dsp, &kernel, &length);
        e.SDRAMUser = kernel ? sectionMapPhysicalAddress(kernel, length, &e.SDRAMMdl, nullptr) : nullptr;
        if (!e.SDRAMUser) {
            trace(TRACE_FAIL, "dspman:dspmanOpen:sectionMapPhysicalAddress:SDRAM:FAIL\n");
            unmap_entry(e);
            return false;
        }
    }
    e.MemoryBlockUser =
        sectionMapPhysicalAddress(device->MemoryBlock, device->MemoryBlockSize, &e.MemoryBlockMdl, nullptr);
    if (!e.MemoryBlockUser) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:sectionMapPhysicalAddress:MEMORY:FAIL\n");
        unmap_entry(e);
        return false;
    }
    return true;
}

// Gives back the DSP opens a client holds; the DSP is stopped only when nobody holds it any more.
void release_opens(BoardEntry& e)
{
    DSPManDevice* device = e.Device;
    if (!e.DSPOpen)
        return;
    const auto held = static_cast<int32_t>(e.DSPOpen);
    e.DSPOpen = 0;
    const int32_t left = std::atomic_ref<int32_t>(device->References).fetch_sub(held) - held;
    if (left <= 0) {
        if (device->Hal && !std::atomic_ref<uint32_t>(device->SurpriseRemoved).load()) {
            trace(TRACE_INFO, "dspman:halStopDSP:Device[%d]\n", device->BoardNumber);
            halStopDSP(device->Hal);
            device->State = 1;
        }
        signal_idle(device);
    }
}

void destroy_client_objects(DSPManDevice* device, const DSPManClient* record)
{
    // Scatter-gather buffers first: their records are shared memories they own.
    sgbufferManagerDestroySGBufferByClient(device->SGBufferManager_, record);
    messageManagerDestroyMessageByClient(device->MessageManager_, record);
    eventManagerDestroyEventByClient(device->EventManager_, record);
    memoryManagerDestroyMemoryByClient(device->MemoryManager_, record);
}

void release_record(DSPManClient* record)
{
    InRecordProcess attach(record);
    for (BoardEntry& e : record->Boards) {
        if (!e.Device)
            continue;
        if (board_listed(e.Device)) {
            release_opens(e);
            destroy_client_objects(e.Device, record);
        }
        unmap_entry(e);
        e = BoardEntry{};
    }
}

} // namespace

std::recursive_mutex& client_lock()
{
    static std::recursive_mutex m;
    return m;
}

// A board that its removal has begun to retire is no longer one that requests may use.
bool board_listed(const DSPManDevice* device)
{
    DSPManGlobal* g = dspman_global();
    return device && device->BoardNumber < g->MaximumBoards && g->BoardList[device->BoardNumber] == device &&
           !std::atomic_ref<uint32_t>(const_cast<DSPManDevice*>(device)->Retiring).load();
}

DSPManDevice* dsp_of(uint32_t token)
{
    auto* device = static_cast<DSPManDevice*>(handle_table().lookup(token, kDspHandleTag));
    return board_listed(device) ? device : nullptr;
}

uint32_t power_seen_at_open(const DSPManDevice* device)
{
    auto* d = const_cast<DSPManDevice*>(device);
    const uint32_t generation = std::atomic_ref<uint32_t>(d->PowerGeneration).load();
    return std::atomic_ref<uint32_t>(d->PowerChanged).load() ? generation - 1 : generation;
}

bool holds_open(const DSPManClient* record, const DSPManDevice* device)
{
    return record && record->Boards[device->BoardNumber].Device == device &&
           record->Boards[device->BoardNumber].DSPOpen > 0;
}

DSPMAN_STATUS entry_of(DSPManClient* record, DSPManDevice* device, BoardEntry** entry)
{
    *entry = nullptr;
    BoardEntry& e = record->Boards[device->BoardNumber];
    if (e.Device != device) {
        if (record->Process_ != PsGetCurrentProcess())
            return statusInvalidHandle;
        e = BoardEntry{};
        if (!map_entry(e, device)) {
            e = BoardEntry{};
            return statusSDRAMMapFail;
        }
    }
    *entry = &e;
    return statusSuccess;
}

// The removal's event goes last: a removal that wakes on it may delete the device record.
void signal_idle(DSPManDevice* device)
{
    KeSetEvent(&device->StopEvent, 0, FALSE);
    KeSetEvent(&device->RemoveEvent, 0, FALSE);
}

DSPManClient* record_of(IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    auto* record = sl->FileObject ? static_cast<DSPManClient*>(sl->FileObject->FsContext) : nullptr;
    return objectValidate(record, kClientTag) ? record : nullptr;
}

NTSTATUS dspmanOpen(DEVICE_OBJECT*, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    DSPManGlobal* g = dspman_global();
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    trace(TRACE_INFO, "dspman:dspmanOpen:Process[%x]:\n", PsGetCurrentProcessId());
    if (traceLevelEnabled(TRACE_INFO)) {
        // The slots in use, each with the process its record belongs to, on one line.
        std::string line = trace_format("dspman:dspmanOpen:ClientList:", {});
        for (uint32_t i = 0; i < g->MaximumClients; ++i)
            if (const DSPManClient* r = g->ClientList[i])
                line += trace_format("[#%x:%x]", {i, r->Process_ ? r->Process_->id() : 0u});
        tracePrintf("%s\n", line.c_str());
    }
    uint32_t slot = g->MaximumClients;
    for (uint32_t i = 0; i < g->MaximumClients; ++i)
        if (!g->ClientList[i]) {
            slot = i;
            break;
        }
    if (slot == g->MaximumClients || !sl->FileObject) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:NoMoreClientsFree\n");
        return complete_request(irp, STATUS_DEVICE_BUSY, 0);
    }
    auto* record = static_cast<DSPManClient*>(objectAllocate(sizeof(DSPManClient), kClientTag));
    if (!record) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:memAllocate:FAIL\n");
        return complete_request(irp, STATUS_DEVICE_BUSY, 0);
    }
    record->Process_ = PsGetCurrentProcess();
    record->File = sl->FileObject;
    record->Slot = slot;
    for (uint32_t b = 0; b < g->MaximumBoards; ++b) {
        // A board whose stop or removal has begun is passed over: its clients were retired
        // already, and its tables are about to go.
        DSPManDevice* device = g->BoardList[b];
        if (!board_listed(device))
            continue;
        if (!map_entry(record->Boards[b], device)) {
            release_record(record);
            objectFree(record);
            return complete_request(irp, STATUS_DEVICE_BUSY, 0);
        }
    }
    g->ClientList[slot] = record;
    g->ClientCount++;
    sl->FileObject->FsContext = record;
    return complete_request(irp, STATUS_SUCCESS, 0);
}

NTSTATUS dspmanClose(DEVICE_OBJECT*, IRP* irp)
{
    DSPManGlobal* g = dspman_global();
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    DSPManClient* record = record_of(irp);
    if (!record) {
        trace(TRACE_FAIL, "dspman:dspmanClose:PANIC:InvalidHandle:Process[%x]\n", PsGetCurrentProcessId());
        return complete_request(irp, STATUS_DEVICE_BUSY, 0);
    }
    release_record(record);
    g->ClientList[record->Slot] = nullptr;
    g->ClientCount--;
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
    objectFree(record);
    return complete_request(irp, STATUS_SUCCESS, 0);
}

void dspmanRetireBoardClients(DSPManDevice* device)
{
    DSPManGlobal* g = dspman_global();
    if (!g || !device)
        return;
    {
        // From here on the board's requests are refused. The clients' objects go now, so that the
        // map registers their buffers hold are free for a creation still locking its pages.
        std::lock_guard<std::recursive_mutex> lock(client_lock());
        std::atomic_ref<uint32_t>(device->Retiring).store(1);
        for (DSPManClient* record : g->ClientList)
            if (record && record->Boards[device->BoardNumber].Device == device)
                destroy_client_objects(device, record);
    }
    // A search of the SDRAM that began before reads it until it is done; the teardown unmaps it.
    ExWaitForRundownProtectionRelease(&device->SDRAMSearches);
    for (bool traced = false;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(client_lock());
            if (device->SGBufferCreations == 0)
                break;
        }
        if (!traced) {
            trace(TRACE_INFO, "dspman:dspmanRetireBoardClients:sgbufferCreate:Wait\n");
            traced = true;
        }
        std::this_thread::yield();
    }
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    for (DSPManClient* record : g->ClientList) {
        if (!record)
            continue;
        BoardEntry& e = record->Boards[device->BoardNumber];
        if (e.Device != device)
            continue;
        InRecordProcess attach(record);
        if (e.DSPOpen) {
            std::atomic_ref<int32_t>(device->References).fetch_sub(static_cast<int32_t>(e.DSPOpen));
            e.DSPOpen = 0;
        }
        destroy_client_objects(device, record);
        unmap_entry(e);
        e = BoardEntry{};
    }
}

} // namespace daq
