// Alarm inputs and their triggers, relay outputs, LEDs, the watchdog, the audio parameters and
// the client's DMA buffer.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <mutex>

#include "platform/hlkpci/hlkpci.h"
#include "platform/win32/windows.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/board_io.h"
#include "sdk/board/board_table.h"
#include "sdk/board/fpga_registers.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/pci_access.h"
#include "sdk/exports/board_call.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;
namespace board = qmb::board;
namespace core = qmb::core;

namespace {

// A bridge_device equal to this selects the other LED dword offset and layout in QMB_Board_SetLED.
constexpr uint16_t kPi7c9x110 = 0xE110;
// Clock-block word indices that the audio-only watchdog path writes.
constexpr uint32_t kWatchdogTimeWord = 3;
constexpr uint32_t kWatchdogEnableWord = 4;

// The relay word and the bridge's LED dword are read, changed and written back: one client
// thread at a time per device.
std::mutex& io_lock(int device)
{
    // One mutex per slot, indexed directly by device, so device must be below kSlotCount; the
    // relay and LED paths of one device share it.
    static std::mutex locks[core::kSlotCount];
    return locks[device];
}

// The input is checked against alarmIn.count before state is checked for null, so a bad input
// reports its own error even when state is null.
int din_state(BoardContext& board, int input, int* state)
{
    if (const int status = board::check_din_input(input, board.record.info.alarmIn.count); status != 0)
        return status;
    if (state == nullptr)
        return QMB_ERR_NULL_POINTER;
    // The DSP debounces the contacts: a change younger than that is not in its word yet.
    Sleep(static_cast<DWORD>(qmb::sdk::exports::runtime().hooks.bring_up_config().debounce_ms + 2));
    *state = static_cast<int>(board::din_state(board.state.memory.shared, input));
    return 0;
}

} // namespace

extern "C" int QMB_Din_GetState(int device, int input, int* state)
{
    return board_call(device, [&](BoardContext& board) -> int { return din_state(board, input, state); });
}

// The unnamed int is ignored. The input, null and size checks run here before din_state, so a
// short record is refused without waiting for the debounce sleep.
extern "C" int QMB_Din_GetStateEx(int device, int input, int, StateTime* record, unsigned size)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (const int status = board::check_din_input(input, board.record.info.alarmIn.count); status != 0)
            return status;
        if (record == nullptr)
            return QMB_ERR_NULL_POINTER;
        if (size < sizeof(StateTime))
            return QMB_ERR_STRUCT_SIZE;
        int state = 0;
        if (const int status = din_state(board, input, &state); status != 0)
            return status;
        const board::WordBlock& shared = board.state.memory.shared;
        record->state = state;
        // The date word is cut to 16 bits and the tick word is read as signed 32 bits before
        // fill_state_time turns them into a time on kStateTimeYearBase.
        board::fill_state_time(*record, static_cast<uint16_t>(shared.load(board::layout::shared::kDinDate)),
                               static_cast<int32_t>(shared.load(board::layout::shared::kDinTicks)),
                               board::kStateTimeYearBase, board.log);
        return 0;
    });
}

extern "C" int QMB_Din_Trigger(int device, int input, int polarity, int count, const int* triggerIndices)
{
    return board_call(device, [&](BoardContext& board) -> int {
        // All checks on input, polarity, count and the index array are left to set_alarm_trigger.
        return board::set_alarm_trigger(board.record, input, polarity, count, triggerIndices);
    });
}

extern "C" int QMB_Dout_SetState(int device, int output, int state)
{
    return board_call(device, [&](BoardContext& board) -> int {
        // The lock is held from reading relay_word to storing next, so two threads changing
        // different outputs cannot lose each other's bit.
        std::lock_guard lock(io_lock(board.device));
        uint32_t next = 0;
        // The new word is built from the cached relay_word; if the output or state is refused,
        // that status is returned and nothing reaches the expander.
        const int checked = board::next_relay_word(board.record.relay_word, output, state,
                                                   board.record.info.relayOut.count, &next);
        if (checked != 0)
            return checked;
        // The word follows the expander: a failed write keeps the relays as they were.
        if (board::write_relays(*board.state.mailbox, next) != 0)
            return -1;
        // The cache is updated only after the expander accepted the write.
        board.record.relay_word = next;
        return 0;
    });
}

extern "C" int QMB_Board_SetLED(int device, int led, int state)
{
    return board_call(device, [&](BoardContext& board) -> int {
        // A bridge_address of 0 counts as no bridge, and check_led decides whether the LED can
        // still be driven.
        const bool has_bridge = board.state.bridge_address != 0;
        const int checked =
            board::check_led(board.record.info.features, has_bridge, board.record.info.ledCount, led, state);
        if (checked != 0)
            return checked;
        const bool pi7c9x110 = board.state.bridge_device == kPi7c9x110;
        const unsigned offset = pi7c9x110 ? board::kLedDwordPi7c9x110 : board::kLedDwordOther;
        const qmb::bringup::ConfigSpace config{board.state.plx_open};
        // The lock covers only the read-modify-write of the bridge dword; the checks above need no
        // lock.
        std::lock_guard lock(io_lock(board.device));
        const uint32_t dword = config.read(board.state.bridge_address, offset);
        // Only the low byte of led and state reaches led_dword.
        config.write(board.state.bridge_address, offset,
                     board::led_dword(dword, pi7c9x110, led & 0xFF, state & 0xFF));
        return 0;
    });
}

extern "C" int QMB_Board_WatchDog(int device, unsigned time)
{
    return board_call(device, [&](BoardContext& board) -> int {
        // A time above kMaxWatchdogTime is refused before anything is written.
        if (time > board::kMaxWatchdogTime)
            return QMB_ERR_VALUE;
        // Audio-only boards take the watchdog through two clock-block words, time first and then
        // enable; other designs get one FPGA register write through slot_fpga.
        if (board::design_of(board.record.type) == board::kDesignAudioOnly) {
            board.state.memory.clock.store(kWatchdogTimeWord, time);
            board.state.memory.clock.store(kWatchdogEnableWord, 1);
            return 0;
        }
        return board::fpga_write(qmb::bringup::slot_fpga(board.device, board.record, board.state, board.log),
                                 board::kFpgaWatchdogRegister, board::watchdog_register(time));
    });
}

extern "C" int QMB_Board_WatchDogGetStateEx(int device, StateTime* record, unsigned size)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (record == nullptr)
            return QMB_ERR_NULL_POINTER;
        if (size < sizeof(StateTime))
            return QMB_ERR_STRUCT_SIZE;
        // The record is filled from the shared block's watchdog words; no EEPROM access happens
        // here.
        board::watchdog_state(board.state.memory.shared, *record, board.log);
        return 0;
    });
}

// Both int parameters are ignored; the call only clears the stored watchdog record.
extern "C" int QMB_Board_WatchDogSetStateEx(int device, int, int)
{
    return board_call(device, [&](BoardContext& board) -> int {
        const uint8_t zeros[board::kWatchdogRecordBytes] = {};
        // A record that could not be cleared is still there: say so instead of 0.
        if (const int status = board.state.mailbox->write(
                board::kEepromAddress, board::kWatchdogRecordRegister, board::kWatchdogRecordBytes, zeros);
            status != 0)
            return status;
        Sleep(10); // the EEPROM's write cycle
        // The shared date and tick words are zeroed only after the EEPROM write succeeded, so both
        // copies show the record as cleared.
        board.state.memory.shared.store(board::layout::shared::kWatchdogDate, 0);
        board.state.memory.shared.store(board::layout::shared::kWatchdogTicks, 0);
        return 0;
    });
}

extern "C" int QMB_Ain_GetParm(int device, int input, int kind, double* value)
{
    return board_call(device, [&](BoardContext& board) -> int {
        // The record's input parameter table and audioIn.count are passed on; get_audio_parm does
        // the range, kind and null checks.
        return board::get_audio_parm(board.record.audio_in_parms, board.record.info.audioIn.count, input,
                                     kind, value);
    });
}

extern "C" int QMB_Aout_GetParm(int device, int output, int kind, double* value)
{
    return board_call(device, [&](BoardContext& board) -> int {
        return board::get_audio_parm(board.record.audio_out_parms, board.record.info.audioOut.count, output,
                                     kind, value);
    });
}

namespace {

// The index is checked before the kind: with count 2, index 2 gives QMB_ERR_CHANNEL even with kind
// 5, while index 1 with kind 0 still gives QMB_ERR_NOT_SUPPORTED.
int audio_set(int count, int index, int kind)
{
    if (index < 0 || index >= count)
        return QMB_ERR_CHANNEL;
    if (kind < 0 || kind > 1)
        return QMB_ERR_PARM_KIND;
    return QMB_ERR_NOT_SUPPORTED; // the board's audio parameters are fixed
}

} // namespace

// The variadic value is never read.
extern "C" int QMB_Ain_SetParm(int device, int input, int kind, ...)
{
    return board_call(device, [&](BoardContext& board) -> int {
        return audio_set(board.record.info.audioIn.count, input, kind);
    });
}

extern "C" int QMB_Aout_SetParm(int device, int output, int kind, ...)
{
    return board_call(device, [&](BoardContext& board) -> int {
        return audio_set(board.record.info.audioOut.count, output, kind);
    });
}

extern "C" int QMB_Board_AllocateBuffer(int device, int operation, int count, void** address)
{
    return board_call(device, [&](BoardContext& board) -> int {
        // Operation 0 allocates and 1 frees; freeing needs no address pointer.
        if (operation != 0 && operation != 1)
            return QMB_ERR_PARM_KIND;
        qmb::bringup::SlotState& s = board.state;
        if (operation == 1) {
            qmb::bringup::free_user_buffer(s, board.log);
            return 0;
        }
        if (address == nullptr)
            return QMB_ERR_NULL_POINTER;
        // Twice the count must be a size: no negative or overflowing request reaches the library.
        if (count < 0 || count > 0x7FFFFFFF / 2)
            return QMB_ERR_VALUE;
        // A held buffer is given back first, or it would be lost with its record.
        qmb::bringup::free_user_buffer(s, board.log);
        // The limit keeps this within int: count 0x3FFFFFFF gives 0x7FFFFFFE bytes, and count 1000
        // gives 2000.
        const int bytes = 2 * count;
        // The record is zeroed before the call, so no field of a freed buffer is passed to
        // HLK_AllocateDMABuffer.
        s.user_dma = DmaBufferRecord{};
        s.user_dma.size = static_cast<uint32_t>(bytes);
        // A zero return counts as failure, and the record is reset so the slot holds no buffer.
        if (HLK_AllocateDMABuffer(qmb::bringup::pci_handle(), &s.user_dma) == 0) {
            board.log.line(core::kLevelError, "HLK_AllocateDMABuffer() failed on %d bytes\n", bytes);
            s.user_dma = DmaBufferRecord{};
            return QMB_ERR_FULL;
        }
        // A buffer without a physical address is given back and reported as QMB_ERR_FULL, like a
        // failed allocation.
        if (s.user_dma.physical == 0) {
            board.log.line(core::kLevelError, "HLK_AllocateDMABuffer() failed, phys addr was 0\n");
            HLK_FreeDMABuffer(qmb::bringup::pci_handle(), &s.user_dma);
            s.user_dma = DmaBufferRecord{};
            return QMB_ERR_FULL;
        }
        // Both addresses are logged truncated to 32 bits.
        board.log.verbose("User DMA %d bytes, lin=%08X, phys=%08X\n", bytes,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(s.user_dma.process_address)),
                          s.user_dma.physical);
        *address = s.user_dma.process_address;
        // The address is written only here, after both checks passed.
        return 0;
    });
}
