// The SDK's side of PCI: the process-wide open of the PCI access library with its use count, and
// configuration space of one slot, through the PLX library while the slot's PLX device is open
// (the port pair is then not the SDK's to use), through the ports otherwise.
#pragma once

#include <array>
#include <cstdint>

#include "platform/hlkpci/hlkpci.h"
#include "sdk/core/log.h"

namespace qmb::bringup {

// Each bring-up opens once and each teardown releases once; the library handle is closed when the
// last use goes. -1 when no device entry is usable.
int pci_open(core::DebugLog& log);
void pci_release(core::DebugLog& log);
HLKHANDLE pci_handle();
int pci_use_count();

constexpr uint32_t config_address(unsigned bus, unsigned device, unsigned function)
{
    return bus << 16 | device << 11 | function << 8;
}

struct ConfigSpace
{
    bool plx_open = false;

    uint32_t read(uint32_t address, unsigned offset) const;
    void write(uint32_t address, unsigned offset, uint32_t value) const;
    // The first 64 bytes; dword 0 reads 0xFFFF in its vendor half when there is no function (a
    // function other than 0 of a device that is not multi-function counts as absent).
    std::array<uint32_t, 16> header(unsigned bus, unsigned device, unsigned function) const;
};

// A busy wait on the performance counter: the hardware needs the pulse held, not a sleep.
void pause_us(unsigned microseconds);

} // namespace qmb::bringup
