/*
 * Builds a board's BoardInfo from the table row of its type code, then corrects it in a fixed
 * order. First come the auxiliary identity chip's counts, or an I2C switch write when the chip is
 * silent. Next comes the R5 design's revision-0 wiring, and last the per-device keys of
 * core::kApiIni, which can only lower counts or clear features. read_count_overrides produces the
 * CountOverrides that fill_description takes. Two separate helpers read a type name from
 * QMBDEF.ini and a serial number from QMBHW.ini, each under a section name built with snprintf.
 */
#include "sdk/board/description.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/core/config.h"

namespace qmb::board {

namespace {

constexpr char kDefIni[] = "QMBDEF.ini";
constexpr char kDefSection[] = "VENDORID0x1131_DEVICEID0x5402_SUBVENDORID0x4B52";

void copy_row(BoardInfo& info, const BoardTableRow& row)
{
    // Zeroing the whole record first means every field the row does not set reads 0. It also means
    // a second fill into the same record starts clean instead of keeping the previous type's
    // values.
    std::memset(&info, 0, sizeof info);
    // Printing through "%s" with snprintf cuts a long row name to the field's size and always
    // terminates it.
    std::snprintf(info.typeName, sizeof info.typeName, "%s", row.name);
    info.subsystemId = row.type_code;
    info.features = row.features;
    info.ledCount = row.leds;
    info.configSize = kUserConfigSize;
    info.audioIn.count = row.audio_in;
    info.audioIn.word = 8;
    const double audio_in_values[] = {8000.0, 8000.0, 1.0, 1.0, 1.0, 1.0};
    std::memcpy(info.audioIn.values, audio_in_values, sizeof audio_in_values);
    info.audioOut.count = row.audio_out;
    info.audioOut.word = 8;
    info.audioOut.values[0] = 8000.0;
    info.audioOut.values[1] = 8000.0;
    info.audioOut.values[2] = 1.0;
    info.alarmIn.count = row.alarm_in;
    info.relayOut.count = row.relay_out;
    // All 16 alarm and relay value slots get 5.0, whatever the row's counts are.
    for (int i = 0; i < 16; ++i) {
        info.alarmIn.values[i] = 5.0;
        info.relayOut.values[i] = 5.0;
    }
    info.videoIn.count = row.video_in;
    info.monitorOut.count = row.monitor_out;
    info.monitorOut.flags = row.monitor_flags;
    info.encoders.count = row.encoders;
    info.encoders.flags[0] = row.encoder0_flags;
    std::memcpy(info.encoders.memory, row.encoder_memory, sizeof info.encoders.memory);
    info.decoders.count = row.decoders;
    info.decoders.flags[0] = row.decoder_flags;
    std::memcpy(info.decoders.memory, row.decoder_memory, sizeof info.decoders.memory);
    info.display.flags = row.display_flags;
}

void log_counts(const BoardInfo& info, core::DebugLog& log)
{
    log.line(core::kLevelInfo, "Ain=%d Aout=%d Din=%d Dout=%d Vin=%d Vout=%d\n", info.audioIn.count,
             info.audioOut.count, info.alarmIn.count, info.relayOut.count, info.videoIn.count,
             info.monitorOut.count);
}

// A count key lowers its count; it never raises one above what the board has.
void lower(int32_t& count, int value, BoardInfo& info)
{
    // -1, the default for an absent key, fails this test, and so does any value above the current
    // count. A value equal to the count still sets the override flag. Example: Vin_count=8 on a
    // 16-input board gives 8, while Din_count=20 on a 16-input board leaves 16.
    if (value >= 0 && value <= count) {
        count = value;
        info.features |= QMB_FEATURE_INI_OVERRIDE;
    }
}

void feature_key(int value, uint32_t feature, BoardInfo& info)
{
    // Only an explicit 0 clears the feature; the default 1 and any other value leave the features
    // as the row set them.
    if (value == 0) {
        info.features &= ~feature;
        info.features |= QMB_FEATURE_INI_OVERRIDE;
    }
}

} // namespace

IdentityCounts decode_identity(uint8_t byte0, uint8_t byte1, int audio_in)
{
    // A byte0 of 1 or 3 fixes the audio input count at 1 or 4, and bits 2-3 of byte1 pick the
    // alarm and relay pair. Example {1, 0x08}: wiring 2 gives 1 audio input, 8 alarm inputs and 1
    // relay.
    if (byte0 == 1 || byte0 == 3) {
        static constexpr int kAlarm[] = {0, 4, 8, 8};
        static constexpr int kRelay[] = {8, 4, 1, 1};
        const int wiring = (byte1 >> 2) & 3;
        return {byte0 == 1 ? 1 : 4, kAlarm[wiring], kRelay[wiring]};
    }
    // Any other byte0 keeps the caller's audio count, takes alarms from byte1's low nibble and
    // relays from its high nibble: 0x3A gives 10 alarm inputs and 3 relay outputs.
    return {audio_in, byte1 & 0x0F, byte1 >> 4};
}

int i2c_switch_address(uint16_t type_code, int board_revision, int assembly)
{
    constexpr int kE2 = 0xE2;
    constexpr int kEA = 0xEA;
    // Each type switches to 0xE2 from a different revision; a type without a case always gets
    // 0xEA.
    switch (type_code) {
    case 0x100:
        return board_revision > 1 ? kE2 : kEA;
    case 0x101:
    case 0x102:
        return board_revision > 2 ? kE2 : kEA;
    case 0x103:
        // At revision 0 the assembly number decides: assembly 3 gives 0xEA and assembly 4 gives
        // 0xE2.
        return board_revision > 0 || (board_revision == 0 && assembly > 3) ? kE2 : kEA;
    case 0x104:
        return kE2;
    default:
        return kEA;
    }
}

CountOverrides read_count_overrides(int slot)
{
    char section[24];
    // Slot 3 gives section DEVICE003.
    std::snprintf(section, sizeof section, "DEVICE%03ld", static_cast<long>(slot));
    // The default goes in and comes back as a UINT. Casting back to INT turns the -1 default into
    // -1 again, which lower then ignores.
    auto key = [&](const char* name, int fallback) {
        return static_cast<int>(
            static_cast<INT>(GetPrivateProfileIntA(section, name, fallback, core::kApiIni)));
    };
    CountOverrides o;
    o.audio_in = key("Ain_count", -1);
    o.audio_out = key("Aout_count", -1);
    o.alarm_in = key("Din_count", -1);
    o.relay_out = key("Dout_count", -1);
    o.encoders = key("Enc_count", -1);
    o.video_in = key("Vin_count", -1);
    o.monitor_out = key("Vout_count", -1);
    // Feature keys default to 1, which feature_key treats as keep; count keys default to -1, which
    // lower treats as no override.
    o.button = key("Button_count", 1);
    o.led = key("Led_count", 1);
    o.temperature = key("Temp_count", 1);
    return o;
}

int fill_description(BoardInfo& info, const DescriptionSource& source, const CountOverrides& overrides,
                     I2cBus& bus, core::DebugLog& log, const std::function<void()>& reset_bridge)
{
    // A type code without a row leaves info untouched and returns the not-supported status.
    const BoardTableRow* row = board_row(source.type_code);
    if (row == nullptr) {
        log.line(core::kLevelError, "Board id %04X is not currently supported\n", source.type_code);
        return QMB_ERR_NOT_SUPPORTED;
    }
    copy_row(info, *row);
    int result = 0;
    // A negative revision means the EEPROM is still unread, so the chip is skipped and the table
    // counts stand.
    if (source.board_revision >= 0) {
        uint8_t id[2] = {};
        if (bus.read(kIdentityChipAddress, kNoRegister, 2, id) == 0) {
            // The table's audio count is passed in so that a byte0 other than 1 or 3 keeps it.
            IdentityCounts counts = decode_identity(id[0], id[1], info.audioIn.count);
            info.audioIn.count = counts.audio_in;
            info.alarmIn.count = counts.alarm_in;
            info.relayOut.count = counts.relay_out;
            info.features |= QMB_FEATURE_AUX_INFO;
            log_counts(info, log);
        } else {
            log.line(core::kLevelError, "Failed to read I2C_AUX_INFO at 0x%x.  Resetting via PCI bridge...\n",
                     kIdentityChipAddress);
            const int switch_address =
                i2c_switch_address(source.type_code, source.board_revision, source.assembly);
            // 0xE2 gets byte 1 and 0xEA gets byte 4.
            const uint8_t value = switch_address == 0xE2 ? 1 : 4;
            // Only a failed switch write calls reset_bridge (when one is given) and sets the error
            // status. The fill still goes on, so the record is complete even when an error is
            // returned.
            if (bus.write_byte(switch_address, kNoRegister, value) != 0) {
                if (reset_bridge)
                    reset_bridge();
                result = QMB_ERR_AUX_RESET;
            }
        }
    }
    // A revision below 1, which includes the unread -1, swaps UART B for UART A and leaves one
    // monitor output.
    if (design_of(source.type_code) == kDesignR5 && source.board_revision < 1) {
        info.features &= ~QMB_FEATURE_UART_B;
        info.features |= QMB_FEATURE_UART_A;
        info.monitorOut.count = 1;
    }
    // The keys run after the chip and the R5 rule, so they lower the final counts and nothing
    // after them can raise a count again.
    lower(info.audioIn.count, overrides.audio_in, info);
    lower(info.audioOut.count, overrides.audio_out, info);
    lower(info.alarmIn.count, overrides.alarm_in, info);
    lower(info.relayOut.count, overrides.relay_out, info);
    lower(info.encoders.count, overrides.encoders, info);
    lower(info.videoIn.count, overrides.video_in, info);
    lower(info.monitorOut.count, overrides.monitor_out, info);
    feature_key(overrides.button, QMB_FEATURE_BUTTON, info);
    feature_key(overrides.led, QMB_FEATURE_LEDS, info);
    feature_key(overrides.temperature, QMB_FEATURE_TEMPERATURE, info);
    log_counts(info, log);
    return result;
}

void board_type_name(uint32_t type_code, const char* current, char (&name)[64])
{
    char key[32];
    // Type 0x101 gives key SUBSYSTEMID0x0101.
    std::snprintf(key, sizeof key, "SUBSYSTEMID0x%04x", type_code);
    // The current name may be `name` itself: it is copied aside before the profile call writes.
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "%s", current);
    // When the file or key is missing the fallback is copied into name, so the name changes only
    // when the key exists.
    GetPrivateProfileStringA(kDefSection, key, fallback, name, sizeof name, kDefIni);
}

void inventory_serial(const core::PciPosition& position, char (&serial)[16])
{
    char section[48];
    std::snprintf(section, sizeof section, "BUS%03d_DEV%03d_FUNC%03d", position.bus, position.device,
                  position.function);
    char value[64] = {};
    // An empty default leaves value empty when the file, section or key is absent, which yields an
    // empty serial.
    GetPrivateProfileStringA(section, "sernum", "", value, sizeof value, "QMBHW.ini");
    std::memset(serial, 0, sizeof serial);
    // At most 15 bytes are copied after zeroing, so the last byte stays the terminator: a
    // 40-character sernum keeps its first 15.
    std::memcpy(serial, value, std::min(sizeof serial - 1, std::strlen(value)));
}

} // namespace qmb::board
