/*
 * Decodes I/O port accesses. A dword at 0xCF8 reads or sets the stored configuration address.
 * Accesses wholly inside 0xCFC..0xCFF go to the PciBus configuration register that address
 * selects, when its enable bit is set. Other ports go to the handler whose claim covers the whole
 * access. route_locked decides the route under mutex_ and copies out a target or a shared handler
 * pointer; the device call is made after the lock is dropped. Anything with no route reads all
 * ones of its width and has its writes dropped.
 */
#include "vboard/ports.h"

#include "vboard/access_width.h"

namespace vboard {

PortHandler::~PortHandler() = default;

namespace {
// Bits 1..0 and 30..24 of the address register are reserved and read back as zero.
constexpr uint32_t config_address_bits = 0x80FFFFFCu;
} // namespace

PortSpace::PortSpace(PciBus& bus) : bus_(bus) {}

PortSpace::Route PortSpace::route_locked(uint16_t port, unsigned width) const
{
    Route route;
    // True only when the whole access fits in 0xCFC..0xCFF; a word at 0xCFF runs to 0xD01 and is
    // not a data access.
    bool data_port = port >= config_data_port && port + width <= config_data_port + 4u;
    if (data_port && (config_address_ & config_enable_bit)) {
        uint32_t a = config_address_;
        // Bus comes from bits 23..16, device from 15..11, function from 10..8, and the offset is
        // the dword register from bits 7..2 plus the byte within the data port; for example,
        // register 0x00 read as a word at 0xCFE gives offset 2.
        route.config =
            ConfigTarget{static_cast<uint8_t>(a >> 16), static_cast<uint8_t>((a >> 11) & 31),
                         static_cast<uint8_t>((a >> 8) & 7), (a & 0xFC) + (port - config_data_port)};
    } else if (!data_port) {
        // The claim starting at or below port is the only one that could hold it, since claims
        // never overlap.
        auto it = claims_.upper_bound(port);
        if (it != claims_.begin()) {
            --it;
            // The access must end inside the claim; the 32-bit sums make 0xFFFF + 2 compare as
            // 0x10001 instead of wrapping.
            if (uint32_t{port} + width <= uint32_t{it->first} + it->second.count)
                route.handler = it->second.handler;
        }
    }
    return route;
}

uint32_t PortSpace::in(uint16_t port, unsigned width)
{
    Route route;
    {
        std::lock_guard lock(mutex_);
        // Only a dword access at 0xCF8 is the address register; narrower ones are ordinary I/O.
        if (port == config_address_port && width == 4)
            return config_address_;
        route = route_locked(port, width);
    }
    // Devices are reached outside the port lock: a function's hook may take its own locks.
    if (auto& t = route.config)
        return bus_.config_read(t->bus, t->device, t->function, t->offset, width);
    if (!route.handler)
        return all_ones(width);
    // Handler answers are trimmed to the width, as unclaimed reads are.
    return route.handler->in(port, width) & all_ones(width);
}

void PortSpace::out(uint16_t port, uint32_t value, unsigned width)
{
    Route route;
    {
        std::lock_guard lock(mutex_);
        if (port == config_address_port && width == 4) {
            // Reserved bits are cleared on store, so reading the register back never shows them.
            config_address_ = value & config_address_bits;
            return;
        }
        route = route_locked(port, width);
    }
    if (auto& t = route.config)
        bus_.config_write(t->bus, t->device, t->function, t->offset, value, width);
    else if (route.handler)
        route.handler->out(port, value & all_ones(width), width);
}

uint8_t PortSpace::in8(uint16_t port)
{
    return static_cast<uint8_t>(in(port, 1));
}
uint16_t PortSpace::in16(uint16_t port)
{
    return static_cast<uint16_t>(in(port, 2));
}
uint32_t PortSpace::in32(uint16_t port)
{
    return in(port, 4);
}
void PortSpace::out8(uint16_t port, uint8_t value)
{
    out(port, value, 1);
}
void PortSpace::out16(uint16_t port, uint16_t value)
{
    out(port, value, 2);
}
void PortSpace::out32(uint16_t port, uint32_t value)
{
    out(port, value, 4);
}

bool PortSpace::claim(uint16_t first, uint16_t count, std::shared_ptr<PortHandler> handler)
{
    // The sums are taken in 32 bits, so 0xFFFF with count 2 ends at 0x10001 and is refused.
    if (count == 0 || !handler || uint32_t{first} + count > 0x10000)
        return false;
    uint32_t end = uint32_t{first} + count;
    // Refuses any range touching 0xCF8..0xCFF, so route_locked never finds a claim for those
    // ports.
    if (first < config_data_port + 4u && end > config_address_port)
        return false;
    std::lock_guard lock(mutex_);
    // Half-open overlap test against every existing claim.
    for (const auto& [start, c] : claims_)
        if (first < uint32_t{start} + c.count && start < end)
            return false;
    claims_.emplace(first, Claim{count, std::move(handler)});
    return true;
}

void PortSpace::release(uint16_t first)
{
    std::lock_guard lock(mutex_);
    // Only a claim starting exactly at first is removed; any other port changes nothing.
    claims_.erase(first);
}

} // namespace vboard
