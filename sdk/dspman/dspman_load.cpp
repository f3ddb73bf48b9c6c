// Puts a DSP executable into a DSP's SDRAM: opens the object, tells it where the driver's shared
// table is, places and relocates it at the load address, reports its version to the driver and
// copies it through this process's view of the SDRAM.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "sdk/dspman/dspman.h"
#include "sdk/dspman/dspman_library.h"
#include "sdk/dspman/loader/DSPDownLoader.h"

namespace dspman {
namespace {

using namespace ioctl;

constexpr uint32_t kIoctlFail = DSPMAN_STATUS_DEVICE_IOCTL_FAIL;
constexpr uint32_t kLoadAtSdramStart = 0xFFFFFFFF;
constexpr uint32_t kHostTypeWithSharedTable = 5;
constexpr uint32_t kHostTypePlain = 1;
constexpr uint32_t kImageHostByteOrder = 1;
constexpr uint32_t kDefaultPeerMajor = 5;
constexpr uint32_t kDefaultPeerMinor = 2;

uint32_t loader_status(int status)
{
    return DSPMAN_LOADER_STATUS_BASE + uint32_t(status);
}

class ObjectGuard
{
public:
    ObjectGuard() = default;
    ~ObjectGuard()
    {
        if (handle)
            DwnLdr_close(handle);
    }
    ObjectGuard(const ObjectGuard&) = delete;
    ObjectGuard& operator=(const ObjectGuard&) = delete;
    DwnLdr_Handle handle = nullptr;
};

// The MMIO base of every node the relocation writes into the image: this process's DSPMappingTable knows
// each DSP's register window by its number, so no entry is left to chance.
std::vector<uint32_t> mmio_bases(uint32_t nodes, uint32_t dsp_number, uint32_t own_mmio)
{
    std::vector<uint32_t> bases(nodes, 0);
    for (uint32_t i = 0; i < nodes && i < kDSPMappingRows; ++i)
        bases[i] = library().DSPMappingTable[i].mmio.physical;
    if (dsp_number < nodes)
        bases[dsp_number] = own_mmio;
    return bases;
}

// DSP numbers need not be dense: after a lower-numbered board is removed the driver counts fewer
// DSPs than the highest number in use, and the board left would be a node beyond the count. The
// nodes run up to the highest number present (this process's DSPMappingTable, and this DSP's own number).
uint32_t node_count(uint32_t driver_count, uint32_t dsp_number)
{
    uint32_t nodes = driver_count;
    for (uint32_t i = 0; i < kDSPMappingRows; ++i)
        if (library().DSPMappingTable[i].mmio.length != 0)
            nodes = std::max(nodes, i + 1);
    if (dsp_number < kDSPMappingRows)
        nodes = std::max(nodes, dsp_number + 1);
    return nodes;
}

// The image is linked for a fixed number of nodes: one "__MMIO_base%d_init" for each. A machine
// with more DSPs than that must not make the relocation refuse every board's image (number of
// nodes too large); the DSPs the image has room for are told the nodes it holds, and only a DSP
// numbered past them is refused. No limit is known when the image has no per-node
// parameters or its symbols cannot be listed.
uint32_t image_node_capacity(DwnLdr_Handle object)
{
    constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    DwnLdr_SymbolTable table = nullptr;
    if (DwnLdr_symbol_table_open(object, &table) != DwnLdr_NoError)
        return kNoLimit;
    uint32_t nodes = 0;
    for (;; ++nodes) {
        char name[40];
        std::snprintf(name, sizeof name, "__MMIO_base%u_init", nodes);
        const char* section = nullptr;
        uint32_t value = 0;
        if (DwnLdr_symbol_by_name(table, name, &section, &value) != DwnLdr_NoError)
            break;
    }
    DwnLdr_symbol_table_close(table);
    return nodes == 0 ? kNoLimit : nodes;
}

uint32_t load_mapped(uint32_t dsp, uint32_t load_address, const char* path, const void* image,
                     uint32_t image_length)
{
    // Without the driver's words there is no SDRAM to place the image in: its addresses would be
    // whatever the records held.
    DSPInfoRecord info{};
    DSPInternalInfoRecord internal{};
    uint32_t status = dspmanDSPInfo(dsp, &info);
    if (status == 0)
        status = dspmanDSPInternalInfo(dsp, &internal);
    if (status != 0)
        return status;
    if (info.SDRAMUser == 0)
        return DSPMAN_STATUS_SDRAM_MAP_FAIL;

    uint64_t load = load_address == kLoadAtSdramStart ? info.SDRAMPhysical : load_address;

    ObjectGuard object;
    const int opened = image && image_length
                           ? DwnLdr_open_memory(image, image_length, nullptr, &object.handle)
                           : DwnLdr_open_file(path ? path : "", nullptr, &object.handle);
    if (opened != DwnLdr_NoError) {
        object.handle = nullptr;
        return loader_status(opened);
    }

    uint32_t host_type = kHostTypeWithSharedTable;
    if (DwnLdr_resolve_symbol(object.handle, "_DSPManShared", internal.SharedDataAddress) != DwnLdr_NoError) {
        OutputDebugStringA("DSPLoad:WARNING:DwnLdr_resolve_symbol[_Shared]:FAIL\n");
        host_type = kHostTypePlain;
    }

    uint32_t size = 0;
    uint32_t alignment = 1;
    if (const int e = DwnLdr_memory_needs(object.handle, &size, &alignment); e != DwnLdr_NoError)
        return loader_status(e);
    if (alignment > 1)
        load = (load + alignment - 1) / alignment * alignment;

    // The image goes inside the SDRAM, and the relocation is given only the SDRAM that lies
    // behind the (possibly raised) load address, so nothing is placed or copied past its end.
    const uint64_t sdram_end = uint64_t{info.SDRAMPhysical} + info.SDRAMLength;
    if (load < info.SDRAMPhysical || load >= sdram_end)
        return DSPMAN_STATUS_INCORRECT_PARAMETER;
    const uint32_t memory_length = uint32_t(sdram_end - load);

    // A failed count is a failed load, not ten nodes.
    uint32_t count = 0;
    if (const uint32_t s = dsp_count(&count); s != 0)
        return s;
    uint32_t nodes = node_count(count, info.BoardNumber);
    if (const uint32_t capacity = image_node_capacity(object.handle);
        nodes > capacity && info.BoardNumber < capacity)
        nodes = capacity;
    if (nodes > kDSPMappingRows)
        return loader_status(DwnLdr_NumberOfNodesTooLarge);
    const std::vector<uint32_t> bases = mmio_bases(nodes, info.BoardNumber, info.MMIOPhysical);

    if (const int e = DwnLdr_relocate_image(object.handle, host_type, bases.empty() ? nullptr : bases.data(),
                                            info.BoardNumber, nodes, library().clock_frequency,
                                            uint32_t(load), memory_length, DwnLdr_CacheLocked);
        e != DwnLdr_NoError)
        return loader_status(e);

    int byte_order = 0;
    if (const int e = DwnLdr_image_endian(object.handle, &byte_order); e != DwnLdr_NoError)
        return loader_status(e);
    if (uint32_t(byte_order) != kImageHostByteOrder)
        return DSPMAN_STATUS_WRONG_ENDIANNESS;

    uint32_t version = 0;
    ImageInfoRecord image_info{};
    image_info.Handle = dsp;
    image_info.Endianness = kImageHostByteOrder;
    if (DwnLdr_symbol_value(object.handle, "__DSPMan_Version", &version) == DwnLdr_NoError) {
        image_info.VersionMajor = version >> 16;
        image_info.VersionMinor = version & 0xFFFF;
    } else {
        image_info.VersionMajor = kDefaultPeerMajor;
        image_info.VersionMinor = kDefaultPeerMinor;
    }
    if (!device_call(constIOCTLdspmanDSPSetImageInfo, image_info))
        return kIoctlFail;
    // A refused image information leaves the driver with the byte order of the last image.
    if (image_info.Status != 0)
        return image_info.Status;

    char* destination = reinterpret_cast<char*>(uintptr_t{info.SDRAMUser}) + (load - info.SDRAMPhysical);
    if (const int e = DwnLdr_copy_image(object.handle, destination); e != DwnLdr_NoError)
        return loader_status(e);
    return 0;
}

} // namespace
} // namespace dspman

extern "C" {

uint32_t DSPLoad(uint32_t dsp, uint32_t load_address, const char* path, const void* image,
                 uint32_t image_length)
{
    using namespace dspman;
    try {
        // The downloader keeps process-wide state: two loads at once would corrupt each other.
        static std::mutex downloader;
        std::lock_guard lock(downloader);

        if (const uint32_t mapped = handle_request(ioctl::constIOCTLdspmanDSPMapSDRAM, dsp); mapped != 0) {
            OutputDebugStringA("DSPMapSDRAM::FAIL\n");
            return mapped;
        }
        const uint32_t status = load_mapped(dsp, load_address, path, image, image_length);
        handle_request(ioctl::constIOCTLdspmanDSPUnmapSDRAM, dsp);
        return status;
    } catch (...) {
        return loader_status(DwnLdr_InsufficientMemory);
    }
}

uint32_t DSPLoadFile(uint32_t dsp, uint32_t load_address, const char* path)
{
    return DSPLoad(dsp, load_address, path, nullptr, 0);
}

uint32_t DSPLoadMemory(uint32_t dsp, uint32_t load_address, const void* image, uint32_t image_length)
{
    return DSPLoad(dsp, load_address, "", image, image_length);
}

} // extern "C"
