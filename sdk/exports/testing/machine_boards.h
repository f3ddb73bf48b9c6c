// The boards of the machine QMB_MACHINE describes, as the exports' tests through libqmbapi.so
// bring them up: each by its location word, with its virtual firmware as the witness.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "vboard/board_types.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/i2c_chips.h"
#include "vboard/machine.h"

namespace qmb::test {

struct Board
{
    unsigned index;
    std::string name;
    PciLocation location;
    std::shared_ptr<vboard::boardfw::BoardFirmware> firmware;
    unsigned inputs() const { return firmware->population().video_inputs; }
    unsigned encoders() const { return firmware->population().encoder_chips; }
    std::shared_ptr<vboard::boardfw::RegisterChip> chip(int address) const
    {
        return firmware->i2c().device_as<vboard::boardfw::RegisterChip>(static_cast<uint8_t>(address));
    }
};

inline std::vector<Board> boards()
{
    vboard::Machine& machine = vboard::Machine::instance();
    std::vector<Board> out;
    for (const auto& b : machine.boards()) {
        const vboard::PciAddress a = b->address();
        const vboard::BoardType* type = vboard::find_board_type(b->description().type_code);
        out.push_back({b->index(), std::string(type ? type->name : "?") + " #" + std::to_string(b->index()),
                       QMB_PCI_LOCATION(a.bus, a.device, a.function),
                       vboard::boardfw::board_firmware_of(machine, b->index())});
    }
    return out;
}

// Each board in turn, up in slot 0 for the body and cleaned up after it.
template <class Body> void on_every_board(Body body)
{
    for (const Board& b : boards()) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(QMB_Board_Init(b.location, 0), QMB_OK);
        body(b);
        EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
    }
}

} // namespace qmb::test
