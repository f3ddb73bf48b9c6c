// The process's machine: physical memory, PCI bus, ports and interrupt lines, with the chipset
// and the boards of a machine description installed on them. The hardware is process-wide by
// nature, so Machine::instance() builds it once, on first use, from the file QMB_MACHINE names
// (without it: one TOKAQ7 board). The same description gives the same machine, bus positions and
// BAR addresses included, in every process. Tests build their own Machine from a description
// text and install it for their scope with Machine::Install.
//
// Layout (see board_functions.h for the addresses):
//   0:0.0   host bridge (8086:1130)
//   0:30.0  chipset PCI bridge (8086:<hub>, default 244E), secondary bus 1
//   0:31.0/1/3  controller hub (multi-function: LPC, IDE, SMBus)
//   1:i.0   upstream bridge of board i (unless bridge=none), secondary bus = the board's bus
//   B:D.0   the board's DSP (or the DEC 21554 in its place, variant=dec21554)
//   B:D+1.0 PLX local-bus bridge (board types with encoders or a decoder)
//   B:D+2.0 dual UART (board types with the serial port)
//   port 0x61: system control port B
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "vboard/board_functions.h"
#include "vboard/board_types.h"
#include "vboard/description.h"
#include "vboard/interrupts.h"
#include "vboard/pci_bus.h"
#include "vboard/physical_memory.h"
#include "vboard/ports.h"
#include "vboard/register_handler.h"
#include "vboard/system_control_port.h"

namespace vboard {

struct BarInfo
{
    unsigned index = 0;
    BarKind kind = BarKind::memory32;
    uint32_t base = 0; // physical address (memory) or port (I/O)
    uint32_t length = 0;
};

struct FunctionInfo
{
    FunctionRole role = FunctionRole::dsp;
    PciAddress address;
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint16_t subsystem_vendor = 0; // 0 for a bridge header
    uint16_t subsystem_id = 0;
    uint32_t class_code = 0; // base class << 16 | sub class << 8 | prog-if
    std::vector<BarInfo> bars;
};

class Board
{
public:
    const BoardDescription& description() const { return description_; }
    const BoardType& type() const { return *type_; }
    unsigned index() const { return index_; } // position in the description, from 0
    // The board's position: its DSP function, or the 21554 in its place.
    PciAddress address() const { return {description_.bus, description_.device, 0}; }
    const std::vector<FunctionInfo>& functions() const { return functions_; }
    const FunctionInfo* function(FunctionRole role) const;
    const BoardWindows& windows() const { return windows_; }
    unsigned interrupt_line() const { return description_.irq; }
    // The DSP's source id on interrupt_line() (for InterruptLines::set_level).
    uint32_t dsp_interrupt_source() const { return interrupt_source(index_, 0); }

    // The DSP's configuration space (behind the 21554 on that variant, reached only through it).
    std::shared_ptr<ConfigSpace> dsp_config() const { return dsp_config_; }

    // Board SDRAM (the DSP's BAR0) as plain memory of sdram_size() bytes.
    uint32_t sdram_phys() const { return windows_.sdram; }
    uint32_t sdram_size() const { return windows_.sdram_size; }
    uint8_t* sdram() const;

    // Behaviour of the register windows; each starts as PlainRegisters. The DSP's register window
    // (BAR1, 2 MB) starts with its SDRAM base register (0x100000) holding BAR0, as the processor
    // reports it in little-endian PCI mode.
    void set_dsp_registers(std::shared_ptr<RegisterHandler> handler);
    std::shared_ptr<RegisterHandler> dsp_registers() const;
    // PLX registers (BAR0, 256 bytes) and local-bus window 0 (BAR2, 1 MB: the encoder chips).
    void set_plx_registers(std::shared_ptr<RegisterHandler> handler);
    std::shared_ptr<RegisterHandler> plx_registers() const;
    void set_local_bus(std::shared_ptr<RegisterHandler> handler);
    std::shared_ptr<RegisterHandler> local_bus() const;

private:
    friend class Machine;
    Board() = default;
    BoardDescription description_;
    const BoardType* type_ = nullptr;
    unsigned index_ = 0;
    BoardWindows windows_{};
    std::vector<FunctionInfo> functions_;
    std::shared_ptr<ConfigSpace> dsp_config_;
    PhysicalMemory* memory_ = nullptr;
};

class Machine
{
public:
    explicit Machine(const MachineDescription& description);
    static std::unique_ptr<Machine> from_text(const std::string& text); // throws DescriptionError
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The process's machine: the innermost installed one, else the one built from QMB_MACHINE
    // on first use. Throws DescriptionError when QMB_MACHINE names a file that cannot be read or
    // parsed (every later call throws the same).
    static Machine& instance();

    // Installs a machine as the process's machine for the guard's lifetime (guards nest).
    class Install
    {
    public:
        explicit Install(Machine& machine);
        ~Install();
        Install(const Install&) = delete;
        Install& operator=(const Install&) = delete;

    private:
        Machine* previous_;
    };

    const MachineDescription& description() const { return description_; }
    PhysicalMemory& memory() { return memory_; }
    PciBus& pci() { return pci_; }
    PortSpace& ports() { return ports_; }
    InterruptLines& interrupts() { return interrupts_; }
    const std::vector<std::unique_ptr<Board>>& boards() const { return boards_; }
    Board* board_at(PciAddress address); // the board whose DSP (or 21554) sits there
    SystemControlPort& system_control() { return *system_control_; }

    // Fault knobs: the board's own first (when a board is named), then the machine-wide ones.
    std::optional<std::string> fault(const std::string& knob, std::optional<unsigned> board = {}) const;
    // True when the knob is set to anything but "0", "off" or "no".
    bool fault_on(const std::string& knob, std::optional<unsigned> board = {}) const;
    // Tests change knobs while the machine runs; an empty value clears the knob.
    void set_fault(const std::string& knob, const std::string& value, std::optional<unsigned> board = {});

    // State that a module keeps per machine (the access libraries' open handles, say), created on
    // first use and destroyed with the machine, so nothing outlives the hardware it refers to.
    template <class T> T& attachment()
    {
        std::lock_guard lock(attachments_mutex_);
        auto& slot = attachments_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    void build_chipset();
    void build_board(unsigned index, const BoardDescription& description);

    MachineDescription description_;
    PhysicalMemory memory_;
    PciBus pci_;
    PortSpace ports_{pci_};
    InterruptLines interrupts_;
    std::shared_ptr<SystemControlPort> system_control_;
    std::vector<std::unique_ptr<Board>> boards_;
    mutable std::mutex faults_mutex_;
    std::map<std::string, std::string> faults_;
    std::vector<std::map<std::string, std::string>> board_faults_;
    std::mutex attachments_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> attachments_;
};

// Accesses through a view of the process's machine (see PhysicalMemory::map_view): what code
// that holds a mapped register window uses in place of a dereference.
uint8_t io_read8(const volatile void* address);
uint16_t io_read16(const volatile void* address);
uint32_t io_read32(const volatile void* address);
void io_write8(volatile void* address, uint8_t value);
void io_write16(volatile void* address, uint16_t value);
void io_write32(volatile void* address, uint32_t value);

} // namespace vboard
