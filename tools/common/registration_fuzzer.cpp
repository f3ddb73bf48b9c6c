// QMBAPI.ini as the tools find it: any text must give a slot table whose rules hold (one slot per
// registration, no present board's number taken), and Scanvik's registration must write its own
// number's key and leave every other key as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "platform/win32/paths.h"
#include "platform/win32/profile.h"
#include "tools/common/registration.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string windows_dir()
{
    static std::string dir = [] {
        if (!std::getenv("QMB_WINDIR")) {
            std::string d = "/tmp/qmb_registration_fuzzer_" + std::to_string(::getpid());
            setenv("QMB_WINDIR", d.c_str(), 1);
        }
        win32::make_directories(win32::windows_directory());
        return win32::windows_directory();
    }();
    return dir;
}

std::string value_of(const std::string& key)
{
    char value[256] = {};
    GetPrivateProfileStringA("DEVICENUMBERS", key.c_str(), "", value, sizeof value, "QMBAPI.ini");
    return value;
}

// Every key of DEVICENUMBERS with the value it reads; nothing when the list does not fit.
std::optional<std::map<std::string, std::string>> device_numbers()
{
    char keys[8192] = {};
    DWORD n = GetPrivateProfileStringA("DEVICENUMBERS", nullptr, "", keys, sizeof keys, "QMBAPI.ini");
    if (n + 2 >= sizeof keys)
        return std::nullopt;
    std::map<std::string, std::string> values;
    for (DWORD i = 0; i < n;) {
        std::string key = keys + i;
        i += static_cast<DWORD>(key.size()) + 1;
        if (!key.empty()) // a key line that begins with a zero byte lists as empty
            values[key] = value_of(key);
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    win32::replace_file(windows_dir() + "/QMBAPI.ini",
                        std::string(reinterpret_cast<const char*>(data), size));
    std::vector<tools::SlotWrite> writes;
    tools::SlotTable slots = tools::load_slots(&writes);
    for (size_t i = 0; i < slots.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            check(slots[i].registration.empty() || slots[i].registration != slots[j].registration);
    std::vector<tools::PresentBoard> boards = {{"BUS002_DEV000_FUNC000", "SERNUMA"},
                                               {"BUS003_DEV000_FUNC000", slots[7].registration},
                                               {"BUS004_DEV000_FUNC000", "SERNUMB"}};
    if (boards[1].key.empty())
        boards.erase(boards.begin() + 1);
    std::vector<tools::PresentBoard> unplaced;
    auto assigned = tools::assign_slots(slots, boards, &unplaced);
    for (const auto& board : boards) {
        int linked = 0;
        for (const auto& slot : slots)
            linked += slot.present == board.section;
        check(linked <= 1);
    }
    unsigned number = tools::step_number(slots, size % 10, 1, "SERNUMA");
    check(number >= 1 && number <= 8);
    tools::move_registration(slots, number, "SERNUMA");
    // The writes rewrite the file each time: only for texts that look like a registration file
    // (and a share of the rest), so the replay stays short.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("EVICE") == std::string::npos && size % 16 != 0)
        return 0;
    tools::apply_slot_writes(writes);
    tools::apply_slot_writes(assigned);

    tools::BoardDescription board{0, "TOKAQ7", "A", 0x100};
    const unsigned slot = 1 + size % 12;
    const std::string own = tools::device_key(slot);
    const auto before = device_numbers();
    tools::register_enumerated_board(slot, {2, 0, 0}, board);
    const auto after = device_numbers();
    if (!before || !after)
        return 0; // a key list longer than the buffer: not what this check is about
    check(value_of(own) == "SERNUMA");
    for (const auto& [key, value] : *before)
        if (strcasecmp(key.c_str(), own.c_str()) != 0)
            check(after->count(key) && after->at(key) == value);
    return 0;
}
