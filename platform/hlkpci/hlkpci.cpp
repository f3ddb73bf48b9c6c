/*
 * Implements the HLKPCI C entry points over the process's vboard::Machine, with a per-machine
 * State (a mutex, a slot table of opens and a DMA buffer id counter) reached through the machine's
 * attachment. Every entry point runs its body through guarded, which fetches Machine::instance()
 * and turns any std::exception into that call's failure value, and then takes the state's lock
 * before looking at a handle. Each open records the DMA buffers and views taken through it, so
 * that release can hand them back to the machine's memory when the handle is closed or when
 * HLK_Open replaces an unusable current handle. Port accesses check the handle under the lock and
 * then reach the ports without it.
 */
#include "platform/hlkpci/hlkpci.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/slots/slot_table.h"
#include "vboard/machine.h"

namespace hlkpci {
namespace {

constexpr const char* service_name = "HLKPCI";
constexpr const char* entry_prefix = "TalvoPCIDevice";
// parse_entry reads a single digit, so this bound is what turns away "TalvoPCIDevice8" and
// "TalvoPCIDevice9".
constexpr unsigned entry_count = 8;
constexpr unsigned slot_count = 64;

// The id is what HLK_FreeDMABuffer matches against record->library[0]; block.phys is what free_dma
// is given back.
struct Buffer
{
    uint32_t id;
    vboard::DmaBlock block;
};

// physical and length are the pair HLK_UnmapPhysToLinear matches; view is the pointer handed out
// and later given to unmap_view.
struct Mapping
{
    uint32_t physical;
    uint32_t length;
    uint8_t* view;
};

// An open with usable false still holds its slot (open_handles counts it and HLK_Close frees it),
// but find_active refuses it, so it reaches no port, buffer or mapping.
struct Open
{
    bool usable = false;
    std::vector<Buffer> buffers;
    std::vector<Mapping> mappings;
};

// The library's state on one machine.
struct State
{
    std::mutex mutex;
    platform::SlotTable<Open, slot_count> slots;
    // Starts at 1 and skips 0 when it wraps, so a live buffer's id is never 0, the value a freed
    // record's library[0] is cleared to.
    uint32_t next_buffer_id = 1;
};

State& state(vboard::Machine& machine)
{
    return machine.attachment<State>();
}

// The open behind a handle that is usable, or null; the caller holds the state's lock.
Open* find_active(State& s, HLKHANDLE handle)
{
    // find alone also answers for unusable opens; close, free and unmap use it directly, so they
    // still work on such a handle.
    Open* o = s.slots.find(handle);
    return o && o->usable ? o : nullptr;
}

// The knob is either "all" or decimal entries separated by commas: "0,3" marks entries 0 and 3.
// Items are compared as whole strings, so " 3" with a space matches nothing.
bool entry_unusable(vboard::Machine& machine, unsigned entry)
{
    auto list = machine.fault("hlkpci.unusable");
    if (!list)
        return false;
    if (*list == "all")
        return true;
    std::istringstream in(*list);
    std::string item;
    while (std::getline(in, item, ','))
        if (item == std::to_string(entry))
            return true;
    return false;
}

// Closes the open behind a handle with what it holds; a later open of its slot gets a new token.
void release(vboard::Machine& machine, State& s, HLKHANDLE handle)
{
    // A stale or made-up handle finds nothing, so a second close does nothing.
    Open* o = s.slots.find(handle);
    if (!o)
        return;
    // Buffers and views go back to the machine's memory while the Open can still be read, before
    // s.slots.release lets the slot go.
    for (auto& b : o->buffers)
        machine.memory().free_dma(b.block.phys);
    for (auto& m : o->mappings)
        machine.memory().unmap_view(m.view);
    s.slots.release(handle);
}

bool parse_entry(const char* name, unsigned* entry)
{
    size_t prefix = std::strlen(entry_prefix);
    // A null name is refused before strncmp could read it.
    if (!name || std::strncmp(name, entry_prefix, prefix) != 0)
        return false;
    const char* digits = name + prefix;
    // Exactly one digit after the prefix: "TalvoPCIDevice" fails on the terminator,
    // "TalvoPCIDevice10" and "TalvoPCIDevice1 " on the second character.
    if (digits[0] < '0' || digits[0] > '9' || digits[1] != '\0')
        return false;
    *entry = static_cast<unsigned>(digits[0] - '0');
    return *entry < entry_count;
}

// No exception leaves the library: a machine that cannot be built is an open that fails.
template <class F, class R> R guarded(R failure, F&& body)
{
    try {
        // Machine::instance() is called inside the try, so a machine that throws while being built
        // is caught as well.
        return body(vboard::Machine::instance());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "HLKPCI: %s\n", e.what());
        return failure;
    }
}

// The sum of `per_open` over the slots, for the leak counts.
template <class F> size_t count_per_open(F&& per_open)
{
    // With no machine to be had the count is 0.
    return guarded(size_t{0}, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        return s.slots.sum(per_open);
    });
}

// A port access through an active handle; any other handle gets `refused` and reaches no port.
// The access itself runs outside the library's lock: a port's device may take locks of its own.
template <class R, class F> R port_access(HLKHANDLE handle, R refused, F&& access)
{
    return guarded(refused, [&](vboard::Machine& m) -> R {
        {
            State& s = state(m);
            std::lock_guard lock(s.mutex);
            if (!find_active(s, handle))
                return refused;
        }
        return access(m.ports());
    });
}

} // namespace

size_t open_handles()
{
    return count_per_open([](const Open&) { return size_t{1}; });
}

size_t live_dma_buffers()
{
    return count_per_open([](const Open& o) { return o.buffers.size(); });
}

size_t live_mappings()
{
    return count_per_open([](const Open& o) { return o.mappings.size(); });
}

} // namespace hlkpci

using namespace hlkpci;

extern "C" HLKHANDLE HLK_Open(HLKHANDLE current, const char* service, const char* device_entry)
{
    // An active current handle comes back before the names are checked, so it is returned whatever
    // service or entry is asked for. An unusable current handle is released even when the new
    // names then turn out invalid.
    return guarded(HLKHANDLE{0}, [&](vboard::Machine& m) -> HLKHANDLE {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        if (Open* o = s.slots.find(current)) {
            if (o->usable)
                return current;
            release(m, s, current);
        }
        unsigned entry = 0;
        if (!service || std::strcmp(service, service_name) != 0 || !parse_entry(device_entry, &entry))
            return 0;
        // Checked after the release above, so with this fault the caller's unusable handle is
        // still closed and 0 comes back.
        if (m.fault_on("hlkpci.open"))
            return 0;
        HLKHANDLE handle = 0;
        // An entry marked unusable still yields a nonzero handle, counted by open_handles until it
        // is closed or passed back as current.
        if (Open* o = s.slots.take(&handle))
            o->usable = !entry_unusable(m, entry);
        return handle;
    });
}

extern "C" void HLK_Close(HLKHANDLE handle)
{
    guarded(0, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        release(m, s, handle);
        return 0;
    });
}

extern "C" int HLK_IsActive(HLKHANDLE handle)
{
    return guarded(0, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        return find_active(s, handle) ? 1 : 0;
    });
}

extern "C" int HLK_AllocateDMABuffer(HLKHANDLE handle, DmaBufferRecord* record)
{
    if (!record)
        return 0;
    return guarded(0, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        // The outputs are cleared before any check, so every refusal below leaves physical,
        // process_address and both library words at 0.
        record->physical = 0;
        record->process_address = nullptr;
        record->library[0] = record->library[1] = 0;
        Open* o = find_active(s, handle);
        // "fail" refuses the allocation; "phys0" allocates the buffer and keeps it in the open,
        // but reports a physical address of 0.
        auto fault = m.fault("hlkpci.dma");
        if (!o || record->size == 0 || (fault && *fault == "fail"))
            return 0;
        vboard::DmaBlock block = m.memory().allocate_dma(record->size);
        if (!block.phys)
            return 0;
        Buffer buffer{s.next_buffer_id++, block};
        // After id 0xFFFFFFFF the counter wraps to 0 and is moved to 1.
        if (s.next_buffer_id == 0)
            s.next_buffer_id = 1;
        o->buffers.push_back(buffer);
        record->physical = (fault && *fault == "phys0") ? 0 : block.phys;
        record->process_address = block.host;
        record->library[0] = buffer.id;
        // The handle is kept in the record so that HLK_FreeDMABuffer frees only through the handle
        // that allocated it.
        record->library[1] = handle;
        return 1;
    });
}

extern "C" void HLK_FreeDMABuffer(HLKHANDLE handle, DmaBufferRecord* record)
{
    if (!record)
        return;
    guarded(0, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        Open* o = s.slots.find(handle);
        // A record from another handle, or one already freed (library[1] cleared to 0), frees
        // nothing; a record whose id matches no buffer is left as it is.
        if (!o || record->library[1] != handle)
            return 0;
        for (auto it = o->buffers.begin(); it != o->buffers.end(); ++it)
            if (it->id == record->library[0]) {
                m.memory().free_dma(it->block.phys);
                o->buffers.erase(it);
                record->physical = 0;
                record->process_address = nullptr;
                record->library[0] = record->library[1] = 0;
                break;
            }
        return 0;
    });
}

extern "C" uint8_t HLK_ReadPortByte(HLKHANDLE handle, uint16_t port)
{
    return port_access(handle, uint8_t{0xFF}, [&](vboard::PortSpace& ports) { return ports.in8(port); });
}

extern "C" void HLK_WritePortByte(HLKHANDLE handle, uint16_t port, uint8_t value)
{
    port_access(handle, 0, [&](vboard::PortSpace& ports) {
        ports.out8(port, value);
        return 0;
    });
}

extern "C" uint32_t HLK_ReadPortDword(HLKHANDLE handle, uint16_t port)
{
    return port_access(handle, uint32_t{0xFFFFFFFFu},
                       [&](vboard::PortSpace& ports) { return ports.in32(port); });
}

extern "C" void HLK_WritePortDword(HLKHANDLE handle, uint16_t port, uint32_t value)
{
    port_access(handle, 0, [&](vboard::PortSpace& ports) {
        ports.out32(port, value);
        return 0;
    });
}

extern "C" void* MapPhysToLinear(HLKHANDLE handle, uint32_t physical, uint32_t length)
{
    return guarded(static_cast<void*>(nullptr), [&](vboard::Machine& m) -> void* {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        Open* o = find_active(s, handle);
        if (!o || length == 0)
            return nullptr;
        // Each successful call adds its own entry, so one range mapped twice needs two unmaps.
        uint8_t* view = m.memory().map_view(physical, length);
        if (!view)
            return nullptr;
        o->mappings.push_back({physical, length, view});
        return view;
    });
}

extern "C" void HLK_UnmapPhysToLinear(HLKHANDLE handle, uint32_t physical, uint32_t length)
{
    guarded(0, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        Open* o = s.slots.find(handle);
        if (!o)
            return 0;
        // The most recent mapping of that range goes first.
        for (auto it = o->mappings.rbegin(); it != o->mappings.rend(); ++it)
            if (it->physical == physical && it->length == length) {
                m.memory().unmap_view(it->view);
                // std::next(it).base() is the forward iterator of the element it points at, which
                // is what erase takes; a range with no exact match is ignored.
                o->mappings.erase(std::next(it).base());
                break;
            }
        return 0;
    });
}
