// The process's machine: physical memory, PCI bus, ports and interrupt lines, with the boards of
// a machine description installed on them. The hardware is process-wide by nature, so
// Machine::instance() builds it once, on first use, from the file QMB_MACHINE names (without it:
// one TOKAQ7 board). The same description gives the same machine, bus positions and BAR
// addresses included, in every process. Tests build their own Machine from a description text
// and install it for their scope with Machine::Install.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/board_types.h"
#include "vboard/description.h"
#include "vboard/interrupts.h"
#include "vboard/physical_memory.h"
#include "vboard/pci_bus.h"
#include "vboard/ports.h"
#include "vboard/register_handler.h"

namespace vboard {

struct BarInfo {
    unsigned index = 0;
    BarKind kind = BarKind::memory32;
    uint32_t base = 0;    // physical address (memory) or port (I/O)
    uint32_t length = 0;
};

struct FunctionInfo {
    FunctionRole role;
    PciAddress address;
    uint16_t vendor = 0;
    uint16_t device = 0;
    std::vector<BarInfo> bars;
};

class Board {
public:
    const BoardDescription& description() const { return description_; }
    const BoardType& type() const { return *type_; }
    unsigned index() const { return index_; }  // position in the description, from 0
    const std::vector<FunctionInfo>& functions() const { return functions_; }
    const FunctionInfo* function(FunctionRole role) const;
    unsigned interrupt_line() const { return interrupt_line_; }
    // The DSP's interrupt source id on interrupt_line() (for InterruptLines::set_level).
    uint32_t dsp_interrupt_source() const { return dsp_interrupt_source_; }

    // Board SDRAM (the DSP's BAR0), as plain memory.
    uint32_t sdram_phys() const;
    uint32_t sdram_size() const;
    // The DSP's register window (BAR1): replaces its behaviour (default: PlainRegisters).
    void set_dsp_registers(std::shared_ptr<RegisterHandler> handler);
    std::shared_ptr<RegisterHandler> dsp_registers() const;
    // The PLX function's register window (BAR0), same idea; null on a board without one.
    void set_plx_registers(std::shared_ptr<RegisterHandler> handler);
    std::shared_ptr<RegisterHandler> plx_registers() const;

private:
    friend class Machine;
    Board() = default;
    BoardDescription description_;
    const BoardType* type_ = nullptr;
    unsigned index_ = 0;
    std::vector<FunctionInfo> functions_;
    unsigned interrupt_line_ = 0;
    uint32_t dsp_interrupt_source_ = 0;
    PhysicalMemory* memory_ = nullptr;
};

class Machine {
public:
    // Builds the machine; throws std::invalid_argument naming the problem (and line) when the
    // description cannot be built (positions taken, too many boards for the PCI window).
    explicit Machine(const MachineDescription& description);
    static std::unique_ptr<Machine> from_text(const std::string& text);  // throws DescriptionError
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The process's machine (the installed one when a guard is active). Throws
    // DescriptionError when QMB_MACHINE names a file that cannot be read or parsed.
    static Machine& instance();

    // Installs a machine as the process's machine for the guard's lifetime (nests).
    class Install {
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
    std::vector<std::unique_ptr<Board>>& boards() { return boards_; }
    Board* board_at(PciAddress dsp_address);

    // A fault knob from `fault` lines: machine-wide, or for one board (index) first.
    std::optional<std::string> fault(const std::string& knob, std::optional<unsigned> board = {}) const;
    bool fault_on(const std::string& knob, std::optional<unsigned> board = {}) const;

private:
    MachineDescription description_;
    PhysicalMemory memory_;
    PciBus pci_;
    PortSpace ports_{pci_};
    InterruptLines interrupts_;
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<std::shared_ptr<ConfigSpace>> chipset_;
};

}  // namespace vboard
