// The host's side of the board's display for the monitor engine's tests: the scalers programmed
// over I2C and the table command with its arguments in the command block, as the host/DSP
// interface has the host fill them; text drawn by the DSP.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vboard/boardfw/testing/board_host.h"
#include "vboard/boardfw/testing/monitor_images.h"
#include "vboard/display/testing/table_words.h"
#include "vboard/encoder/camera_picture_source.h"

namespace vboard::boardfw::testing {

namespace d = vboard::display;

class MonitorEngineTest : public BoardFirmwareTest
{
protected:
    void write_register(uint8_t address, uint8_t reg, std::vector<uint8_t> bytes)
    {
        ASSERT_EQ(i2c_transfer(false, address, reg, &bytes), 0);
    }
    // What the host does for a page: scalers of the windows' paths, then the table command.
    std::optional<int32_t> show(const d::BoardFacts& b, uint32_t output, const std::vector<int>& inputs,
                                int standard, uint32_t page = 0, uint32_t pages = 1)
    {
        const d::ScalerState s = d::testing::scaled_to(inputs, standard);
        for (int n : inputs)
            if (n >= 0 && n < 16)
                for (uint8_t r : {0x1C, 0x18}) {
                    const uint16_t v = r == 0x1C ? s[size_t(n)][0].horizontal : s[size_t(n)][0].vertical;
                    write_register(uint8_t(0x70 + 2 * (n / 4)), uint8_t(n % 4 * 0x40 + r),
                                   {uint8_t(v >> 8), uint8_t(v)});
                }
        const auto words = d::testing::page_of(b, output, inputs, page, pages);
        for (uint32_t i = 0; i < words.w.size(); ++i)
            set_cb(89 + i, words.w[i]);
        return exchange(7, 6);
    }
    std::optional<int32_t> puts(uint32_t monitor, int x, int y, const std::string& text, int size, int colour)
    {
        set_cb(60, monitor);
        set_cb(61, uint32_t(x));
        set_cb(62, uint32_t(y));
        set_cb(66, uint32_t(size));
        set_cb(67, uint32_t(colour));
        std::memcpy(tables_->host(cb_da() + 272), text.c_str(), text.size() + 1);
        return exchange(7, 5);
    }
};

} // namespace vboard::boardfw::testing
