// The board page's rules that need no window: the texts of its Info page, where the board's
// serial ports are, the Fast Lock setting as QMBAPI.ini keeps it, the relay mask, and where the
// video goes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qmb/QMBAPI.h"

namespace tools::console {

inline constexpr int row_boxes = 16;
inline constexpr const char* fast_lock_key = "vinPllRateBitfield";

// " %ld C / %.1f F": whole degrees Celsius, then Fahrenheit.
std::string temperature_text(double celsius);
// The text at its widest: the board's sensor reads whole degrees in a signed byte, -128 at the
// coldest.
std::string widest_temperature_text();

// The "Features" box: label and " %ld" of each class count of the record.
std::vector<std::pair<std::string, std::string>> feature_rows(const BoardInfo& info);

// The board's text fields, bounded by their record fields (the record comes from the SDK, which
// may fill a field to its end).
std::string board_type_name(const BoardInfo& info);
std::string board_serial(const BoardInfo& info);

// The counts a page row may use: the record's, at most 16.
int bounded_count(int32_t count);

// The inventory section of the board's serial port chip: the function two devices above the
// board's own ("BUS002_DEV005_FUNC000" -> "BUS002_DEV007_FUNC000"); empty when the name is not an
// inventory section name or the device would leave the bus.
std::string uart_section(const std::string& board_section);

// The chip's address register 0 as the inventory holds it ("0x..."); 0 when missing or unreadable.
uint32_t uart_bar_of(const std::string& uart_section);

// Fast Lock: two bits per video input in QMBAPI.ini's DEVICE%03d section, bit 2 x input set when
// the input locks fast.
uint32_t fast_lock_bitfield(const std::array<bool, row_boxes>& checked, int inputs);
bool fast_lock_of(uint32_t bitfield, int input);
std::string device_section(int number); // "DEVICE%03d"
// The saved setting of a device number; nothing when it has none.
bool saved_fast_lock(int number, uint32_t* bitfield);
bool save_fast_lock(int number, uint32_t bitfield);

uint32_t relay_mask(const std::array<bool, row_boxes>& checked);

// The video rectangle on the screen, as the SDK's display calls take it.
struct VideoRect
{
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VideoRect&) const = default;
};

// The video area's size for the width the Test page has for it: all of that width and two thirds
// of it high, within what the SDK's display window takes (720 x 576 at most), keeping 3:2. The
// video then covers exactly the area, so no camera's column of the picture is cut at the page's
// edge.
inline constexpr int max_video_height = 576;
VideoRect video_area_size(int available_width);

} // namespace tools::console
