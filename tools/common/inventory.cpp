/*
 * Builds the text of QMBHW.ini and writes it. ScanPciBus opens PCI access and walks one bus at a
 * time, appending a section per function through WriteDeviceSection; for boards, that call also
 * triggers registration through the serial callback. After the walk, WriteInventoryHeader puts
 * BOARDINFO and SYSTEMINFO in front, using counts from the full lists and system data from the
 * registry and the memory status. The lines are then joined with CR LF and the file is replaced.
 * Names taken from the database, the registry or a serial number pass through ini_value first.
 */
#include "tools/common/inventory.h"

#include <cstdio>

#include "platform/win32/errors.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"
#include "tools/common/ini_value.h"

namespace tools {
namespace {

// Output longer than 127 characters is cut off by snprintf; the pattern must match the types of
// the values passed.
std::string format(const char* pattern, auto... values)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string hex4(uint16_t value)
{
    return format("%04X", unsigned(value));
}

// Text made only of blanks gives an empty string; "  Intel  " gives "Intel".
std::string trimmed(std::string text)
{
    const char* blanks = " \t\r\n\f\v";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

// A REG_SZ value, or nothing when it cannot be read.
bool query_text(HKEY key, const char* name, std::string& out)
{
    // The first call asks only for the size and the type; any value that is not REG_SZ is rejected
    // here.
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::string buffer(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    // The second call's size never grows the buffer, and copying through c_str stops at the first
    // NUL; "ABC\0" with size 4 gives "ABC".
    buffer.resize(std::min<size_t>(size, buffer.size()));
    out = buffer.c_str(); // up to the terminating zero
    return true;
}

} // namespace

SystemInfo read_system_info()
{
    SystemInfo info;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        std::string name;
        // The speed is read only when ProcessorNameString exists. The Identifier fallback leaves
        // has_processor_name false, so no speed line is written for it.
        if (query_text(key, "ProcessorNameString", name)) {
            info.has_processor_name = true;
            info.processor_name = trimmed(name);
            DWORD mhz = 0, size = sizeof mhz, type = 0;
            // A value that is not a DWORD leaves processor_mhz at 0.
            if (RegQueryValueExA(key, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD)
                info.processor_mhz = mhz;
        } else if (query_text(key, "Identifier", name)) {
            info.processor_name = trimmed(name);
        }
        RegCloseKey(key);
    }
    // The 64-bit total: the 32-bit report saturates at 4 GiB.
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory))
        info.memory_kb = memory.ullTotalPhys >> 10;
    return info;
}

std::string section_name(PciPosition p)
{
    // Bus 2, device 31, function 0 gives "BUS002_DEV031_FUNC000".
    return format("BUS%03u_DEV%03u_FUNC%03u", unsigned(p.bus), unsigned(p.device), unsigned(p.function));
}

bool WriteDeviceSection(PciPosition position, const PciConfigHeader& h, const PciIdDatabase& names,
                        const std::function<std::string()>& serial, std::vector<std::string>& lines)
{
    std::string vendor = hex4(h.vendor_id()), device = hex4(h.device_id());
    std::string subvendor = hex4(h.subsystem_vendor_id()), subsystem = hex4(h.subsystem_id());
    unsigned layout = h.layout();
    lines.push_back(format("[%s]", section_name(position).c_str()));
    lines.push_back("NAME=" + ini_value(names.GetDeviceName(vendor, device, subvendor, subsystem)));
    lines.push_back("VENDORID=0x" + vendor);
    std::string vendor_name = ini_value(names.GetVendorName(vendor));
    if (!vendor_name.empty())
        lines.push_back("VENDORNAME=" + vendor_name);
    lines.push_back("DEVICEID=0x" + device);
    lines.push_back(format("REVISIONID=0x%02X", unsigned(h.revision_id())));
    lines.push_back(format("BASECLASS=0x%02X", unsigned(h.base_class())));
    lines.push_back(format("SUBCLASS=0x%02X", unsigned(h.sub_class())));
    lines.push_back(format("LATENCY=0x%02X", unsigned(h.latency_timer())));
    lines.push_back(format("TYPE=%X", layout));
    // Layouts 0 and 1 get ADDR0, only layout 0 gets ADDR1 and the subsystem and interrupt lines,
    // and layout 1 gets the bus numbers; any other layout writes only the common lines above.
    if (layout <= 1)
        lines.push_back(format("ADDR0=0x%08X", h.bar(0)));
    if (layout == 0) {
        lines.push_back(format("ADDR1=0x%08X", h.bar(1)));
        lines.push_back("SUBVENDORID=0x" + subvendor);
        // A subvendor of 0000 is not looked up, so it never gets a name line.
        std::string subvendor_name =
            subvendor == "0000" ? std::string() : ini_value(names.GetSubvendorName(subvendor));
        if (!subvendor_name.empty())
            lines.push_back("SUBVENDORNAME=" + subvendor_name);
        lines.push_back("SUBSYSTEMID=0x" + subsystem);
        lines.push_back(format("INTERRUPT=%03u", unsigned(h.interrupt_line())));
        lines.push_back(format("MINIMUMGRANT=%03u", unsigned(h.minimum_grant())));
        lines.push_back(format("MAXIMUMLATENCY=%03u", unsigned(h.maximum_latency())));
    } else if (layout == 1) {
        lines.push_back(format("PRIMARYBUS=0x%03X", unsigned(h.primary_bus())));
        lines.push_back(format("SECONDARYBUS=0x%03X", unsigned(h.secondary_bus())));
    }
    const bool board = is_board(h);
    // `serial` is called only for a board and only when one is given; in ScanPciBus this registers
    // the board, after its layout lines have been written.
    if (board && serial)
        lines.push_back("SERNUM=" + ini_value(serial()));
    // Sixteen lines cover the header's first 64 bytes; each shows the bytes of one dword highest
    // first, followed by its offset.
    for (unsigned o = 0; o < 64; o += 4)
        lines.push_back(format("; %02X %02X %02X %02X : 0x%02X", unsigned(h.byte(o + 3)),
                               unsigned(h.byte(o + 2)), unsigned(h.byte(o + 1)), unsigned(h.byte(o)), o));
    // The empty line ends the section.
    lines.push_back("");
    return board;
}

void WriteInventoryHeader(const SystemInfo& system, uint16_t last_bus, const std::vector<PciPosition>& boards,
                          const std::vector<PciPosition>& functions, std::vector<std::string>& inventory)
{
    std::vector<std::string> lines;
    // Entries are numbered from DEVICE000 in list order.
    auto list = [&](const std::vector<PciPosition>& positions) {
        for (size_t i = 0; i < positions.size(); ++i)
            lines.push_back(format("DEVICE%03zu=", i) + section_name(positions[i]));
    };
    lines.push_back("[BOARDINFO]");
    lines.push_back(format("DEVICECOUNT=%zu", boards.size()));
    list(boards);
    lines.push_back("");
    lines.push_back("[SYSTEMINFO]");
    lines.push_back("PROCESSORNAME=" + ini_value(system.processor_name));
    if (system.has_processor_name)
        lines.push_back(format("PROCESSORSPEED=%uMHz", system.processor_mhz));
    lines.push_back(format("MEMORY=%llukB", static_cast<unsigned long long>(system.memory_kb)));
    lines.push_back(format("DEVICECOUNT=%zu", functions.size()));
    lines.push_back(format("LASTBUS=%u", unsigned(last_bus)));
    list(functions);
    lines.push_back("");
    // Inserting at the front puts these sections before the device sections that were already
    // appended; the counts need the complete lists, so this runs after the walk.
    inventory.insert(inventory.begin(), lines.begin(), lines.end());
}

ScanOutcome ScanPciBus(const PciIdDatabase& names, ConsoleRegistrar& registrar,
                       const std::function<void(int bus)>& bus_done)
{
    HLKHANDLE handle = open_pci_access();
    // Without a handle nothing is written and the file keeps its contents.
    if (!handle)
        return ScanOutcome::no_pci_access;
    std::vector<std::string> lines;
    std::vector<PciPosition> boards, functions;
    uint16_t last_bus = 0;
    for (int bus = 0; bus <= 255; ++bus) {
        // A single bus per call lets bus_done report progress after each bus; last_bus ends as the
        // bus of the last function the walk reports.
        walk_pci(handle, bus, bus, [&](PciPosition p, const PciConfigHeader& h) {
            functions.push_back(p);
            last_bus = p.bus;
            if (WriteDeviceSection(
                    p, h, names, [&] { return registrar.RegisterBoard(p); }, lines))
                boards.push_back(p);
            return true;
        });
        if (bus_done)
            bus_done(bus);
    }
    // The handle is released before the header is built and the file is written.
    HLK_Close(handle);
    WriteInventoryHeader(read_system_info(), last_bus, boards, functions, lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // The whole text goes out in one call; on failure the result is write_failed.
    if (!win32::replace_file(win32::windows_directory() + "/" + inventory_file, text))
        return ScanOutcome::write_failed;
    return ScanOutcome::written;
}

} // namespace tools
