// The bring-up's first steps: the PCI access library, the board's identity, the upstream bridge, the
// PLX local-bus bridge and the latency timers.
#include "sdk/bringup/bring_up_steps.h"

#include <cstring>

#include "platform/hlkpci/mapped_registers.h"

#include "sdk/bringup/encoder_chips.h"

#include "sdk/bringup/locate.h"
#include "sdk/bringup/log_lines.h"

namespace qmb::bringup::steps {

namespace {

// The board's identity codes, reported by identity_mismatch when the board function does not
// match; the expected subsystem word puts the board type in its upper half and the sub-vendor in
// its lower half.
constexpr uint16_t kBoardVendor = 0x1131, kBoardDevice = 0x5402, kBoardSubVendor = 0x4B52;
// The local-bus bridge must repeat its own identifiers in its subsystem word, so plx_init expects
// header[11] to be 0x0100 << 16 | 0x4B52 = 0x01004B52.
constexpr uint16_t kPlxVendor = 0x4B52, kPlxDevice = 0x0100;
// plx_init maps this many bytes and splits them into chip windows 0x20000 apart; plx_exit unmaps
// the same length.
constexpr uint32_t kLocalBusBytes = 0x100000;
// One upstream bridge that bridge_init can recognize: identifiers compared against config dword 0,
// and a format logged with bus and device when it is seen.
struct Bridge
{
    uint16_t vendor, device;
    const char* found;
};
// A row counts only if the bridge's secondary bus is the board's bus; a listed bridge elsewhere is
// just logged.
constexpr Bridge kBridges[] = {
    {0x104C, 0xAC28, "Found TI PCI2050 at: %d/%d/0\n"},
    {0x12D8, 0x8150, "Found Pericom 8150 at: %d/%d/0\n"},
    {0x12D8, 0xE110, "Found Pericom 9x110 at: %d/%d/0\n"},
};
// For this bridge the output register is at 0x78 with the low 12 bits kept; every other row uses
// 0x64 and keeps the low 8 bits.
constexpr uint16_t kPi7c9x110 = 0xE110;

// plx_registers must already be mapped; plx_init returns before its first call here if the mapping
// failed.
uint32_t plx_read(const SlotState& s, uint32_t offset)
{
    return hlkpci::read_register32(s.plx_registers + offset);
}

void plx_write(const SlotState& s, uint32_t offset, uint32_t value)
{
    hlkpci::write_register32(s.plx_registers + offset, value);
}

} // namespace

// The reset pulse on the bridge's general-purpose outputs, which reach the board's I2C devices;
// also the last resort of an identity chip that does not answer.
void pulse_bridge_outputs(Context& c)
{
    const ConfigSpace cfg = c.config();
    const uint32_t a = c.s.bridge_address;
    // An address of 0 means bridge_init found no bridge or skipped the search for the audio-only
    // board.
    if (a == 0)
        return;
    const bool pi7c9x110 = c.s.bridge_device == kPi7c9x110;
    const uint32_t offset = pi7c9x110 ? 0x78 : 0x64, keep = pi7c9x110 ? 0xFFF : 0xFF;
    // Two writes 100 µs apart keep the low bits and switch the upper bits between two patterns;
    // for the other bridges a register reading 0x12345678 becomes 0x00F00F78, then 0x00F01E78.
    for (uint32_t bits : pi7c9x110 ? std::array<uint32_t, 2>{0x0F00F000, 0x0F01E000}
                                   : std::array<uint32_t, 2>{0x00F00F00, 0x00F01E00}) {
        cfg.write(a, offset, (cfg.read(a, offset) & keep) | bits);
        pause_us(100);
    }
}

// ---- 1. PCI access library -------------------------------------------------------------------

int pci_init(Context& c)
{
    if (pci_open(c.log) != 0)
        return c.log.line(kLevelError, "Couldn't initialize PCI device driver.");
    // Teardown runs pci_exit whether or not this step succeeded, so this flag is what keeps an
    // unopened library from being released.
    c.s.pci_used = true;
    c.log.timing(c.slot, "Initialize PCI device driver", log_line::kPciOpened);
    return 0;
}

void pci_exit(Context& c)
{
    if (c.s.pci_used)
        pci_release(c.log);
    // Cleared so a second teardown, as the destructor runs for every slot, releases nothing twice.
    c.s.pci_used = false;
}

// ---- 2-4. Identity and the first description ---------------------------------------------------

int identity_init(Context& c)
{
    const core::PciPosition& p = c.bd.position;
    // latency_init later rewrites this address's latency timer.
    c.s.board_address = config_address(p.bus, p.device, p.function);
    const auto header = c.config().header(p.bus, p.device, p.function);
    // Only slot 0 takes its type from the upper half of the subsystem word; other slots keep the
    // type already in their record.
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
    // A type inside the range but without a table row fails with the same code, without a log
    // line.
    if (row == nullptr)
        return QMB_ERR_NOT_SUPPORTED;
    c.bd.info.encoders.count = row->encoders;
    c.bd.info.encoders.flags[0] = row->encoder0_flags;
    c.bd.info.decoders.count = row->decoders;
    return 0;
}

// ---- 5-6. The upstream bridge ----------------------------------------------------------------

int bridge_init(Context& c)
{
    // Cleared first so pulse_bridge_outputs and latency_init see 0 when the board is audio-only or
    // no bridge is found.
    c.s.bridge_address = 0;
    if (c.bd.type == board::kAudioOnlyType)
        return 0;
    const ConfigSpace cfg = c.config();
    // Only buses numbered below the board's are searched, and both loops stop once a bridge
    // address is set.
    for (unsigned bus = 0; bus < c.bd.position.bus && c.s.bridge_address == 0; ++bus) {
        for (unsigned device = 0; device < 32 && c.s.bridge_address == 0; ++device) {
            const uint32_t id = cfg.read(config_address(bus, device, 0), 0);
            for (const Bridge& b : kBridges) {
                if ((id & 0xFFFF) != b.vendor || (id >> 16) != b.device)
                    continue;
                c.log.verbose(b.found, bus, device);
                // Dword 0x18 of a bridge header holds its bus numbers, the secondary one in bits
                // 8-15; 0x00050403 gives secondary bus 4.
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
    // The outputs are pulsed before the bridge-specific register writes below.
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

int plx_init(Context& c)
{
    // Zeroed before any early return, so plx_exit finds a consistent state even when this step
    // failed or was skipped.
    std::memset(&c.s.plx, 0, sizeof c.s.plx);
    c.s.plx_open = false;
    if (!c.has_local_bus())
        return 0;
    const core::PciPosition& p = c.bd.position;
    // The local-bus bridge is looked for one device number above the board, on the same bus and
    // function.
    const unsigned device = p.device + 1u;
    const uint32_t address = config_address(p.bus, device, p.function);
    const ConfigSpace cfg = c.config();
    const auto header = cfg.header(p.bus, device, p.function);
    const uint32_t expected = uint32_t{kPlxDevice} << 16 | kPlxVendor;
    if ((header[0] & 0xFFFF) != kPlxVendor || (header[0] >> 16) != kPlxDevice || (header[11]) != expected)
        return identity_mismatch(c.slot, c.log, "%d:Didn't find matching device at %d,%d,%d\n", p, device,
                                 header, kPlxVendor, kPlxDevice, expected);
    // Sets the memory-space and bus-master bits of the command register.
    cfg.write(address, 4, cfg.read(address, 4) | 0x6);
    // With log flag bit 1 set, the 18 dwords from 0x00 to 0x44 are dumped.
    if (c.log.flags() & 2)
        for (unsigned off = 0; off <= 0x44; off += 4)
            c.log.line(kLevelInfo, "PLX PCI Cfg 0x%x = 0x%x\n", off, cfg.read(address, off));

    // Dword 4 of the header is BAR0 and dword 6 below is BAR2; the low four bits are flags, so
    // they are masked off the address.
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
    // Window n starts n × 0x20000 into the local bus, so window 2 is at local_bus + 0x40000; a
    // failed mapping stops the step at n = 0.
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
    // Index 0 takes the first device that matches the key.
    int status = PlxPci_DeviceFind(&key, 0);
    if (status != PlxSuccess)
        return c.log.line(kLevelError, "plx pci device find bus[%u] slot[%u] devid[%u] venid[%u] error[%d]\n",
                          key.bus, key.slot, key.device_id, key.vendor_id, status);
    status = PlxPci_DeviceOpen(&key, &c.s.plx);
    if (status != PlxSuccess)
        return c.log.line(kLevelError, "plx pci device open bus[%u] slot[%u] devid[%u] venid[%u] error[%d]\n",
                          key.bus, key.slot, key.device_id, key.vendor_id, status);

    // Bit 19 is set while bit 16 goes low for 2 µs and back high, before the chips' local reset.
    plx_write(c.s, 0x6C, (plx_read(c.s, 0x6C) | 1u << 19) & ~(1u << 16));
    pause_us(2);
    plx_write(c.s, 0x6C, plx_read(c.s, 0x6C) | 1u << 16);
    plx_local_reset(c.s);
    c.log.verbose("Video Reset Done\n");
    return 0;
}

void plx_exit(Context& c)
{
    // Unmapped with the same physical address and length as in plx_init; the pointers are then
    // cleared, so a repeated teardown does nothing.
    if (c.s.plx_registers != nullptr)
        HLK_UnmapPhysToLinear(pci_handle(), c.s.plx_registers_physical, kPlxRegisterBytes);
    if (c.s.local_bus != nullptr)
        HLK_UnmapPhysToLinear(pci_handle(), c.s.local_bus_physical, kLocalBusBytes);
    c.s.plx_registers = nullptr;
    c.s.local_bus = nullptr;
    c.s.chip_window = {};
    // The token stays zero unless DeviceOpen filled the struct, since plx_init zeroes it first.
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
    // Only with a nonzero latency and a bridge found: bits 8-15 of dword 0x0C are replaced on both
    // the board and the bridge; latency 64 turns 0x00002008 into 0x00004008.
    if (latency != 0 && c.s.bridge_address != 0) {
        for (uint32_t a : {c.s.board_address, c.s.bridge_address})
            cfg.write(a, 0x0C, (cfg.read(a, 0x0C) & ~0xFF00u) | static_cast<uint32_t>(latency) << 8);
    }
    c.log.timing(c.slot, "Find and map DSP", log_line::kFindDsp);
    const uint32_t hub = cfg.header(0, 30, 0)[0];
    // Only for these two device IDs under this vendor at bus 0, device 30, port 0x61 is rewritten,
    // keeping bits 0, 1 and 3 and setting bit 2.
    if ((hub & 0xFFFF) == 0x8086 && ((hub >> 16) == 0x244E || (hub >> 16) == 0x2448)) {
        const uint8_t v = HLK_ReadPortByte(pci_handle(), 0x61);
        HLK_WritePortByte(pci_handle(), 0x61, static_cast<uint8_t>((v & 0x0B) | 0x04));
    }
    return 0;
}

} // namespace qmb::bringup::steps

namespace qmb::bringup {

// The local reset of the encoder chips: they come back in their power-on state, without firmware.
void plx_local_reset(const SlotState& s)
{
    // Bit 30 of 0x6C is held set for 10 µs and then cleared; the 2 ms sleep follows before the
    // chips are used.
    steps::plx_write(s, 0x6C, steps::plx_read(s, 0x6C) | 1u << 30);
    pause_us(10);
    steps::plx_write(s, 0x6C, steps::plx_read(s, 0x6C) & ~(1u << 30));
    Sleep(2);
}

} // namespace qmb::bringup
