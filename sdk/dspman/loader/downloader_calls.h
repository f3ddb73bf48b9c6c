// What every exported downloader call shares: reaching the object behind a handle or table
// token, and the guard that turns a raised error into its status and pending detail text.
#pragma once

#include "sdk/dspman/loader/DSPDownLoader.h"
#include "sdk/dspman/loader/downloader_state.h"
#include "sdk/dspman/loader/load_error.h"

#include <cstdint>
#include <exception>
#include <new>

namespace qmb::loader {

inline DownloaderState& state()
{
    return DownloaderState::process();
}

// Handles, groups and symbol tables are registry keys handed out as opaque pointers.
template <typename T> T* to_token(uint64_t id)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(id));
}
template <typename T> uint64_t from_token(T* token)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token));
}

inline DownloaderHandle* find_handle(DwnLdr_Handle handle)
{
    auto it = state().handles.find(from_token(handle));
    return it == state().handles.end() ? nullptr : it->second.get();
}

inline SymbolTableData* find_table(DwnLdr_SymbolTable table)
{
    auto it = state().symbol_tables.find(from_token(table));
    return it == state().symbol_tables.end() ? nullptr : it->second.get();
}

// Runs one operation: a raised error becomes its status and the pending detail text; no
// exception leaves the C interface.
template <typename F> int guarded(F&& body)
{
    try {
        return body();
    } catch (const LoadError& e) {
        state().set_pending(e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        return DwnLdr_InsufficientMemory;
    } catch (const std::exception& e) {
        state().set_pending(e.what());
        return DwnLdr_UnexpectedError;
    }
}

// Sections of the classes that make up the downloaded image, and the memory category each
// one is placed in.
inline bool is_image_class(unsigned object_class)
{
    return object_class >= kFirstImageClass && object_class <= kLastImageClass;
}

inline Category section_category(const SectionRecord& s)
{
    return category_of(s.memory_kind, s.code != 0, s.has_contents());
}

} // namespace qmb::loader
