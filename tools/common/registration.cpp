#include "tools/common/registration.h"

#include <cstdio>

#include "platform/win32/profile.h"
#include "tools/common/ini_value.h"

namespace tools {
namespace {

constexpr size_t max_serial = 15; // the record's 16-byte field, zero included

std::string three_digits(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

void write(const std::string& section, const std::string& key, const std::string& value)
{
    WritePrivateProfileStringA(section.c_str(), key.c_str(), ini_value(value).c_str(), registration_file);
}

std::string read_slot(unsigned number)
{
    char value[256] = {};
    GetPrivateProfileStringA(device_numbers_section, device_key(number).c_str(), "", value, sizeof value,
                             registration_file);
    return value;
}

} // namespace

bool serial_is_safe(const std::string& serial)
{
    if (serial.empty() || serial.size() > max_serial)
        return false;
    for (char c : serial)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

std::string device_key(unsigned number)
{
    return "DEVICE" + three_digits(number);
}

void write_board_section(const std::string& section, PciPosition position, std::optional<uint32_t> type,
                         const std::string& type_name)
{
    write(section, "BUS", three_digits(position.bus));
    write(section, "DEV", three_digits(position.device));
    write(section, "FUNC", three_digits(position.function));
    if (type) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", *type);
        write(section, "TYPE", text);
    }
    if (!type_name.empty())
        write(section, "TYPENAME", type_name);
}

std::string type_name_of(uint32_t subsystem_id)
{
    char key[32];
    std::snprintf(key, sizeof key, "SUBSYSTEMID0x%04X", subsystem_id);
    char name[128] = {};
    GetPrivateProfileStringA("VENDORID0x1131_DEVICEID0x5402_SUBVENDORID0x4B52", key, "", name, sizeof name,
                             type_name_file);
    return name;
}

std::string ConsoleRegistrar::RegisterBoard(PciPosition position)
{
    BoardDescription board = boards_.get_info(location_word(position));
    if (board.status != 0 || !serial_is_safe(board.serial)) {
        std::string serial = "BAD" + std::to_string(bad_counter_++);
        write_board_section("SERNUM" + serial, position, std::nullopt, {});
        return serial;
    }
    write_board_section("SERNUM" + board.serial, position, board.subsystem_id,
                        type_name_of(board.subsystem_id));
    return board.serial;
}

void register_enumerated_board(unsigned number, PciPosition position, const BoardDescription& board)
{
    std::string section = "SERNUM" + board.serial;
    write_board_section(section, position, board.subsystem_id, board.type_name);
    // Keys of other numbers stay, also one left from an earlier order that names this board: it
    // brings up this board or, while the board is up under its new number, is refused (the board
    // mutex); never another board.
    write(device_numbers_section, device_key(number), section);
}

SlotTable load_slots(std::vector<SlotWrite>* writes)
{
    SlotTable slots;
    for (unsigned n = 1; n <= slots.size(); ++n) {
        std::string value = read_slot(n);
        bool taken = false;
        for (unsigned m = 1; m < n; ++m)
            taken = taken || (!value.empty() && slots[m - 1].registration == value);
        if (taken) {
            if (writes)
                writes->push_back({n, ""});
            value.clear();
        }
        slots[n - 1].registration = value;
    }
    return slots;
}

std::vector<SlotWrite> assign_slots(SlotTable& slots, const std::vector<PresentBoard>& boards,
                                    std::vector<PresentBoard>* unplaced)
{
    std::vector<SlotWrite> writes;
    auto find = [&](auto&& wanted) -> Slot* {
        for (Slot& slot : slots)
            if (wanted(slot))
                return &slot;
        return nullptr;
    };
    // Boards that are registered keep their numbers before any new board is placed, so a new one
    // can never take the slot of a board that comes later in the list.
    std::vector<const PresentBoard*> fresh;
    for (const PresentBoard& board : boards) {
        Slot* slot = find([&](const Slot& s) { return s.registration == board.key && s.present.empty(); });
        if (slot)
            slot->present = board.section;
        else
            fresh.push_back(&board);
    }
    for (const PresentBoard* board : fresh) {
        Slot* slot = find([](const Slot& s) { return s.registration.empty(); });
        // Every number taken: number 8 gives way, unless a board of this PC holds it (a second new
        // board would take it from the first); then the next one down that no board here holds.
        for (auto s = slots.rbegin(); !slot && s != slots.rend(); ++s)
            if (s->present.empty())
                slot = &*s;
        if (!slot) {
            if (unplaced)
                unplaced->push_back(*board);
            continue;
        }
        slot->registration = board->key;
        slot->present = board->section;
        writes.push_back({static_cast<unsigned>(slot - slots.data()) + 1, board->key});
    }
    return writes;
}

unsigned step_number(const SlotTable& slots, unsigned requested, unsigned current, const std::string& key)
{
    if (requested == current || requested < 1 || requested > slots.size())
        return current;
    auto eligible = [&](unsigned n) {
        const Slot& s = slots[n - 1];
        return s.present.empty() || s.registration == key;
    };
    if (requested > current) {
        for (unsigned n = requested; n <= slots.size(); ++n)
            if (eligible(n))
                return n;
    } else {
        for (unsigned n = requested; n >= 1; --n)
            if (eligible(n))
                return n;
    }
    return current;
}

std::vector<SlotWrite> move_registration(SlotTable& slots, unsigned target, const std::string& key)
{
    if (target < 1 || target > slots.size() || key.empty())
        return {};
    unsigned from = 0;
    for (unsigned n = 1; n <= slots.size() && !from; ++n)
        if (slots[n - 1].registration == key)
            from = n;
    if (!from || from == target)
        return {};
    // A number that a board of this PC holds is not taken from it: its registration would be lost.
    if (!slots[target - 1].present.empty())
        return {};
    Slot& source = slots[from - 1];
    Slot& dest = slots[target - 1];
    dest.present = source.present;
    source.present.clear();
    dest.registration = source.registration;
    source.registration.clear();
    return {{target, key}, {from, ""}};
}

void apply_slot_writes(const std::vector<SlotWrite>& writes)
{
    for (const SlotWrite& w : writes)
        write(device_numbers_section, device_key(w.number), w.value);
}

} // namespace tools
