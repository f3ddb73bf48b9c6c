#include "vboard/ports.h"

namespace vboard {

PortHandler::~PortHandler() = default;

namespace {
uint32_t all_ones(unsigned width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
// Bits 1..0 and 30..24 of the address register are reserved and read back as zero.
constexpr uint32_t config_address_bits = 0x80FFFFFCu;

struct ConfigTarget {
    uint8_t bus, device, function;
    uint32_t offset;
};
}  // namespace

PortSpace::PortSpace(PciBus& bus) : bus_(bus) {}

uint32_t PortSpace::in(uint16_t port, unsigned width) {
    std::shared_ptr<PortHandler> handler;
    std::optional<ConfigTarget> target;
    {
        std::lock_guard lock(mutex_);
        // Only a dword access at 0xCF8 is the address register; narrower ones are ordinary I/O.
        if (port == config_address_port && width == 4)
            return config_address_;
        bool data_port = port >= config_data_port && port + width <= config_data_port + 4u;
        if (data_port && (config_address_ & config_enable_bit)) {
            uint32_t a = config_address_;
            target = ConfigTarget{static_cast<uint8_t>(a >> 16), static_cast<uint8_t>((a >> 11) & 31),
                                  static_cast<uint8_t>((a >> 8) & 7), (a & 0xFC) + (port - config_data_port)};
        } else if (!data_port) {
            auto it = claims_.upper_bound(port);
            if (it != claims_.begin()) {
                --it;
                if (uint32_t{port} + width <= uint32_t{it->first} + it->second.count)
                    handler = it->second.handler;
            }
        }
    }
    // Devices are reached outside the port lock: a function's hook may take its own locks.
    if (target)
        return bus_.config_read(target->bus, target->device, target->function, target->offset, width);
    if (!handler)
        return all_ones(width);
    return handler->in(port, width) & all_ones(width);
}

void PortSpace::out(uint16_t port, uint32_t value, unsigned width) {
    std::shared_ptr<PortHandler> handler;
    std::optional<ConfigTarget> target;
    {
        std::lock_guard lock(mutex_);
        if (port == config_address_port && width == 4) {
            config_address_ = value & config_address_bits;
            return;
        }
        bool data_port = port >= config_data_port && port + width <= config_data_port + 4u;
        if (data_port && (config_address_ & config_enable_bit)) {
            uint32_t a = config_address_;
            target = ConfigTarget{static_cast<uint8_t>(a >> 16), static_cast<uint8_t>((a >> 11) & 31),
                                  static_cast<uint8_t>((a >> 8) & 7), (a & 0xFC) + (port - config_data_port)};
        } else if (!data_port) {
            auto it = claims_.upper_bound(port);
            if (it != claims_.begin()) {
                --it;
                if (uint32_t{port} + width <= uint32_t{it->first} + it->second.count)
                    handler = it->second.handler;
            }
        }
    }
    if (target)
        bus_.config_write(target->bus, target->device, target->function, target->offset, value, width);
    else if (handler)
        handler->out(port, value & all_ones(width), width);
}

uint8_t PortSpace::in8(uint16_t port) { return static_cast<uint8_t>(in(port, 1)); }
uint16_t PortSpace::in16(uint16_t port) { return static_cast<uint16_t>(in(port, 2)); }
uint32_t PortSpace::in32(uint16_t port) { return in(port, 4); }
void PortSpace::out8(uint16_t port, uint8_t value) { out(port, value, 1); }
void PortSpace::out16(uint16_t port, uint16_t value) { out(port, value, 2); }
void PortSpace::out32(uint16_t port, uint32_t value) { out(port, value, 4); }

bool PortSpace::claim(uint16_t first, uint16_t count, std::shared_ptr<PortHandler> handler) {
    if (count == 0 || !handler || uint32_t{first} + count > 0x10000)
        return false;
    uint32_t end = uint32_t{first} + count;
    if (first < config_data_port + 4u && end > config_address_port)
        return false;
    std::lock_guard lock(mutex_);
    for (const auto& [start, c] : claims_)
        if (first < uint32_t{start} + c.count && start < end)
            return false;
    claims_.emplace(first, Claim{count, std::move(handler)});
    return true;
}

void PortSpace::release(uint16_t first) {
    std::lock_guard lock(mutex_);
    claims_.erase(first);
}

}  // namespace vboard
