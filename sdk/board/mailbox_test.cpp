#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/mailbox.h"
#include "sdk/board/testing/fake_dsp.h"

namespace {

using namespace qmb::board;
using qmb::board::testing::FakeDsp;
namespace lay = qmb::board::layout;

class MailboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::debug_output::clear();
        dsp.start();
    }
    std::atomic<int> timeout_ms{1000};
    FakeDsp dsp;
    qmb::core::DebugLog log{1};
    Mailbox mailbox{3, dsp.memory(), log, [this] { return timeout_ms.load(); }};
};

// The fake firmware answers on a thread of its own, which a loaded machine may leave without a CPU
// for a long while. Where an answer is owed, the test runs the process clock slowly, so that the
// library's time-outs (a second of process time) outlast any such wait; only the cases that must
// time out run it fast.
constexpr double kPatientRate = 0.01;

int64_t process_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(process_clock::now()).count();
}

// I2C transfers against the device's answer: status, the error line with its label, address
// word and register, and the bytes that come back.
TEST_F(MailboxTest, I2cTransfers)
{
    process_clock::ScopedRate patient(kPatientRate);
    dsp.add_device(0x90, 0x11);
    struct Case
    {
        const char* what;
        bool reading;
        int address, reg, length;
        bool nak, never_done, silent;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"read n", true, 0x90, 0, 4, false, false, false, 0, nullptr},
        {"read 1 no register", true, 0x90, -1, 1, false, false, false, 0, nullptr},
        {"write n", false, 0x90, 5, 3, false, false, false, 0, nullptr},
        {"read nak", true, 0x92, 0, 4, true, false, false, -1,
         "ReadI2CString error: addr 0x93, subAddr 0x00"},
        {"write 1 nak", false, 0x92, 7, 1, true, false, false, -1, "WriteI2C error: addr 0x92, subAddr 0x07"},
        {"slow", true, 0x90, 1, 1, false, true, false, QMB_ERR_TIMEOUT,
         "ReadI2C timeout: addr 0x91, subAddr 0x01"},
        {"silent", false, 0x90, 2, 2, false, false, true, QMB_ERR_TIMEOUT,
         "device[3] timeout DoI2C: No ack from TM addr 0x90, subAddr 0x02\n"},
    };
    for (const Case& c : cases) {
        dsp.i2c_never_done = c.never_done;
        dsp.set_silent(c.silent);
        win32::debug_output::clear();
        process_clock::ScopedRate rate(c.status == QMB_ERR_TIMEOUT ? 20 : kPatientRate);
        uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
        const int status = c.reading ? mailbox.read(c.address, c.reg, c.length, data)
                                     : mailbox.write(c.address, c.reg, c.length, data);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.line) {
            EXPECT_TRUE(win32::debug_output::contains(c.line))
                << c.what << ": " << win32::debug_output::joined();
        }
        if (c.status == 0 && c.reading) {
            EXPECT_EQ(data[0], 0x11) << c.what;
        }
    }
    dsp.i2c_never_done = false;
    dsp.set_silent(false);
    EXPECT_EQ(dsp.device(0x90)[5], 0xA1);
    EXPECT_EQ(dsp.device(0x90)[7], 0xA3);
    uint8_t big[256] = {};
    EXPECT_EQ(mailbox.read(0x90, 0, 256, big), QMB_ERR_VALUE);
    EXPECT_EQ(mailbox.write(0x90, 0, -1, big), QMB_ERR_VALUE);
    uint8_t value = 0x77;
    EXPECT_EQ(mailbox.read_byte(0x92, 0, &value), -1);
    EXPECT_EQ(value, 0x77); // a failed read gives no value
}

TEST_F(MailboxTest, CommandWaitsForTheTimeoutThenClearsItsCommandWord)
{
    process_clock::ScopedRate rate(50);
    dsp.set_silent(true);
    timeout_ms = 5000;
    const int64_t start = process_ms();
    EXPECT_EQ(mailbox.command(lay::command::encoderCommand, 1, nullptr), QMB_ERR_TIMEOUT);
    EXPECT_GE(process_ms() - start, 5000);
    EXPECT_EQ(dsp.memory().command.load(lay::command::encoderCommand), 0u);
    dsp.set_silent(false);
    process_clock::set_rate(kPatientRate);
    uint32_t result = 0;
    EXPECT_EQ(mailbox.command(
                  lay::command::encoderCommand, 2,
                  [](const WordBlock& cb) { cb.store(lay::command::commandArgument, 5); }, &result),
              0);
    EXPECT_EQ(result, FakeDsp::result_of(lay::command::encoderCommand, 2, 5));
}

// The firmware answers a command after the host gave up on it, while the next command waits: the
// next command must get its own result, not the late one.
TEST_F(MailboxTest, LateAcknowledgementNeverCompletesTheNextCommand)
{
    timeout_ms = 20;
    dsp.hold = true;
    auto with = [](uint32_t argument) {
        return [argument](const WordBlock& cb) { cb.store(lay::command::commandArgument, argument); };
    };
    EXPECT_EQ(mailbox.command(lay::command::decoderCommand, 1, with(111)), QMB_ERR_TIMEOUT);
    timeout_ms = -1;
    uint32_t result = 0;
    std::thread next(
        [&] { EXPECT_EQ(mailbox.command(lay::command::encoderCommand, 2, with(222), &result), 0); });
    while (dsp.memory().command.load(lay::command::encoderCommand) == 0)
        std::this_thread::yield();
    dsp.hold = false; // the late answer of the first command comes while the second waits
    next.join();
    EXPECT_EQ(result, FakeDsp::result_of(lay::command::encoderCommand, 2, 222));
}

TEST_F(MailboxTest, HardwareSemaphoreKeepsHostThreadsApartAndNeverTakesTheDspsClaim)
{
    process_clock::ScopedRate rate(20);
    timeout_ms = 200;
    ASSERT_EQ(mailbox.take_hw_semaphore(false), 0);
    EXPECT_EQ(dsp.registers.semaphore.load(), kHwSemaphoreHost);
    std::thread other([&] { EXPECT_EQ(mailbox.take_hw_semaphore(false), QMB_ERR_TIMEOUT); });
    other.join();
    mailbox.give_hw_semaphore();
    EXPECT_EQ(dsp.registers.semaphore.load(), 0u);
    ASSERT_EQ(mailbox.take_hw_semaphore(true), 0);
    EXPECT_EQ(dsp.registers.semaphore.load(), kHwSemaphoreStreamer);
    mailbox.give_hw_semaphore();
    dsp.registers.semaphore = 0x123; // the firmware holds it
    EXPECT_EQ(mailbox.take_hw_semaphore(false), QMB_ERR_TIMEOUT);
    EXPECT_EQ(dsp.registers.semaphore.load(), 0x123u);
    dsp.registers.semaphore = 0;
    EXPECT_EQ(mailbox.take_hw_semaphore(false), 0); // the host's own lock was given back
    mailbox.give_hw_semaphore();
}

// Client threads hammer one device's mailbox with I2C transfers and commands while the firmware
// answers some commands late: every result that is reported as success belongs to its command.
TEST_F(MailboxTest, StressEveryResultBelongsToItsCommand)
{
    timeout_ms = 5;
    dsp.add_device(0x40);
    dsp.late_one_in = 17;
    dsp.on_late = [] { Sleep(15); };
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    std::atomic<int> wrong{0}, timeouts{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < kRounds; ++i) {
                if (i % 3 == 0) {
                    // Each thread owns one register of the expander: what it wrote it reads back.
                    uint8_t value = static_cast<uint8_t>(random());
                    uint8_t back = 0;
                    if (mailbox.write(0x40, t, 1, &value) != 0 || mailbox.read(0x40, t, 1, &back) != 0 ||
                        back != value)
                        ++wrong;
                    continue;
                }
                const uint32_t word = i % 2 ? lay::command::encoderCommand : lay::command::voutCommand;
                const uint32_t argument = static_cast<uint32_t>(random());
                uint32_t result = 0;
                const int status = mailbox.command(
                    word, 1 + t,
                    [&](const WordBlock& cb) { cb.store(lay::command::commandArgument, argument); }, &result);
                if (status == QMB_ERR_TIMEOUT)
                    ++timeouts;
                else if (status != 0 || result != FakeDsp::result_of(word, 1 + t, argument))
                    ++wrong;
                else
                    ++done;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(dsp.late.load(), 0u);
    EXPECT_GT(timeouts.load(), 0);
    // How many commands beat the 5 ms time-out depends on the machine's load; that some did, and that
    // none of them got another command's result, is what counts.
    EXPECT_GT(done.load(), 0);
}

} // namespace
