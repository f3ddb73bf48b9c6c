/*
 * Builds the board's 256-byte EEPROM image from EepromContents and turns the description's eeprom=
 * text into contents. build_eeprom_image writes the header fields, erases the user area, then sets
 * byte 31 so bytes 0..31 sum to zero, and only after that spoils the byte for the bad-checksum
 * variant. eeprom_variant changes only the variant, and with type= the foreign code, of the base
 * it is given.
 */
#include "vboard/boardfw/eeprom_image.h"

#include <cstdlib>

namespace vboard::boardfw {

uint8_t checksum_of(const std::array<uint8_t, eeprom::size>& image)
{
    uint8_t sum = 0;
    // The cast back to uint8_t after each addition keeps the sum modulo 256.
    for (uint32_t i = 0; i < eeprom::checksum_range; ++i)
        sum = uint8_t(sum + image[i]);
    return sum;
}

std::array<uint8_t, eeprom::size> build_eeprom_image(const EepromContents& c)
{
    std::array<uint8_t, eeprom::size> image{};
    // A blank part returns before any header or checksum is written, so every one of the 256 bytes
    // is 0xFF.
    if (c.variant == EepromVariant::blank) {
        image.fill(0xFF);
        return image;
    }
    // Written most significant byte first: code 0x2A7 gives byte 1 = 0x02 and byte 2 = 0xA7.
    const uint16_t type = c.variant == EepromVariant::foreign_type ? c.foreign_type_code : c.type_code;
    image[eeprom::type_code] = uint8_t(type >> 8);
    image[eeprom::type_code + 1] = uint8_t(type);
    // Only the revision1 variant writes 1; the layout is otherwise the same.
    image[eeprom::format_revision] = c.variant == EepromVariant::revision1 ? 1 : 2;
    // The int fields keep only their low byte.
    image[eeprom::board_revision] = uint8_t(c.board_revision);
    image[eeprom::assembly] = uint8_t(c.assembly);
    // A serial longer than 12 characters is cut; a shorter one leaves the rest of the field zero
    // from the image's initialisation.
    for (uint32_t i = 0; i < eeprom::serial_length && i < c.serial.size(); ++i)
        image[eeprom::serial + i] = uint8_t(c.serial[i]);
    // The user area leaves the factory erased.
    for (uint32_t i = eeprom::user_area; i < eeprom::size; ++i)
        image[i] = 0xFF;
    // Byte 31 is still zero when the sum is taken, so negating it zeroes the full sum: a sum of
    // 0x37 gives 0xC9, and 0x37 + 0xC9 = 0x100.
    image[eeprom::checksum] = uint8_t(-checksum_of(image));
    // Any nonzero XOR changes byte 31, so the 32-byte sum can no longer be zero.
    if (c.variant == EepromVariant::bad_checksum)
        image[eeprom::checksum] ^= 0x5A;
    return image;
}

std::optional<EepromContents> eeprom_variant(const std::string& text, EepromContents base)
{
    // Matches are exact and case-sensitive, so "Blank" and an empty string fall through to
    // nullopt.
    if (text == "blank")
        base.variant = EepromVariant::blank;
    else if (text == "rev1")
        base.variant = EepromVariant::revision1;
    else if (text == "badsum")
        base.variant = EepromVariant::bad_checksum;
    else if (text.rfind("type=", 0) == 0) {
        char* end = nullptr;
        const std::string code = text.substr(5);
        // Base 0 takes decimal, 0x hexadecimal or leading-zero octal.
        const unsigned long v = std::strtoul(code.c_str(), &end, 0);
        // Rejects "type=" with nothing after it, trailing characters such as "12x", and codes
        // above 16 bits.
        if (code.empty() || *end != '\0' || v > 0xFFFF)
            return std::nullopt;
        // The base's own type_code is kept; build_eeprom_image uses the foreign code only for this
        // variant.
        base.variant = EepromVariant::foreign_type;
        base.foreign_type_code = uint16_t(v);
    } else
        return std::nullopt;
    return base;
}

} // namespace vboard::boardfw
