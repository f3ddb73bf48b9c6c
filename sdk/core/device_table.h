// The device record (BD) of each of the nine slots, and the table of them. A slot is all zero
// while its board is not up and is cleared to zero again at cleanup. The groups owned by the
// board, stream and display modules join the record as they land.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qmb/QMBAPI.h"
#include "sdk/core/device_args.h"

namespace qmb::core {

inline constexpr int kBoardParmCount = 8;
inline constexpr int kEncoderChips = 4;
inline constexpr int kEncoderChannels = 16;
inline constexpr int kEncoderParmKinds = 17;
inline constexpr int kRecordChannels = 32;
inline constexpr int kRecordParmKinds = 8;
inline constexpr int kRecordParmInput = 5;
inline constexpr int kRecordParmMotionSetCount = 6;
inline constexpr int kRecordParmMotionClearCount = 7;
inline constexpr int kEncoderParmAudioEnable = 14;
inline constexpr int kAlarmInputs = 16;
inline constexpr int kTriggerIndices = 32; // video inputs 0..15, audio channel n at 16 + n
inline constexpr int kAudioPorts = 16;
inline constexpr int kAudioParmKinds = 32;

// The alarm trigger table of one alarm input: while the input is active (its bit equals the
// polarity), packets whose trigger index is set here get the alarm frame flag.
struct AlarmTrigger
{
    uint8_t polarity;
    uint8_t indices[kTriggerIndices];
};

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
    // Channel settings the header repair reads: encoder parameters (chip, channel, kind) and
    // record parameters (chip, record channel, kind). The repair runs on the thread that takes
    // packets (the streamer's while the device records), so these and the trigger tables are
    // stored and read whole, through std::atomic_ref.
    double encoder_parms[kEncoderChips][kEncoderChannels][kEncoderParmKinds];
    double record_parms[kEncoderChips][kRecordChannels][kRecordParmKinds];
    // Board I/O.
    AlarmTrigger triggers[kAlarmInputs];
    uint32_t relay_word; // bit n: relay n, as last written to the expander
    double audio_in_parms[kAudioPorts][kAudioParmKinds];
    double audio_out_parms[kAudioPorts][kAudioParmKinds];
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
