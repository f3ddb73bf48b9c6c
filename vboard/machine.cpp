/*
 * Builds a Machine from a description: the chipset functions and port 0x61 first, then each board
 * in order. For each board it adds the memory windows to physical memory, the functions to the PCI
 * bus, and a FunctionInfo snapshot of each function to the Board. Board accessors reach their
 * register-window handlers through the PhysicalMemory the Machine lends them. A process-wide
 * pointer under one mutex lets Install guards stack machines over a default built lazily from the
 * environment, and a failure to build that default is cached. The io_* functions go through
 * whatever instance() returns at the moment of the call. Fault knobs live in one machine-wide map
 * plus one map per board, both behind faults_mutex_.
 */
#include "vboard/machine.h"

#include <algorithm>

namespace vboard {

namespace {

// Guards installed, built and build_error together, for instance() and for both Install
// constructor and destructor.
std::mutex instance_mutex;
Machine* installed = nullptr; // innermost Install guard
std::unique_ptr<Machine> built;
// Once set, every later instance() call with nothing installed rethrows this error instead of
// retrying the build.
std::optional<DescriptionError> build_error;

// Snapshots a function's identity and BARs as they are when the function is placed. Later writes
// to its configuration space do not update the FunctionInfo.
FunctionInfo describe(FunctionRole role, PciAddress address, const ConfigSpace& space)
{
    FunctionInfo info;
    info.role = role;
    info.address = address;
    uint32_t id = space.get32(pci_config::vendor_id);
    info.vendor = static_cast<uint16_t>(id);
    info.device = static_cast<uint16_t>(id >> 16);
    // The revision dword holds the revision in its low byte, so shifting it off leaves base class,
    // sub class and prog-if, as FunctionInfo expects.
    info.class_code = space.get32(pci_config::revision) >> 8;
    // Bits 16 to 22 of the dword at the cache-line offset are the header layout without the
    // multi-function bit. Only layout 0 has subsystem fields, so bridges keep zeros.
    if ((space.get32(pci_config::cache_line) >> 16 & 0x7F) == 0) {
        uint32_t sub = space.get32(pci_config::subsystem_vendor);
        info.subsystem_vendor = static_cast<uint16_t>(sub);
        info.subsystem_id = static_cast<uint16_t>(sub >> 16);
    }
    for (unsigned i = 0; i < 6; ++i)
        if (auto bar = space.bar(i)) {
            uint32_t value = space.get32(static_cast<uint8_t>(pci_config::bar0 + 4 * i));
            // The low flag bits are cleared to get the address: two for I/O, four for memory. For
            // example, 0xE0000008 gives 0xE0000000 and an I/O value of 0xD001 gives 0xD000.
            uint32_t base = bar->kind == BarKind::io ? value & ~3u : value & ~0xFu;
            info.bars.push_back({i, bar->kind, base, bar->size});
        }
    return info;
}

} // namespace

// Returns the first function with that role, or nullptr. The pointer stays valid while the board's
// functions_ is unchanged.
const FunctionInfo* Board::function(FunctionRole role) const
{
    for (const auto& f : functions_)
        if (f.role == role)
            return &f;
    return nullptr;
}

uint8_t* Board::sdram() const
{
    // memory_ is the owning Machine's PhysicalMemory, set in build_board. The pointer covers the
    // whole SDRAM window.
    return memory_->ram_pointer(windows_.sdram, windows_.sdram_size);
}

void Board::set_dsp_registers(std::shared_ptr<RegisterHandler> handler)
{
    // Replaces the handler behind the window's address. The PCI configuration and the window
    // placement stay as they are.
    memory_->replace_registers(windows_.dsp_registers, std::move(handler));
}
std::shared_ptr<RegisterHandler> Board::dsp_registers() const
{
    return memory_->registers_at(windows_.dsp_registers);
}

void Board::set_plx_registers(std::shared_ptr<RegisterHandler> handler)
{
    memory_->replace_registers(windows_.plx_registers, std::move(handler));
}
std::shared_ptr<RegisterHandler> Board::plx_registers() const
{
    return memory_->registers_at(windows_.plx_registers);
}

void Board::set_local_bus(std::shared_ptr<RegisterHandler> handler)
{
    memory_->replace_registers(windows_.plx_local_window, std::move(handler));
}
std::shared_ptr<RegisterHandler> Board::local_bus() const
{
    return memory_->registers_at(windows_.plx_local_window);
}

Machine::Machine(const MachineDescription& description)
    : description_(description), faults_(description.faults)
{
    // The chipset goes first, so its bus-0 functions hold their addresses before any board is
    // placed.
    build_chipset();
    // Boards are built in description order, so their index, window addresses and board_faults_
    // slot all follow that order.
    for (unsigned i = 0; i < description_.boards.size(); ++i)
        build_board(i, description_.boards[i]);
}

Machine::~Machine() = default;

std::unique_ptr<Machine> Machine::from_text(const std::string& text)
{
    // MachineDescription::parse may throw DescriptionError, and so may the board build when a part
    // cannot be placed.
    return std::make_unique<Machine>(MachineDescription::parse(text));
}

void Machine::build_chipset()
{
    // The chipset bridge's subordinate bus covers every board's bus, and is at least 1, its own
    // secondary bus.
    uint8_t last_bus = 1;
    for (const auto& b : description_.boards)
        last_bus = std::max(last_bus, b.bus);
    pci_.add_function({0, 0, 0}, make_host_bridge());
    pci_.add_function({0, 30, 0},
                      make_hub_bridge(description_.hub_bridge_device, last_bus,
                                      static_cast<uint32_t>(description_.boards.size()) * board_slot_size));
    for (uint8_t f = 0; f < 8; ++f)
        if (auto space = make_controller_hub_function(f))
            pci_.add_function({0, 31, f}, space);
    system_control_ = std::make_shared<SystemControlPort>();
    // Claims one port at system_control_port for the system control port.
    ports_.claim(system_control_port, 1, system_control_);
}

void Machine::build_board(unsigned index, const BoardDescription& d)
{
    auto board = std::unique_ptr<Board>(new Board);
    board->description_ = d;
    board->type_ = find_board_type(d.type_code);
    // An unknown type code is rejected before anything of the board is added.
    if (!board->type_)
        throw DescriptionError(d.line, "unknown board type code");
    board->index_ = index;
    board->memory_ = &memory_;
    board->windows_ = board_windows(index, *board->type_);
    // Pushed at the board's index, so board_faults_[i] holds board i's fault knobs.
    board_faults_.push_back(d.faults);
    const BoardWindows& w = board->windows_;
    const BoardType& type = *board->type_;

    auto fail = [&](const std::string& what) {
        throw DescriptionError(d.line, what + " of board " + std::to_string(index) + " cannot be placed");
    };
    auto place = [&](FunctionRole role, PciAddress address, std::shared_ptr<ConfigSpace> space) {
        // A refused address throws through fail, naming the bus and device.
        if (!pci_.add_function(address, space))
            fail("PCI function " + std::to_string(address.bus) + ":" + std::to_string(address.device));
        // Each placed function is recorded in placement order, after its space exists, so describe
        // sees its BARs.
        board->functions_.push_back(describe(role, address, *space));
    };

    // Memory first: the BARs point at it.
    if (!memory_.add_ram(w.sdram, w.sdram_size, "board " + std::to_string(index) + " SDRAM"))
        fail("SDRAM");
    // Kept in this local so the SDRAM base register can be set below.
    auto dsp_registers = std::make_shared<PlainRegisters>(dsp_register_window_size);
    if (!memory_.add_registers(w.dsp_registers, dsp_register_window_size, dsp_registers,
                               "board " + std::to_string(index) + " DSP registers"))
        fail("DSP register window");

    PciAddress at{d.bus, d.device, 0};
    if (d.variant == BoardVariant::dec21554) {
        // The DSP's BARs are assigned by the driver through the bridge, in the DSP's own view.
        board->dsp_config_ = make_dsp_function(type, d, 0, 0);
        place(FunctionRole::dec21554, at, make_dec21554_function(d, w, board->dsp_config_));
        // The register at 0x100000 mirrors the DSP's BAR0. It starts at 0 here because that BAR is
        // not assigned yet.
        dsp_registers->write(0x100000, 0, 4);
    } else {
        board->dsp_config_ = make_dsp_function(type, d, w.sdram, w.dsp_registers);
        place(FunctionRole::dsp, at, board->dsp_config_);
        // On the plain variant the BAR already points at the SDRAM window, so the register reports
        // that address.
        dsp_registers->write(0x100000, w.sdram, 4);
    }

    if (type.has_plx) {
        if (!memory_.add_registers(w.plx_registers, plx_register_size,
                                   std::make_shared<PlainRegisters>(plx_register_size),
                                   "board " + std::to_string(index) + " PLX registers") ||
            !memory_.add_registers(w.plx_local_window, plx_local_window_size,
                                   std::make_shared<PlainRegisters>(plx_local_window_size),
                                   "board " + std::to_string(index) + " local bus"))
            fail("PLX windows");
        // The PLX function sits at the board's device + 1 and the UART at device + 2, both on the
        // board's bus.
        place(FunctionRole::plx, {d.bus, static_cast<uint8_t>(d.device + 1), 0}, make_plx_function(d, w));
    }
    if (type.has_uart) {
        if (!memory_.add_registers(w.uart, uart_window_size,
                                   std::make_shared<PlainRegisters>(uart_window_size),
                                   "board " + std::to_string(index) + " UART"))
            fail("UART window");
        place(FunctionRole::uart, {d.bus, static_cast<uint8_t>(d.device + 2), 0}, make_uart_function(d, w));
    }
    if (d.bridge != UpstreamBridge::none) {
        const BridgePart* part = find_bridge_part(d.bridge);
        // Upstream bridges sit on bus 1 at device = board index, with the board's bus as
        // secondary. Board 2 gets the window at pci_window_base + 2 * board_slot_size.
        place(FunctionRole::upstream_bridge, {1, static_cast<uint8_t>(index), 0},
              make_upstream_bridge(*part, 1, d.bus, pci_window_base + index * board_slot_size,
                                   board_slot_size));
    }
    // The board joins boards_ only after all its parts were placed, so a throwing build leaves no
    // partial board in the list.
    boards_.push_back(std::move(board));
}

Board* Machine::board_at(PciAddress address)
{
    // Matches only the board's own address (its DSP or 21554), never its PLX, UART or bridge
    // functions.
    for (auto& b : boards_)
        if (b->address() == address)
            return b.get();
    return nullptr;
}

Machine& Machine::instance()
{
    std::lock_guard lock(instance_mutex);
    // Lookup order: the innermost installed machine, then a cached build error, then the default
    // machine, built once.
    if (installed)
        return *installed;
    if (build_error)
        throw *build_error;
    if (!built) {
        try {
            // Only DescriptionError is cached. Any other exception propagates, and the next call
            // tries the build again.
            built = std::make_unique<Machine>(MachineDescription::from_environment());
        } catch (const DescriptionError& e) {
            build_error = e;
            throw;
        }
    }
    return *built;
}

Machine::Install::Install(Machine& machine)
{
    std::lock_guard lock(instance_mutex);
    // The previous pointer is kept so guards nest like a stack. They must be destroyed in reverse
    // order of construction, or an outer machine is restored too early.
    previous_ = installed;
    installed = &machine;
}

Machine::Install::~Install()
{
    std::lock_guard lock(instance_mutex);
    installed = previous_;
}

std::optional<std::string> Machine::fault(const std::string& knob, std::optional<unsigned> board) const
{
    std::lock_guard lock(faults_mutex_);
    // A board index out of range is not an error; the lookup falls back to the machine-wide knobs.
    if (board && *board < board_faults_.size()) {
        auto it = board_faults_[*board].find(knob);
        if (it != board_faults_[*board].end())
            return it->second;
    }
    auto it = faults_.find(knob);
    if (it != faults_.end())
        return it->second;
    return std::nullopt;
}

bool Machine::fault_on(const std::string& knob, std::optional<unsigned> board) const
{
    auto value = fault(knob, board);
    // An unset knob is off. For example, "fail" is on, and "0", "off" and "no" are off.
    return value && *value != "0" && *value != "off" && *value != "no";
}

void Machine::set_fault(const std::string& knob, const std::string& value, std::optional<unsigned> board)
{
    std::lock_guard lock(faults_mutex_);
    std::map<std::string, std::string>* target = &faults_;
    if (board) {
        // A board index out of range is ignored silently.
        if (*board >= board_faults_.size())
            return;
        target = &board_faults_[*board];
    }
    if (value.empty())
        target->erase(knob);
    else
        (*target)[knob] = value;
}

uint8_t io_read8(const volatile void* address)
{
    // Each access resolves instance() at call time, so it follows the current Install guard and
    // may throw DescriptionError.
    return Machine::instance().memory().io_read8(address);
}
uint16_t io_read16(const volatile void* address)
{
    return Machine::instance().memory().io_read16(address);
}
uint32_t io_read32(const volatile void* address)
{
    return Machine::instance().memory().io_read32(address);
}
void io_write8(volatile void* address, uint8_t value)
{
    Machine::instance().memory().io_write8(address, value);
}
void io_write16(volatile void* address, uint16_t value)
{
    Machine::instance().memory().io_write16(address, value);
}
void io_write32(volatile void* address, uint32_t value)
{
    Machine::instance().memory().io_write32(address, value);
}

} // namespace vboard
