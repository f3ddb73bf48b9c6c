#include "sdk/core/board_lifecycle.h"

#include <cstring>

#include "platform/win32/windows.h"

namespace qmb::core {

namespace {

constexpr char kLibraryName[] = "QMBAPI";
constexpr int kLibraryVersion = 0x10605;
// The line numbers QMB_Board_Init's timing lines have always carried: they mark its entry and its
// return, whatever the code's own lines.
constexpr int kInitInLine = 267;
constexpr int kInitOutLine = 319;

bool same_position(const PciPosition& a, const PciPosition& b)
{
    return a.bus == b.bus && a.device == b.device && a.function == b.function;
}

} // namespace

int BoardLifecycle::resolve_position(int device, int slot)
{
    DeviceRecord& bd = table_.slot(slot);
    if (slot == 0) {
        bd.position = decode_location(device);
        bd.type = 0xFFFF;
        log_.verbose("Special init for %d/%d/%d (bdf=0x%x)\n", bd.position.bus, bd.position.device,
                     bd.position.function, static_cast<unsigned>(device));
        return 0;
    }
    IniBoardEntry entry;
    const int status = read_ini_board_entry(device, entry, log_);
    if (status != 0)
        return status;
    bd.position = entry.position;
    bd.type = entry.type;
    std::memcpy(bd.section_name, entry.section_name, sizeof bd.section_name);
    return 0;
}

int BoardLifecycle::init(int device, int flag)
{
    if (flag != 0)
        return QMB_ERR_VALUE;
    timeBeginPeriod(1);
    log_.timing(device, "QMB_Board_Init() - in", kInitInLine);
    if (device == 0)
        return QMB_ERR_DEVICE_NUMBER;
    const int slot = select_slot(device, DeviceUse::init_or_locate);
    if (slot < 0)
        return slot;
    DeviceRecord& bd = table_.slot(slot);
    int result = 0;
    if (bd.inited == 0) {
        log_.line(kLevelInfo, "\n%s.DLL Version=%x (device=%d) starting...", kLibraryName, kLibraryVersion,
                  slot);
        int status = resolve_position(device, slot);
        if (status != 0)
            return status;
        if (hooks_.take_board_mutex(slot) != 0) {
            log_.line(kLevelError, "Board %d/%d/%d is already in use.", bd.position.bus, bd.position.device,
                      bd.position.function);
            return QMB_ERR_BOARD_IN_USE;
        }
        if (hooks_.create_command_semaphore(slot) != 0) {
            hooks_.release_board_mutex(slot);
            return QMB_ERR_INIT;
        }
        result = hooks_.bring_up(slot);
        if (result != 0)
            log_.verbose("FormCreate() err=%d\n", result);
        if (result < 0) {
            hooks_.teardown(slot);
            hooks_.destroy_command_semaphore(slot);
            hooks_.release_board_mutex(slot);
            // Nothing of the failed bring-up stays in the slot, so the next try on demand releases
            // nothing twice; the position stays for the inventory lookup of a board by location.
            const DeviceRecord kept = bd;
            table_.clear(slot);
            bd.position = kept.position;
            bd.type = kept.type;
            std::memcpy(bd.section_name, kept.section_name, sizeof bd.section_name);
            return result == -1 ? QMB_ERR_INIT : result;
        }
        bd.inited = 1;
        if (slot != 0) {
            char eeprom_serial[sizeof bd.info.serialNumber + 1] = {};
            std::memcpy(eeprom_serial, bd.info.serialNumber, sizeof bd.info.serialNumber);
            if (std::strcmp(serial_of_section(bd.section_name), eeprom_serial) != 0) {
                log_.line(kLevelError, "INI: \"%s\" <> EEPROM: \"%s\"", serial_of_section(bd.section_name),
                          eeprom_serial);
                cleanup(slot, 0);
                return QMB_ERR_BOARD_MISMATCH;
            }
        }
    } else if (slot == 0 && !same_position(bd.position, decode_location(device))) {
        // Slot 0 holds another board: answering 0 would report a bring-up that never happened,
        // and the client's calls on device 0 would reach the other board.
        return QMB_ERR_BOARD_IN_USE;
    }
    log_.timing(device, "QMB_Board_Init() - out", kInitOutLine);
    return warning_as_error_ != 0 ? -result : 0;
}

int BoardLifecycle::cleanup(int device, int flag)
{
    if (device < 0 || device >= kSlotCount)
        return QMB_ERR_DEVICE_NUMBER;
    if (flag != 0)
        return QMB_ERR_VALUE;
    // The teardown waits for the event thread, which would wait for itself, and frees the encoder
    // ring under a packet function that still uses its packet.
    if (table_.slot(device).inited == 1 && hooks_.in_callback(device))
        return QMB_ERR_RUN_STATE;
    timeEndPeriod(1);
    log_.line(kLevelInfo, "QMB_Board_Cleanup: device=%d\n", device);
    DeviceRecord& bd = table_.slot(device);
    if (bd.inited == 1) {
        hooks_.release_user_buffer(device);
        hooks_.teardown(device);
        bd.inited = 0;
        hooks_.destroy_command_semaphore(device);
        hooks_.release_board_mutex(device);
        table_.clear(device);
    }
    return 0;
}

int BoardLifecycle::enter(int device)
{
    if (device < 0 || device >= kSlotCount)
        return QMB_ERR_DEVICE_NUMBER;
    DeviceRecord& bd = table_.slot(device);
    if (bd.inited == 0) {
        const int status = init(device, 0);
        bd.last_bring_up_status = status;
        if (status != 0)
            return status;
    }
    if (hooks_.restart_required(device))
        return QMB_ERR_RESTART_REQUIRED;
    return 0;
}

} // namespace qmb::core
