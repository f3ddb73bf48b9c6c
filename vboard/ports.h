// Port I/O of the machine. Ports 0xCF8 (address, 32-bit only) and 0xCFC..0xCFF (data) are PCI
// configuration mechanism #1 onto the PciBus; other ports answer all ones and drop writes unless
// a device claims them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "vboard/pci_bus.h"

namespace vboard {

struct PortHandler
{
    virtual ~PortHandler();
    virtual uint32_t in(uint16_t port, unsigned width_bytes) = 0;
    virtual void out(uint16_t port, uint32_t value, unsigned width_bytes) = 0;
};

inline constexpr uint16_t config_address_port = 0xCF8;
inline constexpr uint16_t config_data_port = 0xCFC;
inline constexpr uint32_t config_enable_bit = 0x80000000u;

class PortSpace
{
public:
    explicit PortSpace(PciBus& bus);

    uint8_t in8(uint16_t port);
    uint16_t in16(uint16_t port);
    uint32_t in32(uint16_t port);
    void out8(uint16_t port, uint8_t value);
    void out16(uint16_t port, uint16_t value);
    void out32(uint16_t port, uint32_t value);

    // Claims [first, first + count); false when it overlaps a claim or the configuration ports.
    bool claim(uint16_t first, uint16_t count, std::shared_ptr<PortHandler> handler);
    void release(uint16_t first);

private:
    struct ConfigTarget
    {
        uint8_t bus, device, function;
        uint32_t offset;
    };
    // Where an access other than one to the address register goes: a configuration register,
    // the device that claims the ports, or nowhere (neither set).
    struct Route
    {
        std::optional<ConfigTarget> config;
        std::shared_ptr<PortHandler> handler;
    };

    uint32_t in(uint16_t port, unsigned width);
    void out(uint16_t port, uint32_t value, unsigned width);
    Route route_locked(uint16_t port, unsigned width) const; // mutex_ held

    PciBus& bus_;
    std::mutex mutex_;
    uint32_t config_address_ = 0;
    struct Claim
    {
        uint16_t count;
        std::shared_ptr<PortHandler> handler;
    };
    std::map<uint16_t, Claim> claims_;
};

} // namespace vboard
