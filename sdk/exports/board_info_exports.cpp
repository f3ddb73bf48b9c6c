// QMB_Board_GetInfo: what a board has, by device number or by PCI location.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/board/board_info.h"
#include "sdk/bringup/locate.h"
#include "sdk/exports/board_call.h"

extern "C" int QMB_Board_GetInfo(int device, BoardInfo* info, unsigned size)
{
    qmb::sdk::Library& lib = qmb::sdk::library();
    // A nonzero gate status is returned as it is, before any slot or table is read.
    if (const int gate = lib.entry.board_export_gate(); gate != 0)
        return gate;
    // Device numbers and location words go through unchanged; get_board_info does the checks on
    // device, info and size.
    return qmb::board::get_board_info(qmb::sdk::exports::runtime().lifecycle, device, info, size, lib.log);
}

extern "C" int QMB_Board_Locate(int device, unsigned* boardWindow, unsigned* bridgeWindow,
                                unsigned* uartWindow)
{
    qmb::sdk::Library& lib = qmb::sdk::library();
    if (const int gate = lib.entry.board_export_gate(); gate != 0)
        return gate;
    if (boardWindow == nullptr || bridgeWindow == nullptr || uartWindow == nullptr)
        return QMB_ERR_NULL_POINTER;
    // Only plain device numbers are range-checked, to 1..kSlotCount-1, so a plain 0 is refused and
    // slot 0 is reached only through a location word.
    const bool by_location = qmb::core::is_location_word(device);
    if (!by_location && (device < 1 || device >= qmb::core::kSlotCount))
        return QMB_ERR_DEVICE_NUMBER;
    const int slot = by_location ? 0 : device;
    const qmb::core::DeviceRecord& bd = lib.table.slot(slot);
    qmb::core::PciPosition position;
    // For a location word, type stays 0xFFFF unless slot 0 is inited at exactly the bus, device
    // and function the word decodes to.
    uint16_t type = 0xFFFF;
    if (by_location) {
        // The board the word names, also while slot 0 holds another one: slot 0's windows would
        // be another board's, and a tool would search the wrong board's serial ports.
        position = qmb::core::decode_location(device);
        if (bd.inited == 1 && bd.position.bus == position.bus && bd.position.device == position.device &&
            bd.position.function == position.function)
            type = bd.type;
    } else if (bd.inited == 1) {
        position = bd.position;
        type = bd.type;
    } else {
        // A numbered slot that is not up takes its position and type from the INI entry; if
        // reading it fails, that status is returned and no out-parameter is written.
        qmb::core::IniBoardEntry entry;
        if (const int status = qmb::core::read_ini_board_entry(device, entry, lib.log); status != 0)
            return status;
        position = entry.position;
        type = entry.type;
    }
    // plx_open is read from the slot's hooks only while the record is inited.
    const bool plx_open = bd.inited == 1 && qmb::sdk::exports::runtime().hooks.state(slot).plx_open;
    qmb::bringup::BoardWindows windows;
    // The three windows are written out whatever locate_board returns, so callers must check the
    // result before using them.
    const int result = qmb::bringup::locate_board(slot, position, type, plx_open, lib.log, &windows);
    *boardWindow = windows.board;
    *bridgeWindow = windows.bridge;
    *uartWindow = windows.uart;
    return result;
}
