/*
 * Confirms from PCI configuration headers that the expected board sits at a slot's bus position,
 * and collects base address register values into BoardWindows. The function at the given device
 * supplies the board's SDRAM window. The board table row for the type decides whether a PLX bridge
 * at device + 1 and a UART at device + 2 are also checked. Mismatches are logged by
 * identity_mismatch and combined with bitwise OR, so later functions are still checked after one
 * fails. Configuration space is read between pci_open and pci_release.
 */
#include "sdk/bringup/locate.h"

#include "qmb/QMBAPI.h"
#include "sdk/board/board_table.h"
#include "sdk/bringup/pci_access.h"

namespace qmb::bringup {

namespace {

struct Identity
{
    uint16_t vendor, device;
    uint32_t subsystem; // subsystem ID << 16 | subsystem vendor
};

constexpr uint16_t kBoardVendor = 0x1131, kBoardDevice = 0x5402, kBoardSubVendor = 0x4B52;
constexpr uint32_t k21554DeviceVendor = 0x0046u << 16 | 0x1011u;
constexpr Identity kPlx{0x4B52, 0x0100, 0x0100u << 16 | 0x4B52};
constexpr Identity kUart{0x13A8, 0x0152, 0};
constexpr uint32_t kFeatureUarts = QMB_FEATURE_UART_A | QMB_FEATURE_UART_B;

// 0 with the function's base address register 0, or -9006 with the three lines of a mismatch.
int check_function(int slot, const ConfigSpace& cfg, const core::PciPosition& p, unsigned device,
                   const Identity& expected, const char* what, core::DebugLog& log, uint32_t* bar0)
{
    // Header word 0 holds device ID << 16 | vendor, word 4 holds BAR0, and word 11 holds the
    // subsystem.
    const auto header = cfg.header(p.bus, device, p.function);
    if ((header[0] & 0xFFFF) == expected.vendor && (header[0] >> 16) == expected.device &&
        header[11] == expected.subsystem) {
        *bar0 = header[4];
        return 0;
    }
    return identity_mismatch(slot, log, what, p, device, header, expected.vendor, expected.device,
                             expected.subsystem);
}

} // namespace

BoardFunction board_function(const std::array<uint32_t, 16>& header, uint16_t type)
{
    BoardFunction f;
    // Behind a 21554 the windows are BARs 2 and 3 (words 6 and 7) instead of BARs 0 and 1.
    f.behind_21554 = header[0] == k21554DeviceVendor;
    const bool dsp = header[0] == (uint32_t{kBoardDevice} << 16 | kBoardVendor);
    f.matches = (dsp || f.behind_21554) && header[11] == (uint32_t{type} << 16 | kBoardSubVendor);
    f.sdram_bar = f.behind_21554 ? header[6] : header[4];
    f.registers_bar = f.behind_21554 ? header[7] : header[5];
    return f;
}

int identity_mismatch(int slot, core::DebugLog& log, const char* what, const core::PciPosition& position,
                      unsigned device, const std::array<uint32_t, 16>& header, uint16_t vendor,
                      uint16_t dev_id, uint32_t subsystem)
{
    // `what` is itself the format string and receives slot, bus, device and function.
    log.line(core::kLevelError, what, slot, position.bus, device, position.function);
    log.line(core::kLevelError, "%d:Found:    %04X, %04X, %08X\n", slot, header[0] & 0xFFFF, header[0] >> 16,
             header[11]);
    log.line(core::kLevelError, "%d:Expected: %04X, %04X, %08X\n", slot, vendor, dev_id, subsystem);
    return QMB_ERR_BOARD_MISMATCH;
}

int locate_board(int slot, const core::PciPosition& p, uint16_t type, bool plx_open, core::DebugLog& log,
                 BoardWindows* windows)
{
    *windows = BoardWindows{};
    // A failure here returns before anything is opened, so there is nothing to release.
    if (pci_open(log) != 0) {
        log.line(core::kLevelError, "Couldn't initialize PCI device driver.");
        return -1;
    }
    const ConfigSpace cfg{plx_open};
    // For 0xFFFF the type is taken from the found subsystem ID, so only the subsystem vendor half
    // of the board check can still fail.
    if (type == 0xFFFF)
        type = static_cast<uint16_t>(cfg.header(p.bus, p.device, p.function)[11] >> 16);
    // The board's window is its DSP's SDRAM, also behind a 21554.
    const auto header = cfg.header(p.bus, p.device, p.function);
    const BoardFunction board = board_function(header, type);
    int result = 0;
    if (board.matches)
        windows->board = board.sdram_bar;
    else
        result =
            identity_mismatch(slot, log, "%d:Didn't find matching board at %d,%d,%d\n", p, p.device, header,
                              kBoardVendor, kBoardDevice, uint32_t{type} << 16 | kBoardSubVendor);
    // Only the five rows of the table say which further functions a board has.
    const board::BoardTableRow* row = board::board_row(type);
    // An unknown type adds a mismatch and skips the bridge and UART checks.
    if (row == nullptr) {
        result |= QMB_ERR_BOARD_MISMATCH;
    } else {
        const bool local_bus =
            (row->encoders > 0 && (row->encoder0_flags & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) == 0) ||
            row->decoders > 0;
        if (local_bus)
            result |= check_function(slot, cfg, p, p.device + 1u, kPlx,
                                     "%d:Didn't find matching device at %d,%d,%d\n", log, &windows->bridge);
        if ((row->features & kFeatureUarts) != 0)
            result |= check_function(slot, cfg, p, p.device + 2u, kUart,
                                     "%d:Didn't find matching device at %d,%d,%d\n", log, &windows->uart);
    }
    pci_release(log);
    return result;
}

} // namespace qmb::bringup
