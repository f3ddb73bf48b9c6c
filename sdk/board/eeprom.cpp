/*
 * Reads the identity EEPROM over I2C into the caller's 384-byte image and parses its header. It
 * passes the type, revision and assembly to fill_description, then adds the serial number,
 * revision and assembly to the record. The checksum result is only logged. The format revision is
 * checked last, so a refused part still leaves a filled record.
 */
#include "sdk/board/eeprom.h"

#include <cstring>

namespace qmb::board {

namespace {

bool checksum_ok(const uint8_t* image)
{
    // The first 32 bytes, summed modulo 256, must come to 0.
    uint8_t sum = 0;
    for (int i = 0; i < 32; ++i)
        sum = static_cast<uint8_t>(sum + image[i]);
    return sum == 0;
}

} // namespace

EepromInfo parse_eeprom(const uint8_t* image)
{
    EepromInfo e;
    // The type code is big-endian in bytes 1 and 2: 0x01, 0x01 gives 0x101.
    e.type_code = static_cast<uint16_t>(image[1] << 8 | image[2]);
    e.format_revision = image[10];
    e.board_revision = image[11];
    e.assembly_byte = image[12];
    // Twelve bytes go into a 13-byte array that starts zeroed, so the serial stays terminated.
    std::memcpy(e.serial, image + 16, 12);
    e.checksum_ok = checksum_ok(image);
    return e;
}

int describe_from_eeprom(int device, BoardInfo& info, EepromInfo& eeprom, uint8_t (&image)[kEepromImageSize],
                         const CountOverrides& overrides, I2cBus& bus, core::DebugLog& log,
                         const std::function<void()>& reset_bridge)
{
    // Zeroing first means a failed read leaves no bytes from an earlier board in the image.
    std::memset(image, 0, sizeof image);
    // Two transfers of 128 bytes: the DSP's data area holds at most 255.
    if (bus.read(kEepromAddress, 0, 128, image) != 0 || bus.read(kEepromAddress, 128, 128, image + 128) != 0)
        return log.line(core::kLevelError, "%d:EEPROM read failed\n", device);
    eeprom = parse_eeprom(image);
    // Only format revision 1 reads the second part, into the 128 bytes after the first 256.
    if (eeprom.format_revision == 1 && bus.read(kEepromSecondAddress, 0, 128, image + kEepromSize) != 0)
        return log.line(core::kLevelError, "%d:EEPROM read failed\n", device);
    // A blank part reads as type 0xFFFF, which has no row, so it is refused before the fill.
    if (board_row(eeprom.type_code) == nullptr) {
        log.line(core::kLevelError, "Board id %04X is not currently supported\n", eeprom.type_code);
        return QMB_ERR_NOT_SUPPORTED;
    }
    const int filled = fill_description(info, {eeprom.type_code, eeprom.board_revision, eeprom.assembly()},
                                        overrides, bus, log, reset_bridge);
    if (filled < 0)
        return filled;
    std::memset(info.serialNumber, 0, sizeof info.serialNumber);
    std::memcpy(info.serialNumber, eeprom.serial, 12);
    info.boardRevision = eeprom.board_revision;
    info.assembly = eeprom.assembly();
    // A bad checksum is logged but does not fail the bring-up.
    if (eeprom.checksum_ok)
        log.line(core::kLevelInfo, "%d:EEPROM checksum is: OK\n", device);
    else
        log.line(core::kLevelError, "%d:EEPROM checksum is: BAD\n", device);
    log.verbose("EEPROM rev=%d, board rev=%d, SN=\"%s\"\n", eeprom.format_revision, eeprom.board_revision,
                info.serialNumber);
    // This refusal comes after the fill, so info and eeprom are already set when it returns.
    if (eeprom.format_revision != kEepromFormatRevision)
        return QMB_ERR_NOT_SUPPORTED;
    return 0;
}

} // namespace qmb::board
