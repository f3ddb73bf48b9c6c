/*
 * Tests the slot rules of registration: assign_slots placing new boards without taking a present
 * board's number, step_number's walk to an eligible number, move_registration's refusals, and
 * serial_is_safe. The ProfileFiles fixture removes QMBAPI.ini and QMBDEF.ini from the Windows
 * directory before each test, so load_slots, the console registrar and Scanvik's registration run
 * against real profile files. ScriptedBoards answers the registrar's board queries from a map
 * keyed by location word.
 */
#include "tools/common/registration.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/win32/paths.h"
#include "platform/win32/profile.h"

namespace tools {
namespace {

// "A" for a registration without a board of this PC, "A@s" for one linked to section s.
SlotTable slots_of(std::vector<std::string> texts)
{
    // Slots past the given texts keep their default: empty registration and no present board,
    // which is a free number.
    SlotTable slots;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Without '@' find gives npos, and substr(0, npos) keeps the whole text, so "A" is
        // registration A with no present section.
        auto at = texts[i].find('@');
        slots[i].registration = texts[i].substr(0, at);
        if (at != std::string::npos)
            slots[i].present = texts[i].substr(at + 1);
    }
    return slots;
}

TEST(Registration, NewBoardsTakeFreeNumbersAndNeverAPresentBoardsNumber)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> slots;
        std::vector<PresentBoard> boards;
        // Writes are expected in placement order; in the all-stale case SERNUMA finds no empty
        // slot and the reverse search gives it 8, then SERNUMB finds 8 now linked and takes 7.
        std::vector<SlotWrite> writes;
        // Only the keys of unplaced boards are compared, not their sections.
        std::vector<std::string> unplaced;
    } cases[] = {
        {"fresh installation",
         {},
         {{"b2", "SERNUMA"}, {"b5", "SERNUMB"}},
         {{1, "SERNUMA"}, {2, "SERNUMB"}},
         {}},
        {"registered board keeps its number",
         {"", "", "", "", "SERNUMB"},
         {{"b2", "SERNUMA"}, {"b5", "SERNUMB"}},
         {{1, "SERNUMA"}},
         {}},
        {"all stale: number 8 gives way, then the next stale one down",
         {"SERNUMO1", "SERNUMO2", "SERNUMO3", "SERNUMO4", "SERNUMO5", "SERNUMO6", "SERNUMO7", "SERNUMO8"},
         {{"b2", "SERNUMA"}, {"b5", "SERNUMB"}},
         {{8, "SERNUMA"}, {7, "SERNUMB"}},
         {}},
        {"number 8 is a present board's: the highest stale number gives way",
         {"SERNUM1", "SERNUMO2", "SERNUM3", "SERNUMO4", "SERNUM5", "SERNUM6", "SERNUM7", "SERNUM8"},
         {{"s1", "SERNUM1"},
          {"new", "SERNUMA"},
          {"s8", "SERNUM8"},
          {"s3", "SERNUM3"},
          {"s5", "SERNUM5"},
          {"s6", "SERNUM6"},
          {"s7", "SERNUM7"}},
         {{4, "SERNUMA"}},
         {}},
        {"all present: a ninth board gets no number",
         {"SERNUM1", "SERNUM2", "SERNUM3", "SERNUM4", "SERNUM5", "SERNUM6", "SERNUM7", "SERNUM8"},
         {{"s1", "SERNUM1"},
          {"s2", "SERNUM2"},
          {"s3", "SERNUM3"},
          {"s4", "SERNUM4"},
          {"s5", "SERNUM5"},
          {"s6", "SERNUM6"},
          {"s7", "SERNUM7"},
          {"s8", "SERNUM8"},
          {"s9", "SERNUMBAD123456789"}},
         {},
         {"SERNUMBAD123456789"}},
        {"a new board listed before a registered one leaves its number alone",
         {"SERNUM1", "SERNUM2", "SERNUM3", "SERNUM4", "SERNUM5", "SERNUM6", "SERNUM7", "SERNUMB"},
         {{"new", "SERNUMA"},
          {"b", "SERNUMB"},
          {"s1", "SERNUM1"},
          {"s2", "SERNUM2"},
          {"s3", "SERNUM3"},
          {"s4", "SERNUM4"},
          {"s5", "SERNUM5"},
          {"s6", "SERNUM6"},
          {"s7", "SERNUM7"}},
         {},
         {"SERNUMA"}},
        {"one stale slot among present ones is reused",
         {"SERNUM1", "SERNUMOLD", "SERNUM3", "SERNUM4", "SERNUM5", "SERNUM6", "SERNUM7", "SERNUM8"},
         {{"s1", "SERNUM1"},
          {"new", "SERNUMA"},
          {"s3", "SERNUM3"},
          {"s4", "SERNUM4"},
          {"s5", "SERNUM5"},
          {"s6", "SERNUM6"},
          {"s7", "SERNUM7"},
          {"s8", "SERNUM8"}},
         {{2, "SERNUMA"}},
         {}},
    };
    for (const Case& c : cases) {
        SlotTable slots = slots_of(c.slots);
        std::vector<PresentBoard> unplaced;
        // assign_slots updates slots in place; the link check below reads that updated table.
        EXPECT_EQ(assign_slots(slots, c.boards, &unplaced), c.writes) << c.what;
        std::vector<std::string> unplaced_keys;
        for (const PresentBoard& b : unplaced)
            unplaced_keys.push_back(b.key);
        EXPECT_EQ(unplaced_keys, c.unplaced) << c.what;
        // Every board placed is linked to exactly one slot.
        for (const PresentBoard& b : c.boards) {
            int linked = 0;
            for (const Slot& s : slots)
                linked += s.present == b.section && s.registration == b.key;
            // A board counts as placed when its key was not reported unplaced, which needs keys to
            // be unique within each case.
            bool placed = std::find(unplaced_keys.begin(), unplaced_keys.end(), b.key) == unplaced_keys.end();
            EXPECT_EQ(linked, placed ? 1 : 0) << c.what << ": " << b.key;
        }
    }
}

TEST(Registration, StepMovesToTheNextEligibleNumber)
{
    // Slot 3 holds another board of this PC, slot 4 is free, slot 6 a stale registration.
    SlotTable slots = slots_of(
        {"SERNUMX@a", "SERNUMME@me", "SERNUMY@b", "", "SERNUMZ@c", "SERNUMOLD", "SERNUMW@d", "SERNUMV@e"});
    struct Case
    {
        // Traces: 2 to 3 skips slot 3 (board b) and stops at free 4; 4 to 5 skips slot 5 and stops
        // at stale 6; 6 to 7 finds 7 and 8 held, so it stays at 6; 4 to 3 skips slot 3 and stops
        // at 2, the key's own slot; 2 to 1 finds slot 1 held and stays; 0 and 9 are out of range.
        unsigned requested, current, result;
    } cases[] = {
        {3, 2, 4}, {5, 4, 6}, {7, 6, 6}, {2, 2, 2}, {1, 2, 2}, {3, 4, 2}, {0, 2, 2}, {9, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_number(slots, c.requested, c.current, "SERNUMME"), c.result)
            << c.current << " -> " << c.requested;
}

TEST(Registration, MoveTakesTheRegistrationButNeverAnotherPresentBoardsNumber)
{
    // Slots 5 to 8 stay free; the move takes "me" from slot 1 to free slot 3 and empties slot 1 in
    // both fields.
    SlotTable slots = slots_of({"SERNUMME@me", "", "", "SERNUMX@x"});
    EXPECT_EQ(move_registration(slots, 3, "SERNUMME"), (std::vector<SlotWrite>{{3, "SERNUMME"}, {1, ""}}));
    EXPECT_EQ(slots[2].present, "me");
    EXPECT_EQ(slots[0].registration, "");
    EXPECT_EQ(slots[0].present, "");
    // The key is now found in slot 3, which equals the target, so nothing is written.
    EXPECT_TRUE(move_registration(slots, 3, "SERNUMME").empty());    // already there
    // Slot 4 has a present board, so the move is refused and its registration stays, as the last
    // check confirms.
    EXPECT_TRUE(move_registration(slots, 4, "SERNUMME").empty());    // board x's number
    EXPECT_TRUE(move_registration(slots, 9, "SERNUMME").empty());    // not a number
    EXPECT_TRUE(move_registration(slots, 2, "SERNUMOTHER").empty()); // not registered
    EXPECT_EQ(slots[3].registration, "SERNUMX");
}

TEST(Registration, SerialsThatWouldBreakTheFileAreRefused)
{
    // The 15-character serial is the longest accepted; the 16-character one below is refused, as
    // is any byte outside ASCII letters, digits and '-'.
    for (const char* good : {"Q7A0001", "NEB-0042", "a", "123456789012345"})
        EXPECT_TRUE(serial_is_safe(good)) << good;
    for (const char* bad : {"", "AB]C", "A=B", "A;B", "A B", "A\rB", "A\nB", "1234567890123456", "\xC4X"})
        EXPECT_FALSE(serial_is_safe(bad)) << bad;
}

class ProfileFiles : public ::testing::Test
{
protected:
    // Each test starts with neither profile file; removing a file that is not there only fails
    // quietly.
    void SetUp() override
    {
        dir_ = win32::windows_directory();
        win32::make_directories(dir_);
        std::remove((dir_ + "/QMBAPI.ini").c_str());
        std::remove((dir_ + "/QMBDEF.ini").c_str());
    }
    void write_file(const char* name, const std::string& text)
    {
        win32::replace_file(dir_ + "/" + name, text);
    }
    std::string value(const char* section, const char* key)
    {
        char text[256] = {};
        GetPrivateProfileStringA(section, key, "<none>", text, sizeof text, "QMBAPI.ini");
        return text;
    }
    std::string dir_;
};

class ScriptedBoards : public BoardSource
{
public:
    std::map<PciLocation, BoardDescription> answers;
    // A location not in the map is inserted by operator[] and answered with a default description.
    BoardDescription get_info(PciLocation location) override { return answers[location]; }
    BoardWindows locate(PciLocation) override { return {}; }
};

TEST_F(ProfileFiles, LoadingSlotsEmptiesDuplicateRegistrations)
{
    // The section is written in mixed case and read as DEVICENUMBERS, so the test relies on
    // section names matching regardless of case; DEVICE009 lies outside 1..8 and is never read.
    write_file("QMBAPI.ini",
               "[DeviceNumbers]\r\nDEVICE001=SERNUMA\r\nDEVICE002=SERNUMB\r\nDEVICE004=SERNUMA\r\n"
               "DEVICE008=SERNUMB\r\nDEVICE009=SERNUMC\r\n");
    std::vector<SlotWrite> writes;
    SlotTable slots = load_slots(&writes);
    // DEVICE004 repeats slot 1's SERNUMA and DEVICE008 repeats slot 2's SERNUMB; the lower slot
    // keeps each and the higher is emptied.
    EXPECT_EQ(writes, (std::vector<SlotWrite>{{4, ""}, {8, ""}}));
    EXPECT_EQ(slots[0].registration, "SERNUMA");
    EXPECT_EQ(slots[3].registration, "");
    apply_slot_writes(writes);
    EXPECT_EQ(value("DEVICENUMBERS", "DEVICE004"), "");
    EXPECT_EQ(value("DEVICENUMBERS", "DEVICE002"), "SERNUMB");
    EXPECT_EQ(value("DEVICENUMBERS", "DEVICE009"), "SERNUMC");
}

TEST_F(ProfileFiles, ConsoleRegistersReadableBoardsByTypeNameAndCountsUnreadableOnes)
{
    write_file("QMBDEF.ini",
               "[VENDORID0x1131_DEVICEID0x5402_SUBVENDORID0x4B52]\r\nSUBSYSTEMID0x0100=TOKAQ7\r\n");
    ScriptedBoards boards;
    PciPosition good{2, 0, 0}, unnamed{3, 4, 0}, failing{5, 0, 0}, hostile{6, 0, 0};
    // The description's type name is not used: the console takes TYPENAME from QMBDEF.ini by
    // subsystem id 0x100.
    boards.answers[location_word(good)] = {0, "ignored", "Q7A0001", 0x100};
    boards.answers[location_word(unnamed)] = {0, "TOKAR5", "R5X0777", 0x103};
    // A nonzero status makes the board unreadable, so it gets the first BAD number, 123456789.
    boards.answers[location_word(failing)] = {-9011, "", "", 0};
    // The serial holds ']' and CR LF, fails serial_is_safe and gets the next BAD number; DEVICE001
    // stays absent below.
    boards.answers[location_word(hostile)] = {0, "TOKAQ7", "X]\r\nDEVICE001=Y", 0x100};
    ConsoleRegistrar registrar(boards);
    EXPECT_EQ(registrar.RegisterBoard(good), "Q7A0001");
    EXPECT_EQ(registrar.RegisterBoard(unnamed), "R5X0777");
    EXPECT_EQ(registrar.RegisterBoard(failing), "BAD123456789");
    EXPECT_EQ(registrar.RegisterBoard(hostile), "BAD123456790");

    EXPECT_EQ(value("SERNUMQ7A0001", "TYPE"), "0x0100");
    EXPECT_EQ(value("SERNUMQ7A0001", "TYPENAME"), "TOKAQ7");
    EXPECT_EQ(value("SERNUMR5X0777", "DEV"), "004");
    // Subsystem 0x103 has no key in QMBDEF.ini, so type_name_of gives empty and no TYPENAME key is
    // written.
    EXPECT_EQ(value("SERNUMR5X0777", "TYPENAME"), "<none>"); // QMBDEF.ini does not name it
    EXPECT_EQ(value("SERNUMBAD123456789", "BUS"), "005");
    EXPECT_EQ(value("SERNUMBAD123456789", "TYPE"), "<none>");
    EXPECT_EQ(value("SERNUMBAD123456790", "BUS"), "006");
    EXPECT_EQ(value("DEVICENUMBERS", "DEVICE001"), "<none>"); // the console's registration gives no numbers
}

TEST_F(ProfileFiles, TypeNameKeepsItsFirstLineWithoutControlCharacters)
{
    // Scanvik writes the type name the board's description gives.
    register_enumerated_board(
        1, {2, 0, 0}, {0, "TOKAQ7\r\n[DEVICENUMBERS]\r\nDEVICE002=SERNUMX\rTYPE=0", "Q7A0001", 0x100});
    // Only the first line of the type name is stored; the injected section and DEVICE002 key never
    // appear in the file.
    EXPECT_EQ(value("SERNUMQ7A0001", "TYPENAME"), "TOKAQ7");
    EXPECT_EQ(value("SERNUMQ7A0001", "TYPE"), "0x0100");
    EXPECT_EQ(value("DEVICENUMBERS", "DEVICE001"), "SERNUMQ7A0001");
    EXPECT_EQ(value("DEVICENUMBERS", "DEVICE002"), "<none>");

    // A NUL would end the value where the profile functions read it.
    register_enumerated_board(2, {3, 0, 0}, {0, std::string("TOKA\0Q5\x1A", 8), "Q5A0002", 0x101});
    // The explicit length keeps the NUL inside the value; NUL and 0x1A are dropped rather than
    // ending the name, giving TOKAQ5.
    EXPECT_EQ(value("SERNUMQ5A0002", "TYPENAME"), "TOKAQ5");
}

} // namespace
} // namespace tools
