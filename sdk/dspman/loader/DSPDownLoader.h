// The DSP image downloader: opens a DSP object, sizes, places and relocates its image, gives
// its download parameters their values and copies it into DSP memory; also answers
// section and symbol queries.
//
// Process-wide state: the registries of handles, shared groups and symbol tables and the
// one pending detail text. No lock is taken: downloader calls must not run on two threads
// at once (image loads do not overlap within a process).
//
// Handles are opaque tokens that are never reused and never dereferenced: a closed or
// never-opened handle gives DwnLdr_InvalidHandle, even after another object was opened.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DwnLdr_ObjectTag* DwnLdr_Handle;
typedef struct DwnLdr_GroupTag* DwnLdr_Group;
typedef struct DwnLdr_SymbolTableTag* DwnLdr_SymbolTable;

enum DwnLdr_Status
{
    DwnLdr_NoError = 0,
    DwnLdr_UnexpectedError = 1,
    DwnLdr_ReadingObjectFailed = 2,
    DwnLdr_InsufficientMemory = 3,
    DwnLdr_NotABootSegment = 4,
    DwnLdr_InconsistentObject = 5,
    DwnLdr_UnknownObjectVersion = 6,
    DwnLdr_NotFound = 7,
    DwnLdr_UnresolvedSymbols = 8,
    DwnLdr_SymbolIsUndefined = 9,
    DwnLdr_SymbolNotInInitializedData = 10,
    DwnLdr_SdramTooSmall = 11,
    DwnLdr_ImproperAlignment = 12,
    DwnLdr_SymbolNotDownloadParameter = 13,
    DwnLdr_NodeNumberTooLarge = 14,
    DwnLdr_NumberOfNodesTooLarge = 15,
    DwnLdr_InvalidHandle = 16,
    DwnLdr_MixedEndianness = 17,
    DwnLdr_UncachedNeedsPacking = 18,
};

// Cache modes of DwnLdr_relocate_image.
enum DwnLdr_CacheMode
{
    DwnLdr_CacheNoLock = 0,
    DwnLdr_CacheNoSectionLock = 1,
    DwnLdr_CacheLocked = 2
};

// group: null opens the object into a new group of its own; *handle is null on failure.
int DwnLdr_open_file(const char* path, DwnLdr_Group group, DwnLdr_Handle* handle);
// The image must stay valid until the handle is closed.
int DwnLdr_open_memory(const void* image, uint32_t length, DwnLdr_Group group, DwnLdr_Handle* handle);
int DwnLdr_memory_needs(DwnLdr_Handle handle, uint32_t* size, uint32_t* alignment);
// mmio_bases holds number_of_nodes entries (null reads as zeros).
int DwnLdr_relocate_image(DwnLdr_Handle handle, uint32_t host_type, const uint32_t* mmio_bases,
                          uint32_t node_number, uint32_t number_of_nodes, uint32_t clock_frequency,
                          uint32_t begin, uint32_t memory_length, uint32_t cache_mode);
int DwnLdr_relocate_single(DwnLdr_Handle handle, uint32_t host_type, uint32_t mmio_base,
                           uint32_t clock_frequency, uint32_t begin, uint32_t memory_length,
                           uint32_t cache_mode);
// Writes the image (memory needs bytes for a packed image, up to the memory length given to
// the relocation otherwise) at destination. Copying again gives the same bytes.
int DwnLdr_copy_image(DwnLdr_Handle handle, void* destination);
int DwnLdr_resolve_symbol(DwnLdr_Handle handle, const char* name, uint32_t value);
int DwnLdr_symbol_value(DwnLdr_Handle handle, const char* name, uint32_t* value);
int DwnLdr_get_symbol_value(DwnLdr_Handle handle, const char* name, uint32_t* value);
int DwnLdr_set_symbol_value(DwnLdr_Handle handle, const char* name, uint32_t value);
int DwnLdr_image_endian(DwnLdr_Handle handle, int* byte_order);
int DwnLdr_close(DwnLdr_Handle handle);
// The pending detail text while there is one, else the status text. Never fails.
const char* DwnLdr_error_text(int status);
void DwnLdr_no_code_transpose(DwnLdr_Handle handle);
int DwnLdr_code_sizes(DwnLdr_Handle handle, uint32_t* text_size, uint32_t* locked_text_size,
                      uint32_t* locked_text_position);

// Module kind and image byte order of a file's header (1), or 0.
int GetModuleInfo(const char* path, int* module_kind, int* image_byte_order);

// Section and symbol queries. Names and contents point into the object or the table and
// stay valid until it is closed; both fields are host pointers, so this record is wider
// than the DSP tool chain's 40 bytes.
typedef struct DwnLdr_SectionInfo
{
    const char* name;
    const void* contents; // loaded contents, null when not loaded
    uint32_t size;
    int32_t alignment;
    uint32_t big_endian;
    uint32_t initialized;
    uint32_t code;
    uint32_t attribute;
    uint32_t memory_kind; // 0 cached, 1 uncached, 2 locked
    uint32_t address;     // placed target address after a relocation
} DwnLdr_SectionInfo;

typedef void (*DwnLdr_SectionFunction)(const DwnLdr_SectionInfo* section, void* user_data);
// kind: 1 absolute value, 2 defined in a section, 0 other.
typedef void (*DwnLdr_SymbolFunction)(const char* section, const char* name, uint32_t value, int kind,
                                      int binding, void* user_data);

enum DwnLdr_SymbolOrder
{
    DwnLdr_ByAddress = 0,
    DwnLdr_ByName = 1
};

int DwnLdr_section_info(DwnLdr_Handle handle, const char* name, DwnLdr_SectionInfo* info);
int DwnLdr_traverse_sections(DwnLdr_Handle handle, DwnLdr_SectionFunction function, void* user_data);
int DwnLdr_symbol_table_open(DwnLdr_Handle handle, DwnLdr_SymbolTable* table);
int DwnLdr_symbol_by_name(DwnLdr_SymbolTable table, const char* name, const char** section, uint32_t* value);
int DwnLdr_symbol_by_address(DwnLdr_SymbolTable table, uint32_t address, const char** section,
                             const char** name, uint32_t* value);
int DwnLdr_traverse_symbols(DwnLdr_SymbolTable table, int order, DwnLdr_SymbolFunction function,
                            void* user_data);
int DwnLdr_symbol_table_close(DwnLdr_SymbolTable table);

#ifdef __cplusplus
}
#endif
