// A stand-in for the board firmware's side of the mailbox, for the SDK's own tests: it serves
// the I2C request and the command words of SharedMem and the command block on a thread of its
// own, as the firmware does, with knobs for silence and late answers. The real firmware is tested
// against the same protocol on the virtual board.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/board/dsp_memory.h"
#include "sdk/board/shared_layout.h"

namespace qmb::board::testing {

// The hardware semaphore register: a write of an identifier claims it when it is free, a write of
// 0 frees it; reads give the owner.
class FakeRegisters : public DspRegisters
{
public:
    std::atomic<uint32_t> semaphore{0};
    uint32_t read(uint32_t offset) override
    {
        return offset == layout::regs::kHwSemaphore ? semaphore.load() : 0;
    }
    void write(uint32_t offset, uint32_t value) override
    {
        if (offset != layout::regs::kHwSemaphore)
            return;
        if (value == 0) {
            semaphore = 0;
            return;
        }
        uint32_t free = 0;
        semaphore.compare_exchange_strong(free, value);
    }
};

class FakeDsp
{
public:
    // The result the firmware gives a command: the host checks that each result is its own.
    static uint32_t result_of(uint32_t word, uint32_t command, uint32_t argument)
    {
        return argument * 7 + word * 1000 + command;
    }

    FakeDsp()
        : shared_(layout::kSharedMemSize / 4), command_(layout::command::kWords),
          clock_(layout::clock::kWords)
    {
    }
    ~FakeDsp() { stop(); }

    DspMemory memory()
    {
        return {WordBlock(shared_.data(), layout::kSharedMemSize),
                WordBlock(command_.data(), layout::word(layout::command::kWords)),
                WordBlock(clock_.data(), layout::word(layout::clock::kWords)), &registers};
    }

    void start()
    {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    // I2C devices by 7-bit address (bit 0 clear): register files of 256 bytes.
    void add_device(int address, uint8_t fill = 0)
    {
        std::lock_guard lock(devices_lock_);
        devices_[address & 0xFE] = std::vector<uint8_t>(256, fill);
    }
    std::vector<uint8_t> device(int address)
    {
        std::lock_guard lock(devices_lock_);
        return devices_[address & 0xFE];
    }

    // Stops or resumes accepting commands. Going silent returns once the firmware's loop has begun
    // a round after it, so that no round that looked before accepts a command written later.
    void set_silent(bool on)
    {
        silent_ = on;
        const uint64_t round = rounds_.load();
        while (on && running_ && rounds_.load() == round)
            std::this_thread::yield();
    }
    std::atomic<bool> i2c_never_done{false};
    std::atomic<int> late_one_in{0}; // every n-th command is answered late
    std::atomic<bool> hold{false};   // holds the command it accepts until released
    std::atomic<uint64_t> commands{0};
    std::atomic<uint64_t> late{0};
    std::function<void()> on_late; // waits until the host has given up
    // Runs for each command the firmware accepts, before its acknowledgement.
    std::function<void(uint32_t word, uint32_t command, uint32_t argument)> on_command;
    FakeRegisters registers;

private:
    WordBlock shared() { return WordBlock(shared_.data(), layout::kSharedMemSize); }
    WordBlock command() { return WordBlock(command_.data(), layout::word(layout::command::kWords)); }

    void run()
    {
        static constexpr uint32_t kFamilies[] = {
            layout::command::kSgBuffer,      layout::command::vgaCommand,   layout::command::encoderCommand,
            layout::command::decoderCommand, layout::command::eventCommand, layout::command::at204xCommand,
            layout::command::voutCommand,    layout::command::audioCommand};
        while (running_) {
            ++rounds_;
            if (silent_) {
                std::this_thread::yield();
                continue;
            }
            WordBlock cb = command();
            WordBlock sm = shared();
            uint32_t sequence = 0;
            if (accept(cb, sm, layout::command::i2cRequest, &sequence) != 0) {
                sm.store(layout::shared::kAcknowledge, sequence);
                if (!i2c_never_done)
                    serve_i2c(sm);
            }
            for (uint32_t word : kFamilies) {
                const uint32_t value = accept(cb, sm, word, &sequence);
                if (value == 0)
                    continue;
                const uint32_t argument = cb.load(layout::command::commandArgument);
                const uint64_t n = ++commands;
                const int one_in = late_one_in;
                if (hold) {
                    while (hold && running_)
                        std::this_thread::yield();
                } else if (one_in > 0 && n % static_cast<uint64_t>(one_in) == 0) {
                    ++late;
                    if (on_late)
                        on_late();
                }
                if (on_command)
                    on_command(word, value, argument);
                sm.store(layout::shared::kResult, result_of(word, value, argument));
                sm.store(layout::shared::kAcknowledge, sequence);
            }
            std::this_thread::yield();
        }
    }

    // A command word belongs to the sequence number read before and after it: the host writes the
    // number before the word and clears a timed-out word before it writes the next number.
    // Accepting latches the number; the word is cleared only if it still holds what was read.
    static uint32_t accept(const WordBlock& cb, const WordBlock& sm, uint32_t word, uint32_t* sequence)
    {
        const uint32_t before = sm.load(layout::shared::kSequence);
        uint32_t value = cb.load(word);
        if (value == 0 || sm.load(layout::shared::kSequence) != before)
            return 0;
        if (!cb.compare_exchange(word, value, 0))
            return 0;
        *sequence = before;
        return value;
    }

    void serve_i2c(const WordBlock& sm)
    {
        auto area = [](uint32_t i) { return layout::shared::kI2cArea + i; };
        const bool reading = sm.load(area(layout::i2c::kDirection)) == 1;
        const uint32_t address = sm.load(area(layout::i2c::kAddress));
        const bool has_register = sm.load(area(layout::i2c::kHasRegister)) != 0;
        const uint32_t reg = has_register ? sm.load(area(layout::i2c::kRegister)) & 0xFF : 0;
        const uint32_t length = sm.load(area(layout::i2c::kLength));
        const uint32_t data = layout::word(area(layout::i2c::kData));
        std::lock_guard lock(devices_lock_);
        auto it = devices_.find(static_cast<int>(address & 0xFE));
        int32_t result = 0;
        if (it == devices_.end() || ((address & 1) != 0) != reading) {
            result = -1;
        } else {
            std::vector<uint8_t> bytes(length);
            if (reading) {
                for (uint32_t i = 0; i < length; ++i)
                    bytes[i] = it->second[(reg + i) & 0xFF];
                sm.copy_in(data, bytes.data(), length);
            } else {
                sm.copy_out(data, bytes.data(), length);
                for (uint32_t i = 0; i < length; ++i)
                    it->second[(reg + i) & 0xFF] = bytes[i];
            }
        }
        sm.store(area(layout::i2c::kResult), static_cast<uint32_t>(result));
        sm.store(area(layout::i2c::kDone), 1);
    }

    std::vector<uint32_t> shared_, command_, clock_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> silent_{false}; // accepts nothing
    std::atomic<uint64_t> rounds_{0};
    std::mutex devices_lock_;
    std::map<int, std::vector<uint8_t>> devices_;
};

} // namespace qmb::board::testing
