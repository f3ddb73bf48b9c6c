/*
 * Implements the board page's window-free rules. It formats Info page texts from a BoardInfo
 * record and finds the serial chip's inventory section and its address 0. It packs and reads the
 * Fast Lock setting kept in registration_file under DEVICE%03d, builds the relay mask and sizes
 * the 3:2 video area. The files are read and written with the Win32 private profile calls, and no
 * function keeps state between calls.
 */
#include "tools/panomar/board_page_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/win32/profile.h"
#include "tools/common/inventory.h"
#include "tools/common/registration.h"

namespace tools::console {
namespace {

// Stops at the first NUL or at the field's size, so a field filled to its end still gives a
// bounded string.
std::string bounded(const char* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n])
        ++n;
    return std::string(field, n);
}

// On a non-digit, *value may already hold a partial number, so callers must check the result.
bool digits(const std::string& text, size_t at, size_t count, int* value)
{
    if (text.size() < at + count)
        return false;
    *value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::string temperature_text(double celsius)
{
    char text[64];
    // The cast truncates toward zero: 41.5 gives " 41 C / 106.7 F".
    std::snprintf(text, sizeof text, " %ld C / %.1f F", static_cast<long>(celsius), celsius * 1.8 + 32);
    return text;
}

std::string widest_temperature_text()
{
    // -128 gives " -128 C / -198.4 F", the longest text the sensor's range can produce.
    return temperature_text(-128);
}

std::vector<std::pair<std::string, std::string>> feature_rows(const BoardInfo& info)
{
    // The order here is the row order of the Features box.
    const std::pair<const char*, int32_t> counts[] = {
        {"Video In:", info.videoIn.count},   {"Video Out:", info.monitorOut.count},
        {"Encoders:", info.encoders.count},  {"Decoders:", info.decoders.count},
        {"Audio In:", info.audioIn.count},   {"Audio Out:", info.audioOut.count},
        {"Digital In:", info.alarmIn.count}, {"Digital Out:", info.relayOut.count},
    };
    std::vector<std::pair<std::string, std::string>> rows;
    for (auto [label, count] : counts) {
        char text[24];
        std::snprintf(text, sizeof text, " %ld", static_cast<long>(count));
        rows.emplace_back(label, text);
    }
    return rows;
}

std::string board_type_name(const BoardInfo& info)
{
    return bounded(info.typeName, sizeof info.typeName);
}

std::string board_serial(const BoardInfo& info)
{
    return bounded(info.serialNumber, sizeof info.serialNumber);
}

int bounded_count(int32_t count)
{
    // For example, -1 gives 0 and 20 gives 16.
    return std::clamp<int32_t>(count, 0, row_boxes);
}

std::string uart_section(const std::string& board_section)
{
    int bus = 0, device = 0, function = 0;
    // The exact length of 21 rejects names with extra text. Device 30 or 31 would pass bus 31, so
    // it gives an empty name.
    if (board_section.size() != 21 || board_section.rfind("BUS", 0) != 0 ||
        !digits(board_section, 3, 3, &bus) || !digits(board_section, 10, 3, &device) ||
        !digits(board_section, 18, 3, &function) || device + 2 > 31)
        return {};
    char name[48]; // room for any int, so the compiler can see nothing is cut
    std::snprintf(name, sizeof name, "BUS%03d_DEV%03d_FUNC%03d", bus, device + 2, function);
    return name;
}

uint32_t uart_bar_of(const std::string& section)
{
    // An empty section, as uart_section returns on failure, gives 0 without reading the file.
    if (section.empty())
        return 0;
    char value[80] = {};
    GetPrivateProfileStringA(section.c_str(), "ADDR0", "", value, sizeof value, inventory_file);
    char* end = nullptr;
    // Base 16 accepts a "0x" prefix. When no digit is read, end stays at value and the result is
    // 0.
    unsigned long bar = std::strtoul(value, &end, 16);
    if (end == value || bar > 0xFFFFFFFFul)
        return 0;
    return static_cast<uint32_t>(bar);
}

uint32_t fast_lock_bitfield(const std::array<bool, row_boxes>& checked, int inputs)
{
    uint32_t bits = 0;
    // Only the first inputs boxes count, after clamping to 0 through 16. Inputs 3 with boxes 0 and
    // 2 checked gives 1 | 1 << 4 = 0x11.
    for (int i = 0; i < std::min(bounded_count(inputs), row_boxes); ++i)
        if (checked[size_t(i)])
            bits |= 1u << (2 * i);
    return bits;
}

bool fast_lock_of(uint32_t bitfield, int input)
{
    // Either bit of the input's pair counts as set, and an input outside 0 to 15 reads as off.
    return input >= 0 && input < row_boxes && ((bitfield >> (2 * input)) & 3u) != 0;
}

std::string device_section(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "DEVICE%03d", number);
    return name;
}

bool saved_fast_lock(int number, uint32_t* bitfield)
{
    char value[64] = {};
    GetPrivateProfileStringA(device_section(number).c_str(), fast_lock_key, "", value, sizeof value,
                             registration_file);
    // An empty string means the key is absent, and *bitfield is then left untouched.
    if (!value[0])
        return false;
    *bitfield = GetPrivateProfileIntA(device_section(number).c_str(), fast_lock_key, 0, registration_file);
    return true;
}

bool save_fast_lock(int number, uint32_t bitfield)
{
    char value[32];
    // Written as hex, so 0x11 is stored as "0x11".
    std::snprintf(value, sizeof value, "0x%lx", static_cast<unsigned long>(bitfield));
    return WritePrivateProfileStringA(device_section(number).c_str(), fast_lock_key, value,
                                      registration_file) != 0;
}

uint32_t relay_mask(const std::array<bool, row_boxes>& checked)
{
    uint32_t mask = 0;
    for (int i = 0; i < row_boxes; ++i)
        if (checked[size_t(i)])
            mask |= 1u << i;
    return mask;
}

VideoRect video_area_size(int available_width)
{
    VideoRect r;
    r.width = std::max(0, available_width);
    // Width 600 gives 600 x 400. Width 900 would be 600 high, above 576, so it becomes 864 x 576.
    // A negative width gives 0 x 0.
    r.height = r.width * 2 / 3;
    if (r.height > max_video_height) {
        r.height = max_video_height;
        r.width = max_video_height * 3 / 2;
    }
    return r;
}

} // namespace tools::console
