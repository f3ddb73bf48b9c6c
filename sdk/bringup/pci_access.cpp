/*
 * Keeps one process-wide open of the PCI access library, counted by g_count under g_lock, and
 * reads and writes configuration dwords either through the PLX library or through the 0xCF8/0xCFC
 * port pair on that handle. The port path uses g_handle directly, so a successful pci_open must
 * come before it, and each pci_release undoes one open. header is built from read calls, and
 * pause_us stands on its own.
 */
#include "sdk/bringup/pci_access.h"

#include <cstdio>

#include "platform/plx/plx.h"
#include <mutex>

#include "platform/win32/windows.h"

namespace qmb::bringup {
namespace {

// Bit 31 of the address port word enables the configuration cycle; the packed address carries bus,
// device and function, and the offset fills the low byte.
constexpr uint32_t kConfigEnable = 0x80000000u;
constexpr uint16_t kAddressPort = 0xCF8;
constexpr uint16_t kDataPort = 0xCFC;

// HW32count and its handle are process-wide: every slot shares the one open of the library.
std::mutex g_lock;
HLKHANDLE g_handle = 0;
// The number of successful pci_open calls not yet released; the handle is closed when it falls to
// 0.
int g_count = 0;

} // namespace

int pci_open(core::DebugLog& log)
{
    std::lock_guard<std::mutex> hold(g_lock);
    int result = -1;
    if (g_handle != 0 && HLK_IsActive(g_handle)) {
        ++g_count;
        log.verbose("Reusing PCI device, HW32count=%d", g_count);
        result = 0;
    } else {
        // Device entries 0..7 are tried in turn, each HLK_Open being given the previous handle,
        // and the loop stops at the first active one.
        for (int i = 0; i < 8 && result != 0; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "TalvoPCIDevice%d", i);
            g_handle = HLK_Open(g_handle, "HLKPCI", name);
            if (g_handle != 0 && HLK_IsActive(g_handle)) {
                ++g_count;
                log.verbose("Using %s, HW32count=%d", name, g_count);
                result = 0;
            }
        }
        // Nothing usable: the last handle is not kept for a use that did not happen.
        if (result != 0 && g_count == 0 && g_handle != 0) {
            HLK_Close(g_handle);
            g_handle = 0;
        }
    }
    return result;
}

void pci_release(core::DebugLog& log)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // A release with no open outstanding does nothing, so the count never goes below 0.
    if (g_count != 0 && --g_count == 0) {
        log.verbose("Closing PCI device driver\n");
        HLK_Close(g_handle);
        g_handle = 0;
    }
}

HLKHANDLE pci_handle()
{
    return g_handle;
}

int pci_use_count()
{
    return g_count;
}

uint32_t ConfigSpace::read(uint32_t address, unsigned offset) const
{
    // The packed address is unpacked for the PLX call: 0x020900 gives bus 2, device 1, function 1.
    if (plx_open) {
        PlxStatus status = 0;
        return PlxPci_PciRegisterRead(static_cast<uint8_t>(address >> 16), (address >> 11) & 31,
                                      (address >> 8) & 7, static_cast<uint16_t>(offset), &status);
    }
    HLK_WritePortDword(g_handle, kAddressPort, address | offset | kConfigEnable);
    return HLK_ReadPortDword(g_handle, kDataPort);
}

void ConfigSpace::write(uint32_t address, unsigned offset, uint32_t value) const
{
    if (plx_open) {
        PlxPci_PciRegisterWrite(static_cast<uint8_t>(address >> 16), (address >> 11) & 31, (address >> 8) & 7,
                                static_cast<uint16_t>(offset), value);
        return;
    }
    HLK_WritePortDword(g_handle, kAddressPort, address | offset | kConfigEnable);
    HLK_WritePortDword(g_handle, kDataPort, value);
}

std::array<uint32_t, 16> ConfigSpace::header(unsigned bus, unsigned device, unsigned function) const
{
    std::array<uint32_t, 16> words{};
    words[0] = read(config_address(bus, device, function), 0);
    if ((words[0] & 0xFFFF) == 0xFFFF)
        return words;
    // Bit 23 of dword 3 is the multi-function bit in function 0's header type byte; without it any
    // other function reads as absent.
    if (function != 0 && (read(config_address(bus, device, 0), 12) & (1u << 23)) == 0) {
        words[0] = 0xFFFFFFFFu;
        return words;
    }
    for (unsigned i = 1; i < 16; ++i)
        words[i] = read(config_address(bus, device, function), i * 4);
    return words;
}

void pause_us(unsigned microseconds)
{
    LARGE_INTEGER frequency{}, start{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // For example, 250 us at a 10 MHz counter frequency is 2500 counts; 0 us returns after one
    // counter read.
    const int64_t counts = static_cast<int64_t>(microseconds) * frequency.QuadPart / 1000000;
    do
        QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < counts);
}

} // namespace qmb::bringup
