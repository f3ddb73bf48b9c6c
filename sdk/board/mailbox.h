// The host/DSP command mailbox of one device. Every family (I2C, scatter-gather, display,
// encoder, decoder, events, encoder chip relay, monitor output, audio) shares SharedMem's
// acknowledge and result words, so one lock of the device is held around every exchange, from
// clearing the acknowledge word to reading the result.
//
// A late acknowledgement must never complete the next command. Before the command word the host
// writes a non-zero sequence number into SharedMem word 1; the firmware takes it when it accepts
// the command and writes it back as its acknowledgement, and the host accepts only its own
// number. After a time-out the host clears the family's command word before it writes the next
// number, so a stale command is not run later with the next command's arguments. The firmware's
// side of this: read the number, then the command word, then the number again, and accept the
// command only when both reads agree (the word then belongs to that number); write the result,
// then the number into the acknowledge word.
//
// I2C: the host clears the done word before each request; the firmware sets it when the transfer
// has ended, with the result word -1 when the device did not answer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "sdk/board/dsp_memory.h"
#include "sdk/board/i2c_bus.h"
#include "sdk/core/log.h"
#include "sdk/threads/timed_semaphore.h"

namespace qmb::board {

inline constexpr int kI2cAckTimeoutMs = 1000;
inline constexpr int kI2cDoneTimeoutMs = 999;
inline constexpr int kEventTimeoutMs = 1000;
inline constexpr uint32_t kHwSemaphoreHost = 0x851;
inline constexpr uint32_t kHwSemaphoreStreamer = 0x852;

enum class Pause
{
    yield, // Sleep(0) between polls
    sleep, // Sleep(1) between polls
};

class Mailbox : public I2cBus
{
public:
    // `command_timeout` answers the device's command time-out in ms (board parameter kind 0; -1 no
    // limit) at each wait.
    Mailbox(int device, DspMemory memory, core::DebugLog& log, std::function<int()> command_timeout);

    const DspMemory& memory() const { return memory_; }

    // One exchange: `arguments` writes the command block's arguments, then the command word goes
    // out. Waits up to `timeout_ms` (-1: no limit). 0 with *result (when asked) the result word;
    // -9022 on time-out (the command word is cleared again). The caller writes its own error line.
    int exchange(uint32_t command_word, uint32_t command,
                 const std::function<void(const WordBlock&)>& arguments, int timeout_ms, Pause pause,
                 uint32_t* result = nullptr);
    // The same with the device's command time-out.
    int command(uint32_t command_word, uint32_t command,
                const std::function<void(const WordBlock&)>& arguments, uint32_t* result = nullptr);

    // I2C transfers (length 0..255, else -9007): 0, -1 or -9022, each with its error line.
    int read(int address, int reg, int length, uint8_t* data) override;
    int write(int address, int reg, int length, const uint8_t* data) override;

    // The DSP's hardware semaphore around the encoder chips' local bus: it also keeps the host's
    // own threads apart (each thread kind has one identifier). 0 when owned, -9022 after the
    // command time-out; then the caller must not touch the local bus.
    int take_hw_semaphore(bool streamer_thread);
    void give_hw_semaphore();

private:
    uint32_t next_sequence();
    bool wait_for(const std::function<bool()>& done, int timeout_ms, Pause pause);
    int transfer(bool reading, int address, int reg, int length, uint8_t* data);

    const int device_;
    const DspMemory memory_;
    core::DebugLog& log_;
    const std::function<int()> command_timeout_;
    std::mutex lock_;
    uint32_t sequence_ = 0;
    threads::TimedSemaphore hw_host_lock_{1};
};

} // namespace qmb::board
