#include "sdk/bringup/bring_up.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/hlkpci/mapped_registers.h"
#include "platform/kernel/memory.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/board_io.h"
#include "sdk/board/board_table.h"
#include "sdk/board/description.h"
#include "sdk/board/eeprom.h"
#include "sdk/board/fpga_registers.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/display_devices.h"
#include "sdk/bringup/encoder_chips.h"
#include "sdk/bringup/firmware_files.h"
#include "sdk/bringup/locate.h"
#include "sdk/bringup/log_lines.h"
#include "sdk/bringup/monitor_outputs.h"
#include "sdk/bringup/pci_access.h"
#include "sdk/dspman/dspman.h"
#include "sdk/threads/command_semaphore.h"

namespace qmb::bringup {
namespace {

namespace lay = board::layout;
using core::kLevelError;
using core::kLevelInfo;

constexpr uint16_t kBoardVendor = 0x1131, kBoardDevice = 0x5402, kBoardSubVendor = 0x4B52;
constexpr uint16_t kPlxVendor = 0x4B52, kPlxDevice = 0x0100;
constexpr uint16_t k21554Vendor = 0x1011, k21554Device = 0x0046;
constexpr uint32_t k21554DeviceVendor = uint32_t{k21554Device} << 16 | k21554Vendor;
// The 21554's translated bases: where its downstream windows land on the DSP's side (SDRAM, then
// the register window), and where the DSP's window onto host memory starts.
constexpr uint32_t k21554SdramBase = 0x98, k21554RegistersBase = 0x9C, k21554HostBase = 0x58;
constexpr uint32_t kLocalBusBytes = 0x100000;
constexpr uint32_t kDspClockHz = 177777777;
constexpr uint32_t kDspImageMax = 320000;

struct Bridge
{
    uint16_t vendor, device;
    const char* found;
};
constexpr Bridge kBridges[] = {
    {0x104C, 0xAC28, "Found TI PCI2050 at: %d/%d/0\n"},
    {0x12D8, 0x8150, "Found Pericom 8150 at: %d/%d/0\n"},
    {0x12D8, 0xE110, "Found Pericom 9x110 at: %d/%d/0\n"},
};
constexpr uint16_t kPi7c9x110 = 0xE110;

const char* const kSharedNames[kSharedBlockCount] = {lay::kSharedMemName, lay::kEncSmName, lay::kDecSmName,
                                                     lay::kEvtSigSmName, lay::kNebAudioSmName};
constexpr uint32_t kSharedSizes[kSharedBlockCount] = {lay::kSharedMemSize, lay::kEncSmSize, lay::kDecSmSize,
                                                      lay::kEvtSigSmSize, lay::kNebAudioSmSize};
constexpr int kEvtSigSmIndex = 3;
constexpr int kSharedLines[kSharedBlockCount] = {log_line::kSharedMemCreate, log_line::kEncSmCreate,
                                                 log_line::kDecSmCreate, log_line::kEvtSigSmCreate,
                                                 log_line::kNebAudioSmCreate};
const char* const kReleaseLines[kSharedBlockCount] = {
    "Error %d: releasing shared memory (DSP %d)", "Error %d: releasing Enc shared memory (DSP %d)",
    "Error %d: releasing Dec shared memory (DSP %d)", "Error %d: releasing EvtSig shared memory (DSP %d)",
    "Error %d: releasing Audio shared memory (DSP %d)"};

// What one step works on.
struct Context
{
    BoardBringUp& owner;
    int slot;
    core::DeviceRecord& bd;
    SlotState& s;
    core::DebugLog& log;
    ConfigSpace config() const { return ConfigSpace{s.plx_open}; }
    bool audio_only() const { return board::design_of(bd.type) == board::kDesignAudioOnly; }
    // Encoders that are not the audio-only board's, or a decoder: the PLX bridge and the chips.
    bool has_local_bus() const
    {
        return (bd.info.encoders.count > 0 &&
                (bd.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) == 0) ||
               bd.info.decoders.count > 0;
    }
};

// A poll of a word the DSP writes, on the process clock: true once `done` holds.
template <typename Done> bool wait_for(Done done, DWORD interval_ms, DWORD limit_ms)
{
    const DWORD start = timeGetTime();
    for (;;) {
        if (done())
            return true;
        if (timeGetTime() - start >= limit_ms)
            return done();
        Sleep(interval_ms);
    }
}

// Display outputs the FPGA composes: the table row's monitor outputs (when they count as display
// outputs) and encoders, and the PC display path; the row's counts even where the description's
// differ.
int display_output_count(const board::BoardTableRow& row)
{
    return ((row.monitor_flags & 1) ? row.monitor_out : 0) + row.encoders + ((row.display_flags & 1) ? 1 : 0);
}

// ---- 1. PCI access library -------------------------------------------------------------------

int pci_init(Context& c)
{
    if (pci_open(c.log) != 0)
        return c.log.line(kLevelError, "Couldn't initialize PCI device driver.");
    c.s.pci_used = true;
    c.log.timing(c.slot, "Initialize PCI device driver", log_line::kPciOpened);
    return 0;
}

void pci_exit(Context& c)
{
    if (c.s.pci_used)
        pci_release(c.log);
    c.s.pci_used = false;
}

// ---- 2-4. Identity and the first description ---------------------------------------------------

int identity_init(Context& c)
{
    const core::PciPosition& p = c.bd.position;
    c.s.board_address = config_address(p.bus, p.device, p.function);
    const auto header = c.config().header(p.bus, p.device, p.function);
    if (c.slot == 0)
        c.bd.type = static_cast<uint16_t>(header[11] >> 16);
    const BoardFunction board = board_function(header, c.bd.type);
    if (!board.matches)
        return identity_mismatch(c.slot, c.log, "%d:Didn't find matching board at %d,%d,%d\n", p, p.device,
                                 header, kBoardVendor, kBoardDevice,
                                 uint32_t{c.bd.type} << 16 | kBoardSubVendor);
    c.s.bar0 = board.sdram_bar;
    c.s.bar1 = board.registers_bar;
    c.s.behind_21554 = board.behind_21554;
    c.log.verbose("Board ID = %04X\n", c.bd.type);
    // The whole code selects the table row: 0x200 must not pass for a TOKAQ7.
    if (c.bd.type < 0x100 || c.bd.type > board::kAudioOnlyType) {
        c.log.line(kLevelError, "Board id %04X is not currently supported\n", c.bd.type);
        return QMB_ERR_NOT_SUPPORTED;
    }
    c.bd.board_revision = -1;
    c.bd.info.subsystemId = c.bd.type;
    // Without a revision the identity chip is not read, so no I2C is needed yet.
    const board::BoardTableRow* row = board::board_row(c.bd.type);
    if (row == nullptr)
        return QMB_ERR_NOT_SUPPORTED;
    c.bd.info.encoders.count = row->encoders;
    c.bd.info.encoders.flags[0] = row->encoder0_flags;
    c.bd.info.decoders.count = row->decoders;
    return 0;
}

// ---- 5-6. The upstream bridge ----------------------------------------------------------------

// The reset pulse on the bridge's general-purpose outputs, which reach the board's I2C devices;
// also the last resort of an identity chip that does not answer.
void pulse_bridge_outputs(Context& c)
{
    const ConfigSpace cfg = c.config();
    const uint32_t a = c.s.bridge_address;
    if (a == 0)
        return;
    const bool pi7c9x110 = c.s.bridge_device == kPi7c9x110;
    const uint32_t offset = pi7c9x110 ? 0x78 : 0x64, keep = pi7c9x110 ? 0xFFF : 0xFF;
    for (uint32_t bits : pi7c9x110 ? std::array<uint32_t, 2>{0x0F00F000, 0x0F01E000}
                                   : std::array<uint32_t, 2>{0x00F00F00, 0x00F01E00}) {
        cfg.write(a, offset, (cfg.read(a, offset) & keep) | bits);
        pause_us(100);
    }
}

int bridge_init(Context& c)
{
    c.s.bridge_address = 0;
    if (c.bd.type == board::kAudioOnlyType)
        return 0;
    const ConfigSpace cfg = c.config();
    for (unsigned bus = 0; bus < c.bd.position.bus && c.s.bridge_address == 0; ++bus) {
        for (unsigned device = 0; device < 32 && c.s.bridge_address == 0; ++device) {
            const uint32_t id = cfg.read(config_address(bus, device, 0), 0);
            for (const Bridge& b : kBridges) {
                if ((id & 0xFFFF) != b.vendor || (id >> 16) != b.device)
                    continue;
                c.log.verbose(b.found, bus, device);
                const uint32_t buses = cfg.read(config_address(bus, device, 0), 0x18);
                c.log.verbose("SBus=%d, BD.bus=%d\n", (buses >> 8) & 0xFF, c.bd.position.bus);
                if (((buses >> 8) & 0xFF) == c.bd.position.bus) {
                    c.log.verbose("Found Talvo PCI Bridge at: %d/%d/0\n", bus, device);
                    c.s.bridge_address = config_address(bus, device, 0);
                    c.s.bridge_device = b.device;
                }
            }
        }
    }
    if (c.s.bridge_address == 0)
        return c.log.line(kLevelError, "mapPCIBridge: Failed to find PCI2050\n");
    pulse_bridge_outputs(c);
    const uint32_t a = c.s.bridge_address;
    if (c.s.bridge_device == kPi7c9x110) {
        cfg.write(a, 0x78, cfg.read(a, 0x78) | 1u << 9);
    } else {
        cfg.write(a, 0xF0, 1);
        cfg.write(a, 0x3C, cfg.read(a, 0x3C) | 3u << 24);
    }
    return 0;
}

// ---- 7. The PLX local-bus bridge -----------------------------------------------------------------

uint32_t plx_read(const SlotState& s, uint32_t offset)
{
    return hlkpci::read_register32(s.plx_registers + offset);
}
void plx_write(const SlotState& s, uint32_t offset, uint32_t value)
{
    hlkpci::write_register32(s.plx_registers + offset, value);
}

} // namespace

// The local reset of the encoder chips: they come back in their power-on state, without firmware.
void plx_local_reset(const SlotState& s)
{
    plx_write(s, 0x6C, plx_read(s, 0x6C) | 1u << 30);
    pause_us(10);
    plx_write(s, 0x6C, plx_read(s, 0x6C) & ~(1u << 30));
    Sleep(2);
}

namespace {

int plx_init(Context& c)
{
    std::memset(&c.s.plx, 0, sizeof c.s.plx);
    c.s.plx_open = false;
    if (!c.has_local_bus())
        return 0;
    const core::PciPosition& p = c.bd.position;
    const unsigned device = p.device + 1u;
    const uint32_t address = config_address(p.bus, device, p.function);
    const ConfigSpace cfg = c.config();
    const auto header = cfg.header(p.bus, device, p.function);
    const uint32_t expected = uint32_t{kPlxDevice} << 16 | kPlxVendor;
    if ((header[0] & 0xFFFF) != kPlxVendor || (header[0] >> 16) != kPlxDevice || (header[11]) != expected)
        return identity_mismatch(c.slot, c.log, "%d:Didn't find matching device at %d,%d,%d\n", p, device,
                                 header, kPlxVendor, kPlxDevice, expected);
    cfg.write(address, 4, cfg.read(address, 4) | 0x6);
    if (c.log.flags() & 2)
        for (unsigned off = 0; off <= 0x44; off += 4)
            c.log.line(kLevelInfo, "PLX PCI Cfg 0x%x = 0x%x\n", off, cfg.read(address, off));

    c.s.plx_registers_physical = header[4] & ~0xFu;
    c.s.plx_registers =
        static_cast<uint8_t*>(MapPhysToLinear(pci_handle(), c.s.plx_registers_physical, kPlxRegisterBytes));
    c.log.verbose("PLX MMIO: phys=0x%08X lin=0x%08X\n", c.s.plx_registers_physical,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.s.plx_registers)));
    // No register window: nothing below may touch the PLX registers.
    if (c.s.plx_registers == nullptr)
        return c.log.line(kLevelError, "MapPhysToLinear Failed: PLX MMIO\n");
    c.s.local_bus_physical = header[6] & ~0xFu;
    c.log.verbose("PLX LAS0: phys=0x%08X\n", c.s.local_bus_physical);
    c.s.local_bus =
        static_cast<uint8_t*>(MapPhysToLinear(pci_handle(), c.s.local_bus_physical, kLocalBusBytes));
    for (long n = 0; n < kLocalBusChips; ++n) {
        c.s.chip_window[n] = c.s.local_bus ? c.s.local_bus + n * 0x20000 : nullptr;
        if (c.s.chip_window[n] == nullptr)
            return c.log.line(kLevelError, "MapPhysToLinear Failed: PLX LAS0: chip=%ld lin=0x%08X\n", n, 0u);
        if (n > 0)
            c.log.verbose("PLX LAS0: chip=%ld lin=0x%08X\n", n,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.s.chip_window[n])));
    }

    c.s.plx_open = true;
    PlxDeviceKey key{};
    std::memset(&key, 0, sizeof key);
    key.bus = static_cast<uint8_t>(p.bus);
    key.slot = static_cast<uint8_t>(device);
    key.function = 0xFF;
    key.vendor_id = kPlxVendor;
    key.device_id = kPlxDevice;
    key.sub_vendor_id = 0xFFFF;
    key.sub_device_id = 0xFFFF;
    key.revision = 0xFF;
    int status = PlxPci_DeviceFind(&key, 0);
    if (status != PlxSuccess)
        return c.log.line(kLevelError, "plx pci device find bus[%u] slot[%u] devid[%u] venid[%u] error[%d]\n",
                          key.bus, key.slot, key.device_id, key.vendor_id, status);
    status = PlxPci_DeviceOpen(&key, &c.s.plx);
    if (status != PlxSuccess)
        return c.log.line(kLevelError, "plx pci device open bus[%u] slot[%u] devid[%u] venid[%u] error[%d]\n",
                          key.bus, key.slot, key.device_id, key.vendor_id, status);

    plx_write(c.s, 0x6C, (plx_read(c.s, 0x6C) | 1u << 19) & ~(1u << 16));
    pause_us(2);
    plx_write(c.s, 0x6C, plx_read(c.s, 0x6C) | 1u << 16);
    plx_local_reset(c.s);
    c.log.verbose("Video Reset Done\n");
    return 0;
}

void plx_exit(Context& c)
{
    if (c.s.plx_registers != nullptr)
        HLK_UnmapPhysToLinear(pci_handle(), c.s.plx_registers_physical, kPlxRegisterBytes);
    if (c.s.local_bus != nullptr)
        HLK_UnmapPhysToLinear(pci_handle(), c.s.local_bus_physical, kLocalBusBytes);
    c.s.plx_registers = nullptr;
    c.s.local_bus = nullptr;
    c.s.chip_window = {};
    if (c.s.plx.token != 0)
        PlxPci_DeviceClose(&c.s.plx);
    std::memset(&c.s.plx, 0, sizeof c.s.plx);
    c.s.plx_open = false;
}

// ---- 8-9. Latency timers and the chipset's port quirk --------------------------------------------

int latency_init(Context& c)
{
    const ConfigSpace cfg = c.config();
    const int latency = c.owner.bring_up_config().latency;
    if (latency != 0 && c.s.bridge_address != 0) {
        for (uint32_t a : {c.s.board_address, c.s.bridge_address})
            cfg.write(a, 0x0C, (cfg.read(a, 0x0C) & ~0xFF00u) | static_cast<uint32_t>(latency) << 8);
    }
    c.log.timing(c.slot, "Find and map DSP", log_line::kFindDsp);
    const uint32_t hub = cfg.header(0, 30, 0)[0];
    if ((hub & 0xFFFF) == 0x8086 && ((hub >> 16) == 0x244E || (hub >> 16) == 0x2448)) {
        const uint8_t v = HLK_ReadPortByte(pci_handle(), 0x61);
        HLK_WritePortByte(pci_handle(), 0x61, static_cast<uint8_t>((v & 0x0B) | 0x04));
    }
    return 0;
}

// ---- 10-12. The board's DSP --------------------------------------------------------------------

int dsp_init(Context& c)
{
    const uint32_t count = dspmanDSPCount();
    c.log.verbose("%d DSP(s), using %08X %08X\n", count, c.s.bar0, c.s.bar1);
    // The driver reports each DSP's windows as the DSP itself sees them. For a DSP on the bus that
    // is where the board's base address registers point; behind a 21554 it is where the bridge's
    // translated bases send its windows, and the DSP reaches host memory at the bridge's base.
    uint32_t sdram = c.s.bar0 & ~0xFu, registers = c.s.bar1 & ~0xFu;
    c.s.system_base = 0;
    if (c.s.behind_21554) {
        const ConfigSpace cfg = c.config();
        sdram = cfg.read(c.s.board_address, k21554SdramBase) & ~0xFu;
        registers = cfg.read(c.s.board_address, k21554RegistersBase) & ~0xFu;
        c.s.system_base = cfg.read(c.s.board_address, k21554HostBase) & ~0xFu;
    }
    DSPInfoRecord info{};
    for (uint32_t i = 0; i < count && c.s.dsp == 0; ++i) {
        uint32_t handle = 0;
        if (uint32_t st = dspmanDSPOpen(i, &handle); st != 0)
            return c.log.dsp_lib_error(st, log_line::kDspOpen);
        if (uint32_t st = dspmanDSPInfo(handle, &info); st != 0) {
            dspmanDSPClose(handle);
            return c.log.dsp_lib_error(st, log_line::kDspInfo);
        }
        c.log.verbose("DSP%d: %08X %08X %08X %08X\n", i, info.TMDeviceVendorID, info.TMSubsystemID,
                      info.SDRAMPhysical, info.MMIOPhysical);
        const bool bridged = info.BridgeDeviceVendorID == k21554DeviceVendor;
        if (info.SDRAMPhysical == sdram && info.MMIOPhysical == registers && bridged == c.s.behind_21554)
            c.s.dsp = handle;
        else if (uint32_t st = dspmanDSPClose(handle); st != 0)
            return c.log.dsp_lib_error(st, log_line::kDspClose);
    }
    if (c.s.dsp == 0)
        return c.log.line(kLevelError, "Didn't find matching DSP index\n");
    c.s.registers.base = reinterpret_cast<uint8_t*>(uintptr_t{info.MMIOUser});
    c.s.registers.length = info.MMIOLength;
    c.s.sdram = {reinterpret_cast<uint8_t*>(uintptr_t{info.SDRAMUser}), info.SDRAMPhysical, info.SDRAMLength};
    c.log.verbose("dsp Mapped Address[%p] Size[%u]\n", static_cast<void*>(c.s.sdram.process),
                  c.s.sdram.length);
    // The DSP's own idea of its SDRAM base, against where its SDRAM lies on its side of any bridge.
    const uint32_t base = c.s.registers.read(lay::regs::kSdramBase);
    if ((base ^ sdram) & ~0xFu) {
        c.log.verbose("**** Not in Little Endian PCI mode ****, cfg=0x%x mmio=0x%x\n", c.s.bar0, base);
        c.s.registers.write(lay::regs::kPciMode, 0x01000000);
    }
    if (uint32_t st = dspmanDSPStop(c.s.dsp); st != 0)
        return c.log.dsp_lib_error(st, log_line::kDspStop);
    c.log.timing(c.slot, "DSP find, open and stop", log_line::kDspStopped);
    return 0;
}

void dsp_exit(Context& c)
{
    if (c.s.dsp != 0 && dspmanDSPClose(c.s.dsp) != 0)
        c.log.line(kLevelError, "Error: closing DSP");
    if (c.s.dsp != 0)
        c.log.verbose("Close dspman functions\n");
    c.s.dsp = 0;
    c.s.registers.base = nullptr;
    c.s.registers.length = 0;
    c.s.sdram = {};
    c.s.system_base = 0;
}

// ---- 13. Shared blocks -----------------------------------------------------------------------------

int shared_init(Context& c)
{
    for (int i = 0; i < kSharedBlockCount; ++i) {
        void* address = nullptr;
        uint32_t memory = 0;
        if (uint32_t st =
                dspmanSharedMemoryCreate(c.s.dsp, kSharedNames[i], kSharedSizes[i], &address, &memory);
            st != 0)
            return c.log.dsp_lib_error(st, kSharedLines[i]);
        c.s.shared_memory[i] = memory;
        c.s.shared_address[i] = address;
        std::memset(address, 0, kSharedSizes[i]);
        if (i == 0) {
            const board::WordBlock sm(address, kSharedSizes[0]);
            sm.store(lay::shared::kSequence, 0);
            sm.store(lay::shared::kTmodsFlags, static_cast<uint32_t>(c.owner.config().tmods_flags));
            c.s.memory.shared = sm;
            uint8_t* bytes = static_cast<uint8_t*>(address);
            c.log.verbose("I2CCtrl=0x%08x, I2CCtrl->I2CData=0x%08x, &dinState=0x%08x\n",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + 52)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + 52 + 36)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + 344)));
        }
    }
    c.log.line(kLevelError, "shared memory size nebaudio[%u]", lay::kNebAudioSmSize);
    c.log.timing(c.slot, "initialize DSP shared memory", log_line::kSharedBlocksMade);
    c.log.verbose("shared memory sizes sm[%u] enc[%u] dec[%u]", lay::kSharedMemSize, lay::kEncSmSize,
                  lay::kDecSmSize);
    return 0;
}

void shared_exit(Context& c)
{
    // The DSP is stopped first: its firmware must never run against blocks that are gone.
    for (int i = 0; i < kSharedBlockCount; ++i) {
        if (c.s.shared_memory[i] != 0) {
            if (uint32_t st = dspmanSharedMemoryDestroy(c.s.shared_memory[i]); st != 0)
                c.log.line(kLevelError, kReleaseLines[i], static_cast<int>(st), c.slot);
        }
        c.s.shared_memory[i] = 0;
        c.s.shared_address[i] = nullptr;
    }
    c.s.memory = {};
}

// ---- 14. Data buffers --------------------------------------------------------------------------------

int buffer_init(Context& c, DataBuffer& b, const char* name, uint32_t size, const char* kind,
                bool may_be_empty)
{
    b = DataBuffer{};
    void* address = nullptr;
    uint32_t memory = 0;
    if (dspmanSharedMemoryCreate(c.s.dsp, name, size, &address, &memory) == 0) {
        c.log.verbose("Using Shared Memory for %s Buffer", kind);
        b.source = BufferSource::shared_block;
        b.memory = memory;
        b.size = size;
        b.address = static_cast<uint8_t*>(address);
        return 0;
    }
    if (c.s.plx.token != 0) {
        c.log.verbose("Using PLX for %s Buffer", kind);
        b.plx.size = size;
        int st = PlxPci_PhysicalMemoryAllocate(&c.s.plx, &b.plx, 0);
        if (st != PlxSuccess) {
            b.plx = {};
            return c.log.line(kLevelError, "%s DMA buffer alloc size[%u] ret[%d]!\n", kind, size, st);
        }
        b.source = BufferSource::plx;
        st = PlxPci_PhysicalMemoryMap(&c.s.plx, &b.plx);
        if (st != PlxSuccess)
            return c.log.line(kLevelError, "%s DMA buffer map size[%u] ret[%d]!\n", kind, size, st);
        b.size = size;
        b.physical = b.plx.physical_address;
        b.address = b.plx.user_address;
        return 0;
    }
    c.log.verbose("Using Tvic for %s Buffer", kind);
    if (may_be_empty)
        return 0;
    b.record.size = size;
    b.record.zero = 0;
    if (!HLK_AllocateDMABuffer(pci_handle(), &b.record)) {
        b.record = {};
        return c.log.line(kLevelError, "%s DMA buffer, size %d FAILED!", kind, static_cast<int>(size));
    }
    b.source = BufferSource::pci_library;
    if (b.record.physical == 0) {
        HLK_FreeDMABuffer(pci_handle(), &b.record);
        b = DataBuffer{};
        c.log.verbose("%s DMA buffer, phys addr is 0!", kind);
        return -1;
    }
    b.size = size;
    b.physical = b.record.physical;
    b.address = b.record.process_address;
    return 0;
}

void buffer_exit(Context& c, DataBuffer& b, const char* kind)
{
    switch (b.source) {
    case BufferSource::shared_block:
        if (dspmanSharedMemoryDestroy(b.memory) != 0)
            c.log.line(kLevelError, "Error: releasing shared memory");
        break;
    case BufferSource::plx:
        if (b.plx.user_address != nullptr)
            if (int st = PlxPci_PhysicalMemoryUnmap(&c.s.plx, &b.plx); st != PlxSuccess)
                c.log.line(kLevelError, "%s DMA buffer unmap error[%d]\n", kind, st);
        if (int st = PlxPci_PhysicalMemoryFree(&c.s.plx, &b.plx); st != PlxSuccess)
            c.log.line(kLevelError, "%s DMA buffer free error[%d]\n", kind, st);
        break;
    case BufferSource::pci_library:
        HLK_FreeDMABuffer(pci_handle(), &b.record);
        break;
    case BufferSource::none:
        break;
    }
    b = DataBuffer{};
}

int buffers_init(Context& c)
{
    const bool audio_only = (c.bd.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) != 0;
    if (int r = buffer_init(c, c.s.enc, "EncDMA", c.owner.config().enc_buffer_size, "Encode", audio_only);
        r != 0)
        return r;
    return buffer_init(c, c.s.dec, "DecDMA", c.owner.config().dec_buffer_size, "Decode", audio_only);
}

void buffers_exit(Context& c)
{
    buffer_exit(c, c.s.enc, "Encode");
    buffer_exit(c, c.s.dec, "Decode");
}

// ---- 15-17. DSP start, version, published addresses ---------------------------------------------------

int dsp_start(Context& c)
{
    DSPSetClockFreq(kDspClockHz);
    uint32_t st = 0;
    const std::string& file = c.owner.config().dsp_file;
    if (!file.empty()) {
        c.log.line(kLevelInfo, "%d:calling DSPLoad(%s)\n", c.slot, file.c_str());
        st = DSPLoadFile(c.s.dsp, 0xFFFFFFFF, file.c_str());
    } else {
        std::vector<uint8_t> image;
        if (load_firmware_resource("TOKA-DSP", kDspImageMax, image, c.log) != 0)
            return c.log.line(kLevelError, "DSP LoadResource %s failed\n", "TOKA-DSP");
        st = DSPLoadMemory(c.s.dsp, 0xFFFFFFFF, image.data(), static_cast<uint32_t>(image.size()));
    }
    uint32_t endianness = 0;
    if (st == 0)
        st = dspmanDSPEndianness(c.s.dsp, &endianness);
    if (st == 0)
        st = dspmanDSPStart(c.s.dsp);
    if (st != 0)
        return c.log.line(kLevelError, "DSPStart error: %s", dspmanStatusText(st));
    return 0;
}

int start_init(Context& c)
{
    if (dsp_start(c) != 0)
        return c.log.line(kLevelError, "Error starting DSP.");
    c.log.timing(c.slot, "start DSP", log_line::kDspStarted);
    return 0;
}

void start_exit(Context& c)
{
    // The I2C engine is stopped and drained before the DSP stops, so no transfer is cut in half.
    if (c.s.registers.base != nullptr) {
        c.s.registers.write(lay::regs::kI2cStop, 0x80000);
        c.s.registers.write(lay::regs::kI2cStop2, 0x80000000u);
        bool idle = false;
        for (int waited_us = 0; waited_us <= 100000 && !idle; waited_us += 10) {
            idle = (c.s.registers.read(lay::regs::kI2cStatus) & (7u << 23)) == 0;
            if (!idle)
                pause_us(10);
        }
        if (!idle)
            c.log.line(kLevelError, "timeout waiting for I2C end\n");
    }
    if (c.s.dsp != 0)
        if (uint32_t st = dspmanDSPStop(c.s.dsp); st != 0)
            c.log.line(kLevelError, "Error %d: stopping DSP %d", static_cast<int>(st), c.slot);
}

int version_init(Context& c)
{
    const board::WordBlock& sm = c.s.memory.shared;
    if (!wait_for([&] { return sm.load(lay::shared::kDspVersion) != 0; }, 2, 500))
        return c.log.line(kLevelError, "DSP didn't start\n");
    const uint32_t v = sm.load(lay::shared::kDspVersion);
    c.log.line(kLevelInfo, "Device %d:DSP version = %d.%d.%d.%d", c.slot, v >> 28, (v >> 24) & 0xF,
               (v >> 16) & 0xFF, v & 0xFFFF);
    c.bd.board_revision = static_cast<int>(sm.load(lay::shared::kBoardRevision));
    c.log.verbose("Board rev = %d\n", c.bd.board_revision);
    c.bd.info.boardRevision = c.bd.board_revision;
    c.bd.info.assembly = static_cast<int32_t>(sm.load(lay::shared::kAssembly));

    uint8_t* command = board::translate_dsp_address(c.s.sdram, sm.load(lay::shared::kCommandBlock),
                                                    lay::command::kWords * 4, c.log);
    uint8_t* clock = board::translate_dsp_address(c.s.sdram, sm.load(lay::shared::kClockBlock),
                                                  lay::clock::kWords * 4, c.log);
    if (command == nullptr || clock == nullptr)
        return -1;
    c.s.memory.command = board::WordBlock(command, lay::command::kWords * 4);
    c.s.memory.clock = board::WordBlock(clock, lay::clock::kWords * 4);
    c.s.memory.registers = &c.s.registers;
    const board::WordBlock& cb = c.s.memory.command;
    cb.store(lay::command::kPlxRegisters, c.s.plx_registers_physical);
    cb.store(lay::command::kLocalBus, c.s.local_bus_physical);
    struct
    {
        DataBuffer& b;
        uint32_t address_word, size_word;
    } buffers[] = {{c.s.enc, lay::command::kEncDmaAddress, lay::command::kEncDmaSize},
                   {c.s.dec, lay::command::kDecDmaAddress, lay::command::kDecDmaSize}};
    for (auto& [b, address_word, size_word] : buffers) {
        if (b.source == BufferSource::shared_block) {
            const uint32_t physical = cb.load(address_word), size = cb.load(size_word);
            if (!board::published_buffer_ok(size, b.size, c.log) ||
                board::translate_dsp_address(c.s.sdram, physical, size, c.log) == nullptr)
                return -1;
            b.physical = physical;
        } else {
            cb.store(address_word, b.physical);
            cb.store(size_word, b.size);
        }
    }
    SlotState& s = c.s;
    const core::DeviceRecord& bd = c.bd;
    s.mailbox =
        std::make_unique<board::Mailbox>(c.slot, s.memory, c.log, [&bd] { return bd.command_timeout_ms; });
    return 0;
}

void version_exit(Context& c)
{
    c.s.mailbox.reset();
}

// ---- 18-20. FPGA
// ---------------------------------------------------------------------------------------------

const char* fpga_resource(uint16_t type, int revision)
{
    switch (board::design_of(type)) {
    case board::kDesignQ7:
        return "TOKA-FPGA";
    case board::kDesignQ5:
        return revision >= 3 ? "TOKAS3W-FPGA" : "TOKAS3-FPGA";
    case board::kDesignR7:
        return "TOKAS9-FPGA";
    default:
        return "TOKAS3-FPGA";
    }
}

int fpga_init(Context& c)
{
    const board::WordBlock& sm = c.s.memory.shared;
    const board::WordBlock& cb = c.s.memory.command;
    if (c.audio_only()) {
        cb.store(31, 0);
        sm.store(lay::shared::kFpgaLength, 0xFFFFFFFFu);
    } else {
        cb.store(31, 1);
        std::vector<uint8_t> image;
        const std::string& file = c.owner.config().fpga_file;
        if (!file.empty()) {
            if (read_firmware_file(file, c.s.enc.size, image) != 0) {
                c.log.line(core::kLevelAlways, "LoadFPGA: %s not found (FPGA File)", file.c_str());
                return -1;
            }
            c.log.line(kLevelInfo, "FPGA file %s = %d bytes\n", file.c_str(), static_cast<int>(image.size()));
        } else if (load_firmware_resource(fpga_resource(c.bd.type, c.bd.board_revision), c.s.enc.size, image,
                                          c.log) != 0) {
            return c.log.line(kLevelError, "LoadFPGA: FPGA LoadResource failed\n");
        }
        if (c.s.enc.address == nullptr || image.size() > c.s.enc.size)
            return c.log.line(kLevelError, "LoadFPGA: no room for the image\n");
        std::memcpy(c.s.enc.address, image.data(), image.size());
        sm.store(lay::shared::kFpgaLength, static_cast<uint32_t>(image.size()));
    }
    if (!wait_for([&] { return sm.load(lay::shared::kFpgaLength) == 0 || c.audio_only(); }, 2, 1000))
        return c.log.line(kLevelError, "FPGA didn't configure\n");
    c.log.timing(c.slot, "load and configure FPGA", log_line::kFpgaConfigured);
    const board::WordBlock i2c(c.s.memory.shared.bytes() + lay::shared::kI2cArea * 4, 73 * 4);
    if (!wait_for([&] { return i2c.load(lay::i2c::kReady) != 0; }, 1, 500))
        return c.log.line(kLevelError, "DSP never set I2CReady\n");
    c.log.timing(c.slot, "wait for I2C ready", log_line::kI2cReady);
    if (c.audio_only()) {
        c.log.line(kLevelInfo, "Device %d:FPGA not present\n", c.slot);
    } else {
        const uint8_t version =
            board::fpga_read(slot_fpga(c.slot, c.bd, c.s, c.log), board::kFpgaVersionRegister);
        c.log.line(kLevelInfo, "Device %d:FPGA version 0x%02X\n", c.slot, version);
    }
    c.s.fpga_out_enable = c.audio_only() ? 0 : (1u << c.bd.info.encoders.count) - 1;
    if (board::has_output_enable(board::design_of(c.bd.type)))
        board::fpga_write(slot_fpga(c.slot, c.bd, c.s, c.log), board::kFpgaOutputEnableRegister,
                          static_cast<uint8_t>(c.s.fpga_out_enable));
    c.log.verbose("fpgaOutEna = %x\n", c.s.fpga_out_enable);
    return 0;
}

// ---- 21-23. Clock, INI values, EEPROM ------------------------------------------------------------------

int clock_init(Context& c)
{
    if (board::set_dsp_clock(c.s.memory.clock, c.log) != 0)
        return -1;
    const board::WordBlock& sm = c.s.memory.shared;
    const uint32_t date = c.s.memory.clock.load(lay::clock::kDateCode);
    const uint32_t ticks = c.s.memory.clock.load(lay::clock::kTicks);
    sm.store(lay::shared::kDinDate, date);
    sm.store(lay::shared::kDinTicks, ticks);
    sm.store(lay::shared::kVinDate, date);
    sm.store(lay::shared::kVinTicks, ticks);
    const core::BringUpConfig& cfg = c.owner.bring_up_config();
    c.s.memory.command.store(28, static_cast<uint32_t>(cfg.debounce_ms));
    c.s.memory.command.store(30, static_cast<uint32_t>(cfg.polled));
    c.s.polled = cfg.polled;
    c.log.line(kLevelInfo, "INI polled=%d\n", cfg.polled);
    return 0;
}

int eeprom_init(Context& c)
{
    board::EepromInfo eeprom;
    uint8_t image[board::kEepromImageSize] = {};
    const board::CountOverrides overrides = board::read_count_overrides(c.slot);
    const int r = board::describe_from_eeprom(c.slot, c.bd.info, eeprom, image, overrides, *c.s.mailbox,
                                              c.log, [&c] { pulse_bridge_outputs(c); });
    if (r != 0)
        return r;
    c.bd.board_revision = eeprom.board_revision;
    c.log.timing(c.slot, "read EEPROM", log_line::kEepromRead);
    return 0;
}

// ---- 24-25. Parameter defaults this module owns ----------------------------------------------------

int defaults_init(Context& c)
{
    const core::BringUpConfig& cfg = c.owner.bring_up_config();
    c.bd.board_parms[QMB_BOARD_PARM_MAX_GOP_M] = cfg.max_gop_m;
    c.bd.board_parms[QMB_BOARD_PARM_TIMEOUT] = cfg.default_timeout_ms;
    c.bd.command_timeout_ms = cfg.default_timeout_ms;
    c.log.line(kLevelInfo, "defaultVidStd=%d\n", cfg.default_video_standard);
    c.bd.board_parms[QMB_BOARD_PARM_DEFAULT_VIDEO_STANDARD] = cfg.default_video_standard;
    c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] = cfg.default_video_standard;
    board::set_board_io_defaults(c.bd);
    // Every relay released, on a board that has relays; a relay expander that does not answer is
    // reported by the transfer's own line and the board still comes up, as its relays are not
    // needed to capture video.
    if (c.bd.info.relayOut.count > 0)
        board::write_relays(*c.s.mailbox, c.bd.relay_word);
    return 0;
}

// ---- 26. Video inputs ---------------------------------------------------------------------------

int video_input_count(const Context& c)
{
    return std::clamp(static_cast<int>(c.bd.info.videoIn.count), 0, kVideoInputs);
}

// One decoder chip for every four inputs the board has.
void load_vin_images(Context& c, int standard)
{
    const int inputs = video_input_count(c);
    for (int chip = 0; chip < (inputs + 3) / 4; ++chip)
        if (load_vin_image(*c.s.mailbox, vin_chip_address(4 * chip), standard) != 0)
            c.log.line(kLevelError, "video decoder 0x%02X: register image not loaded\n",
                       vin_chip_address(4 * chip));
}

void program_pll_rates(Context& c)
{
    for (int n = 0; n < video_input_count(c); ++n) {
        const int rate = static_cast<int>(c.s.vin[n][kVinPllRate]);
        c.log.verbose("vinPllRateBitfield=0x%x chan=0x%x, pllRate=0x%x\n", c.s.vin_pll_bits, n, rate);
        write_vin_parm(*c.s.mailbox, n, kVinPllRate, rate);
    }
}

int vin_init(Context& c)
{
    char section[32];
    std::snprintf(section, sizeof section, "DEVICE%03ld", static_cast<long>(c.slot));
    c.s.vin_pll_bits = GetPrivateProfileIntA(section, "vinPllRateBitfield", 0x55555555, core::kApiIni);
    c.log.verbose("vinPllRateBitfield=0x%x\n", c.s.vin_pll_bits);
    load_vin_images(c, static_cast<int>(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]));
    for (int n = 0; n < kVideoInputs; ++n) {
        auto& p = c.s.vin[n];
        p[kVinBrightness] = p[kVinContrast] = p[kVinSaturation] = p[kVinHue] = 128;
        p[kVinSharpness] = 255;
        p[kVinPllRate] = (c.s.vin_pll_bits >> (2 * n)) & 3;
    }
    program_pll_rates(c);
    // The inputs' FPGA records start unrouted with the display state (every path at the neutral
    // value 16 for each output), which the table builders then keep.
    return 0;
}

// ---- 27. Encoder chips
// -------------------------------------------------------------------------------------

int chips_init(Context& c)
{
    if (!c.has_local_bus())
        return 0;
    return load_encoder_chips(c.slot, c.bd, c.s, c.owner.config(), c.owner.bring_up_config(), c.log);
}

// ---- 27b. Encoder and record parameters -----------------------------------------------------------

// After the chips' loads, which give each encoder its channel count.
int encoder_parameters_init(Context& c)
{
    const core::BringUpConfig& cfg = c.owner.bring_up_config();
    stream::EncoderFacts f;
    f.encoder_count = std::clamp(c.bd.info.encoders.count, 0, stream::kEncoderChips);
    f.audio_only = c.audio_only();
    for (int e = 0; e < stream::kEncoderChips; ++e) {
        f.has_audio[e] =
            (c.bd.info.encoders.flags[e] & QMB_ENCODER_FLAG_AUDIO) != 0 || (e == 0 && f.audio_only);
        f.channels[e] = std::clamp(c.s.encoder_channels[e], 0, stream::kEncoderChannels);
    }
    f.max_gop_m = cfg.max_gop_m;
    f.mpeg_default = cfg.mpeg;
    f.video_standard = int(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]);
    f.audio_inputs = std::clamp(c.bd.info.audioIn.count, 0, int(lay::neb::kMaxChannels));
    c.s.encoder_parameters = std::make_unique<stream::EncoderParameters>(f);
    c.s.record_parameters = std::make_unique<stream::RecordParameters>(c.bd.info.videoIn.count);
    return 0;
}

void encoder_parameters_exit(Context& c)
{
    c.s.encoder_parameters.reset();
    c.s.record_parameters.reset();
}

// ---- Display state
// ---------------------------------------------------------------------------------------------

// Nothing routed yet, every output's scaler thresholds at 16, an empty FPGA shadow. Made before the
// FPGA's first register write, which the shadow then follows.
int display_state_init(Context& c)
{
    display::reset_display_state(c.s.display);
    return 0;
}

void display_state_exit(Context& c)
{
    c.s.display = display::DisplayState{};
}

// ---- 28-32. Counts and the video standard for the DSP and the chips ------------------------------------

int counts_init(Context& c)
{
    const board::WordBlock& cb = c.s.memory.command;
    if (c.audio_only()) {
        const board::WordBlock audio(c.s.shared_address[4], lay::kNebAudioSmSize);
        for (uint32_t w = 4388; w <= 4391; ++w)
            audio.store(w, 0);
    }
    const board::BoardTableRow* row = board::board_row(c.bd.type);
    cb.store(lay::command::kEncoderCount, static_cast<uint32_t>(c.bd.info.encoders.count));
    cb.store(lay::command::kDecoderCount, static_cast<uint32_t>(c.bd.info.decoders.count));
    cb.store(lay::command::kDisplayOutputs, row ? static_cast<uint32_t>(display_output_count(*row)) : 0);
    return 0;
}

// The first live camera decides the standard; the decoder chips follow it when it is not the
// default.
void detect_video_standard(Context& c)
{
    const int inputs = video_input_count(c);
    const uint32_t no_signal = c.s.memory.shared.load(lay::shared::kVinStatus);
    const int found = detect_standard(*c.s.mailbox, inputs, no_signal);
    const int standard = static_cast<int>(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]);
    if (found < 0 || found == standard)
        return;
    c.log.line(kLevelInfo, "INIT: Changing Video Std: DefVidStd=%d,CurStd=%d\n", standard, found);
    load_vin_images(c, found);
    c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] = found;
    // The encoder parameters were made with the default standard; their slot rates follow the found one.
    if (c.s.encoder_parameters)
        c.s.encoder_parameters->set_video_standard(found == QMB_STANDARD_NTSC ? 0 : 1);
    // The image holds PLL registers too: the inputs' rates are programmed again, so the chips keep
    // what the device says they run at.
    program_pll_rates(c);
}

int standard_init(Context& c)
{
    detect_video_standard(c);
    const int standard = static_cast<int>(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]);
    const bool ntsc = standard == QMB_STANDARD_NTSC;
    c.s.memory.command.store(lay::command::kFieldHeight, ntsc ? 240 : 288);
    if (!c.audio_only()) {
        for (int e = 0; e < c.bd.info.encoders.count && e < kLocalBusChips; ++e) {
            const auto send = [&](std::initializer_list<uint16_t> words) {
                const std::vector<uint16_t> w(words);
                at204x_rx_fifo(c.slot, c.bd, c.s, e, w.data(), static_cast<int>(w.size()), c.log);
            };
            send({0xA003, 720, static_cast<uint16_t>(ntsc ? 480 : 576), static_cast<uint16_t>(ntsc ? 4 : 3),
                  0});
            send({0xA00B, static_cast<uint16_t>(ntsc ? 16 : 20), static_cast<uint16_t>(ntsc ? 17 : 21)});
            if (c.bd.info.encoders.flags[e] & QMB_ENCODER_FLAG_MODE2) {
                send({0xC003, static_cast<uint16_t>(ntsc ? 0 : 1)});
                send(
                    {0xC009, static_cast<uint16_t>(ntsc ? 283 : 335), static_cast<uint16_t>(ntsc ? 20 : 22)});
            }
        }
        board::fpga_write(slot_fpga(c.slot, c.bd, c.s, c.log), board::kFpgaStandardRegister,
                          static_cast<uint8_t>(ntsc ? 0 : 1));
        // A monitor output that cannot be programmed shows a wrong picture but captures nothing
        // less, so the board still comes up.
        const int monitors =
            std::clamp(static_cast<int>(c.bd.info.monitorOut.count), 0, display::kMaxOutputs);
        for (int k = 0; k < monitors; ++k)
            if (program_monitor_encoder(*c.s.mailbox, k, standard) != 0)
                c.log.line(kLevelError, "monitor output %d: video encoder not programmed\n", k);
    }
    return 0;
}

// ---- 33. The PC's display devices ---------------------------------------------------------------

int display_init(Context& c)
{
    c.s.display_taken = true;
    c.bd.info.display.count = DisplayDevices::instance().acquire(c.log);
    return 0;
}

// Only a device that took a use drops one, so the devices go with the last board that had them.
void display_exit(Context& c)
{
    if (c.s.display_taken)
        DisplayDevices::instance().release();
    c.s.display_taken = false;
}

int nothing_to_init(Context&)
{
    return 0;
}

// ---- 34. DSP events and the streamer ----------------------------------------------------------------

int events_init(Context& c)
{
    c.s.event_api.dsp = c.s.dsp;
    c.s.events_registered = true;
    if (stream::register_events(c.slot, c.s.polled != 0, c.s.events, *c.s.mailbox, c.s.event_api, c.log) != 0)
        return -1;
    c.s.event_host.shared_block = c.s.memory.shared;
    c.s.event_host.feature_flags = c.bd.info.features;
    attach_device_streams(c.slot, c.bd, c.s, c.log);
    c.s.dispatcher = std::make_unique<stream::EventDispatcher>(c.slot, c.s.callbacks, c.s.event_host, c.log);
    // Polled mode has no OS events: the firmware writes the ids into EvtSigSM instead, and the
    // streamer reads them from there.
    stream::StreamerEvents sources;
    if (c.s.polled != 0) {
        c.s.polled_events = std::make_unique<stream::PolledEvents>(
            board::WordBlock(c.s.shared_address[kEvtSigSmIndex], lay::kEvtSigSmSize), c.log);
        sources.polled = c.s.polled_events.get();
    } else {
        for (int i = 0; i < stream::kEventCount; ++i)
            sources.handles[i] = c.s.events.os[i];
    }
    SlotState& s = c.s;
    c.s.streamer = std::make_unique<stream::Streamer>(sources, *c.s.dispatcher, c.log,
                                                      [&s](DWORD id) { s.streamer_thread.store(id); });
    return 0;
}

// ---- 35. The recorder, on the streamer's pool ----------------------------------------------------------

int recorder_init(Context& c)
{
    stream::RecorderBoard board{c.s.encoder_parameters.get(), std::clamp(c.bd.info.audioIn.count, 0, 16)};
    c.s.recorder =
        std::make_unique<stream::Recorder>(c.slot, c.log, c.s.streamer->pool(), *c.s.record_parameters, board,
                                           stream::make_store_writer, [] { return timeGetTime(); });
    // The client's packet and record filter functions, looked up at each packet: the client sets
    // them with QMB_SetCallbackEx at any time after the bring-up, and without them the filter
    // answers 0 and the trigger rules alone decide.
    stream::Callbacks& client = c.s.callbacks;
    c.s.recorder->set_callbacks({[&client](int chip, uint8_t* packet, int length) {
                                     client.call_ex(QMB_CBEX_PACKET, chip, packet, length, nullptr);
                                 },
                                 [&client](int chip, uint8_t* packet, int length) {
                                     int asked = 0;
                                     client.call_ex(QMB_CBEX_RECORD_FILTER, chip, packet, length, &asked);
                                     return asked;
                                 }});
    c.s.event_host.recorder.store(c.s.recorder.get());
    return 0;
}

// The streamer's thread feeds the recorder: it stops first; then each encoder's recording is
// closed and the queues dropped, before the streamer's pool goes.
void recorder_exit(Context& c)
{
    if (c.s.streamer) {
        c.s.streamer->signal();
        c.s.streamer->waitfor();
    }
    c.s.event_host.recorder.store(nullptr);
    c.s.event_host.follow_record_mask();
    c.s.recorder.reset();
}

// The streamer goes first, so it never sees a half-released device.
void events_exit(Context& c)
{
    c.s.streamer.reset();
    c.s.streamer_thread.store(0);
    c.s.polled_events.reset();
    c.s.dispatcher.reset();
    detach_device_streams(c.s);
    if (c.s.events_registered)
        stream::remove_events(c.s.events, c.s.mailbox.get(), c.s.event_api, c.log);
    c.s.events_registered = false;
    // The client's functions go with the device: nothing calls them once the streamer stopped.
    c.s.callbacks.clear();
}

// The decoder ring and playback: made before the streamer that steps the playback, released
// after it. A board without a decoder or a decode buffer has none.
int playback_init(Context& c)
{
    const uint32_t decoders = c.s.memory.command.load(lay::command::kDecoderCount);
    if (c.audio_only() || decoders == 0 || c.s.dec.address == nullptr || c.s.shared_address[2] == nullptr)
        return 0;
    stream::DecoderRingMemory memory;
    memory.dec_sm = board::WordBlock(c.s.shared_address[2], lay::kDecSmSize);
    memory.dec_dma = c.s.dec.address;
    memory.dec_dma_size = c.s.dec.size;
    memory.dec_dma_physical = c.s.dec.physical;
    stream::DevicePlaybackLinks links;
    core::DeviceRecord& bd = c.bd;
    SlotState& s = c.s;
    core::DebugLog& log = c.log;
    const int slot = c.slot;
    links.command_timeout = [&bd] { return bd.command_timeout_ms; };
    links.chip_command = [slot, &bd, &s, &log](int chip, const std::vector<uint16_t>& words) {
        return at204x_rx_fifo(slot, bd, s, chip, words.data(), static_cast<int>(words.size()), log);
    };
    links.encoder_channels = [&s](int chip) {
        return chip >= 0 && chip < kLocalBusChips ? s.encoder_channels[static_cast<size_t>(chip)] : 0;
    };
    links.standard = [&s] {
        return s.memory.command.load(lay::command::kFieldHeight) == 240 ? QMB_STANDARD_NTSC
                                                                        : QMB_STANDARD_PAL;
    };
    links.decoder_count = static_cast<int>(std::min<uint32_t>(decoders, stream::kDecoders));
    c.s.playback = std::make_unique<stream::DevicePlayback>(c.slot, memory, *c.s.mailbox, c.log,
                                                            c.s.callbacks, std::move(links));
    c.s.event_host.playback.store(c.s.playback.get());
    return 0;
}

void playback_exit(Context& c)
{
    c.s.event_host.playback.store(nullptr);
    c.s.playback.reset();
}

// The PC display path on system buffers: the display frame table the DSP published, the frame
// events of the streamer. A board without the display path has none.
int pc_display_init(Context& c)
{
    if (c.audio_only() || (c.bd.info.display.flags & 1u) == 0)
        return 0;
    uint8_t* table = board::translate_dsp_address(
        c.s.sdram, c.s.memory.shared.load(lay::shared::kDisplayBlock), display::kFrameTableBytes, c.log);
    if (table == nullptr)
        return -1;
    SlotState& s = c.s;
    c.s.pc_display = std::make_unique<display::DeviceDisplay>(
        c.slot, c.s.memory.shared, table, *c.s.mailbox, c.s.plx_open ? &c.s.plx : nullptr, c.log,
        c.s.callbacks,
        [&s] {
            return s.memory.command.load(lay::command::kFieldHeight) == 240 ? QMB_STANDARD_NTSC
                                                                            : QMB_STANDARD_PAL;
        },
        c.s.display.display_page_windows, c.s.display_taken ? &DisplayDevices::instance() : nullptr);
    c.s.event_host.display.store(c.s.pc_display.get());
    return 0;
}

void pc_display_exit(Context& c)
{
    c.s.event_host.display.store(nullptr);
    c.s.pc_display.reset();
}

struct Step
{
    const char* name;
    int (*init)(Context&);
    void (*exit)(Context&);
};

// The bring-up order. The teardown runs the exits from the bottom up: the DSP is stopped (with the
// I2C engine drained) before the data buffers and shared blocks it writes go, those go before the
// DSP is closed, and the PLX windows and device go before the PCI access library's last use.
constexpr Step kSteps[] = {
    {"PCI access library", pci_init, pci_exit},
    {"board identity", identity_init, nullptr},
    {"upstream bridge", bridge_init, nullptr},
    {"PLX bridge", plx_init, plx_exit},
    {"latency and chipset", latency_init, nullptr},
    {"find and stop the DSP", dsp_init, dsp_exit},
    {"shared blocks", shared_init, shared_exit},
    {"data buffers", buffers_init, buffers_exit},
    // Made at the end of the bring-up, released once the DSP has stopped writing into them.
    {"display devices' release", nothing_to_init, display_exit},
    {"DSP start", start_init, start_exit},
    {"DSP version and blocks", version_init, version_exit},
    {"display state", display_state_init, display_state_exit},
    {"FPGA and I2C", fpga_init, nullptr},
    {"DSP clock", clock_init, nullptr},
    {"EEPROM", eeprom_init, nullptr},
    {"parameter defaults", defaults_init, nullptr},
    {"video inputs", vin_init, nullptr},
    {"encoder chips", chips_init, nullptr},
    {"encoder parameters", encoder_parameters_init, encoder_parameters_exit},
    {"counts for the DSP", counts_init, nullptr},
    {"video standard", standard_init, nullptr},
    {"display devices", display_init, nullptr},
    {"decoder ring and playback", playback_init, playback_exit},
    {"PC display path", pc_display_init, pc_display_exit},
    {"DSP events and streamer", events_init, events_exit},
    {"recorder", recorder_init, recorder_exit},
};

} // namespace

board::FpgaRegisters slot_fpga(int slot, const core::DeviceRecord& record, SlotState& state,
                               core::DebugLog& log)
{
    return {*state.mailbox,
            state.memory.command,
            state.display.fpga_shadow,
            log,
            slot,
            board::design_of(record.type) != board::kDesignAudioOnly};
}

// The driver maps the register window into the process as a register view, reached only through
// the register accessors (a register may start the DSP or take the hardware semaphore).
uint32_t MappedDspRegisters::read(uint32_t offset)
{
    return base ? kernel::READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset)) : 0xFFFFFFFFu;
}

void MappedDspRegisters::write(uint32_t offset, uint32_t value)
{
    if (base)
        kernel::WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset), value);
}

BoardBringUp::BoardBringUp(core::DeviceTable& table, core::DebugLog& log, core::LoadConfig config)
    : table_(table), log_(log), config_(std::move(config))
{
}

BoardBringUp::~BoardBringUp()
{
    for (int slot = 0; slot < core::kSlotCount; ++slot) {
        teardown(slot);
        destroy_command_semaphore(slot);
        release_board_mutex(slot);
    }
}

int BoardBringUp::take_board_mutex(int slot)
{
    const core::PciPosition& p = table_.slot(slot).position;
    char name[32];
    std::snprintf(name, sizeof name, "QMBBoard%02d%02d%02d", p.bus, p.device, p.function);
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (h == nullptr)
        return -1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return -1;
    }
    states_[slot].board_mutex = h;
    return 0;
}

void BoardBringUp::release_board_mutex(int slot)
{
    if (states_[slot].board_mutex != nullptr)
        CloseHandle(states_[slot].board_mutex);
    states_[slot].board_mutex = nullptr;
}

int BoardBringUp::create_command_semaphore(int slot)
{
    return threads::command_semaphore(slot, threads::CommandSemaphoreOp::create);
}

void BoardBringUp::destroy_command_semaphore(int slot)
{
    threads::command_semaphore(slot, threads::CommandSemaphoreOp::destroy);
}

int BoardBringUp::bring_up(int slot)
{
    bring_up_config_ = core::read_bring_up_config(log_);
    core::DeviceRecord& bd = table_.slot(slot);
    bd.command_timeout_ms = bring_up_config_.default_timeout_ms;
    Context c{*this, slot, bd, states_[slot], log_};
    for (const Step& step : kSteps) {
        const int result = step.init(c);
        if (result != 0) {
            log_.verbose("bring-up stopped at: %s\n", step.name);
            return result;
        }
    }
    return 0;
}

void BoardBringUp::teardown(int slot)
{
    Context c{*this, slot, table_.slot(slot), states_[slot], log_};
    for (auto step = std::rbegin(kSteps); step != std::rend(kSteps); ++step)
        if (step->exit != nullptr)
            step->exit(c);
}

void BoardBringUp::release_user_buffer(int slot)
{
    free_user_buffer(states_[slot], log_);
}

bool BoardBringUp::restart_required(int slot)
{
    return states_[slot].dsp != 0 && dspmanIsRestartReq(states_[slot].dsp) != 0;
}

bool BoardBringUp::on_event_thread(int slot)
{
    const DWORD id = states_[slot].streamer_thread.load();
    return id != 0 && id == GetCurrentThreadId();
}

uint32_t DspmanEvents::create(const char* name, HANDLE os_event, uint32_t* event)
{
    return dspmanEventCreate(dsp, name, os_event, 2, event);
}

uint32_t DspmanEvents::destroy(uint32_t event)
{
    return dspmanEventDestroy(event);
}

uint32_t DspmanSgBuffers::create(const char* name, void* buffer, uint32_t size, uint32_t* handle)
{
    return dspmanSGBufferCreate(dsp, name, buffer, size, 0, handle);
}

uint32_t DspmanSgBuffers::destroy(uint32_t handle)
{
    return dspmanSGBufferDestroy(handle);
}

} // namespace qmb::bringup
