// QMBAPI.ini as the tools find it: any text must give a slot table whose rules hold (one slot per
// registration, no present board's number taken), and Scanvik's registration must leave no key
// naming its section twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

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

// A registration is a key "DEVICE" and digits; other keys in the section (junk that a damaged
// file holds, even keys no writer could name) are nobody's registration.
bool is_device_key(const std::string& key)
{
    if (key.size() <= 6 || strncasecmp(key.c_str(), "DEVICE", 6) != 0)
        return false;
    for (size_t i = 6; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9')
            return false;
    return true;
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
    std::vector<std::string> unplaced;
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
    tools::register_enumerated_board(1 + size % 12, {2, 0, 0}, board);
    char keys[8192] = {};
    DWORD n = GetPrivateProfileStringA("DEVICENUMBERS", nullptr, "", keys, sizeof keys, "QMBAPI.ini");
    int naming = 0;
    for (DWORD i = 0; i < n;) {
        std::string key = keys + i;
        i += static_cast<DWORD>(key.size()) + 1;
        if (!is_device_key(key))
            continue; // also a key line that begins with a zero byte: keep looking past it
        char value[256] = {};
        GetPrivateProfileStringA("DEVICENUMBERS", key.c_str(), "", value, sizeof value, "QMBAPI.ini");
        naming += std::string(value) == "SERNUMA";
    }
    check(n + 2 >= sizeof keys || naming == 1);
    return 0;
}
