/*
 * Builds and writes the register images of the video decoder chips, sets single picture parameters
 * on them, and reads their status to find the signal standard. load_vin_image writes
 * vin_channel_image into each of a chip's four channel blocks and then the kCommon runs.
 * write_vin_parm either writes one whole byte or reads a register, merges the new bits and writes
 * it back. detect_standard scans the inputs through read_vin_status, and vin_signal_mask turns the
 * DSP's no-signal word into a mask of the inputs that have a signal.
 */
#include "sdk/bringup/video_inputs.h"

#include "qmb/QMBAPI.h"

namespace qmb::bringup {
namespace {

// Registers 0x01..0x25 of a channel block; 0x26..0x37 are zero in both standards.
constexpr uint8_t kNtsc[] = {0x44, 0xE0, 0x1A, 0xD0, 0x1A, 0xD0, 0x88, 0x20, 0x08, 0xF2, 0x08, 0xF2, 0x80,
                             0xD2, 0x80, 0x80, 0x80, 0x80, 0x2F, 0xF0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F,
                             0xFF, 0xFF, 0xFF, 0xFD, 0x27, 0x07, 0x07, 0x12, 0x91, 0x51, 0x03};
constexpr uint8_t kPal[] = {0x04, 0xA5, 0x20, 0xD0, 0x20, 0xD0, 0x88, 0x20, 0x04, 0x20, 0x04, 0x20, 0x4A,
                            0xD2, 0x80, 0x80, 0x80, 0x80, 0x2F, 0xF0, 0x00, 0x40, 0x40, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0F, 0x12, 0x91, 0x51, 0x03};
static_assert(sizeof kNtsc == 0x25 && sizeof kPal == 0x25);

// The registers every chip shares, the same in both standards.
struct CommonRun
{
    // Each run is sent as one transfer of count bytes starting at reg; only the first count
    // entries of bytes are used.
    uint8_t reg;
    uint8_t count;
    uint8_t bytes[6];
};
constexpr CommonRun kCommon[] = {
    {0x39, 3, {0x00, 0xFF, 0x84}},
    {0x3C, 4, {0x80, 0x80, 0x82, 0x82}},
    {0x78, 6, {0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
    {0xB8, 1, {0x00}},
    {0xF8, 6, {0x0A, 0x42, 0x3C, 0x10, 0x00, 0x00}},
};

// Indexed by PLL rate 0..3; the entry goes into the high nibble of register 0x0D, and the low
// nibble is kept.
constexpr uint8_t kPllMode[] = {0x80, 0x40, 0xC0, 0xE0};
static_assert(QMB_VIN_PARM_BRIGHTNESS == 0 && QMB_VIN_PARM_PLL_RATE == kVinParmKinds - 1);
const char* const kNames[kVinParmKinds] = {"QMB_VIN_PARM_BRIGHTNESS", "QMB_VIN_PARM_CONTRAST",
                                           "QMB_VIN_PARM_SATURATION", "QMB_VIN_PARM_HUE",
                                           "QMB_VIN_PARM_SHARPNESS",  "QMB_VIN_PARM_PLL_RATE"};
// Indexed directly by kinds 0..3, the kinds that replace a whole register without reading it
// first.
constexpr uint8_t kPlainRegister[] = {0x12, 0x11, 0x10, 0x0F}; // brightness, contrast, saturation, hue

} // namespace

std::array<uint8_t, kChannelImageBytes> vin_channel_image(int standard)
{
    // Filled completely for each load, so one standard leaves nothing of the other.
    std::array<uint8_t, kChannelImageBytes> image{};
    const uint8_t* values = standard == QMB_STANDARD_NTSC ? kNtsc : kPal;
    // Only 0x25 of the 0x37 bytes come from the table; the rest stay zero from the
    // value-initialised array.
    for (int i = 0; i < 0x25; ++i)
        image[static_cast<size_t>(i)] = values[i];
    return image;
}

int load_vin_image(board::I2cBus& bus, int chip_address, int standard)
{
    const auto image = vin_channel_image(standard);
    // Channel block c starts at register c*0x40+1, so channel 2's image goes to 0x81..0xB7.
    for (int c = 0; c < 4; ++c)
        if (const int st = bus.write(chip_address, c * 0x40 + 1, kChannelImageBytes, image.data()); st != 0)
            return st;
    for (const CommonRun& run : kCommon)
        if (const int st = bus.write(chip_address, run.reg, run.count, run.bytes); st != 0)
            return st;
    return 0;
}

int vin_parm_max(int kind)
{
    // The PLL rate indexes kPllMode, so it stops at 3; the other kinds are byte values.
    return kind == QMB_VIN_PARM_PLL_RATE ? 3 : 255;
}

const char* vin_parm_name(int kind)
{
    return kind >= 0 && kind < kVinParmKinds ? kNames[kind] : "";
}

int write_vin_parm(board::I2cBus& bus, int input, int kind, int value)
{
    const int address = vin_chip_address(input);
    if (kind < QMB_VIN_PARM_SHARPNESS)
        return bus.write_byte(address, vin_register(input, kPlainRegister[kind]),
                              static_cast<uint8_t>(value));
    uint8_t old = 0;
    if (kind == QMB_VIN_PARM_SHARPNESS) {
        if (const int st = bus.read_byte(address, vin_register(input, 0x15), &old); st != 0)
            return st;
        // The top two bits of value are inverted and scaled by 5: 255 gives 0, 100 gives 0x0A, and
        // 0 gives 0x0F. The register's high nibble is kept.
        const uint8_t low = static_cast<uint8_t>((((value >> 6) ^ 3) * 5) & 0x0F);
        return bus.write_byte(address, vin_register(input, 0x15), static_cast<uint8_t>((old & 0xF0) | low));
    }
    // The PLL rate: register 0x02 keeps its high nibble and takes the rate in both nibbles' bits
    // as the chip's register map has it; the PLL mode follows in bits 5-7 of 0x0D.
    if (const int st = bus.read_byte(address, vin_register(input, 0x02), &old); st != 0)
        return st;
    // For example, rate 2 ORs 0x22 into the kept high nibble.
    if (const int st = bus.write_byte(address, vin_register(input, 0x02),
                                      static_cast<uint8_t>((old & 0xF0) | (value * 0x11)));
        st != 0)
        return st;
    if (const int st = bus.read_byte(address, vin_register(input, 0x0D), &old); st != 0)
        return st;
    return bus.write_byte(address, vin_register(input, 0x0D),
                          static_cast<uint8_t>((old & 0x0F) | kPllMode[value]));
}

int read_vin_status(board::I2cBus& bus, int input, uint8_t* status)
{
    return bus.read_byte(vin_chip_address(input), vin_register(input, 0x00), status);
}

int detect_standard(board::I2cBus& bus, int inputs, uint32_t no_signal)
{
    for (int n = 0; n < inputs && n < kVideoInputs; ++n) {
        if (no_signal & (1u << n))
            continue;
        uint8_t status = 0;
        // An input whose status read fails, or whose low four bits are not all set, is skipped
        // rather than reported.
        if (read_vin_status(bus, n, &status) != 0 || (status & 0x0F) != 0x0F)
            continue;
        // For example, status 0x8F counts as NTSC and 0x4F as PAL.
        return (status & 0xE0) >= 0x80 ? QMB_STANDARD_NTSC : QMB_STANDARD_PAL;
    }
    return -1;
}

uint32_t vin_signal_mask(uint32_t no_signal_word, int inputs)
{
    // With 4 inputs, present is 0xF, and a no-signal word of 0x5 leaves 0xA. A negative count
    // gives 0, and 16 or more gives all 16 bits.
    const uint32_t present = inputs >= kVideoInputs ? 0xFFFFu : (1u << (inputs < 0 ? 0 : inputs)) - 1;
    return ~no_signal_word & 0xFFFFu & present;
}

} // namespace qmb::bringup
