// The console's tree, built from the inventory QMBHW.ini: the board group ("Talvo") with a node per
// board whose type QMBDEF.ini names, and the PCI group ("Hardware") with a node per function, each
// below the bridge that leads to its bus. Plain data, so the nesting rules are tested without a
// display; the main frame copies it into its tree control.
#pragma once

#include <string>
#include <vector>

#include "qmb/QMBAPI.h"
#include "tools/common/registration.h"

namespace tools::console {

inline constexpr const char* company_tag = "Company";
inline constexpr const char* hardware_tag = "Hardware";

struct TreeNode
{
    std::string label;
    std::string data; // "Company", "Hardware" or an inventory section name
    int parent = -1;  // index of the parent node; -1 for the hidden root
};

struct InventoryTree
{
    // nodes[0] is the hidden root ("Null", no data); every node comes after its parent.
    std::vector<TreeNode> nodes;
    int company = -1; // the board group node, when there are boards
    int hardware = -1;
    // The boards that take part in the slot assignment, in the inventory's order.
    std::vector<PresentBoard> boards;

    std::vector<int> children(int node) const;
};

// Reads QMBHW.ini and QMBDEF.ini (Windows directory). A missing or empty inventory gives the root
// alone. Bus numbers come from the file: one outside 0..255, or a bus whose bridge has not been
// seen (it comes later in the file, or is missing), hangs its functions below "Hardware".
InventoryTree read_inventory_tree();

// "BUS%03d_DEV%03d_FUNC%03d" -> the SDK's PCI location word; 0 when the name is not of that form.
PciLocation ParseBoardLocation(const std::string& section);

} // namespace tools::console
