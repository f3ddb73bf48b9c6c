// A board of the process's machine (libqmbos.so) brought up through libqmbapi.so by its PCI
// location into the SDK's location slot (device 0), as a client program does; its firmware is the
// test's witness.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "qmb/QMBAPI.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/machine.h"

namespace qmb::test_support {

// QMB_Board_Init of `board` by its location.
inline int init_in_location_slot(const vboard::Board& board)
{
    const vboard::PciAddress a = board.address();
    return QMB_Board_Init(QMB_PCI_LOCATION(a.bus, a.device, a.function), 0);
}

// The machine's first board in the location slot for each test, released after it.
class FirstBoardInLocationSlot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vboard::Machine& machine = vboard::Machine::instance();
        ASSERT_FALSE(machine.boards().empty());
        firmware_ = vboard::boardfw::board_firmware_of(machine, 0);
        ASSERT_NE(firmware_, nullptr);
        ASSERT_EQ(init_in_location_slot(*machine.boards()[0]), QMB_OK);
    }
    void TearDown() override { EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK); }

    std::shared_ptr<vboard::boardfw::BoardFirmware> firmware_;
};

} // namespace qmb::test_support
