/*
 * Reads one inventory section into the text the PCI device page shows. Each Row table pairs a
 * label with a key. shown reads that key as text or as an integer, and either way the value starts
 * with a space. The name lines come first, then the common rows. The section's TYPE then picks the
 * function rows (type 0) or the bridge rows (any other type).
 */
#include "tools/panomar/pci_page_text.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win32/profile.h"
#include "tools/common/inventory.h"

namespace tools::console {
namespace {

// `integer` rows are read as numbers and printed in decimal; the others are copied as text.
struct Row
{
    const char* label;
    const char* key;
    bool integer;
};

constexpr Row common_rows[] = {
    {"Vendor ID:", "VENDORID", false},     {"Device ID:", "DEVICEID", false},
    {"Revision ID:", "REVISIONID", false}, {"Base Class:", "BASECLASS", false},
    {"Sub Class:", "SUBCLASS", false},     {"Latency:", "LATENCY", false},
};
constexpr Row function_rows[] = {
    {"Address 0:", "ADDR0", false},
    {"Address 1:", "ADDR1", false},
    {"Subvendor ID:", "SUBVENDORID", false},
    {"Subsystem ID:", "SUBSYSTEMID", false},
    {"Interupt:", "INTERRUPT", true},
    {"Minimum Grant:", "MINIMUMGRANT", true},
    {"Maximum Latency:", "MAXIMUMLATENCY", true},
};
constexpr Row bridge_rows[] = {
    {"Address 0:", "ADDR0", false},
    {"Primary Bus:", "PRIMARYBUS", true},
    {"Secondary Bus:", "SECONDARYBUS", true},
};

std::string text_of(const std::string& section, const char* key)
{
    // Zeroed, so a read that finds nothing returns an empty string; a longer value is cut to fit
    // the 256 bytes.
    char buffer[256] = {};
    GetPrivateProfileStringA(section.c_str(), key, "", buffer, sizeof buffer, inventory_file);
    return buffer;
}

// " %d"
std::string shown_number(long value)
{
    char text[24];
    std::snprintf(text, sizeof text, " %ld", value);
    return text;
}

std::string shown(const std::string& section, const Row& row)
{
    if (!row.integer)
        return std::string(" ").append(text_of(section, row.key));
    // A missing key reads as the default 0 and shows " 0"; INTERRUPT=11 shows " 11".
    return shown_number(static_cast<int>(GetPrivateProfileIntA(section.c_str(), row.key, 0, inventory_file)));
}

} // namespace

PciPageText read_pci_page_text(const std::string& section)
{
    PciPageText page;
    page.name = text_of(section, "NAME");
    page.vendor = text_of(section, "VENDORNAME");
    page.subvendor = text_of(section, "SUBVENDORNAME");
    for (const Row& row : common_rows)
        page.rows.emplace_back(row.label, shown(section, row));
    // The scan writes the layout as bare hexadecimal ("%X"). Layouts 0 to 9 read the same either
    // way; read as decimal, layouts 0xA to 0xF would read 0 and show an ordinary function's rows,
    // and 0x7F would show as 7.
    long type = std::strtol(text_of(section, "TYPE").c_str(), nullptr, 16);
    page.rows.emplace_back("Type:", shown_number(type));
    // Only type 0 gets the function rows; 1, 0x7F or an unreadable TYPE other than 0 gets the
    // bridge rows.
    if (type == 0)
        for (const Row& row : function_rows)
            page.rows.emplace_back(row.label, shown(section, row));
    else
        for (const Row& row : bridge_rows)
            page.rows.emplace_back(row.label, shown(section, row));
    return page;
}

} // namespace tools::console
