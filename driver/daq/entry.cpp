// Driver entry, the per-board initialisation and teardown, the bridge bring-up and the unload.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "driver/daq/board_managers.h"
#include "driver/daq/channel.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/handle_table.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/os_layer.h"
#include "driver/daq/settings.h"
#include "driver/daq/trace.h"
#include "driver/daq/vintr.h"
#include "platform/kernel/debugger.h"

namespace daq {

using namespace kernel;

namespace {

// The DSPManGlobal lives in the control device's extension; this points at it from DriverEntry
// until dspmanUnload clears it, and board_device reads it.
DSPManGlobal* global_table = nullptr;

// PCI vendor and device pairs the driver claims; InitDSP matches the last three packed as
// device<<16 | vendor, so {0x1131, 0x5400} becomes 0x54001131.
constexpr PciIdentity kIdentities[] = {
    {0x1011, 0x0046}, // DEC 21554 bridge with the DSP behind it
    {0x1131, 0x5400},
    {0x1131, 0x5401},
    {0x1131, 0x5402},
};

// The driver entry's own lines go straight to the debugger with the kernel's standard print
// formatting (the driver's trace is not set up yet): counted strings as text, hexadecimal in
// lower case.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    // Output longer than 511 characters is cut by vsnprintf, which still terminates the line.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return line;
}

// Keeps only the low byte of each UTF-16 unit, so only ASCII names come out intact; a null pointer
// yields an empty string.
std::string narrow(const char16_t* s)
{
    std::string n;
    while (s && *s)
        n.push_back(static_cast<char>(*s++));
    return n;
}

// The DSP's address for a physical address, cut to the 32 bits that the DSP-side fields hold.
uint32_t dsp_view(const HalParameters& params, uint64_t physical)
{
    return static_cast<uint32_t>(dsp_address(params, physical));
}

// Reads the per-board key into the start record; the SDRAM size is clamped to the resource.
bool read_board_settings(uint32_t board, HalParameters* params)
{
    // The board number is formatted into kBoardKeyFormat to name the per-board registry key.
    char name[128];
    strSprintf(name, kBoardKeyFormat, int(board));
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, name);
    UNICODE_STRING path;
    // Only this failure refuses the board start; the converted path is allocated here and must be
    // freed on every later path.
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&path, &ansi, TRUE))) {
        trace(TRACE_FAIL, "dspman:dspmanInit:RtlAnsiStringToUnicodeString:FAIL\n");
        return false;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    const NTSTATUS status =
        ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    // A key that cannot be opened leaves the defaults and the resource length in place, and the
    // start still goes on.
    if (!NT_SUCCESS(status)) {
        // The formatter has no conversion for a counted string: the status is what is shown.
        trace(TRACE_FAIL, "dspman:dspmanInit:ZwCreateKey(%wZ):FAIL[%x]\n", status);
        RtlFreeUnicodeString(&path);
        return true;
    }
    // For example, with a 0x400000 resource a setting of 0x200000 shrinks SDRAMLength to it, while
    // 0 or 0x800000 is traced and the resource length is kept.
    uint32_t sdram = 0;
    if (dspmanReadRegistryDword(key, "SDRAMSize", &sdram)) {
        // A size beyond the BAR would map foreign physical memory into the kernel and into every
        // client; it is clamped to the resource.
        if (sdram == 0 || sdram > params->SDRAMLength)
            trace(TRACE_FAIL, "dspman:dspmanInit:SDRAMSize[%x]:Resource[%x]:CLAMPED\n", sdram,
                  params->SDRAMLength);
        else
            params->SDRAMLength = sdram;
    }
    // These override the defaults that board_settings wrote just before this call; their return
    // values are not checked.
    dspmanReadRegistryDword(key, "SystemBaseAddress", &params->SystemBaseAddress);
    dspmanReadRegistryDword(key, "MMIOBaseAddress", &params->MMIOBaseAddress);
    dspmanReadRegistryDword(key, "SDRAMBaseAddress", &params->SDRAMBaseAddress);
    ZwClose(key);
    RtlFreeUnicodeString(&path);
    return true;
}

} // namespace

DSPManGlobal* dspman_global()
{
    return global_table;
}
void set_dspman_global(DSPManGlobal* global)
{
    global_table = global;
}
std::span<const PciIdentity> board_identities()
{
    return kIdentities;
}

// Null when the driver has no table yet or when the board number is at or past MaximumBoards.
DSPManDevice* board_device(uint32_t board)
{
    if (!global_table || board >= DSPManGlobal::MaximumBoards)
        return nullptr;
    return global_table->BoardList[board];
}

// Creates the control device and its link, reads the driver settings, starts the trace and fills
// the global table; each early failure deletes what was already created before returning
// STATUS_UNSUCCESSFUL.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry_path)
{
    const std::string path = to_ascii(*registry_path);
    DbgPrint("\nRegistryPath[" + path + "]\n");
    DbgPrint("UserName[" + narrow(kControlLinkName) + "]\n");
    DbgPrint("KernelName[" + narrow(kControlDeviceName) + "]\n");

    UNICODE_STRING device_name, link_name;
    RtlInitUnicodeString(&device_name, kControlDeviceName);
    RtlInitUnicodeString(&link_name, kControlLinkName);
    DEVICE_OBJECT* control = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(DSPManGlobal), &device_name, FILE_DEVICE_UNKNOWN, 0, FALSE, &control);
    if (!NT_SUCCESS(status)) {
        DbgPrint(printed("dspman:DriverEntryIoCreateDevice:FAIL[%x]\n", unsigned(status)));
        return STATUS_UNSUCCESSFUL;
    }
    status = IoCreateSymbolicLink(&link_name, &device_name);
    if (!NT_SUCCESS(status)) {
        DbgPrint(printed("dspman:DriverEntry:IoCreateSymbolicLink:FAIL[%x]\n", unsigned(status)));
        IoDeleteDevice(control);
        return STATUS_UNSUCCESSFUL;
    }
    // With buffered I/O, device-control requests reach the handler through a system buffer that is
    // copied from and to the caller.
    control->Flags |= DO_BUFFERED_IO;
    auto* global = static_cast<DSPManGlobal*>(control->DeviceExtension);

    HostTraceSettings host{};
    NTSTATUS open_status = STATUS_SUCCESS;
    // A failed settings read is reported but not fatal; the trace still starts with the
    // zero-initialised values in host.
    if (!read_driver_settings(path.c_str(), &host, &global->Settings, &open_status))
        DbgPrint(printed("dspman:ZwCreateKey(%s):FAIL[%x]\n", path.c_str(), unsigned(open_status)));
    DbgPrint(printed("dspman:Host Debug Type: %u\n", host.HostTraceType));
    // The trace is not running before this call, which is why the earlier lines go to DbgPrint
    // directly.
    traceInit(host.HostTraceBufferSize, host.HostTraceLevelBitmap, host.HostTraceType);
    // Every process maps MemoryBlock whole, and a view reaches at most kSectionMapLimit bytes: a
    // larger block would hand out offsets that no client can reach.
    if (global->Settings.MemorySize > kSectionMapLimit) {
        trace(TRACE_FAIL, "dspman:DriverEntry:MemorySize[%x]:Limit[%x]:CLAMPED\n",
              global->Settings.MemorySize, kSectionMapLimit);
        global->Settings.MemorySize = kSectionMapLimit;
    }

    global->ControlDeviceObject = control;
    global->DriverObject = driver;
    // Length is in bytes without a terminator; the pool block gets two extra bytes.
    const size_t bytes = registry_path->Length;
    global->RegistryPath.Buffer =
        static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, bytes + 2, kPoolTag));
    if (!global->RegistryPath.Buffer) {
        trace(TRACE_FAIL, "dspman:DriverEntry:ExAllocatePool:RegistryPath:FAIL\n");
        IoDeleteSymbolicLink(&link_name);
        IoDeleteDevice(control);
        return STATUS_UNSUCCESSFUL;
    }
    global->RegistryPath.MaximumLength = static_cast<USHORT>(bytes);
    RtlCopyUnicodeString(&global->RegistryPath, registry_path);

    // Board and client lists start empty; set_dspman_global comes after this, so board_device
    // never sees an uncleared table.
    global->BoardCount = global->ClientCount = 0;
    std::memset(global->BoardList, 0, sizeof(global->BoardList));
    std::memset(global->ClientList, 0, sizeof(global->ClientList));
    set_dspman_global(global);

    // Dispatch routines and AddDevice are installed only after the global table is ready for them.
    driver->MajorFunction[IRP_MJ_CREATE] = dspmanOpen;
    driver->MajorFunction[IRP_MJ_CLOSE] = dspmanClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dspmanCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dspmanDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = dspmanPnp;
    driver->MajorFunction[IRP_MJ_POWER] = dspmanPower;
    driver->DriverExtension->AddDevice = dspmanPnpAddDevice;
    driver->DriverUnload = dspmanUnload;
    // Clearing the initialising flag lets the control device be opened, and this happens only once
    // everything above is in place.
    control->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Tears down every board still listed, stops the trace, frees the copied registry path, and
// removes the link and the control device.
void dspmanUnload(DRIVER_OBJECT*)
{
    DSPManGlobal* global = global_table;
    if (!global)
        return;
    for (uint32_t board = 0; board < global->MaximumBoards; ++board) {
        if (global->BoardList[board]) {
            dspmanTerm(board);
            global->BoardList[board] = nullptr;
        }
    }
    traceTerm();
    if (global->RegistryPath.Buffer) {
        ExFreePool(global->RegistryPath.Buffer);
        global->RegistryPath.Buffer = nullptr;
    }
    UNICODE_STRING link_name;
    RtlInitUnicodeString(&link_name, kControlLinkName);
    IoDeleteSymbolicLink(&link_name);
    DEVICE_OBJECT* control = global->ControlDeviceObject;
    // The table lives in the control device's extension, so the global pointer is cleared before
    // IoDeleteDevice frees that memory.
    set_dspman_global(nullptr);
    IoDeleteDevice(control);
}

// Writes each bridge configuration register in turn through halWritePCIConfig, which must report
// four bytes written; the first write that fails is traced and stops the bring-up.
bool InitBridge(HalParameters* params)
{
    struct Write
    {
        uint32_t offset;
        uint32_t value;
        const char* failure;
    };
    // Three windows take the base addresses that board_settings and the registry chose, so this
    // must run after read_board_settings.
    const Write writes[] = {
        {0x44, 6, "InitBridge:HalSetBusDataByOffset:Secondary Command Status Write:FAIL\n"},
        {0x50, 0x1000, "InitBridge:HalSetBusDataByOffset:Secondary CSR Mem BAR:FAIL\n"},
        {0x54, 0xFFFFFFFF, "InitBridge:HalSetBusDataByOffset:Secondary CSR IO BAR:FAIL\n"},
        {0x58, params->SystemBaseAddress, "InitBridge:HalSetBusDataByOffset:Downstream Memory 0 BAR:FAIL\n"},
        {0x98, params->SDRAMBaseAddress, "InitBridge:HalSetBusDataByOffset:Upstream Memory 0 BAR:FAIL\n"},
        {0x9C, params->MMIOBaseAddress, "InitBridge:HalSetBusDataByOffset:Upstream Memory 1 BAR:FAIL\n"},
        {0xA4, 0, "InitBridge:HalSetBusDataByOffset:Upstream Memory 2 BAR:FAIL\n"},
        {0x90, 0xFFFF0000, "InitBridge:HalSetBusDataByOffset:Upstream Memory Setup:FAIL\n"},
    };
    for (const Write& w : writes) {
        if (halWritePCIConfig(nullptr, params->BusNumber, params->SlotNumber, w.offset, w.value, 4) != 4) {
            trace(TRACE_FAIL, w.failure);
            return false;
        }
    }
    return true;
}

// Reaches the DSP's configuration space through the bridge: a write to 0x80 selects an address,
// and 0x84 then reads or writes the word there.
bool InitDSP(HalParameters* params)
{
    const uint32_t bus = params->BusNumber;
    const uint32_t slot = params->SlotNumber;
    auto select = [&](uint32_t address) {
        return halWritePCIConfig(nullptr, bus, slot, 0x80, address, 4) == 4;
    };
    auto read = [&](uint32_t* value) { return halReadPCIConfig(nullptr, bus, slot, 0x84, value, 4) == 4; };
    auto write = [&](uint32_t value) { return halWritePCIConfig(nullptr, bus, slot, 0x84, value, 4) == 4; };

    uint32_t found = 0;
    // Probes up to 16 addresses (0x10000, 0x20000, and so on up to 0x80000000) and stops at the
    // first whose ID word is one of the three DSP identities.
    for (uint32_t i = 0; i < 16 && !found; ++i) {
        const uint32_t address = 0x10000u << i;
        uint32_t id = 0xFFFFFFFF;
        if (!select(address) || !read(&id)) {
            trace(TRACE_FAIL, "InitDSP:DSPAccessAddress[0x%x]:FAIL\n", address);
            return false;
        }
        // Holds the last ID read, so after a failed search it is the one read from 0x80000000.
        params->TMDeviceVendorID = id;
        trace(TRACE_INFO, "InitDSP:DSPAccessAddress[0x%x]:DeviceVendorID[0x%x]\n", address, id);
        if (id == 0x54001131 || id == 0x54011131 || id == 0x54021131)
            found = address;
    }
    // No matching device returns false without a trace line here; the step's failure line reports
    // it.
    if (!found)
        return false;
    struct Step
    {
        uint32_t reg;
        bool is_read;
        uint32_t* into;
        uint32_t value;
    };
    // Register offsets are ORed into the found address; the two reads come first, then the base
    // addresses and the interrupt, and the command word last, so the device is enabled only after
    // it is configured.
    const Step steps[] = {
        {0x08, true, &params->TMClassRevisionID, 0},
        {0x2C, true, &params->TMSubsystemID, 0},
        {0x0C, false, nullptr, 0},
        {0x10, false, nullptr, params->SDRAMBaseAddress},
        {0x14, false, nullptr, params->MMIOBaseAddress},
        {0x3C, false, nullptr, params->InterruptVector},
        {0x04, false, nullptr, 6}, // memory space and bus master on
    };
    for (const Step& s : steps) {
        const bool ok = select(found | s.reg) && (s.is_read ? read(s.into) : write(s.value));
        if (!ok) {
            trace(TRACE_FAIL, "InitDSP:Register[0x%x]:FAIL\n", s.reg);
            return false;
        }
    }
    return true;
}

namespace {

// What the steps of a board's initialisation work on.
struct BoardStart
{
    // A BoardStart is a local of one dspmanInit call and holds references, so it must not outlive
    // that call.
    uint32_t board;
    DSPManDevice& device;
    HalParameters& params;
    const DriverSettings& settings;
    BoardManagers& managers;
    uint64_t shared_physical = 0; // where SharedData and MemoryBlock lie
    // Physical address of MemoryBlock, set by make_memory_block; make_memory adds each named
    // memory's offset to it.
    uint64_t block_physical = 0;
};

// One step of a board's initialisation and the release of what it made. `make` returns
// statusSuccess or the status that `failure` is traced with (a step without a failure line traces
// its own). A release may run for a step whose `make` had succeeded, and only then.
struct Step
{
    // A printf format traced with the step's status as its only argument; null when the step
    // traces for itself.
    const char* failure;
    DSPMAN_STATUS (*make)(BoardStart&);
    // Null for steps that make nothing to undo, such as the settings checks and the PCI bring-up.
    void (*release)(DSPManDevice&, BoardManagers&);
};

// Zeroed, physically contiguous memory below 4 GB (the DSP reaches it with 32-bit addresses) and
// its physical address; null when there is none.
void* contiguous_below_4gb(uint32_t size, uint64_t* physical)
{
    // 0xFFFFFFFF is the highest physical address the block may have.
    PHYSICAL_ADDRESS below_4gb;
    below_4gb.QuadPart = 0xFFFFFFFFLL;
    void* block = MmAllocateContiguousMemory(size, below_4gb);
    if (!block)
        return nullptr;
    // The memory is zeroed, so the tables placed in it start empty.
    std::memset(block, 0, size);
    *physical = static_cast<uint64_t>(MmGetPhysicalAddress(block).QuadPart);
    return block;
}

void free_contiguous(void* block)
{
    if (block)
        MmFreeContiguousMemory(block);
}

// The settings size every table and block of the board: one the blocks cannot hold (or that would
// wrap a size in 32 bits) refuses the start before anything is made.
DSPMAN_STATUS settings_in_range(BoardStart& b)
{
    // setting_out_of_range fills value with the offending setting, which the trace reports
    // together with the setting's name.
    uint32_t value = 0;
    if (const SettingRange* bad = setting_out_of_range(b.settings, &value)) {
        trace(TRACE_FAIL, "dspman:dspmanInit:%s:OUT OF RANGE:FAIL[%x]\n", bad->name, value);
        return statusMemoryUnavailable;
    }
    return statusSuccess;
}

DSPMAN_STATUS board_settings(BoardStart& b)
{
    // Defaults for the three windows; read_board_settings may replace them from the board's key.
    b.params.SystemBaseAddress = 0x10000000;
    b.params.MMIOBaseAddress = 0xEF000000;
    b.params.SDRAMBaseAddress = 0x01000000;
    // read_board_settings traces its own failure, which is why this step has no failure line.
    return read_board_settings(b.board, &b.params) ? statusSuccess : statusMemoryAllocationFail;
}

bool behind_bridge(const BoardStart& b)
{
    return b.params.BridgeDeviceVendorID == kBridgeDeviceVendorID;
}

DSPMAN_STATUS bridge(BoardStart& b)
{
    // A board whose bridge ID is not kBridgeDeviceVendorID skips the bridge and DSP set-up and
    // succeeds.
    return !behind_bridge(b) || InitBridge(&b.params) ? statusSuccess : statusPCIConfigAccessFail;
}

DSPMAN_STATUS dsp_behind_bridge(BoardStart& b)
{
    return !behind_bridge(b) || InitDSP(&b.params) ? statusSuccess : statusPCIConfigAccessFail;
}

DSPMAN_STATUS make_shared_data(BoardStart& b)
{
    // The size covers the HAL, name space and memory tables whose offsets the later steps use;
    // settings_in_range has run first to check the counts.
    const auto size =
        static_cast<uint32_t>(shared_data_size(b.settings.NameSpaceCount, b.settings.MemoryCount));
    void* shared = contiguous_below_4gb(size, &b.shared_physical);
    if (!shared)
        return statusMemoryAllocationFail;
    b.device.SharedData = static_cast<DSPManShared*>(shared);
    // The kernel keeps the virtual pointer, while the DSP gets its own 32-bit view of the same
    // physical memory.
    b.device.SharedDataAddress = dsp_view(b.params, b.shared_physical);
    return statusSuccess;
}

void release_shared_data(DSPManDevice& device, BoardManagers&)
{
    free_contiguous(device.SharedData);
    device.SharedData = nullptr;
    // Every kernel pointer into SharedData is cleared along with it, so none is left pointing at
    // freed memory.
    device.HalSharedKernel = nullptr;
    device.MemorySharedKernel = device.NameSpaceSharedKernel = nullptr;
}

DSPMAN_STATUS make_hal(BoardStart& b)
{
    const DriverSettings& s = b.settings;
    DSPManGlobal* global = global_table;
    HalParameters& params = b.params;
    params.PCIInterruptNumber = s.PCIInterruptNumber;
    params.MMIOInterruptNumber = s.MMIOInterruptNumber;
    params.DeviceObject = global->ControlDeviceObject;
    params.DriverObject = global->DriverObject;
    params.BoardNumber = b.board;
    // The HAL's shared area sits at kHalSharedOffset inside SharedData, so make_shared_data must
    // have run first.
    params.HalSharedKernel =
        reinterpret_cast<HalShared*>(reinterpret_cast<uint8_t*>(b.device.SharedData) + kHalSharedOffset);
    params.SpeculativeLoadFix = s.SpeculativeLoadFix;
    params.MapSDRAM = s.MapSDRAM;
    b.device.HalSharedKernel = params.HalSharedKernel;
    b.device.HalSharedAddress = dsp_view(params, b.shared_physical + kHalSharedOffset);
    // halCreate's status becomes the step's status, and on failure the step's failure line traces
    // that value.
    return halCreate(&params, &b.device.Hal);
}

void release_hal(DSPManDevice& device, BoardManagers&)
{
    if (device.Hal)
        halDestroy(device.Hal);
    device.Hal = nullptr;
}

DSPMAN_STATUS make_name_space(BoardStart& b)
{
    b.device.NameSpaceSharedKernel = reinterpret_cast<uint8_t*>(b.device.SharedData) + kNameSpaceSharedOffset;
    b.device.NameSpaceSharedAddress = dsp_view(b.params, b.shared_physical + kNameSpaceSharedOffset);
    // The name space table also lives in SharedData, at kNameSpaceSharedOffset.
    return b.managers.create_name_space(b.device, b.settings.NameSpaceCount);
}

DSPMAN_STATUS make_memory_block(BoardStart& b)
{
    // The memory table follows the name space table, so its offset depends on NameSpaceCount.
    const auto memory_table = static_cast<uint32_t>(memory_shared_offset(b.settings.NameSpaceCount));
    b.device.MemorySharedKernel = reinterpret_cast<uint8_t*>(b.device.SharedData) + memory_table;
    b.device.MemorySharedAddress = dsp_view(b.params, b.shared_physical + memory_table);
    // MemorySize was capped at kSectionMapLimit in DriverEntry.
    void* block = contiguous_below_4gb(b.settings.MemorySize, &b.block_physical);
    if (!block)
        return statusMemoryAllocationFail;
    b.device.MemoryBlock = static_cast<uint8_t*>(block);
    b.device.MemoryBlockSize = b.settings.MemorySize;
    b.device.MemoryBlockAddress = dsp_view(b.params, b.block_physical);
    return statusSuccess;
}

void release_memory_block(DSPManDevice& device, BoardManagers&)
{
    free_contiguous(device.MemoryBlock);
    device.MemoryBlock = nullptr;
    device.MemoryBlockSize = 0;
}

// A manager of the board's tables: made and destroyed through the board's managers.
template <DSPMAN_STATUS (BoardManagers::*create)(DSPManDevice&)> DSPMAN_STATUS make_manager(BoardStart& b)
{
    // Calls the BoardManagers member chosen at compile time, so one function serves every manager
    // step.
    return (b.managers.*create)(b.device);
}
template <void (BoardManagers::*destroy)(DSPManDevice&)>
void release_manager(DSPManDevice& device, BoardManagers& managers)
{
    (managers.*destroy)(device);
}

// The driver's own named memories in MemoryBlock, one before each manager that lives in it.
struct DriverMemory
{
    const char* name;
    // Length of the memory for the given settings, kept in 64 bits so make_memory can compare it
    // before narrowing.
    uint64_t (*length)(const DriverSettings&);
    // Device member that receives the memory's handle from create_memory and that release_memory
    // clears.
    void* DSPManDevice::*handle;
    uint64_t DSPManDevice::*address;
};
constexpr DriverMemory kVIntrMemory{"DSPManVIntr",
                                    [](const DriverSettings& s) { return vintrManagerGetSize(s.VIntrCount); },
                                    &DSPManDevice::VIntrMemory, &DSPManDevice::VIntrSharedAddress};
constexpr DriverMemory kChannelMemory{
    "DSPManChannel",
    [](const DriverSettings& s) { return channelManagerGetSize(s.MailboxCount, kPacketSize); },
    &DSPManDevice::ChannelMemory, &DSPManDevice::ChannelSharedAddress};
// 16 bytes per event, the same space that eventManagerReset clears for each of Count events.
constexpr DriverMemory kEventMemory{"DSPManEvent",
                                    [](const DriverSettings& s) { return uint64_t(s.EventCount) * 16; },
                                    &DSPManDevice::EventMemory, &DSPManDevice::EventSharedAddress};

template <const DriverMemory& m> DSPMAN_STATUS make_memory(BoardStart& b)
{
    const uint64_t length = m.length(b.settings);
    // A block larger than MemoryBlock does not fit, whatever its size is in 32 bits.
    if (length > b.device.MemoryBlockSize)
        return statusMemoryUnavailable;
    // create_memory returns the memory's offset in MemoryBlock; the DSP address is the block's
    // physical address plus that offset, so offset 0x1000 in a block at 0x2000000 gives the view
    // of 0x2001000.
    uint32_t offset = 0;
    const DSPMAN_STATUS status = b.managers.create_memory(b.device, m.name, static_cast<uint32_t>(length),
                                                          &(b.device.*m.handle), &offset);
    if (status == statusSuccess)
        b.device.*m.address = dsp_view(b.params, b.block_physical + offset);
    return status;
}
template <const DriverMemory& m> void release_memory(DSPManDevice& device, BoardManagers& managers)
{
    // Only a memory that was created is destroyed; the handle is cleared either way.
    if (device.*m.handle)
        managers.destroy_memory(device, device.*m.handle);
    device.*m.handle = nullptr;
}

DSPMAN_STATUS make_handle(BoardStart& b)
{
    // The handle table returns 0 when it cannot insert the device.
    b.device.Handle = handle_table().insert(&b.device, kDspHandleTag);
    return b.device.Handle ? statusSuccess : statusObjectInsertFail;
}

void release_handle(DSPManDevice& device, BoardManagers&)
{
    if (device.Handle)
        handle_table().remove(device.Handle);
    device.Handle = 0;
}

using M = BoardManagers;

// A board's initialisation in order; a failure releases what the steps before it made, from the
// last back, and the teardown releases them all the same way. The managers live in the tables of
// SharedData and in the named memories of MemoryBlock, so they go before the blocks, and each
// named memory outlives the manager that lives in it.
constexpr Step kSteps[] = {
    {nullptr, settings_in_range, nullptr},
    {nullptr, board_settings, nullptr},
    {"dspman:dspmanInit:InitBridge:FAIL\n", bridge, nullptr},
    {"dspman:dspmanInit:InitDSP:FAIL\n", dsp_behind_bridge, nullptr},
    {"dspman:dspmanInit:MmAllocateContiguousMemory:SharedData:FAIL\n", make_shared_data, release_shared_data},
    {"dspman:dspmanInit:halCreate:FAIL[%x]\n", make_hal, release_hal},
    {"dspman:dspmanInit:namespaceManagerCreate:FAIL[%x]\n", make_name_space,
     release_manager<&M::destroy_name_space>},
    {"dspman:dspmanInit:MmAllocateContiguousMemory:MemoryBlock:FAIL\n", make_memory_block,
     release_memory_block},
    {"dspman:dspmanInit:memoryManagerCreate:FAIL[%x]\n", make_manager<&M::create_memory_manager>,
     release_manager<&M::destroy_memory_manager>},
    {"dspman:dspmanInit:memoryCreate:VIntr:FAIL[%x]\n", make_memory<kVIntrMemory>,
     release_memory<kVIntrMemory>},
    {"dspman:dspmanInit:vintrManagerCreate:FAIL[%x]\n", make_manager<&M::create_vintr_manager>,
     release_manager<&M::destroy_vintr_manager>},
    {"dspman:dspmanInit:memoryCreate:Channel:FAIL[%x]\n", make_memory<kChannelMemory>,
     release_memory<kChannelMemory>},
    {"dspman:dspmanInit:channelManagerCreate:FAIL[%x]\n", make_manager<&M::create_channel_manager>,
     release_manager<&M::destroy_channel_manager>},
    {"dspman:dspmanInit:memoryCreate:Event:FAIL[%x]\n", make_memory<kEventMemory>,
     release_memory<kEventMemory>},
    {"dspman:dspmanInit:eventManagerCreate:FAIL[%x]\n", make_manager<&M::create_event_manager>,
     release_manager<&M::destroy_event_manager>},
    {"dspman:dspmanInit:messageManagerCreate:FAIL[%x]\n", make_manager<&M::create_message_manager>,
     release_manager<&M::destroy_message_manager>},
    {"dspman:dspmanInit:sgbufferManagerCreate:FAIL[%x]\n", make_manager<&M::create_sgbuffer_manager>,
     release_manager<&M::destroy_sgbuffer_manager>},
    {"dspman:dspmanInit:handleInsert:FAIL\n", make_handle, release_handle},
};

// Releases what the first `made` steps made, the last first.
void release_steps(DSPManDevice& device, BoardManagers& managers, size_t made)
{
    // made counts steps, so kSteps[made-1] is released first and kSteps[0] last; steps without a
    // release are skipped.
    while (made > 0) {
        const Step& step = kSteps[--made];
        if (step.release)
            step.release(device, managers);
    }
}

} // namespace

// Resets the board's device extension, then runs each step of kSteps in order. On the first
// failure it traces, releases the steps before it and returns null; otherwise it returns the
// device.
DSPManDevice* dspmanInit(uint32_t board, HalParameters* params)
{
    auto* device = static_cast<DSPManDevice*>(params->FunctionalDeviceObject->DeviceExtension);
    device->State = 1;
    device->BoardNumber = board;
    device->Stopped = device->Removed = 0;
    device->References = 0;
    device->PowerState = PowerDeviceD0;
    device->PowerChanged = 0;
    device->SurpriseRemoved = 0;
    // Both events start signalled, so a wait on either returns at once until it is reset.
    KeInitializeEvent(&device->RemoveEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&device->StopEvent, NotificationEvent, TRUE);
    ExInitializeRundownProtection(&device->SDRAMSearches);

    // The settings come from the global table, so DriverEntry must have run first.
    BoardStart start{board, *device, *params, global_table->Settings, board_managers()};
    for (size_t made = 0; made < std::size(kSteps); ++made) {
        const Step& step = kSteps[made];
        if (const DSPMAN_STATUS status = step.make(start); status != statusSuccess) {
            if (step.failure)
                trace(TRACE_FAIL, step.failure, status);
            // made is the failing step's index, so only the steps before it are released; the
            // failing step's own release does not run.
            release_steps(*device, start.managers, made);
            return nullptr;
        }
    }
    return device;
}

// Releases all the steps of a board found in the table, last first, and sets its State to 0; an
// unknown board does nothing.
void dspmanTerm(uint32_t board)
{
    DSPManDevice* device = board_device(board);
    if (!device)
        return;
    release_steps(*device, board_managers(), std::size(kSteps));
    device->State = 0;
}

// A client's record is released at its close, which comes after the cleanup.
NTSTATUS dspmanCleanup(DEVICE_OBJECT*, IRP* irp)
{
    // Completes at once with no data; nothing is released here.
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

} // namespace daq
