// The control device's client requests: the client record of each open, and the 35
// device-control requests on it.
//
// Every handle user mode sends is a token of the driver's handle table, checked on each use; an
// object handle is honoured only for the client record that created the object. A client's
// record belongs to its file object, so two opens by one process are independent, and a close
// that arrives in another process's context still releases everything (its views are unmapped in
// the process they were made in).
#include <cpuid.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "driver/daq/event_manager.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/handle_table.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/request_codes.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/target_log.h"
#include "driver/daq/trace.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/process.h"

namespace daq {

using namespace kernel;

struct BoardEntry
{
    DSPManDevice* Device;
    void* SDRAMUser;
    void* MMIOUser;
    void* MemoryBlockUser;
    MDL* SDRAMMdl;
    MDL* MMIOMdl;
    MDL* MemoryBlockMdl;
    uint32_t SDRAMOnRequest; // the SDRAM view was made by a map request (halMapSDRAM held)
    uint32_t DSPOpen;        // DSP opens this client holds on the board
    uint32_t PowerSeen;      // the board's power generation this client has acknowledged
};

struct ClientRecord
{
    ObjectHeader Header; // "CLNT"
    Process* Process_;
    FILE_OBJECT* File;
    uint32_t Slot;
    uint32_t XlateSlot; // this client's translation result
    BoardEntry Boards[kMaximumBoards];
};

namespace {

constexpr uint32_t kClientTag = fourcc("CLNT");

// Serialises client records, board entries and object requests (not the deferred calls).
std::recursive_mutex& client_lock()
{
    static std::recursive_mutex m;
    return m;
}

uint32_t low32(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

std::atomic<CpuSignatureSource> cpu_source{nullptr};

uint32_t processor_signature()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    return a;
}

NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A board that its removal has begun to retire is no longer one that requests may use.
bool board_listed(const DSPManDevice* device)
{
    DSPManGlobal* g = dspman_global();
    return device && device->BoardNumber < kMaximumBoards && g->BoardList[device->BoardNumber] == device &&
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

// Views are made in, and undone in, the record's own process.
class InRecordProcess
{
public:
    explicit InRecordProcess(ClientRecord* record)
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

// The caller's entry for a board, mapped on first use when the board started after the open.
BoardEntry* entry_of(ClientRecord* record, DSPManDevice* device)
{
    BoardEntry& e = record->Boards[device->BoardNumber];
    if (e.Device == device)
        return &e;
    if (record->Process_ != PsGetCurrentProcess())
        return nullptr;
    e = BoardEntry{};
    if (!map_entry(e, device)) {
        e = BoardEntry{};
        return nullptr;
    }
    return &e;
}

// The removal's event goes last: a removal that wakes on it may delete the device record.
void signal_idle(DSPManDevice* device)
{
    KeSetEvent(&device->StopEvent, 0, FALSE);
    KeSetEvent(&device->RemoveEvent, 0, FALSE);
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
        if (device->Hal && !device->SurpriseRemoved) {
            trace(TRACE_INFO, "dspman:halStopDSP:Device[%d]\n", device->BoardNumber);
            halStopDSP(device->Hal);
            device->State = 1;
        }
        signal_idle(device);
    }
}

void destroy_client_objects(DSPManDevice* device, const ClientRecord* record)
{
    // Scatter-gather buffers first: their records are shared memories they own.
    sgbufferManagerDestroySGBufferByClient(device->SGBufferManager_, record);
    messageManagerDestroyMessageByClient(device->MessageManager_, record);
    eventManagerDestroyEventByClient(device->EventManager_, record);
    memoryManagerDestroyMemoryByClient(device->MemoryManager_, record);
}

void release_record(ClientRecord* record)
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

// ---- request records ----

struct Request
{
    ClientRecord* record;
    uint32_t* w;
    uint32_t size;
};

// The create requests carry the name in words 2 to 5: a NUL within its 16 bytes, else 162.
bool name_of(Request& r, char (&name)[kNameLength])
{
    std::memcpy(name, &r.w[2], kNameLength);
    if (std::memchr(name, 0, kNameLength))
        return true;
    r.w[0] = statusNameSpaceLengthExceeded;
    return false;
}

template <class T> T* owned(uint32_t token, uint32_t tag, const ClientRecord* record)
{
    auto* o = static_cast<T*>(handle_table().lookup(token, tag));
    return o && o->Client == record ? o : nullptr;
}

// A request on one of the caller's own objects names it by its token in word 1; a token of
// another process's object is as unknown as a stale one.
template <class T, class Operation> void on_owned(Request& r, uint32_t tag, Operation operation)
{
    auto* o = owned<T>(r.w[1], tag, r.record);
    r.w[0] = o ? operation(o) : statusInvalidHandle;
}

bool holds_open(ClientRecord* record, DSPManDevice* device)
{
    return record && record->Boards[device->BoardNumber].Device == device &&
           record->Boards[device->BoardNumber].DSPOpen > 0;
}

void negotiate(Request& r)
{
    r.w[0] = dspmanKernelModeNegotiateVersion(&r.w[2]);
}

void dsp_count(Request& r)
{
    r.w[1] = dspman_global()->BoardCount;
    r.w[0] = statusSuccess;
}

bool refuses_open(const DSPManDevice* device)
{
    const uint32_t state = std::atomic_ref<uint32_t>(const_cast<DSPManDevice*>(device)->PnpState).load();
    return device->Stopped || device->Removed || device->SurpriseRemoved ||
           (state != DEVICE_STATE_STARTED && state != DEVICE_STATE_NEVERSTARTED);
}

void dsp_open(Request& r)
{
    DSPManGlobal* g = dspman_global();
    const uint32_t index = r.w[1];
    DSPManDevice* device = index < kMaximumBoards ? g->BoardList[index] : nullptr;
    if (!device) {
        r.w[0] = statusDSPNumberOutofRange;
        return;
    }
    if (refuses_open(device)) {
        r.w[0] = statusBoardStoppedOrRemoved;
        return;
    }
    BoardEntry* e = entry_of(r.record, device);
    if (!e) {
        trace(TRACE_FAIL, "dspmanDSPOpen:InvalidHandle:Process[%x]\n", PsGetCurrentProcessId());
        r.w[0] = statusInvalidHandle;
        return;
    }
    const int32_t count = std::atomic_ref<int32_t>(device->References).fetch_add(1) + 1;
    // A query-stop or query-remove that set its pending state before this count went up has seen
    // the board idle: the open is withdrawn.
    if (refuses_open(device)) {
        if (std::atomic_ref<int32_t>(device->References).fetch_sub(1) - 1 <= 0)
            signal_idle(device);
        r.w[0] = statusBoardStoppedOrRemoved;
        return;
    }
    trace(TRACE_INFO, "dspmanDSPOpen:DSPManDevice->References = %d\n", count);
    ++e->DSPOpen;
    if (count == 1) {
        KeClearEvent(&device->RemoveEvent);
        KeClearEvent(&device->StopEvent);
    }
    e->PowerSeen = std::atomic_ref<uint32_t>(device->PowerGeneration).load();
    std::atomic_ref<uint32_t>(device->PowerChanged).store(0);
    r.w[2] = device->Handle;
    r.w[0] = statusSuccess;
}

void dsp_close(Request& r)
{
    if (r.w[1] == 0) {
        r.w[0] = statusBoardStoppedOrRemoved;
        return;
    }
    auto* device = static_cast<DSPManDevice*>(handle_table().lookup(r.w[1], kDspHandleTag));
    if (!device || !board_listed(device) || !holds_open(r.record, device)) {
        // Only the caller's own opens can be closed.
        trace(TRACE_FAIL, "dspmanDSPClose:InvalidHandle:Process[%x]\n", PsGetCurrentProcessId());
        r.w[0] = statusInvalidHandle;
        return;
    }
    BoardEntry& e = r.record->Boards[device->BoardNumber];
    --e.DSPOpen;
    const int32_t count = std::atomic_ref<int32_t>(device->References).fetch_sub(1) - 1;
    trace(TRACE_INFO, "dspmanDSPClose:DSPManDevice->References = %d\n", count);
    if (count <= 0)
        signal_idle(device);
    r.w[0] = statusSuccess;
}

// Requests that change what the DSP runs need a DSP open of the caller's own.
DSPManDevice* controlled_dsp(Request& r)
{
    DSPManDevice* device = dsp_of(r.w[1]);
    if (!device || !holds_open(r.record, device)) {
        r.w[0] = statusInvalidHandle;
        return nullptr;
    }
    return device;
}

DSPManDevice* any_dsp(Request& r)
{
    DSPManDevice* device = dsp_of(r.w[1]);
    if (!device)
        r.w[0] = statusInvalidHandle;
    return device;
}

void set_image_info(Request& r)
{
    if (DSPManDevice* d = controlled_dsp(r)) {
        halSwapEndianess(d->Hal, r.w[2] == 2 ? 1 : 0);
        halSetPeerVersion(d->Hal, r.w[3], r.w[4]);
        r.w[0] = statusSuccess;
    }
}

void fill_shared(DSPManDevice* d)
{
    const DriverSettings& s = dspman_global()->Settings;
    HalObject* hal = d->Hal;
    uint8_t* base = reinterpret_cast<uint8_t*>(d->SharedData);
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    uint32_t tm[3] = {}, bridge[3] = {};
    halGetTMPCIInfo(hal, &tm[0], &tm[1], &tm[2]);
    halGetBridgePCIInfo(hal, &bridge[0], &bridge[1], &bridge[2]);
    struct Word
    {
        uint32_t offset;
        uint32_t value;
        const char* name;
    };
    const Word words[] = {
        {0x00, 1, "HostKernelMajorVersion"},
        {0x04, 0, "HostKernelMinorVersion"},
        {0x10, uint32_t(d->ChannelSharedAddress), "ChannelShared"},
        {0x14, uint32_t(d->VIntrSharedAddress), "VIntrShared"},
        {0x18, uint32_t(d->EventSharedAddress), "EventShared"},
        {0x1C, uint32_t(d->DebugSharedAddress), "DebugShared"},
        {0x20, uint32_t(d->MemorySharedAddress), "MemoryShared"},
        {0x24, uint32_t(d->MemoryBlockAddress), "MemoryBlock"},
        {0x28, uint32_t(d->NameSpaceSharedAddress), "NameSpaceShared"},
        {0x2C, uint32_t(d->SGBufferSharedAddress), "SGBufferShared"},
        {0x30, uint32_t(d->HalSharedAddress), "HalShared"},
        {0x3C, s.TargetTraceBufferSize, "TargetTraceBufferSize"},
        {0x40, s.TargetTraceLevelBitmap, "TargetTraceLevelBitmap"},
        {0x44, s.TargetTraceType, "TargetTraceType"},
        {0x48, uint32_t(uint64_t(now.QuadPart) >> 32), "DebuggingHi"},
        {0x4C, uint32_t(now.QuadPart), "DebuggingLo"},
        {0x50, s.MailboxCount, "DSPManMailboxCount"},
        {0x54, s.ChannelCount, "DSPManChannelCount"},
        {0x58, s.VIntrCount, "DSPManVIntrCount"},
        {0x5C, s.MessageCount, "DSPManMessageCount"},
        {0x60, s.EventCount, "DSPManEventCount"},
        {0x64, s.StreamCount, "DSPManStreamCount"},
        {0x68, s.NameSpaceCount, "DSPManNameSpaceCount"},
        {0x6C, s.MemoryCount, "DSPManMemoryCount"},
        {0x70, s.MemorySize, "DSPManMemorySize"},
        {0x74, s.SGBufferCount, "DSPManSGBufferCount"},
        {0x78, s.SpeculativeLoadFix, "SpeculativeLoadFix"},
        {0x7C, s.PCIInterruptNumber, "PCIInterruptNumber"},
        {0x80, s.MMIOInterruptNumber, "MMIOInterruptNumber"},
        {0x84, tm[0], "TMDeviceVendorID"},
        {0x88, tm[1], "TMSubsystemID"},
        {0x8C, tm[2], "TMClassRevisionID"},
        {0x90, bridge[0], "BridgeDeviceVendorID"},
        {0x94, bridge[1], "BridgeSubsystemID"},
        {0x98, bridge[2], "BridgeClassRevisionID"},
    };
    for (const Word& w : words) {
        put_shared(hal, base, w.offset, w.value);
        trace(TRACE_INFO, "dspman:dspmanDeviceControl:constIOCTLdspmanDSPStart:%s[%x]\n", w.name, w.value);
    }
    uint32_t major = 0, minor = 0;
    halGetPeerVersion(hal, &major, &minor);
    trace(TRACE_INFO, "dspman:dspmanDeviceControl:constIOCTLdspmanDSPStart:PeerVersion[%x.%x]\n", major,
          minor);
}

void dsp_start(Request& r)
{
    DSPManDevice* d = controlled_dsp(r);
    if (!d)
        return;
    d->State = 2;
    fill_shared(d);
    halReset(d->Hal);
    channelManagerReset(d->ChannelManager_);
    vintrManagerReset(d->VIntrManager_);
    eventManagerReset(d->EventManager_);
    namespaceManagerReset(d->NameSpaceManager_);
    memoryManagerReset(d->MemoryManager_);
    sgbufferManagerReset(d->SGBufferManager_);
    r.w[0] = halStartDSP(d->Hal);
}

void dsp_stop(Request& r)
{
    if (DSPManDevice* d = controlled_dsp(r)) {
        d->State = 1;
        r.w[0] = halStopDSP(d->Hal);
    }
}

void dsp_reset(Request& r)
{
    if (DSPManDevice* d = controlled_dsp(r)) {
        d->State = 1;
        r.w[0] = halResetDSP(d->Hal);
    }
}

// The DSP of word 1 and the caller's own entry for it, for the requests that report or make
// views in its process; null, with the status set, when either is missing.
BoardEntry* own_entry(Request& r, const char* panic, DSPManDevice** device)
{
    *device = any_dsp(r);
    if (!*device)
        return nullptr;
    BoardEntry* e = r.record->Process_ == PsGetCurrentProcess() ? entry_of(r.record, *device) : nullptr;
    if (!e) {
        trace(TRACE_FAIL, panic, PsGetCurrentProcessId());
        r.w[0] = statusInvalidHandle;
    }
    return e;
}

constexpr char kInfoPanic[] = "dspman:dspmanDeviceControl:PANIC:dspmanDSPInfo:InvalidHandle:Process[%x]\n";
constexpr char kClosePanic[] = "dspman:dspmanClose:PANIC:InvalidHandle:Process[%x]\n";

void dsp_info(Request& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = own_entry(r, kInfoPanic, &d);
    if (!e)
        return;
    uint64_t sdram = 0, mmio = 0;
    uint8_t* kernel = nullptr;
    uint32_t sdram_length = 0, mmio_length = 0;
    halGetSDRAMInfo(d->Hal, &sdram, &kernel, &sdram_length);
    halGetMMIOInfo(d->Hal, &mmio, &kernel, &mmio_length);
    r.w[2] = low32(e->SDRAMUser);
    r.w[3] = uint32_t(sdram);
    r.w[4] = sdram_length;
    r.w[5] = low32(e->MMIOUser);
    r.w[6] = uint32_t(mmio);
    r.w[7] = mmio_length;
    halGetTMPCIInfo(d->Hal, &r.w[11], &r.w[9], &r.w[8]);
    r.w[10] = d->BoardNumber;
    halGetBridgePCIInfo(d->Hal, &r.w[12], &r.w[14], &r.w[13]);
    r.w[0] = statusSuccess;
}

void dsp_state(Request& r)
{
    if (DSPManDevice* d = any_dsp(r)) {
        r.w[2] = d->State;
        r.w[0] = statusSuccess;
    }
}

void internal_info(Request& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = own_entry(r, kInfoPanic, &d);
    if (!e)
        return;
    r.w[2] = d->UserWord0;
    r.w[3] = d->UserWord1;
    r.w[4] = 0;
    halGetPeerVersion(d->Hal, &r.w[5], &r.w[6]);
    r.w[7] = uint32_t(d->SharedDataAddress);
    r.w[8] = low32(e->MemoryBlockUser);
    r.w[9] = uint32_t(d->MemoryBlockAddress);
    r.w[10] = d->MemoryBlockSize;
    r.w[0] = statusSuccess;
}

void set_internal_info(Request& r)
{
    if (DSPManDevice* d = controlled_dsp(r)) {
        d->UserWord0 = r.w[2];
        d->UserWord1 = r.w[3];
        r.w[0] = statusSuccess;
    }
}

void endianness(Request& r)
{
    if (DSPManDevice* d = any_dsp(r)) {
        uint32_t swapping = 0;
        halGetEndianess(d->Hal, &swapping);
        r.w[2] = swapping ? 2 : 1;
        r.w[0] = statusSuccess;
    }
}

// Messages and events are created alike: the name, then the process's event handle and its
// kind in words 6 and 7; the new object's token goes back in word 8.
template <class T, class Manager>
void create_signalled(Request& r, Manager* DSPManDevice::*manager,
                      DSPMAN_STATUS (*create)(Manager*, const void*, const char*, uint32_t, uint32_t, T**))
{
    DSPManDevice* d = any_dsp(r);
    if (!d)
        return;
    char name[kNameLength];
    if (!name_of(r, name))
        return;
    T* o = nullptr;
    r.w[0] = create(d->*manager, r.record, name, r.w[6], r.w[7], &o);
    if (r.w[0] == statusSuccess)
        r.w[8] = o->Token;
}

void message_create(Request& r)
{
    create_signalled(r, &DSPManDevice::MessageManager_, messageCreate);
}

void message_destroy(Request& r)
{
    on_owned<Message>(r, kMessageObjectTag, messageDestroy);
}

void message_send(Request& r)
{
    on_owned<Message>(r, kMessageObjectTag,
                      [&](Message* m) { return messageSend(m, reinterpret_cast<const uint8_t*>(&r.w[2])); });
}

void message_receive(Request& r)
{
    on_owned<Message>(r, kMessageObjectTag,
                      [&](Message* m) { return messageReceive(m, reinterpret_cast<uint8_t*>(&r.w[2])); });
}

void memory_create(Request& r)
{
    DSPManDevice* d = any_dsp(r);
    if (!d)
        return;
    char name[kNameLength];
    if (!name_of(r, name))
        return;
    void* data = nullptr;
    MemoryObject* m = nullptr;
    r.w[0] = memoryCreate(d->MemoryManager_, r.record, name, r.w[6], &data, &m);
    if (r.w[0] == statusSuccess) {
        r.w[7] = m->Offset;
        r.w[9] = m->Token;
    }
}

void memory_destroy(Request& r)
{
    on_owned<MemoryObject>(r, kMemoryObjectTag, memoryDestroy);
}

void memory_address(Request& r)
{
    auto* m = owned<MemoryObject>(r.w[1], kMemoryObjectTag, r.record);
    void* data = nullptr;
    HalObject* hal = nullptr;
    if (!m || memoryGetAddress(m, &data) != statusSuccess || memoryGetHalHandle(m, &hal) != statusSuccess) {
        r.w[0] = statusInvalidHandle;
        return;
    }
    r.w[2] = halGetDspAddress(hal, uint64_t(MmGetPhysicalAddress(data).QuadPart));
    r.w[0] = statusSuccess;
}

void sgbuffer_destroy(Request& r)
{
    on_owned<SGBuffer>(r, kSGBufferObjectTag, sgbufferDestroy);
}

uint32_t vendor_register_read()
{
    WRITE_PORT_USHORT(0xAC1C, 0xFC53);
    WRITE_PORT_USHORT(0xAC1C, 0x0007);
    return READ_PORT_USHORT(0xAC1E);
}

void vendor_register_write(uint16_t value)
{
    WRITE_PORT_USHORT(0xAC1C, 0xFC53);
    WRITE_PORT_USHORT(0xAC1C, 0x0007);
    WRITE_PORT_USHORT(0xAC1E, value);
}

bool vendor_processor(const char* line)
{
    const uint32_t signature = dspmanCpuSignature();
    trace(TRACE_INFO, line, signature);
    return (signature & ~0xFu) == 0x5A0;
}

constexpr uint32_t kPowerChangedQuery = 1;
constexpr uint32_t kVendorRegister = 2;

// Word 0 is never written by the parameter requests.
void get_parameter(Request& r)
{
    r.w[5] = r.w[6] = 0;
    DSPManDevice* d = dsp_of(r.w[1]);
    if (!d)
        return;
    if (r.w[2] == kPowerChangedQuery) {
        const BoardEntry& e = r.record->Boards[d->BoardNumber];
        const uint32_t seen = e.Device == d ? e.PowerSeen : power_seen_at_open(d);
        r.w[5] = seen != std::atomic_ref<uint32_t>(d->PowerGeneration).load() ? 1 : 0;
    } else if (r.w[2] == kVendorRegister && vendor_processor("constIOCTLdspmanGetParameter: CPUID = %x\n")) {
        r.w[5] = vendor_register_read();
        trace(TRACE_INFO, "constIOCTLdspmanGetParameter: MSR = %x %x\n", r.w[6], r.w[5]);
    }
}

void set_parameter(Request& r)
{
    r.w[5] = r.w[6] = 0;
    if (r.w[2] != kVendorRegister)
        return;
    // A platform register is written only for a client that holds a DSP open.
    DSPManDevice* d = dsp_of(r.w[1]);
    if (!d || !holds_open(r.record, d))
        return;
    if (vendor_processor("constIOCTLdspmanSetParameter: CPUID = %x\n")) {
        vendor_register_write(static_cast<uint16_t>(r.w[3]));
        trace(TRACE_INFO, "constIOCTLdspmanSetParameter: MSR = %x %x\n", r.w[4], r.w[3]);
    }
}

void log_find(Request& r, int (*find)(HalObject*, LogParts*))
{
    DSPManDevice* d = any_dsp(r);
    if (!d)
        return;
    LogParts parts{};
    if (!find(d->Hal, &parts)) {
        r.w[0] = statusDebugNoDebugInformation;
        return;
    }
    r.w[2] = parts.older_offset;
    r.w[3] = parts.older_length;
    r.w[4] = parts.newer_offset;
    r.w[5] = parts.newer_length;
    r.w[0] = statusSuccess;
}

void target_log_find(Request& r)
{
    log_find(r, targetLogFind);
}

void target_log_find2(Request& r)
{
    log_find(r, targetLogFind2);
}

void host_log_find(Request& r)
{
    r.w[2] = r.w[3] = r.w[4] = r.w[5] = 0;
    LogParts parts{};
    hostLogFind(&parts);
    r.w[0] = statusDebugNoDebugInformation;
}

void event_create(Request& r)
{
    create_signalled(r, &DSPManDevice::EventManager_, eventCreate);
}

void event_destroy(Request& r)
{
    on_owned<Event>(r, kEventObjectTag, eventDestroy);
}

void event_signal(Request& r)
{
    on_owned<Event>(r, kEventObjectTag, eventSignal);
}

void xlate_result(Request& r)
{
    r.w[1] = r.record->XlateSlot;
    r.w[0] = statusSuccess;
}

// The caller's row for the SDRAM map and unmap requests, which succeed and do nothing while the
// SDRAM is mapped at open; null when there is nothing to do or the request failed.
BoardEntry* sdram_request_entry(Request& r, const char* panic, DSPManDevice** device)
{
    r.w[0] = statusSuccess;
    if (dspman_global()->Settings.MapSDRAM)
        return nullptr;
    return own_entry(r, panic, device);
}

void map_sdram(Request& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = sdram_request_entry(r, kInfoPanic, &d);
    if (!e || e->SDRAMUser)
        return; // a second map keeps the first view
    if (!halMapSDRAM(d->Hal)) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:halMapAdapterMemory:SDRAM:FAIL\n");
        r.w[0] = statusMemoryUnavailable;
        return;
    }
    uint64_t dsp = 0;
    uint8_t* kernel = nullptr;
    uint32_t length = 0;
    halGetSDRAMInfo(d->Hal, &dsp, &kernel, &length);
    e->SDRAMUser = kernel ? sectionMapPhysicalAddress(kernel, length, &e->SDRAMMdl, nullptr) : nullptr;
    if (!e->SDRAMUser) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:sectionMapPhysicalAddress:SDRAM:FAIL\n");
        halUnmapSDRAM(d->Hal);
        r.w[0] = statusSDRAMMapFail;
        return;
    }
    e->SDRAMOnRequest = 1;
}

void unmap_sdram(Request& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = sdram_request_entry(r, kClosePanic, &d);
    if (!e || !e->SDRAMUser || !e->SDRAMOnRequest)
        return; // nothing mapped on request: nothing to undo
    sectionUnmapPhysicalAddress(e->SDRAMUser, e->SDRAMMdl);
    e->SDRAMUser = nullptr;
    e->SDRAMMdl = nullptr;
    e->SDRAMOnRequest = 0;
    halUnmapSDRAM(d->Hal);
}

using Handler = void (*)(Request&);

struct Route
{
    uint32_t code;
    Handler handler;
};

constexpr Route kRoutes[] = {
    {0x222004, negotiate},        {0x222040, dsp_count},       {0x222044, dsp_open},
    {0x222048, dsp_close},        {0x22204C, set_image_info},  {0x222050, dsp_start},
    {0x222054, dsp_stop},         {0x222058, dsp_reset},       {0x22205C, dsp_info},
    {0x222060, dsp_state},        {0x222064, internal_info},   {0x222068, set_internal_info},
    {0x22206C, endianness},       {0x2220C0, message_create},  {0x2220C4, message_destroy},
    {0x2220C8, message_send},     {0x2220CC, message_receive}, {0x222100, memory_create},
    {0x222104, memory_destroy},   {0x222110, memory_address},  {0x222140, nullptr},
    {0x222144, sgbuffer_destroy}, {0x2221C0, get_parameter},   {0x2221C4, set_parameter},
    {0x222240, target_log_find},  {0x222244, host_log_find},   {0x222248, target_log_find2},
    {0x22224C, nullptr},          {0x222280, event_create},    {0x222284, event_destroy},
    {0x222288, event_signal},     {0x2222C2, nullptr},         {0x2222C4, xlate_result},
    {0x2222C8, map_sdram},        {0x2222CC, unmap_sdram},
};
static_assert(std::size(kRoutes) == std::size(kRequestCodes));

const RequestCode* code_of(uint32_t code)
{
    for (const RequestCode& c : kRequestCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

Handler handler_of(uint32_t code)
{
    for (const Route& r : kRoutes)
        if (r.code == code)
            return r.handler;
    return nullptr;
}

// Locking the pages runs outside the client lock: it may wait for the adapter's map registers,
// which a destroy request (taking the lock) may be about to give back. The buffer is made
// unpublished and is published, with its handle, under the lock only while the board is still
// there; a removal that began meanwhile waits for this creation (SGBufferCreations) before it
// tears the board's managers down, and the buffer is discarded.
void sgbuffer_create(Request& r)
{
    DSPManDevice* d = nullptr;
    char name[kNameLength];
    {
        std::lock_guard<std::recursive_mutex> lock(client_lock());
        d = any_dsp(r);
        if (!d || !name_of(r, name))
            return;
        ++d->SGBufferCreations;
    }
    SGBuffer* b = nullptr;
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(r.w[6]));
    DSPMAN_STATUS status = sgbufferPrepare(d->SGBufferManager_, r.record, name, address, r.w[7], r.w[8], &b);
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    if (status == statusSuccess) {
        if (board_listed(d)) {
            status = sgbufferPublish(b);
        } else {
            sgbufferDiscard(b);
            status = statusBoardStoppedOrRemoved;
        }
    }
    r.w[0] = status;
    if (status == statusSuccess)
        r.w[9] = b->Token;
    --d->SGBufferCreations;
}

NTSTATUS xlate_record(ClientRecord* record, IRP* irp, ULONG out_size)
{
    MDL* mdl = irp->MdlAddress;
    if (!mdl || out_size == 0)
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    const uint64_t physical = (uint64_t(MmGetMdlPfnArray(mdl)[0]) << PAGE_SHIFT) + MmGetMdlByteOffset(mdl);
    record->XlateSlot = static_cast<uint32_t>(physical);
    dspman_global()->XlateSlot = record->XlateSlot;
    return complete(irp, STATUS_SUCCESS, out_size);
}

NTSTATUS host_log_print(IRP* irp, ULONG in_size)
{
    const auto* text = static_cast<const char*>(irp->AssociatedIrp.SystemBuffer);
    if (!text || in_size == 0 || !std::memchr(text, 0, in_size))
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    trace(TRACE_HOSTLOG, "%s", text);
    return complete(irp, STATUS_SUCCESS, 0);
}

ClientRecord* record_of(IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    auto* record = sl->FileObject ? static_cast<ClientRecord*>(sl->FileObject->FsContext) : nullptr;
    return objectValidate(record, kClientTag) ? record : nullptr;
}

} // namespace

void set_cpu_signature_source(CpuSignatureSource source)
{
    cpu_source.store(source);
}

uint32_t dspmanCpuSignature()
{
    CpuSignatureSource source = cpu_source.load();
    return source ? source() : processor_signature();
}

DSPMAN_STATUS dspmanKernelModeNegotiateVersion(uint32_t* version)
{
    DSPMAN_STATUS status = statusSuccess;
    if (version[0] != kDriverMajor) {
        trace(TRACE_FAIL, "dspman:dspmanKernelModeNegotiateVersion:MajorVersion:FAIL\n");
        status = statusMajorVersionError;
    } else if (version[1] != kDriverMinor) {
        trace(TRACE_FAIL, "dspman:dspmanKernelModeNegotiateVersion:MinorVersion:FAIL\n");
        status = statusMinorVersionError;
    }
    version[0] = kDriverMajor;
    version[1] = kDriverMinor;
    version[2] = kDriverBuild;
    return status;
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
        for (uint32_t i = 0; i < kMaximumClients; ++i)
            if (const ClientRecord* r = g->ClientList[i])
                line += trace_format("[#%x:%x]", {i, r->Process_ ? r->Process_->id() : 0u});
        tracePrintf("%s\n", line.c_str());
    }
    uint32_t slot = kMaximumClients;
    for (uint32_t i = 0; i < kMaximumClients; ++i)
        if (!g->ClientList[i]) {
            slot = i;
            break;
        }
    if (slot == kMaximumClients || !sl->FileObject) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:NoMoreClientsFree\n");
        return complete(irp, STATUS_DEVICE_BUSY, 0);
    }
    auto* record = static_cast<ClientRecord*>(objectAllocate(sizeof(ClientRecord), kClientTag));
    if (!record) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:memAllocate:FAIL\n");
        return complete(irp, STATUS_DEVICE_BUSY, 0);
    }
    record->Process_ = PsGetCurrentProcess();
    record->File = sl->FileObject;
    record->Slot = slot;
    for (uint32_t b = 0; b < kMaximumBoards; ++b) {
        DSPManDevice* device = g->BoardList[b];
        if (!device)
            continue;
        if (!map_entry(record->Boards[b], device)) {
            release_record(record);
            objectFree(record);
            return complete(irp, STATUS_DEVICE_BUSY, 0);
        }
    }
    g->ClientList[slot] = record;
    g->ClientCount++;
    sl->FileObject->FsContext = record;
    return complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS dspmanClose(DEVICE_OBJECT*, IRP* irp)
{
    DSPManGlobal* g = dspman_global();
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    ClientRecord* record = record_of(irp);
    if (!record) {
        trace(TRACE_FAIL, "dspman:dspmanClose:PANIC:InvalidHandle:Process[%x]\n", PsGetCurrentProcessId());
        return complete(irp, STATUS_DEVICE_BUSY, 0);
    }
    release_record(record);
    g->ClientList[record->Slot] = nullptr;
    g->ClientCount--;
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
    objectFree(record);
    return complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS dspmanDeviceControl(DEVICE_OBJECT*, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = sl->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in_size = sl->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out_size = sl->Parameters.DeviceIoControl.OutputBufferLength;
    const RequestCode* known = code_of(code);
    if (!known)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (code == kHostLogPrintCode)
        return host_log_print(irp, in_size);
    ClientRecord* record = record_of(irp);
    if (!record)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (code == kXlateRecordCode)
        return xlate_record(record, irp, out_size);
    if (in_size < known->size || out_size < known->size || !irp->AssociatedIrp.SystemBuffer)
        return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);

    Request r{record, static_cast<uint32_t*>(irp->AssociatedIrp.SystemBuffer), known->size};
    if (code == 0x222140) {
        sgbuffer_create(r);
    } else {
        std::lock_guard<std::recursive_mutex> lock(client_lock());
        handler_of(code)(r);
    }
    return complete(irp, STATUS_SUCCESS, known->size);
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
        for (ClientRecord* record : g->ClientList)
            if (record && record->Boards[device->BoardNumber].Device == device)
                destroy_client_objects(device, record);
    }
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
    for (ClientRecord* record : g->ClientList) {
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
