/*
 * Answers a board-description request either for a numbered device, entered through the lifecycle,
 * or for a PCI location word, which is served only through slot 0 and leaves that slot cleaned up.
 * The description is read from the slot's own record after board_type_name rewrites its type name
 * in place, and is then copied out. When bring-up by location fails, the code falls back to the
 * inventory serial for that position.
 */
#include "sdk/board/board_info.h"

#include <cstdlib>
#include <cstring>

#include "sdk/board/description.h"

namespace qmb::board {

namespace {

bool same_position(const core::PciPosition& a, const core::PciPosition& b)
{
    return a.bus == b.bus && a.device == b.device && a.function == b.function;
}

} // namespace

int get_board_info(core::BoardLifecycle& board, int device, BoardInfo* info, unsigned size,
                   core::DebugLog& log)
{
    if (info == nullptr)
        return QMB_ERR_NULL_POINTER;
    int slot = device;
    bool clean_up_after = false;
    if (core::is_location_word(device)) {
        slot = 0;
        const core::PciPosition position = core::decode_location(device);
        core::DeviceRecord& bd = board.table().slot(0);
        if (bd.inited == 1) {
            // Describing the board in slot 0 for a word that names another would hand out a
            // description of the wrong board as a success.
            if (!same_position(bd.position, position))
                return QMB_ERR_BOARD_IN_USE;
        } else {
            // Slot 0 is free here, so the board at the requested location is brought up into it.
            const int status = board.init(device, 0);
            if (status != 0) {
                char serial[16];
                inventory_serial(position, serial);
                if (serial[0] == '\0')
                    return -1;
                if (size < kBoardInfoSize)
                    return QMB_ERR_VALUE;
                std::memset(info, 0, kBoardInfoSize);
                std::memcpy(info->serialNumber, serial, sizeof serial);
                // The failed init status is returned made positive; for example, -5 becomes 5. A
                // record that is too small is refused before anything is written.
                return std::abs(status);
            }
        }
        // A description by location leaves the slot down, also when the client had it up.
        clean_up_after = true;
    } else if (const int status = board.enter(device); status != 0) {
        return status;
    }
    int result = 0;
    // The size is checked only after entry or bring-up, so a refused size still reaches the
    // cleanup below.
    if (size < kBoardInfoSize) {
        result = QMB_ERR_VALUE;
    } else {
        BoardInfo& description = board.table().slot(slot).info;
        log.verbose("Name in DATA: %s\n", description.typeName);
        board_type_name(description.subsystemId, description.typeName, description.typeName);
        log.verbose("Name in DEF: %s\n", description.typeName);
        std::memcpy(info, &description, kBoardInfoSize);
    }
    if (clean_up_after)
        board.cleanup(0, 0);
    return result;
}

} // namespace qmb::board
