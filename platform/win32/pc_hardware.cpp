/*
 * Turns a machine description into what the emulated PC reports about itself: a serial-port table
 * for com_ports, volatile registry values for the processor, and a total for memory_status.
 * com_ports_of gathers port base addresses, the PC's own first and then two per board with a UART.
 * It then numbers them in order from com_ports::first_number and marks each with the two fault
 * knobs. install runs the processor and memory step, then installs the ports.
 */
#include "platform/win32/pc_hardware.h"

#include <sstream>
#include <string>

#include "platform/win32/memory_status.h"
#include "platform/win32/registry.h"

namespace win32::pc_hardware {
namespace {

constexpr uint32_t own_port_bases[] = {0x3F8, 0x2F8};
constexpr uint32_t rs485_offset = 0x200;

// A missing knob matches nothing and "all" matches every number. Otherwise the list is split at
// commas and each item is compared as text with the decimal number, so "2" matches COM2 but " 2"
// or "02" do not.
bool listed(const std::optional<std::string>& list, unsigned number)
{
    if (!list)
        return false;
    if (*list == "all")
        return true;
    std::istringstream items(*list);
    std::string item;
    while (std::getline(items, item, ','))
        if (item == std::to_string(number))
            return true;
    return false;
}

registry::Value text_value(const std::string& text)
{
    registry::Value v;
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    // The trailing zero keeps REG_SZ data terminated, the same form RegSetValueExA stores.
    v.data.push_back(0);
    return v;
}

registry::Value dword_value(DWORD value)
{
    registry::Value v;
    v.type = REG_DWORD;
    // Little-endian bytes, as a REG_DWORD holds them: 2345 (0x929) becomes 29 09 00 00.
    for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return v;
}

} // namespace

std::vector<com_ports::Port> com_ports_of(const vboard::Machine& machine)
{
    std::vector<uint32_t> bases;
    // Only two base addresses are known for the PC's own ports, so `pc com=5` still yields two.
    unsigned own = std::min<unsigned>(machine.description().pc.com, 2);
    for (unsigned i = 0; i < own; ++i)
        bases.push_back(own_port_bases[i]);
    for (const auto& board : machine.boards()) {
        const vboard::FunctionInfo* uart = board->function(vboard::FunctionRole::uart);
        if (!uart || uart->bars.empty())
            continue;
        uint32_t base = uart->bars[0].base;
        bases.push_back(base);
        bases.push_back(base + rs485_offset);
    }
    auto open_fails = machine.fault("com.open_fails");
    auto request_fails = machine.fault("com.request_fails");
    std::vector<com_ports::Port> ports;
    // Numbering stops after com_ports::last_number ports, even when the boards supply more bases.
    for (size_t i = 0; i < bases.size() && i < com_ports::last_number; ++i) {
        unsigned number = static_cast<unsigned>(i) + com_ports::first_number;
        ports.push_back({number, bases[i], listed(open_fails, number), listed(request_fails, number)});
    }
    return ports;
}

void install_com_ports(const vboard::Machine& machine)
{
    com_ports::install(com_ports_of(machine));
}

void install_processor_and_memory(const vboard::Machine& machine)
{
    const vboard::PcDescription& pc = machine.description().pc;
    registry::set_volatile_value(processor_key, "ProcessorNameString", text_value(pc.cpu));
    registry::set_volatile_value(processor_key, "Identifier", text_value("x86 Family 15 Model 2 Stepping 9"));
    registry::set_volatile_value(processor_key, "~MHz", dword_value(pc.mhz));
    // Megabytes to bytes by a shift of 20. The value is widened to 64 bits first, so 4096 MB gives
    // 2^32 instead of wrapping to zero.
    memory_status::set_total_physical(static_cast<uint64_t>(pc.memory_mb) << 20);
}

void install(const vboard::Machine& machine)
{
    install_processor_and_memory(machine);
    install_com_ports(machine);
}

} // namespace win32::pc_hardware
