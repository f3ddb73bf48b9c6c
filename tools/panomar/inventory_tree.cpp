#include "tools/panomar/inventory_tree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <strings.h>

#include "platform/win32/profile.h"
#include "tools/common/inventory.h"

namespace tools::console {
namespace {

std::string text_of(const std::string& section, const char* key)
{
    char buffer[256] = {};
    GetPrivateProfileStringA(section.c_str(), key, "", buffer, sizeof buffer, inventory_file);
    return buffer;
}

int int_of(const std::string& section, const char* key, int missing)
{
    return static_cast<int>(GetPrivateProfileIntA(section.c_str(), key, missing, inventory_file));
}

std::string key_of(int n)
{
    char key[32];
    std::snprintf(key, sizeof key, "DEVICE%03d", n);
    return key;
}

// The keys the section holds, however many: a list cut to fit answers size - 2.
std::vector<std::string> key_names(const char* section)
{
    std::vector<char> list(4096);
    DWORD n = 0;
    for (;;) {
        n = GetPrivateProfileStringA(section, nullptr, "", list.data(), static_cast<DWORD>(list.size()),
                                     inventory_file);
        if (n + 2 < list.size())
            break;
        list.resize(list.size() * 2);
    }
    std::vector<std::string> keys;
    for (DWORD i = 0; i < n;) {
        keys.emplace_back(list.data() + i);
        i += static_cast<DWORD>(keys.back().size()) + 1;
    }
    return keys;
}

// The numbers below `count` whose "DEVICE%03d" key the section holds, ascending. The count is the
// file's word: a damaged or hostile one says two billion, and a key read for every number would
// hold the console for hours before its window shows. A number without its key reads as empty and
// gives no node, so walking the keys the file holds gives the same nodes.
std::vector<int> listed_numbers(const char* section, int count)
{
    std::vector<int> numbers;
    for (const std::string& key : key_names(section)) {
        if (key.size() < 9 || key.size() > 15 || strncasecmp(key.c_str(), "DEVICE", 6) != 0 ||
            !std::all_of(key.begin() + 6, key.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long long n = std::stoll(key.substr(6));
        // Only the spelling "DEVICE%03d" gives: "DEVICE0001" is not number 1's key.
        if (n < count && strcasecmp(key.c_str(), key_of(int(n)).c_str()) == 0)
            numbers.push_back(int(n));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// The decimal number of `count` characters at `at`, or nothing when one is not a digit.
std::optional<unsigned> digits_at(const std::string& text, size_t at, size_t count)
{
    if (text.size() < at + count)
        return std::nullopt;
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + unsigned(text[i] - '0');
    }
    return value;
}

int add(InventoryTree& tree, std::string label, std::string data, int parent)
{
    tree.nodes.push_back({std::move(label), std::move(data), parent});
    return static_cast<int>(tree.nodes.size()) - 1;
}

void add_boards(InventoryTree& tree)
{
    int count = int_of("BOARDINFO", "DEVICECOUNT", 0);
    if (count <= 0)
        return;
    tree.company = add(tree, "Talvo", company_tag, 0);
    for (int n : listed_numbers("BOARDINFO", count)) {
        std::string section = text_of("BOARDINFO", key_of(n).c_str());
        if (section.empty())
            continue;
        int subsystem = int_of(section, "SUBSYSTEMID", -1);
        std::string type = subsystem < 0 ? std::string() : type_name_of(static_cast<uint32_t>(subsystem));
        if (type.empty())
            continue;
        add(tree, type, section, tree.company);
        std::string serial = text_of(section, "SERNUM");
        if (!serial.empty())
            tree.boards.push_back({section, "SERNUM" + serial});
    }
}

void add_functions(InventoryTree& tree)
{
    int count = int_of("SYSTEMINFO", "DEVICECOUNT", 0);
    if (count <= 0)
        return;
    tree.hardware = add(tree, "Hardware", hardware_tag, 0);
    // The node of each bus: its bridge's, bus 0's is the group node.
    std::array<int, 256> bus_node;
    bus_node.fill(-1);
    bus_node[0] = tree.hardware;
    for (int n : listed_numbers("SYSTEMINFO", count)) {
        std::string section = text_of("SYSTEMINFO", key_of(n).c_str());
        if (section.empty())
            continue;
        std::string name = text_of(section, "NAME");
        if (name.empty())
            continue;
        std::optional<unsigned> bus = digits_at(section, 3, 3);
        int parent = bus && *bus < bus_node.size() && bus_node[*bus] >= 0 ? bus_node[*bus] : tree.hardware;
        int node = add(tree, name, section, parent);
        int secondary = int_of(section, "SECONDARYBUS", -1);
        if (secondary > 0 && secondary < static_cast<int>(bus_node.size()))
            bus_node[static_cast<size_t>(secondary)] = node;
    }
}

} // namespace

std::vector<int> InventoryTree::children(int node) const
{
    std::vector<int> out;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].parent == node)
            out.push_back(static_cast<int>(i));
    return out;
}

InventoryTree read_inventory_tree()
{
    InventoryTree tree;
    tree.nodes.push_back({"Null", "", -1});
    add_boards(tree);
    add_functions(tree);
    return tree;
}

PciLocation ParseBoardLocation(const std::string& section)
{
    auto bus = digits_at(section, 3, 3), device = digits_at(section, 10, 3),
         function = digits_at(section, 18, 3);
    if (section.rfind("BUS", 0) != 0 || !bus || !device || !function || *bus > 255 || *device > 31 ||
        *function > 7)
        return 0;
    return location_word({uint16_t(*bus), uint16_t(*device), uint16_t(*function)});
}

} // namespace tools::console
