/*
 * Parses the PCI name list into one record per line and answers name lookups from it. from_text
 * keeps every line in file order and notes where the V lines are; vendor_line searches only those,
 * and GetDeviceName reads forward from the matching vendor line through its block.
 */
#include "tools/common/pci_names.h"

#include <algorithm>

#include "platform/win32/paths.h"

namespace tools {
namespace {

// In "V 1131 Name" the kind is at column 0, the id in columns 2..5 and the name from column 7.
constexpr size_t id_start = 2;
constexpr size_t id_length = 4;
constexpr size_t name_start = 7;

} // namespace

PciIdDatabase PciIdDatabase::from_file(const std::string& path)
{
    std::string text;
    if (!win32::read_file(path, text))
        return {};
    return from_text(text);
}

PciIdDatabase PciIdDatabase::from_text(std::string_view text)
{
    PciIdDatabase db;
    size_t pos = 0;
    while (pos < text.size()) {
        // A line ends in LF, CR LF or a lone CR, as the toolkit's text files read them: a CR kept
        // in a name would end up as a line break in the inventory.
        size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        std::string_view raw = text.substr(pos, end - pos);
        // At the text's end, end equals size and pos becomes size + 1, ending the loop; for "A\rB"
        // the first line is "A" and pos moves to 2.
        pos = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
        PciIdLine line;
        if (!raw.empty())
            line.kind = raw[0];
        // A line under six characters keeps an empty id, which never matches; "V 1131" has an id
        // and an empty name.
        if (raw.size() >= id_start + id_length)
            line.id = std::string(raw.substr(id_start, id_length));
        if (raw.size() > name_start)
            line.name = std::string(raw.substr(name_start));
        if (line.kind == 'V')
            db.vendor_lines_.push_back(db.lines_.size());
        db.lines_.push_back(std::move(line));
    }
    return db;
}

const PciIdLine* PciIdDatabase::vendor_line(std::string_view vendor_id, size_t* index) const
{
    for (size_t i : vendor_lines_) {
        const PciIdLine& line = lines_[i];
        // The first V line with the id wins.
        if (!line.id.empty() && line.id == vendor_id) {
            if (index)
                *index = i;
            return &line;
        }
    }
    return nullptr;
}

std::string PciIdDatabase::GetVendorName(std::string_view vendor_id) const
{
    const PciIdLine* line = vendor_line(vendor_id, nullptr);
    return line ? line->name : "Unknown Vendor";
}

std::string PciIdDatabase::GetSubvendorName(std::string_view vendor_id) const
{
    const PciIdLine* line = vendor_line(vendor_id, nullptr);
    return line ? line->name : std::string();
}

std::string PciIdDatabase::GetDeviceName(std::string_view vendor_id, std::string_view device_id,
                                         std::string_view subvendor_id, std::string_view subsystem_id) const
{
    std::string answer = "Unknown Device";
    size_t first = 0;
    if (!vendor_line(vendor_id, &first))
        return answer;
    bool vendor = false, device = false, subvendor = false;
    auto matches = [](const PciIdLine& line, std::string_view id) {
        return !line.id.empty() && line.id == id;
    };
    for (size_t i = first; i < lines_.size(); ++i) {
        const PciIdLine& line = lines_[i];
        switch (line.kind) {
        case 'V':
            // A later V line ends the vendor's block.
            if (vendor)
                return answer;
            if (matches(line, vendor_id)) {
                vendor = true;
                answer = line.name;
            }
            break;
        case 'D':
            // A second D after a matched device starts another device, so the best name so far
            // stands; O lines work the same way below.
            if (device)
                return answer;
            if (vendor && matches(line, device_id)) {
                device = true;
                answer = line.name;
            }
            break;
        case 'O':
            if (subvendor)
                return answer;
            if (vendor && device && matches(line, subvendor_id)) {
                subvendor = true;
                answer = line.name;
            }
            break;
        case 'S':
            if (vendor && device && subvendor && matches(line, subsystem_id))
                return line.name;
            break;
        default:
            break;
        }
    }
    // With V 1234 Listed vendor and D 5678 Listed device, device 5678 gives "Listed device" and
    // device 9999 gives "Listed vendor".
    return answer;
}

} // namespace tools
