/*
 * Tests machines built from description text by reading them the way board software does:
 * configuration mechanism #1 through ports 0xCF8/0xCFC, bus by bus. walk collects every answering
 * function's 64-byte header. check_boards compares the headers with each board's description and
 * windows, and counts the functions the boards own, so the totals can be reconciled with the
 * chipset's. Further tests cover determinism, memory and register windows, the port 0x61 register,
 * bridge register writes, configuration forwarding through the 21554, Install nesting and
 * fault-knob lookup.
 */
#include "vboard/machine.h"

#include <gtest/gtest.h>

#include <map>

#include "vboard/lspci_dump.h"

namespace vboard {
namespace {

// The configuration header as the board tools read it: mechanism #1 through the ports, dword
// by dword, with the multi-function rule.
struct Found
{
    PciAddress at;
    // The first sixteen dwords of configuration space, offsets 0x00 to 0x3C.
    uint32_t words[16];
    uint16_t vendor() const { return static_cast<uint16_t>(words[0]); }
    uint16_t device() const { return static_cast<uint16_t>(words[0] >> 16); }
    // The header layout from the byte at 0x0E, with the multi-function bit masked off: 0 for a
    // device, 1 for a bridge.
    uint8_t layout() const { return (words[3] >> 16) & 0x7F; }
    uint16_t sub_vendor() const { return static_cast<uint16_t>(words[11]); }
    uint16_t sub_id() const { return static_cast<uint16_t>(words[11] >> 16); }
};

uint32_t read_config(PortSpace& ports, unsigned bus, unsigned device, unsigned function, unsigned offset)
{
    // Bit 31 enables the access, the bus is in bits 16 to 23, the device in bits 11 to 15 and the
    // function in bits 8 to 10. For example, bus 2, device 1, offset 0x04 gives 0x80020804.
    ports.out32(0xCF8, 0x80000000u | bus << 16 | device << 11 | function << 8 | offset);
    return ports.in32(0xCFC);
}

std::vector<Found> walk(PortSpace& ports)
{
    std::vector<Found> found;
    for (unsigned bus = 0; bus < 256; ++bus)
        for (unsigned device = 0; device < 32; ++device)
            for (unsigned function = 0; function < 8; ++function) {
                Found f{
                    {static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function)},
                    {}};
                f.words[0] = read_config(ports, bus, device, function, 0);
                // A vendor of 0xFFFF means nothing answers at that address.
                bool present = (f.words[0] & 0xFFFF) != 0xFFFF;
                // A nonzero function counts only when function 0's header-type byte has the
                // multi-function bit set, so stray answers on single-function devices are ignored.
                if (present && function != 0 && !(read_config(ports, bus, device, 0, 0x0C) & 0x00800000u))
                    present = false;
                if (present) {
                    for (unsigned i = 1; i < 16; ++i)
                        f.words[i] = read_config(ports, bus, device, function, 4 * i);
                    found.push_back(f);
                }
                // After function 0, functions 1 to 7 are skipped when nothing answers or the
                // device is single-function. In that case the device's remaining reads are never
                // made.
                if (function == 0 && (!present || !(f.words[3] & 0x00800000u)))
                    break;
            }
    return found;
}

const Found* at(const std::vector<Found>& found, PciAddress a)
{
    for (const auto& f : found)
        if (f.at == a)
            return &f;
    return nullptr;
}

// Checks every function of every board against the identities the board answers with, and the
// upstream bridge the way the board SDK finds it; returns how many functions the boards own.
size_t check_boards(Machine& machine, const std::vector<Found>& found)
{
    size_t owned = 0;
    for (const auto& board : machine.boards()) {
        const auto& d = board->description();
        SCOPED_TRACE("board on bus " + std::to_string(d.bus));
        // A board's own address holds its DSP, or the 21554 on that variant.
        const Found* dsp = at(found, {d.bus, d.device, 0});
        if (!dsp) {
            ADD_FAILURE() << "no board function";
            continue;
        }
        ++owned;
        if (d.variant == BoardVariant::dec21554) {
            EXPECT_EQ(dsp->vendor(), 0x1011);
            EXPECT_EQ(dsp->device(), 0x0046);
        } else {
            EXPECT_EQ(dsp->vendor(), 0x1131);
            EXPECT_EQ(dsp->device(), 0x5402);
            EXPECT_EQ(dsp->sub_vendor(), 0x4B52);
            EXPECT_EQ(dsp->sub_id(), d.type_code);
            // Dwords 4 and 5 are BAR0 and BAR1 with their flag bits cleared.
            EXPECT_EQ(dsp->words[4] & ~0xFu, board->sdram_phys());
            EXPECT_EQ(dsp->words[5] & ~0xFu, board->windows().dsp_registers);
            // The interrupt line is the low byte of dword 15.
            EXPECT_EQ(dsp->words[15] & 0xFF, d.irq);
        }
        const Found* plx = at(found, {d.bus, static_cast<uint8_t>(d.device + 1), 0});
        const Found* uart = at(found, {d.bus, static_cast<uint8_t>(d.device + 2), 0});
        // Which type codes carry a PLX or a UART is restated here independently of the board type
        // table.
        bool has_plx = d.type_code != 0x104;
        bool has_uart = d.type_code == 0x100 || d.type_code == 0x101 || d.type_code == 0x103;
        EXPECT_EQ(plx != nullptr, has_plx);
        EXPECT_EQ(uart != nullptr, has_uart);
        if (plx) {
            ++owned;
            EXPECT_EQ(plx->words[0], 0x01004B52u);
            EXPECT_EQ(plx->words[11], 0x01004B52u);
            EXPECT_EQ(plx->words[4] & ~0xFu, board->windows().plx_registers);
            EXPECT_EQ(plx->words[6] & ~0xFu, board->windows().plx_local_window);
        }
        if (uart) {
            ++owned;
            EXPECT_EQ(uart->words[0], 0x015213A8u);
            EXPECT_EQ(uart->words[11], 0u);
            EXPECT_EQ(uart->words[4] & ~0xFu, board->windows().uart);
        }
        // Upstream bridge: buses below the board's, function 0, a known part whose secondary bus
        // is the board's.
        const Found* bridge = nullptr;
        for (const auto& f : found) {
            // The three accepted identity dwords are fixed here rather than taken from the bridge
            // parts table.
            bool known = f.words[0] == 0xAC28104Cu || f.words[0] == 0x815012D8u || f.words[0] == 0xE11012D8u;
            // Bits 8 to 15 of dword 6 hold the secondary bus. If several bridges match, the last
            // one found wins.
            if (known && f.at.bus < d.bus && f.at.function == 0 && ((f.words[6] >> 8) & 0xFF) == d.bus)
                bridge = &f;
        }
        if (d.bridge == UpstreamBridge::none) {
            EXPECT_EQ(bridge, nullptr);
        } else {
            if (!bridge) {
                ADD_FAILURE() << "no upstream bridge";
                continue;
            }
            ++owned;
            const BridgePart* part = find_bridge_part(d.bridge);
            EXPECT_EQ(bridge->vendor(), part->vendor);
            EXPECT_EQ(bridge->device(), part->device);
            // Layout 1 is the bridge header.
            EXPECT_EQ(bridge->layout(), 1);
        }
        // Every BAR of the board's functions is a region of the machine's memory.
        auto regions = machine.memory().regions();
        for (const auto& function : board->functions())
            for (const auto& bar : function.bars) {
                bool mapped = false;
                for (const auto& r : regions)
                    mapped |= r.base == bar.base && r.size == bar.length;
                EXPECT_TRUE(mapped) << std::hex << bar.base;
            }
    }
    return owned;
}

// Covers every option mix: explicit and default buses, both bridge parts, a non-default device and
// irq, and a type with the DSP alone.
const char* const several_boards = "board TOKAQ7 bus=3\n"
                                   "board TOKAQ5 bridge=pi7c8150\n"
                                   "board TOKAR7 bus=6 device=10 bridge=pi7c9x110\n"
                                   "board TOKAR5 irq=16\n"
                                   "board TOKANEB bus=9 device=4\n";

TEST(Machine, DefaultAndMultiBoardMachinesAreFoundThroughThePorts)
{
    // Cleared so from_environment builds the default single-board machine.
    unsetenv("QMB_MACHINE");
    struct Case
    {
        const char* name;
        std::unique_ptr<Machine> machine;
        size_t board_functions;
    };
    std::vector<Case> cases;
    cases.push_back({"default", std::make_unique<Machine>(MachineDescription::from_environment()), 4});
    // The per-board counts sum DSP or 21554, PLX, UART and upstream bridge as each board has them:
    // 4 + 4 + 3 + 4 + 1.
    cases.push_back({"five types", Machine::from_text(several_boards), 4 + 4 + 3 + 4 + 1});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine& m = *c.machine;
        auto found = walk(m.ports());
        EXPECT_EQ(check_boards(m, found), c.board_functions);
        // Chipset: host bridge, the PCI bridge the SDK looks at for the port 0x61 quirk, and the
        // multi-function controller hub whose function 2 is absent.
        ASSERT_TRUE(at(found, {0, 0, 0}));
        const Found* hub = at(found, {0, 30, 0});
        ASSERT_TRUE(hub);
        EXPECT_EQ(hub->words[0], 0x244E8086u);
        EXPECT_TRUE(at(found, {0, 31, 0}) && at(found, {0, 31, 1}) && at(found, {0, 31, 3}));
        EXPECT_FALSE(at(found, {0, 31, 2}));
        // Five chipset functions: 0:0.0, 0:30.0 and 0:31.0, .1 and .3.
        EXPECT_EQ(found.size(), 5 + c.board_functions);
        EXPECT_EQ(found.size(), m.pci().functions().size());
        // The walk must have reached only mapped addresses.
        EXPECT_EQ(m.memory().unmapped_accesses(), 0u);
    }
}

TEST(Machine, SameDescriptionSameMachine)
{
    auto a = Machine::from_text(several_boards);
    auto b = Machine::from_text(several_boards);
    // The whole configuration dump must match, BAR addresses included, for two machines built from
    // the same text.
    EXPECT_EQ(lspci_dump_all(a->pci()), lspci_dump_all(b->pci()));
    ASSERT_EQ(a->boards().size(), b->boards().size());
    for (size_t i = 0; i < a->boards().size(); ++i) {
        EXPECT_EQ(a->boards()[i]->sdram_phys(), b->boards()[i]->sdram_phys());
        EXPECT_EQ(a->boards()[i]->description().serial, b->boards()[i]->description().serial);
    }
}

TEST(Machine, BoardWindowsAreMemoryOfTheRightKind)
{
    auto m = Machine::from_text("board TOKAQ7\nboard TOKAR7\n");
    for (const auto& board : m->boards()) {
        uint8_t* sdram = board->sdram();
        ASSERT_NE(sdram, nullptr);
        // A write through the SDRAM pointer must show up in a physical read, proving they share
        // storage.
        sdram[board->sdram_size() - 1] = 0x42;
        EXPECT_EQ(m->memory().read8(board->sdram_phys() + board->sdram_size() - 1), 0x42);
        // The register window answers its SDRAM base register with BAR0, and keeps what is written.
        uint32_t regs = board->windows().dsp_registers;
        // The register window is not plain RAM, so it yields no direct pointer.
        EXPECT_EQ(m->memory().ram_pointer(regs, 4), nullptr);
        EXPECT_EQ(m->memory().read32(regs + 0x100000), board->sdram_phys());
        m->memory().write32(regs + 0x106040, 6);
        EXPECT_EQ(m->memory().read32(regs + 0x106040), 6u);
        // 0x1FFFFC is the last dword of the 2 MB window and reads as zero when never written.
        EXPECT_EQ(m->memory().read32(regs + 0x1FFFFC), 0u);
        m->memory().write32(board->windows().plx_registers + 0x6C, 0x00080000u);
        // A physical write to the PLX window reaches that board's handler.
        EXPECT_EQ(board->plx_registers()->read(0x6C, 4), 0x00080000u);
    }
    EXPECT_EQ(m->memory().unmapped_accesses(), 0u);

    // Later modules give the DSP its behaviour.
    struct Fixed : RegisterHandler
    {
        uint32_t read(uint32_t, unsigned) override { return 0x5A5A5A5Au; }
        void write(uint32_t, uint32_t, unsigned) override {}
    };
    auto fixed = std::make_shared<Fixed>();
    m->boards()[1]->set_dsp_registers(fixed);
    EXPECT_EQ(m->boards()[1]->dsp_registers(), fixed);
    EXPECT_EQ(m->memory().read32(m->boards()[1]->windows().dsp_registers + 0x103008), 0x5A5A5A5Au);
    // Replacing board 1's handler leaves board 0's window untouched.
    EXPECT_EQ(m->memory().read32(m->boards()[0]->windows().dsp_registers + 0x103008), 0u);
}

TEST(Machine, ChipsetPortQuirkRegister)
{
    for (uint16_t hub : {0x244E, 0x2448, 0x2418}) {
        auto m = Machine::from_text("chipset hub=" + std::to_string(hub) + "\nboard TOKAQ7\n");
        // The hub value appears as the device ID of the bridge at 0:30.0.
        EXPECT_EQ(read_config(m->ports(), 0, 30, 0, 0), 0x8086u | uint32_t{hub} << 16);
    }
    auto m = Machine::from_text("board TOKAQ7\n");
    uint8_t first = m->ports().in8(0x61);
    uint8_t second = m->ports().in8(0x61);
    // Bit 4 must change between two successive reads.
    EXPECT_EQ((first ^ second) & 0x10, 0x10); // refresh toggles
    // Keeps the writable bits 0, 1 and 3 from the last read and sets bit 2.
    m->ports().out8(0x61, static_cast<uint8_t>((second & 0x0B) | 0x04));
    EXPECT_EQ(m->ports().in8(0x61) & 0x0F, 0x04);
    EXPECT_EQ(m->system_control().control_bits(), 0x04);
    m->ports().out8(0x61, 0xFF);
    // Bit 4 is masked off because it keeps toggling.
    EXPECT_EQ(m->ports().in8(0x61) & 0xEF, 0x0F); // only the low four bits are writable
}

TEST(Machine, UpstreamBridgeRegistersTheBoardSoftwareWrites)
{
    auto m = Machine::from_text("board TOKAQ7 bridge=pi7c9x110\nboard TOKAR5 bridge=pci2050\n");
    PortSpace& ports = m->ports();
    auto write = [&](unsigned bus, unsigned dev, unsigned offset, uint32_t value) {
        ports.out32(0xCF8, 0x80000000u | bus << 16 | dev << 11 | offset);
        ports.out32(0xCFC, value);
    };
    // Bus numbers: primary in the low byte, then secondary, then subordinate. Default buses put
    // board 0 on bus 2 and board 1 on bus 3.
    EXPECT_EQ(read_config(ports, 1, 0, 0, 0x18), 0x00020201u); // primary 1, secondary = subordinate 2
    EXPECT_EQ(read_config(ports, 1, 1, 0, 0x18), 0x00030301u);
    write(1, 0, 0x78, 0x0F01E000u); // general-purpose outputs
    EXPECT_EQ(read_config(ports, 1, 0, 0, 0x78), 0x0F01E000u);
    write(1, 1, 0x64, 0x00F00F00u);
    EXPECT_EQ(read_config(ports, 1, 1, 0, 0x64), 0x00F00F00u);
    write(1, 1, 0xF0, 1);
    EXPECT_EQ(read_config(ports, 1, 1, 0, 0xF0), 1u);
    uint32_t control = read_config(ports, 1, 1, 0, 0x3C);
    // Sets bits 24 and 25 of the dword at 0x3C, in the upper half, and reads them back.
    write(1, 1, 0x3C, control | 0x03000000u);
    EXPECT_EQ(read_config(ports, 1, 1, 0, 0x3C) & 0x03000000u, 0x03000000u);
    // Latency timer of the board function and of the bridge.
    write(2, 0, 0x0C, 0x0000F800u);
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x0C) & 0xFF00, 0xF800u);
    write(2, 1, 0x04, 0x6); // memory space and bus master on the PLX function
    EXPECT_EQ(read_config(ports, 2, 1, 0, 0x04) & 0xFFFF, 6u);
}

TEST(Machine, Dec21554VariantForwardsConfigurationToTheDspBehindIt)
{
    auto m = Machine::from_text("board TOKAQ7 variant=dec21554\n");
    PortSpace& ports = m->ports();
    auto write = [&](unsigned offset, uint32_t value) {
        ports.out32(0xCF8, 0x80000000u | 2u << 16 | offset);
        ports.out32(0xCFC, value);
    };
    // The 21554 answers at the board's default address, bus 2, device 0.
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0), 0x00461011u);
    // The first and second memory resources after the bridge's own: SDRAM and register window.
    const Board& board = *m->boards()[0];
    // Dwords 0x18 and 0x1C are the bridge's BAR2 and BAR3, which carry the DSP's SDRAM and
    // register window.
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x18) & ~0xFu, board.sdram_phys());
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x1C) & ~0xFu, board.windows().dsp_registers);
    uint32_t select = 0;
    // Each bit 16 to 31 of the dword at 0x80 selects one line. The loop stops at the first line
    // where the forwarded read at 0x84 returns the DSP's identity dword.
    for (unsigned line = 0; line < 16 && !select; ++line) {
        write(0x80, 0x10000u << line);
        if (read_config(ports, 2, 0, 0, 0x84) == 0x54021131u)
            select = 0x10000u << line;
    }
    ASSERT_NE(select, 0u);
    // The low bits give the offset forwarded to the DSP, here 0x2C, the subsystem dword.
    write(0x80, select | 0x2C);
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x84), 0x01004B52u);
    write(0x80, select | 0x10);
    write(0x84, 0xFFFFFFFFu); // sized through the bridge like any BAR
    // Writing all ones sizes the BAR. For a 16 MB SDRAM the read-back would be 0xFF000000.
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x84), ~(board.sdram_size() - 1));
    write(0x84, 0x01000000u);
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x84), 0x01000000u);
    // The forwarded write lands in the DSP's own configuration space at BAR0.
    EXPECT_EQ(board.dsp_config()->get32(0x10), 0x01000000u);
    write(0x80, 0x20000u); // nothing on line 1
    EXPECT_EQ(read_config(ports, 2, 0, 0, 0x84), 0xFFFFFFFFu);
    for (uint8_t offset : {0x44, 0x50, 0x58, 0x90, 0x98, 0x9C, 0xA4}) {
        write(offset, 0x12345678u);
        EXPECT_EQ(read_config(ports, 2, 0, 0, offset), 0x12345678u);
    }
}

TEST(Machine, InstanceIsTheInstalledMachineAndFaultsArePerBoardFirst)
{
    // outer sets a machine-wide knob, while inner sets one knob for board 1 only and one
    // machine-wide knob with the value "no".
    auto outer = Machine::from_text("board TOKAQ7\nfault hlkpci.open=fail\n");
    auto inner =
        Machine::from_text("board TOKAQ7\nboard TOKAR7\nfault plx.find=fail board=1\nfault plx.open=no\n");
    {
        Machine::Install a(*outer);
        EXPECT_EQ(&Machine::instance(), outer.get());
        {
            Machine::Install b(*inner);
            EXPECT_EQ(&Machine::instance(), inner.get());
        }
        // Destroying the inner guard restores the outer machine.
        EXPECT_EQ(&Machine::instance(), outer.get());
        EXPECT_TRUE(Machine::instance().fault_on("hlkpci.open"));
    }
    EXPECT_FALSE(inner->fault_on("plx.find"));
    // The knob exists only for board 1, so neither the machine-wide lookup nor board 0 sees it.
    EXPECT_FALSE(inner->fault_on("plx.find", 0u));
    EXPECT_TRUE(inner->fault_on("plx.find", 1u));
    EXPECT_FALSE(inner->fault_on("plx.open")); // "no" is off
    EXPECT_EQ(inner->fault("plx.open"), "no");
    // The board-0 knob now overrides the machine-wide "no", but board 1 still falls back to it.
    inner->set_fault("plx.open", "fail", 0u);
    EXPECT_TRUE(inner->fault_on("plx.open", 0u));
    EXPECT_FALSE(inner->fault_on("plx.open", 1u));
    // An empty value clears board 0's knob, so the lookup falls back to "no" and reads as off.
    inner->set_fault("plx.open", "", 0u);
    EXPECT_FALSE(inner->fault_on("plx.open", 0u));
    // TOKAR7 got the default bus 3. Device 1 on that bus is its PLX function, which board_at does
    // not match.
    EXPECT_EQ(inner->board_at({3, 0, 0}), inner->boards()[1].get());
    EXPECT_EQ(inner->board_at({3, 1, 0}), nullptr);
}

} // namespace
} // namespace vboard
