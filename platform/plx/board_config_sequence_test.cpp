// The configuration sequence the board SDK runs at bring-up, through both access libraries, on
// every board type and upstream bridge part: the identity checks, the bridge search and its
// general-purpose outputs, the PLX command bits and windows, the latency timers, the chipset
// port quirk and the PLX memory of the data buffers. Each step checks that the machine answers
// as the SDK expects and that what it writes sticks.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/hlkpci/hlkpci.h"
#include "platform/plx/plx.h"
#include "vboard/machine.h"

namespace {

using vboard::Machine;

constexpr uint32_t kEnable = 0x80000000u;

uint32_t location(unsigned bus, unsigned device, unsigned function = 0)
{
    return bus << 16 | device << 11 | function << 8;
}

// The SDK's configuration access: through the PLX library while the slot's PLX device is open,
// through the ports otherwise.
struct ConfigAccess
{
    HLKHANDLE hlk = 0;
    bool plx_open = false;

    uint32_t read(uint32_t address, unsigned offset) const
    {
        if (plx_open) {
            PlxStatus status = 0;
            return PlxPci_PciRegisterRead(static_cast<uint8_t>(address >> 16), (address >> 11) & 31,
                                          (address >> 8) & 7, static_cast<uint16_t>(offset), &status);
        }
        HLK_WritePortDword(hlk, 0xCF8, address | offset | kEnable);
        return HLK_ReadPortDword(hlk, 0xCFC);
    }
    void write(uint32_t address, unsigned offset, uint32_t value) const
    {
        if (plx_open) {
            PlxPci_PciRegisterWrite(static_cast<uint8_t>(address >> 16), (address >> 11) & 31,
                                    (address >> 8) & 7, static_cast<uint16_t>(offset), value);
            return;
        }
        HLK_WritePortDword(hlk, 0xCF8, address | offset | kEnable);
        HLK_WritePortDword(hlk, 0xCFC, value);
    }
    // The header read with the multi-function rule; nullopt when absent.
    std::optional<std::array<uint32_t, 16>> header(unsigned bus, unsigned device, unsigned function) const
    {
        std::array<uint32_t, 16> words{};
        words[0] = read(location(bus, device, function), 0);
        if ((words[0] & 0xFFFF) == 0xFFFF)
            return std::nullopt;
        if (function != 0 && !(read(location(bus, device, 0), 0x0C) & 0x00800000u))
            return std::nullopt;
        for (unsigned i = 1; i < 16; ++i)
            words[i] = read(location(bus, device, function), 4 * i);
        return words;
    }
};

HLKHANDLE sdk_open()
{
    HLKHANDLE handle = 0;
    for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "TalvoPCIDevice%d", i);
        handle = HLK_Open(handle, "HLKPCI", name);
        if (HLK_IsActive(handle))
            return handle;
    }
    return 0;
}

struct Case
{
    const char* description;
    uint16_t type_code;
    uint32_t bridge_id; // device << 16 | vendor of the upstream bridge; 0: none
    bool has_plx;
    bool has_uart;
};

const Case cases[] = {
    {"board TOKAQ7\n", 0x100, 0xAC28104C, true, true},
    {"board TOKAQ5 bridge=pi7c8150\n", 0x101, 0x815012D8, true, true},
    {"board TOKAR7 bridge=pi7c9x110\n", 0x102, 0xE11012D8, true, false},
    {"board TOKAR5 bus=7 device=12\n", 0x103, 0xAC28104C, true, true},
    {"board TOKANEB\n", 0x104, 0, false, false},
    {"board TOKAQ7 bridge=pi7c9x110\nchipset hub=0x2448\n", 0x100, 0xE11012D8, true, true},
};

class BoardConfigSequence : public ::testing::TestWithParam<Case>
{
};

TEST_P(BoardConfigSequence, AnswersAsTheBringUpExpects)
{
    const Case& c = GetParam();
    auto machine = Machine::from_text(c.description);
    machine->memory().set_log_unmapped(false);
    Machine::Install install(*machine);
    const auto& board = *machine->boards().at(0);
    const unsigned bus = board.description().bus;
    const unsigned dev = board.description().device;

    ConfigAccess cfg;
    cfg.hlk = sdk_open();
    ASSERT_NE(cfg.hlk, 0u);

    // Identity of the board's function; its first two BARs are the DSP's windows.
    auto dsp = cfg.header(bus, dev, 0);
    ASSERT_TRUE(dsp);
    EXPECT_EQ((*dsp)[0], 0x54021131u);
    EXPECT_EQ((*dsp)[11], uint32_t{c.type_code} << 16 | 0x4B52u);
    EXPECT_LE(c.type_code & 0xFF, 4);
    EXPECT_EQ((*dsp)[4] & ~0xFu, board.sdram_phys());
    EXPECT_EQ((*dsp)[5] & ~0xFu, board.windows().dsp_registers);

    // The upstream bridge: buses below the board's, function 0, a known part whose secondary bus
    // (bits 8-15 of dword 0x18) is the board's.
    std::optional<uint32_t> bridge;
    uint32_t bridge_id = 0;
    if (c.type_code != 0x104) {
        for (unsigned b = 0; b < bus && !bridge; ++b)
            for (unsigned d = 0; d < 32 && !bridge; ++d) {
                uint32_t id = cfg.read(location(b, d), 0);
                if (id != 0xAC28104Cu && id != 0x815012D8u && id != 0xE11012D8u)
                    continue;
                if (((cfg.read(location(b, d), 0x18) >> 8) & 0xFF) == bus) {
                    bridge = location(b, d);
                    bridge_id = id;
                }
            }
        ASSERT_TRUE(bridge) << "no upstream bridge above bus " << bus;
        EXPECT_EQ(bridge_id, c.bridge_id);
        // The general-purpose output pulse, then the part's own enable bits.
        bool pericom_9x110 = bridge_id == 0xE11012D8u;
        unsigned gpio = pericom_9x110 ? 0x78 : 0x64;
        uint32_t keep = pericom_9x110 ? 0xFFF : 0xFF;
        uint32_t first = pericom_9x110 ? 0x0F00F000u : 0x00F00F00u;
        uint32_t second = pericom_9x110 ? 0x0F01E000u : 0x00F01E00u;
        uint32_t value = cfg.read(*bridge, gpio);
        cfg.write(*bridge, gpio, (value & keep) | first);
        EXPECT_EQ(cfg.read(*bridge, gpio), (value & keep) | first);
        value = cfg.read(*bridge, gpio);
        cfg.write(*bridge, gpio, (value & keep) | second);
        EXPECT_EQ(cfg.read(*bridge, gpio), (value & keep) | second);
        if (pericom_9x110) {
            cfg.write(*bridge, 0x78, cfg.read(*bridge, 0x78) | 0x200);
            EXPECT_TRUE(cfg.read(*bridge, 0x78) & 0x200);
        } else {
            cfg.write(*bridge, 0xF0, 1);
            EXPECT_EQ(cfg.read(*bridge, 0xF0), 1u);
            cfg.write(*bridge, 0x3C, cfg.read(*bridge, 0x3C) | 0x03000000u);
            EXPECT_EQ(cfg.read(*bridge, 0x3C) & 0x03000000u, 0x03000000u);
        }
    } else {
        // The audio-only board has neither bridge nor PLX function.
        EXPECT_EQ(cfg.read(location(bus, dev + 1), 0), 0xFFFFFFFFu);
    }

    PlxDeviceObject plx_device{};
    uint8_t* encoder_windows = nullptr;
    PlxPhysicalMemory enc{};
    if (c.has_plx) {
        const uint32_t plx = location(bus, dev + 1);
        auto header = cfg.header(bus, dev + 1, 0);
        ASSERT_TRUE(header);
        EXPECT_EQ((*header)[0], 0x01004B52u);
        EXPECT_EQ((*header)[11], 0x01004B52u);
        cfg.write(plx, 0x04, cfg.read(plx, 0x04) | 0x6);
        EXPECT_EQ(cfg.read(plx, 0x04) & 0x6, 0x6u);
        for (unsigned offset = 0; offset <= 0x44; offset += 4) // the ODSflags dump reads these
            cfg.read(plx, offset);

        uint32_t bar0 = cfg.read(plx, 0x10) & ~0xFu;
        uint32_t bar2 = cfg.read(plx, 0x18) & ~0xFu;
        auto* registers = static_cast<uint8_t*>(MapPhysToLinear(cfg.hlk, bar0, 256));
        encoder_windows = static_cast<uint8_t*>(MapPhysToLinear(cfg.hlk, bar2, 0x100000));
        ASSERT_NE(registers, nullptr);
        ASSERT_NE(encoder_windows, nullptr);

        PlxDeviceKey key{};
        key.bus = static_cast<uint8_t>(bus);
        key.slot = static_cast<uint8_t>(dev + 1);
        key.function = 0xFF;
        key.vendor_id = 0x4B52;
        key.device_id = 0x0100;
        key.sub_vendor_id = 0xFFFF;
        key.sub_device_id = 0xFFFF;
        key.revision = 0xFF;
        ASSERT_EQ(PlxPci_DeviceFind(&key, 0), PlxSuccess);
        ASSERT_EQ(PlxPci_DeviceOpen(&key, &plx_device), PlxSuccess);
        cfg.plx_open = true;

        // The video reset through the PLX register at 0x6C, then each encoder chip's window.
        uint32_t r = vboard::io_read32(registers + 0x6C);
        vboard::io_write32(registers + 0x6C, (r | 0x80000) & ~0x10000u);
        vboard::io_write32(registers + 0x6C, vboard::io_read32(registers + 0x6C) | 0x10000);
        EXPECT_EQ(vboard::io_read32(registers + 0x6C) & 0x90000u, 0x90000u);
        for (unsigned n = 0; n < 4; ++n) {
            vboard::io_write32(encoder_windows + n * 0x20000, 0xC0DE0000u | n);
            EXPECT_EQ(vboard::io_read32(encoder_windows + n * 0x20000), 0xC0DE0000u | n);
        }

        // The encode buffer from PLX memory, reachable by the machine at its physical address.
        enc.size = 0x400000;
        ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&plx_device, &enc, 0), PlxSuccess);
        ASSERT_EQ(PlxPci_PhysicalMemoryMap(&plx_device, &enc), PlxSuccess);
        ASSERT_NE(enc.user_address, nullptr);
        enc.user_address[enc.size - 1] = 0x5A;
        EXPECT_EQ(machine->memory().read8(enc.physical_address + enc.size - 1), 0x5A);

        HLK_UnmapPhysToLinear(cfg.hlk, bar0, 256);
    }

    // The latency timer of the board function and of the bridge (through the PLX library when
    // it is open: the bridge sits on another bus).
    if (bridge) {
        for (uint32_t at : {location(bus, dev), *bridge}) {
            uint32_t word = cfg.read(at, 0x0C);
            cfg.write(at, 0x0C, (word & ~0xFF00u) | 0x4000u);
            EXPECT_EQ(cfg.read(at, 0x0C), (word & ~0xFF00u) | 0x4000u);
        }
    }

    // The chipset quirk: port 0x61 through the PCI access library.
    auto hub = cfg.header(0, 30, 0);
    ASSERT_TRUE(hub);
    uint32_t hub_id = (*hub)[0];
    ASSERT_TRUE(hub_id == 0x244E8086u || hub_id == 0x24488086u) << std::hex << hub_id;
    uint8_t port = HLK_ReadPortByte(cfg.hlk, 0x61);
    HLK_WritePortByte(cfg.hlk, 0x61, static_cast<uint8_t>((port & 0x0B) | 0x04));
    EXPECT_EQ(machine->system_control().control_bits(), (port & 0x0B) | 0x04);

    // The serial port chip at device + 2, as the board locate checks it.
    auto uart = cfg.header(bus, dev + 2, 0);
    EXPECT_EQ(uart.has_value(), c.has_uart);
    if (uart) {
        EXPECT_EQ((*uart)[0], 0x015213A8u);
        EXPECT_EQ((*uart)[11], 0u);
        EXPECT_EQ((*uart)[4] & ~0xFu, board.windows().uart);
    }

    // Teardown.
    if (c.has_plx) {
        EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&plx_device, &enc), PlxSuccess);
        EXPECT_EQ(PlxPci_PhysicalMemoryFree(&plx_device, &enc), PlxSuccess);
        EXPECT_EQ(PlxPci_DeviceClose(&plx_device), PlxSuccess);
        cfg.plx_open = false;
        HLK_UnmapPhysToLinear(cfg.hlk, cfg.read(location(bus, dev + 1), 0x18) & ~0xFu, 0x100000);
    }
    HLK_Close(cfg.hlk);
    EXPECT_EQ(hlkpci::open_handles(), 0u);
    EXPECT_EQ(hlkpci::live_mappings(), 0u);
    EXPECT_EQ(plx::open_devices(), 0u);
    EXPECT_EQ(machine->memory().live_dma_blocks(), 0u);
    EXPECT_EQ(machine->memory().unmapped_accesses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryBoardType, BoardConfigSequence, ::testing::ValuesIn(cases));

} // namespace
