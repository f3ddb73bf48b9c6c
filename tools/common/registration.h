// Board registration in QMBAPI.ini (a bare name: the Windows directory's file).
//
// Section DEVICENUMBERS maps device numbers to board sections: "DEVICE%03d" = "SERNUM" + serial.
// A board section "SERNUM<serial>" holds BUS, DEV, FUNC ("%03d"), TYPE ("0x%04lX") and TYPENAME.
//
// Rules that keep registrations from being lost or doubled:
// - a serial number becomes part of a section name and a value, so only [A-Za-z0-9-] serials are
//   used; any other board description is treated as unreadable;
// - a new board never takes a number from a board present in this PC: a free slot first; with
//   every number taken, number 8, or the highest below it whose registration names no board of
//   this PC; with none left it gets no number;
// - the console names one board section by one slot only: of duplicates, the lowest slot keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/board_source.h"
#include "tools/common/pci_config.h"

namespace tools {

inline constexpr const char* registration_file = "QMBAPI.ini";
inline constexpr const char* type_name_file = "QMBDEF.ini";
inline constexpr const char* device_numbers_section = "DEVICENUMBERS";

bool serial_is_safe(const std::string& serial);
std::string device_key(unsigned number); // "DEVICE%03d"

// Board section keys; TYPE and TYPENAME only when given.
void write_board_section(const std::string& section, PciPosition position, std::optional<uint32_t> type,
                         const std::string& type_name);

// The console's registration of a board its scan found; answers the inventory's serial value
// (the serial number, or "BAD<n>" for an unreadable board, n counting from 123456789 per scan).
class ConsoleRegistrar
{
public:
    explicit ConsoleRegistrar(BoardSource& boards) : boards_(boards) {}
    std::string RegisterBoard(PciPosition position);

private:
    BoardSource& boards_;
    unsigned long bad_counter_ = 123456789;
};

// QMBDEF.ini's type name of a board type code; empty when not listed.
std::string type_name_of(uint32_t subsystem_id);

// Scanvik's registration of the board with this number (1..): the board section, then the slot
// key. Other DEVICENUMBERS keys are left as they are.
void register_enumerated_board(unsigned number, PciPosition position, const BoardDescription& board);

// The console's slot table: device numbers 1..8.
struct Slot
{
    std::string registration; // "SERNUM..." or empty
    std::string present;      // inventory section of the board of this PC that holds it, or empty
};
using SlotTable = std::array<Slot, 8>;

struct SlotWrite
{
    unsigned number = 0; // 1..8
    std::string value;   // empty: the number is free
    bool operator==(const SlotWrite&) const = default;
};

struct PresentBoard
{
    std::string section; // "BUS%03d_DEV%03d_FUNC%03d"
    std::string key;     // "SERNUM" + serial
};

// Reads the eight slot keys; a registration that a lower slot already holds is dropped (and
// emptied in the file by the writes returned).
SlotTable load_slots(std::vector<SlotWrite>* writes);
// Links the boards of this PC to slots, giving new boards numbers; returns the keys to write and,
// in *unplaced, the boards that got no number.
std::vector<SlotWrite> assign_slots(SlotTable& slots, const std::vector<PresentBoard>& boards,
                                    std::vector<PresentBoard>* unplaced);
// The board page's number control moving from `current` to `requested`.
unsigned step_number(const SlotTable& slots, unsigned requested, unsigned current, const std::string& key);
// Save on the board page: moves the board's registration to `target`.
std::vector<SlotWrite> move_registration(SlotTable& slots, unsigned target, const std::string& key);
void apply_slot_writes(const std::vector<SlotWrite>& writes);

} // namespace tools
