/*
 * Turns the device argument of an export into a slot of the device table, and reads from
 * QMBAPI.ini where a numbered device's board sits. A lookup goes from the DeviceNumbers key to
 * that board's section, then to its position and type, and only an entry that passes every check
 * is stored.
 */
#include "sdk/core/device_args.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/core/config.h"

namespace qmb::core {

int select_slot(int argument, DeviceUse use)
{
    // A location word always selects slot 0, except for framed exports. For those, a location word
    // is negative or too large and so fails the range check below.
    if (use != DeviceUse::framed && is_location_word(argument))
        return 0;
    // Init and Locate refuse slot 0, because that slot belongs to boards named by location.
    const int lowest = use == DeviceUse::init_or_locate ? 1 : 0;
    if (argument < lowest || argument >= kSlotCount)
        return QMB_ERR_DEVICE_NUMBER;
    return argument;
}

const char* serial_of_section(const char* section_name)
{
    constexpr size_t kPrefix = 6;
    // Six is the length of the "SERNUM" prefix. A name no longer than the prefix gives "" rather
    // than a pointer past its end.
    return std::strlen(section_name) > kPrefix ? section_name + kPrefix : "";
}

int read_ini_board_entry(int device_number, IniBoardEntry& entry, DebugLog& log)
{
    // Resets the entry, so a refused lookup leaves the 0xFFFF type and an empty section name.
    entry = IniBoardEntry{};
    log.verbose("IniFile=%s\n", kApiIni);
    char key[24];
    std::snprintf(key, sizeof key, "DEVICE%03ld", static_cast<long>(device_number));
    // A missing key leaves section_name empty, and the check below refuses that case.
    GetPrivateProfileStringA("DeviceNumbers", key, "", entry.section_name, sizeof entry.section_name,
                             kApiIni);
    const char* section = entry.section_name;
    // A missing key gives the default -1, which the position check refuses. The cast to INT keeps
    // a negative ini value such as "bus=-2" negative.
    const long bus = static_cast<INT>(GetPrivateProfileIntA(section, "bus", -1, kApiIni));
    const long dev = static_cast<INT>(GetPrivateProfileIntA(section, "dev", -1, kApiIni));
    const long func = static_cast<INT>(GetPrivateProfileIntA(section, "func", -1, kApiIni));
    const long type = static_cast<INT>(GetPrivateProfileIntA(section, "type", -1, kApiIni));
    log.verbose("INI: %d/%d/%d, id=%04X, serial=\"%s\"", static_cast<int>(bus), static_cast<int>(dev),
                static_cast<int>(func), static_cast<unsigned>(type & 0xFFFF), serial_of_section(section));
    // The type must fit in 16 bits and must not be 0xFFFF, the marker for a type not yet read. Its
    // low byte must be at most 4.
    const bool type_known = type >= 0 && type <= 0xFFFF && (type & 0xFFFF) != 0xFFFF && (type & 0xFF) <= 4;
    if (entry.section_name[0] == '\0' || !is_valid_position(bus, dev, func) || !type_known) {
        log.line(kLevelInfo, "%d:QMB_ERR_DEVICE_NUMBER\n", device_number);
        return QMB_ERR_DEVICE_NUMBER;
    }
    // The checks above keep each value inside its field, so the narrowing to uint16_t loses no
    // bits.
    entry.position = {static_cast<uint16_t>(bus), static_cast<uint16_t>(dev), static_cast<uint16_t>(func)};
    entry.type = static_cast<uint16_t>(type);
    return 0;
}

} // namespace qmb::core
