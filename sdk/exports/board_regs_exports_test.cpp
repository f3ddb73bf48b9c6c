// The configuration, I2C and register exports through libqmbapi.so on every board of the machine:
// the virtual board's EEPROM image, its PLX bridge's write log and its DSP register file are the
// witnesses.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"
#include "vboard/board_population.h"
#include "vboard/machine.h"

namespace {

using qmb::test::Board;
using qmb::test::on_every_board;

std::shared_ptr<vboard::RegisterHandler> dsp_registers_of(const Board& b)
{
    return vboard::Machine::instance().boards().at(b.index)->dsp_registers();
}

TEST(BoardRegsExports, RefusalsComeBeforeAnyAccess)
{
    on_every_board([](const Board& b) {
        const auto eeprom_before = b.firmware->eeprom()->image();
        const uint64_t plx_writes_before = b.firmware->plx() ? b.firmware->plx()->write_count() : 0;
        uint8_t bytes[256] = {};
        unsigned value = 0;
        struct Case
        {
            const char* what;
            std::function<int()> call;
            int status;
        };
        const std::vector<Case> cases = {
            {"config offset negative", [&] { return QMB_Board_SetConfig(0, -1, 1, bytes); }, QMB_ERR_VALUE},
            {"config length negative", [&] { return QMB_Board_SetConfig(0, 0, -1, bytes); }, QMB_ERR_VALUE},
            {"config one byte past the area", [&] { return QMB_Board_SetConfig(0, 100, 29, bytes); },
             QMB_ERR_VALUE},
            {"config offset at the end", [&] { return QMB_Board_GetConfig(0, 128, 1, bytes); },
             QMB_ERR_VALUE},
            {"config sum overflows int", [&] { return QMB_Board_SetConfig(0, 1, INT_MAX, bytes); },
             QMB_ERR_VALUE},
            {"config null buffer", [&] { return QMB_Board_SetConfig(0, 0, 4, nullptr); },
             QMB_ERR_NULL_POINTER},
            {"config nothing to move", [&] { return QMB_Board_SetConfig(0, 128, 0, nullptr); }, QMB_OK},
            {"i2c length above 255", [&] { return QMB_Board_I2CWrite(0, 0xA0, 128, 256, bytes); },
             QMB_ERR_VALUE},
            {"i2c length negative", [&] { return QMB_Board_I2CRead(0, 0xA0, 128, -1, bytes); },
             QMB_ERR_VALUE},
            {"i2c null buffer", [&] { return QMB_Board_I2CWrite(0, 0xA0, 128, 4, nullptr); },
             QMB_ERR_NULL_POINTER},
            {"register space 2", [&] { return QMB_Board_RegRead(0, 2, 0, &value); }, QMB_ERR_PARM_KIND},
            {"register space -1", [&] { return QMB_Board_RegWrite(0, -1, 0, 1); }, QMB_ERR_PARM_KIND},
            {"register null value", [&] { return QMB_Board_RegRead(0, QMB_REG_SPACE_DSP, 0, nullptr); },
             QMB_ERR_NULL_POINTER},
            {"register offset negative", [&] { return QMB_Board_RegWrite(0, QMB_REG_SPACE_DSP, -3, 1); },
             QMB_ERR_VALUE},
            {"dsp register past the window",
             [&] { return QMB_Board_RegWrite(0, QMB_REG_SPACE_DSP, 0x200000, 1); }, QMB_ERR_VALUE},
            {"plx register past the window", [&] { return QMB_Board_RegWrite(0, QMB_REG_SPACE_PLX, 256, 1); },
             b.firmware->plx() ? QMB_ERR_VALUE : QMB_ERR_NOT_SUPPORTED},
            {"device number", [&] { return QMB_Board_GetConfig(9, 0, 1, bytes); }, QMB_ERR_DEVICE_NUMBER},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(b.firmware->eeprom()->image(), eeprom_before);
        if (b.firmware->plx()) {
            EXPECT_EQ(b.firmware->plx()->write_count(), plx_writes_before);
        }
    });
}

// The user area sits at EEPROM byte 128: its last 28 bytes are EEPROM bytes 228..255, and the
// identity bytes below 128 are never touched. The same bytes read back through the config and
// the raw I2C exports.
TEST(BoardRegsExports, ConfigAreaIsTheEepromsUpperHalf)
{
    on_every_board([](const Board& b) {
        const auto before = b.firmware->eeprom()->image();
        std::array<uint8_t, 28> pattern{};
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>(0xC0 + i);
        ASSERT_EQ(QMB_Board_SetConfig(0, 100, 28, pattern.data()), QMB_OK);
        auto expected = before;
        std::copy(pattern.begin(), pattern.end(), expected.begin() + 228);
        EXPECT_EQ(b.firmware->eeprom()->image(), expected);

        std::array<uint8_t, 28> back{};
        ASSERT_EQ(QMB_Board_GetConfig(0, 100, 28, back.data()), QMB_OK);
        EXPECT_EQ(back, pattern);
        back = {};
        ASSERT_EQ(QMB_Board_I2CRead(0, vboard::i2c_address::eeprom, 228, 28, back.data()), QMB_OK);
        EXPECT_EQ(back, pattern);

        // Leave the board as it was for the tests after this one.
        ASSERT_EQ(QMB_Board_I2CWrite(0, vboard::i2c_address::eeprom, 228, 28, before.data() + 228), QMB_OK);
        EXPECT_EQ(b.firmware->eeprom()->image(), before);
    });
}

TEST(BoardRegsExports, AChipThatDoesNotAnswerFails)
{
    on_every_board([](const Board&) {
        uint8_t bytes[4] = {};
        EXPECT_EQ(QMB_Board_I2CRead(0, 0xB0, 0, 4, bytes), -1);
        EXPECT_EQ(QMB_Board_I2CWrite(0, 0xB0, -1, 1, bytes), -1);
    });
}

// Registers are reached as dwords: an offset inside a dword names that dword, up to the last one
// of each window. DSP and PLX writes land in the board's own registers (the bridge logs them).
TEST(BoardRegsExports, RegistersAreTheBoardsOwnDwords)
{
    on_every_board([](const Board& b) {
        const auto dsp = dsp_registers_of(b);
        unsigned value = 0;
        ASSERT_EQ(QMB_Board_RegRead(0, QMB_REG_SPACE_DSP, 0x100002, &value), QMB_OK);
        EXPECT_EQ(value, dsp->read(0x100000, 4)); // the SDRAM base register

        // The window's last dword, which nothing else on the board uses.
        constexpr uint32_t kLastDsp = 0x1FFFFC;
        ASSERT_EQ(QMB_Board_RegWrite(0, QMB_REG_SPACE_DSP, kLastDsp + 3, 0xA5C3E1F0u), QMB_OK);
        EXPECT_EQ(dsp->read(kLastDsp, 4), 0xA5C3E1F0u);
        ASSERT_EQ(QMB_Board_RegRead(0, QMB_REG_SPACE_DSP, kLastDsp, &value), QMB_OK);
        EXPECT_EQ(value, 0xA5C3E1F0u);

        if (!b.firmware->plx()) {
            EXPECT_EQ(QMB_Board_RegRead(0, QMB_REG_SPACE_PLX, 0, &value), QMB_ERR_NOT_SUPPORTED);
            return;
        }
        constexpr int kLast = 252; // the last dword of the bridge's 256 bytes
        unsigned old = 0;
        ASSERT_EQ(QMB_Board_RegRead(0, QMB_REG_SPACE_PLX, kLast + 1, &old), QMB_OK);
        ASSERT_EQ(QMB_Board_RegWrite(0, QMB_REG_SPACE_PLX, kLast + 2, 0x5A5AA5A5u), QMB_OK);
        const auto writes = b.firmware->plx()->writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().offset, uint32_t{kLast});
        EXPECT_EQ(writes.back().value, 0x5A5AA5A5u);
        ASSERT_EQ(QMB_Board_RegRead(0, QMB_REG_SPACE_PLX, kLast, &value), QMB_OK);
        EXPECT_EQ(value, 0x5A5AA5A5u);
        EXPECT_EQ(QMB_Board_RegWrite(0, QMB_REG_SPACE_PLX, kLast, old), QMB_OK);
    });
}

} // namespace
