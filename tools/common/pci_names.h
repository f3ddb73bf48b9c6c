// The PCI name list QMBPCI.txt: vendor, device, subsystem vendor and subsystem names.
//
// One entry a line; the first character gives its kind: 'V' vendor, 'D' device (of the nearest V
// above), 'O' subsystem vendor (of the nearest D above), 'S' subsystem (of the nearest O above);
// lines of any other first character are ignored. Characters 2..5 hold the id as four upper-case
// hexadecimal digits and the name runs from character 7 to the end of the line:
//   V 1131 Board signal processor vendor
// Ids are compared as texts, exactly, so a list written with lower-case digits never matches.
// A line too short to hold a whole id has none and never matches. Lines end in LF, CR LF or a lone
// CR, so no name holds a line break.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// One line of the list.
struct PciIdLine
{
    char kind = 0;  // 'V', 'D', 'O', 'S'; anything else is not an entry
    std::string id; // empty when the line is too short to hold one
    std::string name;
};

class PciIdDatabase
{
public:
    PciIdDatabase() = default;
    // Loads the file; a missing or unreadable file leaves the list empty.
    static PciIdDatabase from_file(const std::string& path);
    static PciIdDatabase from_text(std::string_view text);

    // "Unknown Vendor" when the vendor is not listed.
    std::string GetVendorName(std::string_view vendor_id) const;
    // The vendor line's name; empty when the vendor is not listed.
    std::string GetSubvendorName(std::string_view vendor_id) const;
    // The most specific name along vendor, device, subsystem vendor, subsystem; "Unknown Device"
    // when the vendor is not listed.
    std::string GetDeviceName(std::string_view vendor_id, std::string_view device_id,
                              std::string_view subvendor_id, std::string_view subsystem_id) const;

    size_t line_count() const { return lines_.size(); }

private:
    const PciIdLine* vendor_line(std::string_view vendor_id, size_t* index) const;

    std::vector<PciIdLine> lines_;
    std::vector<size_t> vendor_lines_; // indices of the V lines, in file order
};

} // namespace tools
