// The control device's requests on a board's DSP: version, count, open and close, start, stop
// and reset, the information records, parameters, the debug text buffers, the host-log print,
// the address translation and the SDRAM views.
#include <cpuid.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/os_layer.h"
#include "driver/daq/request_handlers.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/target_log.h"
#include "driver/daq/trace.h"
#include "driver/daq/vintr.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/io.h"

namespace daq {

using namespace kernel;

namespace {

// Replaceable source of the processor signature. While it is null, dspmanCpuSignature reads CPUID.
// It is atomic so that set_cpu_signature_source can swap it while requests are reading it.
std::atomic<CpuSignatureSource> cpu_source{nullptr};

// Returns EAX of CPUID leaf 1, or 0 when __get_cpuid reports that the leaf is not available.
uint32_t processor_signature()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    return a;
}

// True when the board is flagged stopped, removed or surprise-removed, or when its Plug and Play
// state is neither started nor never-started. dsp_open checks this both before and after it raises
// the reference count. std::atomic_ref needs a non-const object, hence the const_cast; the flags
// are only read.
bool refuses_open(const DSPManDevice* device)
{
    auto* d = const_cast<DSPManDevice*>(device);
    const uint32_t state = std::atomic_ref<uint32_t>(d->PnpState).load();
    return std::atomic_ref<uint32_t>(d->Stopped).load() || std::atomic_ref<uint32_t>(d->Removed).load() ||
           std::atomic_ref<uint32_t>(d->SurpriseRemoved).load() ||
           (state != DEVICE_STATE_STARTED && state != DEVICE_STATE_NEVERSTARTED);
}

// Publishes the host's view of the board to the DSP before it starts. Each table row writes one
// word of the shared area through put_shared and traces its name and value, in table order.
// Addresses and the system time are cut to 32 bits. For example, a time of 0x0000000123456789
// becomes DebuggingHi 0x1 and DebuggingLo 0x23456789.
void fill_shared(DSPManDevice* d)
{
    const DriverSettings& s = dspman_global()->Settings;
    HalObject* hal = d->Hal;
    DSPManShared* shared = d->SharedData;
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    uint32_t tm[3] = {}, bridge[3] = {};
    halGetTMPCIInfo(hal, &tm[0], &tm[1], &tm[2]);
    halGetBridgePCIInfo(hal, &bridge[0], &bridge[1], &bridge[2]);
    struct Word
    {
        uint32_t DSPManShared::*field;
        uint32_t value;
        const char* name;
    };
    const Word words[] = {
        {&DSPManShared::HostKernelMajorVersion, 1, "HostKernelMajorVersion"},
        {&DSPManShared::HostKernelMinorVersion, 0, "HostKernelMinorVersion"},
        {&DSPManShared::ChannelShared, uint32_t(d->ChannelSharedAddress), "ChannelShared"},
        {&DSPManShared::VIntrShared, uint32_t(d->VIntrSharedAddress), "VIntrShared"},
        {&DSPManShared::EventShared, uint32_t(d->EventSharedAddress), "EventShared"},
        {&DSPManShared::DebugShared, uint32_t(d->DebugSharedAddress), "DebugShared"},
        {&DSPManShared::MemoryShared, uint32_t(d->MemorySharedAddress), "MemoryShared"},
        {&DSPManShared::MemoryBlock, uint32_t(d->MemoryBlockAddress), "MemoryBlock"},
        {&DSPManShared::NameSpaceShared, uint32_t(d->NameSpaceSharedAddress), "NameSpaceShared"},
        {&DSPManShared::SGBufferShared, uint32_t(d->SGBufferSharedAddress), "SGBufferShared"},
        {&DSPManShared::HalShared, uint32_t(d->HalSharedAddress), "HalShared"},
        {&DSPManShared::TargetTraceBufferSize, s.TargetTraceBufferSize, "TargetTraceBufferSize"},
        {&DSPManShared::TargetTraceLevelBitmap, s.TargetTraceLevelBitmap, "TargetTraceLevelBitmap"},
        {&DSPManShared::TargetTraceType, s.TargetTraceType, "TargetTraceType"},
        {&DSPManShared::DebuggingHi, uint32_t(uint64_t(now.QuadPart) >> 32), "DebuggingHi"},
        {&DSPManShared::DebuggingLo, uint32_t(now.QuadPart), "DebuggingLo"},
        {&DSPManShared::DSPManMailboxCount, s.MailboxCount, "DSPManMailboxCount"},
        {&DSPManShared::DSPManChannelCount, s.ChannelCount, "DSPManChannelCount"},
        {&DSPManShared::DSPManVIntrCount, s.VIntrCount, "DSPManVIntrCount"},
        {&DSPManShared::DSPManMessageCount, s.MessageCount, "DSPManMessageCount"},
        {&DSPManShared::DSPManEventCount, s.EventCount, "DSPManEventCount"},
        {&DSPManShared::DSPManStreamCount, s.StreamCount, "DSPManStreamCount"},
        {&DSPManShared::DSPManNameSpaceCount, s.NameSpaceCount, "DSPManNameSpaceCount"},
        {&DSPManShared::DSPManMemoryCount, s.MemoryCount, "DSPManMemoryCount"},
        {&DSPManShared::DSPManMemorySize, s.MemorySize, "DSPManMemorySize"},
        {&DSPManShared::DSPManSGBufferCount, s.SGBufferCount, "DSPManSGBufferCount"},
        {&DSPManShared::SpeculativeLoadFix, s.SpeculativeLoadFix, "SpeculativeLoadFix"},
        {&DSPManShared::PCIInterruptNumber, s.PCIInterruptNumber, "PCIInterruptNumber"},
        {&DSPManShared::MMIOInterruptNumber, s.MMIOInterruptNumber, "MMIOInterruptNumber"},
        {&DSPManShared::TMDeviceVendorID, tm[0], "TMDeviceVendorID"},
        {&DSPManShared::TMSubsystemID, tm[1], "TMSubsystemID"},
        {&DSPManShared::TMClassRevisionID, tm[2], "TMClassRevisionID"},
        {&DSPManShared::BridgeDeviceVendorID, bridge[0], "BridgeDeviceVendorID"},
        {&DSPManShared::BridgeSubsystemID, bridge[1], "BridgeSubsystemID"},
        {&DSPManShared::BridgeClassRevisionID, bridge[2], "BridgeClassRevisionID"},
    };
    for (const Word& w : words) {
        put_shared(hal, &(shared->*w.field), w.value);
        trace(TRACE_INFO, "dspman:dspmanDeviceControl:constIOCTLdspmanDSPStart:%s[%x]\n", w.name, w.value);
    }
    // The peer version is only traced here; it is not written to the shared area.
    uint32_t major = 0, minor = 0;
    halGetPeerVersion(hal, &major, &minor);
    trace(TRACE_INFO, "dspman:dspmanDeviceControl:constIOCTLdspmanDSPStart:PeerVersion[%x.%x]\n", major,
          minor);
}

// Panic lines passed to own_entry. dsp_info, internal_info and map_sdram use the first;
// unmap_sdram uses the second.
constexpr char kInfoPanic[] = "dspman:dspmanDeviceControl:PANIC:dspmanDSPInfo:InvalidHandle:Process[%x]\n";
constexpr char kClosePanic[] = "dspman:dspmanClose:PANIC:InvalidHandle:Process[%x]\n";

// The DSP of the record's Handle and the caller's own entry for it, for the requests that report
// or make views in its process; null, with Status set, when either is missing or cannot be mapped.
template <class Record>
BoardEntry* own_entry(DSPManClient& client, Record& r, const char* panic, DSPManDevice** device)
{
    *device = any_dsp(r);
    // No device for the handle: return null without writing Status here.
    if (!*device)
        return nullptr;
    BoardEntry* e = nullptr;
    // The entry is looked up only when the caller runs in the client's own process. A handle used
    // from another process counts as an invalid handle.
    const DSPMAN_STATUS status =
        client.Process_ == PsGetCurrentProcess() ? entry_of(&client, *device, &e) : statusInvalidHandle;
    // Only the invalid-handle case is traced as a panic.
    if (status == statusInvalidHandle)
        trace(TRACE_FAIL, panic, PsGetCurrentProcessId());
    // Other failures reach the caller through Status. On success Status is left alone, and each
    // caller writes its own success.
    if (status != statusSuccess)
        r.Status = status;
    return e;
}

// The caller's entry for the SDRAM map and unmap requests, which succeed and do nothing while the
// SDRAM is mapped at open; null when there is nothing to do or the request failed.
BoardEntry* sdram_request_entry(DSPManClient& client, HandleRecord& r, const char* panic,
                                DSPManDevice** device)
{
    // Written first so that the MapSDRAM early return reports success. own_entry overwrites it
    // when the lookup fails.
    r.Status = statusSuccess;
    if (dspman_global()->Settings.MapSDRAM)
        return nullptr;
    return own_entry(client, r, panic, device);
}

// The platform register behind the parameter requests: the unlock value and the register's
// index go to the index port, then the value is read or written at the data port.
constexpr uint16_t kVendorIndexPort = 0xAC1C;
// Both ports take 16-bit accesses.
constexpr uint16_t kVendorDataPort = 0xAC1E;
constexpr uint16_t kVendorUnlockValue = 0xFC53;
constexpr uint16_t kVendorRegisterIndex = 0x0007;

// Two writes to the index port, in this order, before any data-port access.
void select_vendor_register()
{
    WRITE_PORT_USHORT(kVendorIndexPort, kVendorUnlockValue);
    WRITE_PORT_USHORT(kVendorIndexPort, kVendorRegisterIndex);
}

uint32_t dspmanVendorRegisterRead()
{
    select_vendor_register();
    // The 16-bit register value is widened to 32 bits with zero upper bits.
    return READ_PORT_USHORT(kVendorDataPort);
}

void dspmanVendorRegisterWrite(uint16_t value)
{
    select_vendor_register();
    WRITE_PORT_USHORT(kVendorDataPort, value);
}

// Traces the signature with the given format line. It then compares the signature without its low
// four bits, so 0x5A3 matches and 0x5B0 does not.
bool vendor_processor(const char* line)
{
    const uint32_t signature = dspmanCpuSignature();
    trace(TRACE_INFO, line, signature);
    return (signature & ~0xFu) == 0x5A0;
}

// SubFunction codes of the parameter requests. Any other code leaves both results zero.
constexpr uint32_t kPowerChangedQuery = 1;
constexpr uint32_t kVendorRegister = 2;

// A search finds nothing on a board that is asleep (its SDRAM went with its power) and is refused
// on one that is stopping or gone; otherwise it holds the board's search protection and the
// SDRAM's mapping from here until search_done.
DSPMAN_STATUS begin_search(DSPManDevice* d)
{
    if (std::atomic_ref<uint32_t>(d->Stopped).load() || std::atomic_ref<uint32_t>(d->Removed).load() ||
        std::atomic_ref<uint32_t>(d->SurpriseRemoved).load())
        return statusBoardStoppedOrRemoved;
    // Acquisition fails once the board's search protection is being run down. That is reported
    // like an empty search.
    if (!ExAcquireRundownProtection(&d->SDRAMSearches))
        return statusDebugNoDebugInformation;
    // With MapSDRAM off the SDRAM is mapped on demand: for the search's time.
    if (!halMapSDRAM(d->Hal)) {
        // The protection is released on the mapping failure, so a rundown wait on SDRAMSearches is
        // not left blocked by a search that never ran.
        ExReleaseRundownProtection(&d->SDRAMSearches);
        return statusDebugNoDebugInformation;
    }
    return statusSuccess;
}

// Undoes begin_search in reverse order. The mapping is dropped under the client lock, and only
// afterwards is the protection released. A rundown waiter therefore finds the SDRAM already
// unmapped.
void search_done(DSPManDevice* d)
{
    {
        std::lock_guard<std::recursive_mutex> lock(client_lock());
        halUnmapSDRAM(d->Hal);
    }
    ExReleaseRundownProtection(&d->SDRAMSearches);
}

// The search may read the whole SDRAM: it runs outside the client lock, so that other clients and
// the Plug and Play requests do not wait for it. The board's mapping changes under that lock.
void log_find(LogFindRecord& r, int (*find)(HalObject*, LogParts*))
{
    DSPManDevice* d = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(client_lock());
        // The board is resolved and its search protection taken while still under the lock. The
        // protection is what keeps the board usable once the lock is dropped.
        d = any_dsp(r);
        if (!d)
            return;
        r.Status = begin_search(d);
        if (r.Status != statusSuccess)
            return;
    }
    LogParts parts{};
    // find returns zero when no log is found. It fills parts with the older and newer pieces'
    // offsets and lengths.
    const int found = find(d->Hal, &parts);
    // Called on every path after a successful begin_search, found or not.
    search_done(d);
    if (!found) {
        r.Status = statusDebugNoDebugInformation;
        return;
    }
    // Offsets and lengths are copied only on success; a failed search leaves them as the caller
    // sent them.
    r.OlderOffset = parts.older_offset;
    r.OlderLength = parts.older_length;
    r.NewerOffset = parts.newer_offset;
    r.NewerLength = parts.newer_length;
    r.Status = statusSuccess;
}

} // namespace

void set_cpu_signature_source(CpuSignatureSource source)
{
    cpu_source.store(source);
}

// An installed source wins over CPUID. vendor_processor uses this result for both parameter
// requests.
uint32_t dspmanCpuSignature()
{
    CpuSignatureSource source = cpu_source.load();
    return source ? source() : processor_signature();
}

DSPMAN_STATUS dspmanKernelModeNegotiateVersion(uint32_t* major, uint32_t* minor, uint32_t* build)
{
    DSPMAN_STATUS status = statusSuccess;
    // The major version is checked first: when both differ, the major error is reported.
    if (*major != kDriverMajor) {
        trace(TRACE_FAIL, "dspman:dspmanKernelModeNegotiateVersion:MajorVersion:FAIL\n");
        status = statusMajorVersionError;
    } else if (*minor != kDriverMinor) {
        trace(TRACE_FAIL, "dspman:dspmanKernelModeNegotiateVersion:MinorVersion:FAIL\n");
        status = statusMinorVersionError;
    }
    *major = kDriverMajor;
    *minor = kDriverMinor;
    *build = kDriverBuild;
    return status;
}

namespace requests {

void negotiate(DSPManClient&, NegotiateVersionRecord& r)
{
    r.Status = dspmanKernelModeNegotiateVersion(&r.Major, &r.Minor, &r.Build);
}

void dsp_count(DSPManClient&, DSPCountRecord& r)
{
    r.Count = dspman_global()->BoardCount;
    r.Status = statusSuccess;
}

void dsp_open(DSPManClient& client, DSPOpenRecord& r)
{
    DSPManGlobal* g = dspman_global();
    // An index at or past MaximumBoards, or an empty slot, is reported as out of range without
    // reading the list.
    DSPManDevice* device = r.Index < g->MaximumBoards ? g->BoardList[r.Index] : nullptr;
    if (!device) {
        r.Status = statusDSPNumberOutofRange;
        return;
    }
    if (refuses_open(device) || !board_listed(device)) {
        r.Status = statusBoardStoppedOrRemoved;
        return;
    }
    BoardEntry* e = nullptr;
    // The caller's entry for the board is found or made before the reference is taken, so a
    // failure here leaves References untouched.
    if (const DSPMAN_STATUS mapped = entry_of(&client, device, &e); mapped != statusSuccess) {
        if (mapped == statusInvalidHandle)
            trace(TRACE_FAIL, "dspmanDSPOpen:InvalidHandle:Process[%x]\n", PsGetCurrentProcessId());
        r.Status = mapped;
        return;
    }
    // count is the value after the increment.
    const int32_t count = std::atomic_ref<int32_t>(device->References).fetch_add(1) + 1;
    // A query-stop or query-remove that set its pending state before this count went up has seen
    // the board idle: the open is withdrawn.
    if (refuses_open(device)) {
        // The withdrawn reference may have been the last one. In that case the board is signalled
        // idle, so a Plug and Play request waiting for it does not hang.
        if (std::atomic_ref<int32_t>(device->References).fetch_sub(1) - 1 <= 0)
            signal_idle(device);
        r.Status = statusBoardStoppedOrRemoved;
        return;
    }
    trace(TRACE_INFO, "dspmanDSPOpen:DSPManDevice->References = %d\n", count);
    ++e->DSPOpen;
    // The first opener clears the remove and stop events, which signal_idle sets again once the
    // count returns to zero.
    if (count == 1) {
        KeClearEvent(&device->RemoveEvent);
        KeClearEvent(&device->StopEvent);
    }
    // The power generation is recorded at open. get_parameter later compares against it to report
    // whether power changed since.
    e->PowerSeen = std::atomic_ref<uint32_t>(device->PowerGeneration).load();
    std::atomic_ref<uint32_t>(device->PowerChanged).store(0);
    r.Handle = device->Handle;
    r.Status = statusSuccess;
}

void dsp_close(DSPManClient& client, HandleRecord& r)
{
    // A zero handle is reported as a stopped or removed board, not as an invalid handle.
    if (r.Handle == 0) {
        r.Status = statusBoardStoppedOrRemoved;
        return;
    }
    // The lookup takes the DSP tag, so a handle of another kind yields null.
    auto* device = static_cast<DSPManDevice*>(handle_table().lookup(r.Handle, kDspHandleTag));
    if (!device || !board_listed(device) || !holds_open(&client, device)) {
        // Only the caller's own opens can be closed.
        trace(TRACE_FAIL, "dspmanDSPClose:InvalidHandle:Process[%x]\n", PsGetCurrentProcessId());
        r.Status = statusInvalidHandle;
        return;
    }
    // Both counters drop by one: the client's own DSPOpen and the board's References. Closing the
    // last reference signals idle, as in the withdrawn open.
    BoardEntry& e = client.Boards[device->BoardNumber];
    --e.DSPOpen;
    const int32_t count = std::atomic_ref<int32_t>(device->References).fetch_sub(1) - 1;
    trace(TRACE_INFO, "dspmanDSPClose:DSPManDevice->References = %d\n", count);
    if (count <= 0)
        signal_idle(device);
    r.Status = statusSuccess;
}

void set_image_info(DSPManClient& client, ImageInfoRecord& r)
{
    if (DSPManDevice* d = controlled_dsp(client, r)) {
        // Endianness 2 turns swapping on and any other value turns it off, which matches the 2 or
        // 1 that endianness() reports.
        halSwapEndianess(d->Hal, r.Endianness == 2 ? 1 : 0);
        halSetPeerVersion(d->Hal, r.VersionMajor, r.VersionMinor);
        r.Status = statusSuccess;
    }
}

void dsp_start(DSPManClient& client, HandleRecord& r)
{
    DSPManDevice* d = controlled_dsp(client, r);
    if (!d)
        return;
    // State 2 is set before the start and stays even if halStartDSP fails. dsp_stop and dsp_reset
    // set 1; dsp_state reports the value as is.
    d->State = 2;
    // The shared words are written first and the HAL and every manager are reset next, so the DSP
    // starts against fresh host state. Only halStartDSP's result becomes Status.
    fill_shared(d);
    halReset(d->Hal);
    channelManagerReset(d->ChannelManager_);
    vintrManagerReset(d->VIntrManager_);
    eventManagerReset(d->EventManager_);
    namespaceManagerReset(d->NameSpaceManager_);
    memoryManagerReset(d->MemoryManager_);
    sgbufferManagerReset(d->SGBufferManager_);
    r.Status = halStartDSP(d->Hal);
}

void dsp_stop(DSPManClient& client, HandleRecord& r)
{
    if (DSPManDevice* d = controlled_dsp(client, r)) {
        d->State = 1;
        r.Status = halStopDSP(d->Hal);
    }
}

void dsp_reset(DSPManClient& client, HandleRecord& r)
{
    if (DSPManDevice* d = controlled_dsp(client, r)) {
        d->State = 1;
        r.Status = halResetDSP(d->Hal);
    }
}

void dsp_info(DSPManClient& client, InfoRecord& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = own_entry(client, r, kInfoPanic, &d);
    if (!e)
        return;
    uint64_t sdram = 0, mmio = 0;
    uint8_t* kernel = nullptr;
    uint32_t sdram_length = 0, mmio_length = 0;
    // Both HAL calls fill kernel, which serves only as scratch here. Physical addresses are
    // reported cut to 32 bits.
    halGetSDRAMInfo(d->Hal, &sdram, &kernel, &sdram_length);
    halGetMMIOInfo(d->Hal, &mmio, &kernel, &mmio_length);
    DSPInfoRecord& info = r.Info;
    // User addresses come from the caller's own entry, so each process sees its own views.
    info.SDRAMUser = low32(e->SDRAMUser);
    info.SDRAMPhysical = uint32_t(sdram);
    info.SDRAMLength = sdram_length;
    info.MMIOUser = low32(e->MMIOUser);
    info.MMIOPhysical = uint32_t(mmio);
    info.MMIOLength = mmio_length;
    halGetTMPCIInfo(d->Hal, &info.TMDeviceVendorID, &info.TMSubsystemID, &info.TMClassRevisionID);
    info.BoardNumber = d->BoardNumber;
    halGetBridgePCIInfo(d->Hal, &info.BridgeDeviceVendorID, &info.BridgeSubsystemID,
                        &info.BridgeClassRevisionID);
    r.Status = statusSuccess;
}

void dsp_state(DSPManClient&, HandleValueRecord& r)
{
    // Needs only a valid DSP handle, with no open or control check.
    if (DSPManDevice* d = any_dsp(r)) {
        r.Value = d->State;
        r.Status = statusSuccess;
    }
}

void internal_info(DSPManClient& client, InternalInfoRecord& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = own_entry(client, r, kInfoPanic, &d);
    if (!e)
        return;
    DSPInternalInfoRecord& info = r.Info;
    info.UserWord0 = d->UserWord0;
    info.UserWord1 = d->UserWord1;
    // Always reported as zero.
    info.Zero = 0;
    halGetPeerVersion(d->Hal, &info.PeerMajorVersion, &info.PeerMinorVersion);
    info.SharedDataAddress = uint32_t(d->SharedDataAddress);
    info.MemoryBlockUser = low32(e->MemoryBlockUser);
    info.MemoryBlockAddress = uint32_t(d->MemoryBlockAddress);
    info.MemoryBlockSize = d->MemoryBlockSize;
    r.Status = statusSuccess;
}

void set_internal_info(DSPManClient& client, InternalInfoRecord& r)
{
    if (DSPManDevice* d = controlled_dsp(client, r)) {
        // Only the two user words can be set; the rest of the record is ignored.
        d->UserWord0 = r.Info.UserWord0;
        d->UserWord1 = r.Info.UserWord1;
        r.Status = statusSuccess;
    }
}

void endianness(DSPManClient&, HandleValueRecord& r)
{
    if (DSPManDevice* d = any_dsp(r)) {
        uint32_t swapping = 0;
        halGetEndianess(d->Hal, &swapping);
        r.Value = swapping ? 2 : 1;
        r.Status = statusSuccess;
    }
}

// Status is never written by the parameter requests.
void get_parameter(DSPManClient& client, ParameterRecord& r)
{
    // Both results start at zero. ResultHigh is never set, so it stays zero on every path.
    r.ResultLow = r.ResultHigh = 0;
    DSPManDevice* d = dsp_of(r.Handle);
    if (!d)
        return;
    if (r.SubFunction == kPowerChangedQuery) {
        const BoardEntry& e = client.Boards[d->BoardNumber];
        // When the client's entry for this board number holds this device, the generation it saw
        // at open is used; otherwise power_seen_at_open(d) supplies one. For example, seen 3
        // against a current generation of 4 gives 1.
        const uint32_t seen = e.Device == d ? e.PowerSeen : power_seen_at_open(d);
        r.ResultLow = seen != std::atomic_ref<uint32_t>(d->PowerGeneration).load() ? 1 : 0;
    } else if (r.SubFunction == kVendorRegister &&
               vendor_processor("constIOCTLdspmanGetParameter: CPUID = %x\n")) {
        r.ResultLow = dspmanVendorRegisterRead();
        trace(TRACE_INFO, "constIOCTLdspmanGetParameter: MSR = %x %x\n", r.ResultHigh, r.ResultLow);
    }
}

void set_parameter(DSPManClient& client, ParameterRecord& r)
{
    r.ResultLow = r.ResultHigh = 0;
    // Only the vendor register can be set; the power query is read-only.
    if (r.SubFunction != kVendorRegister)
        return;
    // A platform register is written only for a client that holds a DSP open.
    DSPManDevice* d = dsp_of(r.Handle);
    if (!d || !holds_open(&client, d))
        return;
    if (vendor_processor("constIOCTLdspmanSetParameter: CPUID = %x\n")) {
        // The argument is cut to 16 bits, so 0x12345 writes 0x2345. Argument2 is only traced.
        dspmanVendorRegisterWrite(static_cast<uint16_t>(r.Argument));
        trace(TRACE_INFO, "constIOCTLdspmanSetParameter: MSR = %x %x\n", r.Argument2, r.Argument);
    }
}

void target_log_find(DSPManClient&, LogFindRecord& r)
{
    log_find(r, targetLogFind);
}

void target_log_find2(DSPManClient&, LogFindRecord& r)
{
    log_find(r, targetLogFind2);
}

void host_log_find(DSPManClient&, LogFindRecord& r)
{
    // All four fields are zeroed, so the reply carries no values from the request.
    r.OlderOffset = r.OlderLength = r.NewerOffset = r.NewerLength = 0;
    LogParts parts{};
    hostLogFind(&parts);
    r.Status = statusDebugNoDebugInformation;
}

// The whole input buffer is the text; it needs its NUL, and no client record.
Completion host_log_print(const RequestRow&, RequestCall& call)
{
    const auto* text = static_cast<const char*>(call.irp->AssociatedIrp.SystemBuffer);
    // A missing buffer, an empty one or one without a NUL within in_size is refused. Passing the
    // text as a "%s" argument keeps it from being read as a format.
    if (!text || call.in_size == 0 || !std::memchr(text, 0, call.in_size))
        return {STATUS_INVALID_PARAMETER, 0};
    trace(TRACE_HOSTLOG, "%s", text);
    return {STATUS_SUCCESS, 0};
}

// The output buffer arrives locked (direct output); its first byte's physical address is kept
// for the caller's translation result.
Completion xlate_record(const RequestRow&, RequestCall& call)
{
    // A client record is needed to hold the result.
    if (!call.record)
        return {STATUS_INVALID_DEVICE_REQUEST, 0};
    MDL* mdl = call.irp->MdlAddress;
    if (!mdl || call.out_size == 0)
        return {STATUS_INVALID_PARAMETER, 0};
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    // The physical address is the first page's frame number shifted by PAGE_SHIFT plus the byte
    // offset. For example, frame 0x1234 with a 12-bit shift and offset 0x10 gives 0x1234010.
    const uint64_t physical = (uint64_t(MmGetMdlPfnArray(mdl)[0]) << PAGE_SHIFT) + MmGetMdlByteOffset(mdl);
    // Outside the client lock: two threads of one client may record at once.
    std::atomic_ref<uint32_t>(call.record->XlateSlot).store(static_cast<uint32_t>(physical));
    // The whole output size is reported as transferred, though nothing is written to the buffer.
    return {STATUS_SUCCESS, call.out_size};
}

void xlate_result(DSPManClient& client, XlateResultRecord& r)
{
    // Returns whatever xlate_record stored last for this client, or the slot's earlier value if
    // none was recorded.
    r.Address = std::atomic_ref<uint32_t>(client.XlateSlot).load();
    r.Status = statusSuccess;
}

void map_sdram(DSPManClient& client, HandleRecord& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = sdram_request_entry(client, r, kInfoPanic, &d);
    if (!e || e->SDRAMUser)
        return; // a second map keeps the first view
    // The HAL mapping comes first, because the SDRAM's kernel address used below is read from the
    // HAL after it.
    if (!halMapSDRAM(d->Hal)) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:halMapAdapterMemory:SDRAM:FAIL\n");
        r.Status = statusMemoryUnavailable;
        return;
    }
    uint64_t dsp = 0;
    uint8_t* kernel = nullptr;
    uint32_t length = 0;
    halGetSDRAMInfo(d->Hal, &dsp, &kernel, &length);
    // A null kernel address skips the user mapping and is handled as a failed one.
    e->SDRAMUser = kernel ? sectionMapPhysicalAddress(kernel, length, &e->SDRAMMdl, nullptr) : nullptr;
    if (!e->SDRAMUser) {
        trace(TRACE_FAIL, "dspman:dspmanOpen:sectionMapPhysicalAddress:SDRAM:FAIL\n");
        // The HAL mapping is undone, so a failed request leaves no mapping behind.
        halUnmapSDRAM(d->Hal);
        r.Status = statusSDRAMMapFail;
        return;
    }
    // Marks the view as made by request, so unmap_sdram undoes only such views and leaves those
    // made at open.
    e->SDRAMOnRequest = 1;
}

void unmap_sdram(DSPManClient& client, HandleRecord& r)
{
    DSPManDevice* d = nullptr;
    BoardEntry* e = sdram_request_entry(client, r, kClosePanic, &d);
    if (!e || !e->SDRAMUser || !e->SDRAMOnRequest)
        return; // nothing mapped on request: nothing to undo
    // Teardown runs in the reverse order of map_sdram: the user view and its MDL go first, then
    // the HAL mapping.
    sectionUnmapPhysicalAddress(e->SDRAMUser, e->SDRAMMdl);
    e->SDRAMUser = nullptr;
    e->SDRAMMdl = nullptr;
    e->SDRAMOnRequest = 0;
    halUnmapSDRAM(d->Hal);
}

} // namespace requests
} // namespace daq
