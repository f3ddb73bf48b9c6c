// The board firmware on its own thread, with host threads sharing one device's mailbox the way
// the host library does (one lock held from clearing the acknowledgement to reading the result):
// every answer must belong to its own command.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/eeprom_image.h"
#include "vboard/firmware/testing/firmware_host.h"

namespace vboard::boardfw {
namespace {

using firmware::testing::FirmwareFixture;
using namespace std::chrono_literals;

class ThreadedBoardFirmware : public FirmwareFixture
{
protected:
    void SetUp() override
    {
        build({}, false, {}, "board TOKAQ7 serial=STRESS000001\n");
        shared_mem_ = tables_->block_da(tables_->create_memory("SharedMem", 5524));
        tables_->create_memory("EncSM", 15368);
        board_ = std::make_unique<BoardFirmware>(*machine_, 0, fw_, regs_[0]);
        board_->attach();
        fw_->attach();
        host_start_dsp();
        ASSERT_TRUE(wait_for([&] { return sm(12) != 0; }));
        set_sm(8, 0xFFFFFFFF); // boot without an FPGA image: the FPGA stays unconfigured
        ASSERT_TRUE(wait_for([&] { return sm(52) != 0; }));
    }
    void TearDown() override
    {
        host_stop_dsp();
        fw_->detach();
        board_.reset();
        FirmwareFixture::TearDown();
    }

    template <class F> static bool wait_for(F done)
    {
        // Bounded by the firmware's progress; the deadline only stops a broken firmware.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    uint32_t sm(uint32_t byte) const { return tables_->get(shared_mem_ + byte); }
    void set_sm(uint32_t byte, uint32_t v) const { tables_->put(shared_mem_ + byte, v); }

    uint32_t shared_mem_ = 0;
    std::unique_ptr<BoardFirmware> board_;
};

TEST_F(ThreadedBoardFirmware, HostThreadsSharingTheMailboxGetTheirOwnAnswers)
{
    const auto eeprom = build_eeprom_image({0x100, 2, 0, "STRESS000001"});
    std::mutex mailbox;
    uint32_t tag = 0;
    std::atomic<int> wrong{0}, timeouts{0};
    auto worker = [&](int id) {
        for (int i = 0; i < 60; ++i) {
            std::lock_guard lock(mailbox);
            const uint32_t cb = sm(28);
            const uint8_t reg = uint8_t(id * 50 + i);
            const bool i2c = (i + id) % 2 == 0;
            set_sm(4, ++tag);
            set_sm(5516, 0);
            if (i2c) {
                set_sm(52 + 16, 1);
                set_sm(52 + 20, 1);
                set_sm(52 + 24, 0xA1);
                set_sm(52 + 28, reg);
                set_sm(52 + 32, 4);
                tables_->put(cb, 1);
            } else {
                tables_->put(cb + 32, uint32_t(id % 4));
                tables_->put(cb + 12, i % 4 < 2 ? 1 : 2);
            }
            if (!wait_for([&] { return sm(5516) == tag && (!i2c || sm(52 + 8) == 1); })) {
                ++timeouts;
                continue;
            }
            if (i2c) {
                const uint8_t* data = tables_->host(shared_mem_ + 52 + 36);
                for (int k = 0; k < 4; ++k)
                    wrong += data[k] != eeprom[uint8_t(reg + k)];
            }
        }
    };
    // The world changes the board's inputs meanwhile, from a thread of its own.
    std::atomic<bool> done{false};
    std::thread world([&] {
        for (unsigned i = 0; !done; ++i) {
            board_->set_alarm(i % 16, i % 3 == 0);
            board_->set_camera(i % 16, {i % 5 != 0, i % 2 == 0});
            board_->report_latency(i);
            board_->set_temperature(int(i % 90));
            std::this_thread::yield();
        }
    });
    std::thread a(worker, 0), b(worker, 1), c(worker, 2);
    a.join();
    b.join();
    c.join();
    done = true;
    world.join();
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(board_->commands().size(), 180u);
}

} // namespace
} // namespace vboard::boardfw
