// Feeds arbitrary bytes through open, memory needs, relocation, copy and the queries.
#include "sdk/dspman/loader/DSPDownLoader.h"
#include "sdk/dspman/loader/downloader_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The downloader state is process-wide, so it is reset before every input.
    qmb::loader::DownloaderState::reset();
    DwnLdr_Handle h = nullptr;
    // The size is passed as 32 bits; an input the open refuses ends the run with nothing to close.
    if (DwnLdr_open_memory(data, static_cast<uint32_t>(size), nullptr, &h) != DwnLdr_NoError)
        return 0;
    if (auto* object = qmb::loader::object_of(h))
        object->set_chunk_bytes(static_cast<uint32_t>(size % 97)); // small and odd chunk sizes too
    uint32_t needs = 0, alignment = 1, value = 0;
    DwnLdr_memory_needs(h, &needs, &alignment);
    const uint32_t mmio[2] = {0xE0000000, 0xE1000000};
    const uint32_t length = 1u << 20;
    // The relocation targets a 1 MiB window at address 0 with two MMIO words, and the copy runs
    // only after it succeeds, into a buffer of that window's length.
    const int relocated = DwnLdr_relocate_image(h, 5, mmio, 0, 2, 100000000, 0, length, DwnLdr_CacheLocked);
    if (relocated == DwnLdr_NoError) {
        std::vector<uint8_t> memory(length);
        DwnLdr_copy_image(h, memory.data());
    }
    // The queries run whatever the relocation returned, and their statuses are ignored: only
    // crashes and sanitizer reports count.
    DwnLdr_symbol_value(h, "__DSPMan_Version", &value);
    DwnLdr_SectionInfo info;
    DwnLdr_section_info(h, "text", &info);
    DwnLdr_traverse_sections(
        h, [](const DwnLdr_SectionInfo*, void*) {}, nullptr);
    DwnLdr_SymbolTable table = nullptr;
    if (DwnLdr_symbol_table_open(h, &table) == DwnLdr_NoError) {
        const char* section = nullptr;
        const char* name = nullptr;
        DwnLdr_symbol_by_address(table, 0x1000, &section, &name, &value);
        DwnLdr_symbol_table_close(table);
    }
    DwnLdr_close(h);
    return 0;
}
