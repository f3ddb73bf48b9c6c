/*
 * Builds a parent-linked tree of what the inventory file lists, read with the Win32 private
 * profile calls. Node 0 is a "Null" root. A company group holds one node per board whose subsystem
 * id maps to a type name, and a "Hardware" group holds each named PCI function, placed under the
 * node of the bridge whose secondary bus it sits on. Each node stores only its parent's index, so
 * children() finds a node's children by scanning. Section names of the form
 * "BUS002_DEV005_FUNC000" also give a board's location word.
 */
#include "tools/console/inventory_tree.h"

#include <array>
#include <cstdio>
#include <optional>

#include "platform/win32/profile.h"
#include "tools/common/inventory.h"

namespace tools::console {
namespace {

std::string text_of(const std::string& section, const char* key)
{
    char buffer[256] = {};
    // The buffer starts zeroed and the default is "", so a missing key comes back as an empty
    // string.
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
    // Zero-padded to three digits, so n = 7 gives "DEVICE007".
    std::snprintf(key, sizeof key, "DEVICE%03d", n);
    return key;
}

// The decimal number of `count` characters at `at`, or nothing when one is not a digit.
std::optional<unsigned> digits_at(const std::string& text, size_t at, size_t count)
{
    // Checks the length first, so a short name such as "BUS02" yields nothing rather than reading
    // past its end.
    if (text.size() < at + count)
        return std::nullopt;
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // Builds the value left to right, so "005" goes 0, 0, 5.
        value = value * 10 + unsigned(text[i] - '0');
    }
    return value;
}

int add(InventoryTree& tree, std::string label, std::string data, int parent)
{
    tree.nodes.push_back({std::move(label), std::move(data), parent});
    // The new node's index is final, because nodes are only ever appended.
    return static_cast<int>(tree.nodes.size()) - 1;
}

void add_boards(InventoryTree& tree)
{
    int count = int_of("BOARDINFO", "DEVICECOUNT", 0);
    if (count <= 0)
        return;
    // The company node hangs under the Null root at index 0, and board nodes use its index as
    // their parent.
    tree.company = add(tree, "Talvo", company_tag, 0);
    for (int n = 0; n < count; ++n) {
        std::string section = text_of("BOARDINFO", key_of(n).c_str());
        if (section.empty())
            continue;
        int subsystem = int_of(section, "SUBSYSTEMID", -1);
        // A missing or negative subsystem id and an unknown type both leave the type empty, and
        // the board then gets no node and no boards entry.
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
    // -1 marks a bus with no bridge seen yet.
    bus_node.fill(-1);
    bus_node[0] = tree.hardware;
    for (int n = 0; n < count; ++n) {
        std::string section = text_of("SYSTEMINFO", key_of(n).c_str());
        if (section.empty())
            continue;
        std::string name = text_of(section, "NAME");
        if (name.empty())
            continue;
        std::optional<unsigned> bus = digits_at(section, 3, 3);
        // Only bridges listed earlier count, so a function whose bridge comes later in the list,
        // or whose name has no readable bus, goes under the Hardware group.
        int parent = bus && *bus < bus_node.size() && bus_node[*bus] >= 0 ? bus_node[*bus] : tree.hardware;
        int node = add(tree, name, section, parent);
        int secondary = int_of(section, "SECONDARYBUS", -1);
        // A secondary bus of 0 is skipped so that bus 0 stays on the group node. A later bridge
        // naming the same bus replaces the earlier one.
        if (secondary > 0 && secondary < static_cast<int>(bus_node.size()))
            bus_node[static_cast<size_t>(secondary)] = node;
    }
}

} // namespace

std::vector<int> InventoryTree::children(int node) const
{
    std::vector<int> out;
    // Starts at 1 so the root itself is never returned, and yields children in insertion order.
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].parent == node)
            out.push_back(static_cast<int>(i));
    return out;
}

InventoryTree read_inventory_tree()
{
    InventoryTree tree;
    // The root's parent is -1, so no node lists it as a child.
    tree.nodes.push_back({"Null", "", -1});
    add_boards(tree);
    add_functions(tree);
    return tree;
}

uint32_t ParseBoardLocation(const std::string& section)
{
    auto bus = digits_at(section, 3, 3), device = digits_at(section, 10, 3),
         function = digits_at(section, 18, 3);
    // Any failure gives 0: a missing "BUS" prefix, a non-digit, bus above 255, device above 31 or
    // function above 7. "BUS002_DEV005_FUNC000" gives bus 2, device 5, function 0.
    if (section.rfind("BUS", 0) != 0 || !bus || !device || !function || *bus > 255 || *device > 31 ||
        *function > 7)
        return 0;
    return location_word({uint16_t(*bus), uint16_t(*device), uint16_t(*function)});
}

} // namespace tools::console
