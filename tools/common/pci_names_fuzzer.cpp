// The PCI name list is a file beside the program that anyone can edit: any text must load and
// answer lookups without reading outside a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/pci_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto db = tools::PciIdDatabase::from_text(text);
    // Ids taken from the text itself, so that lookups walk real blocks.
    std::string ids[4] = {"1111", "AAAA", "7777", "0001"};
    for (size_t i = 0, at = 2; i < 4 && at + 4 <= text.size(); ++i, at = text.find('\n', at) + 3) {
        if (at == std::string::npos + 3)
            break;
        ids[i] = text.substr(at, 4);
    }
    (void)db.GetVendorName(ids[0]);
    (void)db.GetSubvendorName(ids[2]);
    (void)db.GetDeviceName(ids[0], ids[1], ids[2], ids[3]);
    (void)db.GetDeviceName("", "", "", "");
    return 0;
}
