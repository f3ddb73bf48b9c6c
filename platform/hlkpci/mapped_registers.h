// Register windows that HLK_MapPhysToLinear hands out (the PLX registers, the local-bus window)
// must be touched one access at a time, as the hardware sees them; on the virtual machine such an
// address traps into the board's register model. Callers use these in place of a volatile
// dereference.
#pragma once

#include <cstdint>

#include "vboard/machine.h"

namespace hlkpci {

inline uint16_t read_register16(const volatile void* address)
{
    return vboard::io_read16(address);
}
inline uint32_t read_register32(const volatile void* address)
{
    return vboard::io_read32(address);
}
inline void write_register16(volatile void* address, uint16_t value)
{
    vboard::io_write16(address, value);
}
inline void write_register32(volatile void* address, uint32_t value)
{
    vboard::io_write32(address, value);
}

} // namespace hlkpci
