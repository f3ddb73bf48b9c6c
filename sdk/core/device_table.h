// The device record (BD) of each of the nine slots, and the table of them. A slot is all zero
// while its board is not up and is cleared to zero again at cleanup. The groups owned by the
// board, stream and display modules join the record as they land.
#pragma once

#include <cstdint>
#include <type_traits>

#include "sdk/QMBAPI.h"
#include "sdk/core/device_args.h"

namespace qmb::core {

inline constexpr int kBoardParmCount = 8;

struct DeviceRecord
{
    BoardInfo info;
    int inited;               // 1 while the board is up, set last by QMB_Board_Init
    int last_bring_up_status; // of the last bring-up on demand that failed
    PciPosition position;     // of the board's DSP function
    uint16_t type;            // board type code; 0xFFFF for a board named by location until read
    char section_name[64];    // board section of QMBAPI.ini: "SERNUM" and the serial number
    int board_revision;       // -1 until the bring-up reads it
    int command_timeout_ms;   // board parameter kind 0 as an integer; -1: no limit
    int flag4;                // integer copy of board parameter kind 4
    double board_parms[kBoardParmCount];
};
static_assert(std::is_trivially_copyable_v<DeviceRecord>, "slots are cleared as plain memory");

class DeviceTable
{
public:
    DeviceTable() { clear_all(); }
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // The slot must be 0..8: callers check the device argument first.
    DeviceRecord& slot(int index) { return slots_[index]; }
    const DeviceRecord& slot(int index) const { return slots_[index]; }
    void clear(int index) { slots_[index] = DeviceRecord{}; }
    void clear_all()
    {
        for (int i = 0; i < kSlotCount; ++i)
            clear(i);
    }

private:
    DeviceRecord slots_[kSlotCount];
};

} // namespace qmb::core
