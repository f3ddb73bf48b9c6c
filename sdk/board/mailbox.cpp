/*
 * Runs the host side of the DSP mailbox: command exchanges, I2C transfers through SharedMem's I2C
 * area, and the DSP hardware semaphore. exchange and transfer both take the mutex and draw a new
 * sequence number. Each clears the acknowledge word and stores the number before raising its
 * command word, then polls with wait_for until the acknowledge word carries that number. On
 * time-out the command word is cleared again. take_hw_semaphore pairs a host-side semaphore with
 * writes to the DSP semaphore register, and each successful take needs one give_hw_semaphore.
 */
#include "sdk/board/mailbox.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/shared_layout.h"

namespace qmb::board {

namespace lay = layout;

Mailbox::Mailbox(int device, DspMemory memory, core::DebugLog& log, std::function<int()> command_timeout)
    : device_(device), memory_(memory), log_(log), command_timeout_(std::move(command_timeout))
{
}

uint32_t Mailbox::next_sequence()
{
    // Zero is skipped because the acknowledge word is cleared to 0 before each exchange, so a
    // sequence of 0 would match at once. After 0xFFFFFFFF the counter goes to 0, then on to 1.
    if (++sequence_ == 0)
        ++sequence_;
    return sequence_;
}

// Elapsed time is taken as unsigned milliseconds, so the wrap of timeGetTime does not matter.
bool Mailbox::wait_for(const std::function<bool()>& done, int timeout_ms, Pause pause)
{
    const DWORD start = timeGetTime();
    for (;;) {
        if (done())
            return true;
        // Any negative limit waits forever. done() is asked once more after the limit, so an
        // answer that arrives during the last sleep still counts. Example: start 0xFFFFFF00 and
        // now 0x00000010 give 0x110, that is 272 ms.
        if (timeout_ms >= 0 && timeGetTime() - start >= static_cast<DWORD>(timeout_ms))
            return done();
        Sleep(pause == Pause::sleep ? 1 : 0);
    }
}

int Mailbox::exchange(uint32_t command_word, uint32_t command,
                      const std::function<void(const WordBlock&)>& arguments, int timeout_ms, Pause pause,
                      uint32_t* result)
{
    // Checked before the lock; the status returned is whatever log_.line returns.
    if (!memory_.shared.valid() || !memory_.command.valid())
        return log_.line(core::kLevelError, "device[%d] mailbox not set up\n", device_);
    std::lock_guard lock(lock_);
    const uint32_t sequence = next_sequence();
    // Acknowledge and sequence are written before the arguments and the command word, so the
    // firmware sees this exchange's number when it takes the command.
    memory_.shared.store(lay::shared::kAcknowledge, 0);
    memory_.shared.store(lay::shared::kSequence, sequence);
    if (arguments)
        arguments(memory_.command);
    // The command word goes out last, after its arguments are in place.
    memory_.command.store(command_word, command);
    if (!wait_for([&] { return memory_.shared.load(lay::shared::kAcknowledge) == sequence; }, timeout_ms,
                  pause)) {
        // Cleared so a late pickup does not run this command with the next exchange's arguments.
        memory_.command.store(command_word, 0);
        return QMB_ERR_TIMEOUT;
    }
    // Read under the lock after the acknowledge matched this sequence, so the result is this
    // command's.
    if (result)
        *result = memory_.shared.load(lay::shared::kResult);
    return 0;
}

int Mailbox::command(uint32_t command_word, uint32_t command,
                     const std::function<void(const WordBlock&)>& arguments, uint32_t* result)
{
    return exchange(command_word, command, arguments, command_timeout_(), Pause::yield, result);
}

int Mailbox::transfer(bool reading, int address, int reg, int length, uint8_t* data)
{
    // Checked before the lock; 255 is the byte size of the data area.
    if (length < 0 || length > static_cast<int>(lay::i2c::kDataBytes))
        return QMB_ERR_VALUE;
    if (!memory_.shared.valid() || !memory_.command.valid())
        return log_.line(core::kLevelError, "device[%d] mailbox not set up\n", device_);
    const char* label =
        reading ? (length == 1 ? "ReadI2C" : "ReadI2CString") : (length == 1 ? "WriteI2C" : "WriteI2CString");
    // Bit 0 carries the direction: 0x90 becomes 0x91 for a read, and a write keeps only the low
    // byte with bit 0 clear, so 0x92 stays 0x92.
    const uint32_t address_word =
        reading ? (static_cast<uint32_t>(address) | 1u) : (static_cast<uint32_t>(address) & 0xFEu);
    const WordBlock& shared = memory_.shared;
    auto area = [&](uint32_t i) { return lay::shared::kI2cArea + i; };
    const uint32_t data_offset = lay::word(area(lay::i2c::kData));

    std::lock_guard lock(lock_);
    const uint32_t sequence = next_sequence();
    shared.store(lay::shared::kAcknowledge, 0);
    shared.store(lay::shared::kSequence, sequence);
    // Done is cleared before i2cRequest is raised, so a done left over from the previous transfer
    // is not taken for this one.
    shared.store(area(lay::i2c::kDone), 0);
    shared.store(area(lay::i2c::kDirection), reading ? 1 : 0);
    shared.store(area(lay::i2c::kHasRegister), reg != -1 ? 1 : 0);
    shared.store(area(lay::i2c::kAddress), address_word);
    // -1 is stored as 0xFFFFFFFF; the has-register word says whether the firmware uses it.
    shared.store(area(lay::i2c::kRegister), static_cast<uint32_t>(reg));
    shared.store(area(lay::i2c::kLength), static_cast<uint32_t>(length));
    if (!reading)
        shared.copy_in(data_offset, data, static_cast<uint32_t>(length));
    // Raising i2cRequest last hands the filled area to the firmware.
    memory_.command.store(lay::command::i2cRequest, 1);

    int status = 0;
    // There are two stages. The acknowledge, within 1000 ms, shows the firmware took the request;
    // done, within 999 ms more, shows the transfer ended. Only a missing acknowledge clears
    // i2cRequest again.
    if (!wait_for([&] { return shared.load(lay::shared::kAcknowledge) == sequence; }, kI2cAckTimeoutMs,
                  Pause::yield)) {
        memory_.command.store(lay::command::i2cRequest, 0);
        log_.line(core::kLevelError,
                  "device[%ld] timeout DoI2C: No ack from TM addr 0x%02X, subAddr 0x%02X\n",
                  static_cast<long>(device_), address_word, static_cast<unsigned>(reg) & 0xFF);
        return QMB_ERR_TIMEOUT;
    }
    if (!wait_for([&] { return shared.load(area(lay::i2c::kDone)) != 0; }, kI2cDoneTimeoutMs, Pause::yield)) {
        log_.line(core::kLevelError, "%s timeout: addr 0x%02X, subAddr 0x%02X", label, address_word,
                  static_cast<unsigned>(reg) & 0xFF);
        status = QMB_ERR_TIMEOUT;
    } else if (static_cast<int32_t>(shared.load(area(lay::i2c::kResult))) == -1) {
        log_.line(core::kLevelError, "%s error: addr 0x%02X, subAddr 0x%02X", label, address_word,
                  static_cast<unsigned>(reg) & 0xFF);
        status = -1;
    }
    uint8_t first[4] = {};
    if (reading) {
        // Copied also when the transfer failed, as the callers of the string form expect.
        shared.copy_out(data_offset, data, static_cast<uint32_t>(length));
        // These four bytes feed only the log line.
        shared.copy_out(data_offset, first, sizeof first);
        log_.line(core::kLevelI2c,
                  "[%d]ReadI2C(%s, addr=0x%02x, sub=0x%02x, len=%d) = 0x%02x %02x %02x %02x\n", device_,
                  reg != -1 ? "w/SUB" : "noSUB", address_word, static_cast<unsigned>(reg) & 0xFF, length,
                  first[0], first[1], first[2], first[3]);
    } else {
        shared.copy_out(data_offset, first, 2);
        log_.line(core::kLevelI2c, "[%d]WriteI2C(%s, addr=0x%02x, sub=0x%02x, len=%d, 0x%02x, 0x%02x)\n",
                  device_, reg != -1 ? "w/SUB" : "noSUB", address_word, static_cast<unsigned>(reg) & 0xFF,
                  length, first[0], first[1]);
    }
    return status;
}

int Mailbox::read(int address, int reg, int length, uint8_t* data)
{
    return transfer(true, address, reg, length, data);
}

int Mailbox::write(int address, int reg, int length, const uint8_t* data)
{
    // const_cast only fits the shared signature; a write only copies from data and never into it.
    return transfer(false, address, reg, length, const_cast<uint8_t*>(data));
}

int Mailbox::take_hw_semaphore(bool streamer_thread)
{
    if (memory_.registers == nullptr)
        return log_.line(core::kLevelError, "device[%d] DSP registers not mapped\n", device_);
    const int timeout = command_timeout_();
    const DWORD start = timeGetTime();
    // The host semaphore is taken first so the host's own threads queue here instead of
    // overwriting each other's id in the register. A negative time-out waits without limit, and
    // the same start time bounds the register loop.
    if (!hw_host_lock_.wait(timeout < 0 ? INFINITE : static_cast<DWORD>(timeout)))
        return QMB_ERR_TIMEOUT;
    const uint32_t owner = streamer_thread ? kHwSemaphoreStreamer : kHwSemaphoreHost;
    for (;;) {
        // The claim holds only when the value read back is this owner's id; any other value means
        // someone else holds the register.
        memory_.registers->write(lay::regs::kHwSemaphore, owner);
        if (memory_.registers->read(lay::regs::kHwSemaphore) == owner)
            return 0;
        if (timeout >= 0 && timeGetTime() - start >= static_cast<DWORD>(timeout)) {
            // Not ours: the register is left to its owner, and the local bus untouched.
            hw_host_lock_.post();
            return QMB_ERR_TIMEOUT;
        }
        Sleep(0);
    }
}

void Mailbox::give_hw_semaphore()
{
    // Cleared before the host lock is posted, so the next host thread finds the register free;
    // call only after a successful take.
    memory_.registers->write(lay::regs::kHwSemaphore, 0);
    hw_host_lock_.post();
}

} // namespace qmb::board
