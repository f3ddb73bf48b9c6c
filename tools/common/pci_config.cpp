/*
 * Reads PCI configuration headers through the access library's port calls and walks the buses with
 * them: walk_pci calls ReadPciConfigHeader for each function it probes, that calls read_config for
 * each dword, and present headers go to the visitor.
 */
#include "tools/common/pci_config.h"

namespace tools {
namespace {

constexpr uint16_t config_address_port = 0xCF8;
constexpr uint16_t config_data_port = 0xCFC;

uint32_t read_config(HLKHANDLE handle, uint16_t bus, uint16_t device, uint16_t function, unsigned offset)
{
    // Bit 31 enables the cycle; bus, device and function fill bits 16..23, 11..15 and 8..10, and
    // the offset is rounded down to a dword, so bus 2, device 0, function 0, offset 0x0C gives
    // 0x8002000C.
    uint32_t address = 0x80000000u | uint32_t(bus & 0xFF) << 16 | uint32_t(device & 0x1F) << 11 |
                       uint32_t(function & 0x7) << 8 | (offset & 0xFC);
    HLK_WritePortDword(handle, config_address_port, address);
    return HLK_ReadPortDword(handle, config_data_port);
}

} // namespace

bool is_board(const PciConfigHeader& h)
{
    return h.layout() == 0 && h.vendor_id() == board_vendor_id && h.device_id() == board_device_id &&
           h.subsystem_vendor_id() == board_subsystem_vendor_id && h.subsystem_id() >= first_board_type &&
           h.subsystem_id() <= last_board_type;
}

bool ReadPciConfigHeader(HLKHANDLE handle, uint16_t bus, uint16_t device, uint16_t function,
                         PciConfigHeader& header)
{
    header.words[0] = read_config(handle, bus, device, function, 0);
    if ((header.words[0] & 0xFFFF) == 0xFFFF)
        return false;
    if (function != 0) {
        uint32_t type_word = read_config(handle, bus, device, 0, 0x0C);
        // Bit 23 of this dword is function 0's multi-function flag; forcing the vendor ID to
        // 0xFFFF makes the header read as absent by its vendor ID too.
        if ((type_word & 0x00800000u) == 0) {
            header.words[0] |= 0xFFFF;
            return false;
        }
    }
    for (unsigned i = 1; i < header.words.size(); ++i)
        header.words[i] = read_config(handle, bus, device, function, i * 4);
    return true;
}

HLKHANDLE open_pci_access()
{
    HLKHANDLE handle = HLK_Open(0, "HLKPCI", "TalvoPCIDevice1");
    // An inactive handle is closed here, so a 0 return never leaves one open.
    if (handle && !HLK_IsActive(handle)) {
        HLK_Close(handle);
        return 0;
    }
    return handle;
}

void walk_pci(HLKHANDLE handle, int first_bus, int last_bus, const PciVisitor& found)
{
    int step = first_bus <= last_bus ? 1 : -1;
    for (int bus = first_bus;; bus += step) {
        for (uint16_t device = 0; device < 32; ++device) {
            for (uint16_t function = 0; function < 8; ++function) {
                PciConfigHeader header;
                bool present =
                    ReadPciConfigHeader(handle, static_cast<uint16_t>(bus), device, function, header) &&
                    header.vendor_id() != 0xFFFF;
                if (present && !found({static_cast<uint16_t>(bus), device, function}, header))
                    return;
                // Function 0 decides for the whole device: if it is absent or single-function,
                // functions 1..7 are skipped.
                if (function == 0 && (!present || !header.multi_function()))
                    break;
            }
        }
        // Testing after the body includes last_bus in either direction.
        if (bus == last_bus)
            break;
    }
}

} // namespace tools
