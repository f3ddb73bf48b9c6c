/*
 * Implements the PLX library's C calls over the process's installed virtual machine. Each call
 * runs inside guarded, which fetches the machine and turns any std::exception into a failure
 * status. Calls that take a device object also go through with_open, which locks the machine's
 * State and looks up the open by the object's token in a slot table. An open records its
 * function's PCI address and the DMA blocks allocated through it, so closing frees them all.
 * Lookups compare a key with each function's configuration header, all-ones fields acting as
 * wildcards, and fault knobs are checked per call against the board of the function involved.
 */
#include "platform/plx/plx.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/slots/slot_table.h"
#include "vboard/machine.h"

namespace plx {
namespace {

// At most this many device objects can be open at once; a further open answers
// PlxInsufficientResources.
constexpr unsigned slot_count = 32;
// The size at which the halving in PhysicalMemoryAllocate stops trying.
constexpr uint32_t page = 4096;

struct Buffer
{
    // Never 0, since next_buffer_id starts at 1 and skips 0 on wrap, so a zeroed PlxPhysicalMemory
    // matches no buffer.
    uint32_t id;
    vboard::DmaBlock block;
    // Set by Map and cleared by Unmap; Unmap of a buffer that is not mapped answers PlxNotMapped.
    bool mapped;
};

struct Open
{
    vboard::PciAddress address;
    // Every DMA block allocated through this open and not yet freed; release frees them all on
    // close.
    std::vector<Buffer> buffers;
};

struct State
{
    // Guards the slots and every open's buffers, and is held for the whole body of with_open and
    // count_per_open.
    std::mutex mutex;
    platform::SlotTable<Open, slot_count> slots;
    // Shared by all opens, so buffer ids are unique across device objects, not just within one.
    uint32_t next_buffer_id = 1;
};

State& state(vboard::Machine& m)
{
    return m.attachment<State>();
}

Open* find(State& s, const PlxDeviceObject* device)
{
    // A null device object finds nothing, as does a token the table no longer honours.
    return device ? s.slots.find(device->token) : nullptr;
}

// Closes the device object's open with the buffers it holds; a later open of its slot gets a
// new token.
void release(vboard::Machine& m, State& s, PlxDeviceObject& device)
{
    Open* o = find(s, &device);
    if (!o)
        return;
    // The blocks must be freed before the slot is released, because release resets the Open and
    // with it the buffer list.
    for (auto& b : o->buffers)
        m.memory().free_dma(b.block.phys);
    s.slots.release(device.token);
    // Zeroing the token makes the caller's object read as not open.
    device.token = 0;
}

// The board whose function sits at `address` (for board-scoped fault knobs).
std::optional<unsigned> board_of(vboard::Machine& m, vboard::PciAddress address)
{
    for (const auto& b : m.boards())
        for (const auto& f : b->functions())
            if (f.address == address)
                return b->index();
    return std::nullopt;
}

bool failing(vboard::Machine& m, const char* knob, std::optional<vboard::PciAddress> address = {})
{
    // Without an address, or for one that sits on no board, fault_on is given no board.
    return m.fault_on(knob, address ? board_of(m, *address) : std::nullopt);
}

// A function's identity as a key names it: its address, IDs and revision (subsystem IDs only
// where the header layout has them).
PlxDeviceKey key_of(vboard::Machine& m, vboard::PciAddress a)
{
    uint32_t id = m.pci().config_read(a.bus, a.device, a.function, 0x00, 4);
    // The header type byte at 0x0E with its multi-function bit (0x80) masked off; only layout 0
    // has subsystem IDs at 0x2C, so other layouts, such as bridges, leave them 0.
    uint32_t layout = m.pci().config_read(a.bus, a.device, a.function, 0x0E, 1) & 0x7F;
    uint32_t sub = layout == 0 ? m.pci().config_read(a.bus, a.device, a.function, 0x2C, 4) : 0;
    PlxDeviceKey key{};
    key.bus = a.bus;
    key.slot = a.device;
    key.function = a.function;
    key.revision = static_cast<uint8_t>(m.pci().config_read(a.bus, a.device, a.function, 0x08, 1));
    // The dword at 0x00 holds the vendor in its low half and the device in its high half:
    // 0x01004B52 gives vendor 0x4B52, device 0x0100.
    key.vendor_id = static_cast<uint16_t>(id);
    key.device_id = static_cast<uint16_t>(id >> 16);
    key.sub_vendor_id = static_cast<uint16_t>(sub);
    key.sub_device_id = static_cast<uint16_t>(sub >> 16);
    return key;
}

// All ones at the field's width is the wildcard: 0xFF for bus, slot, function and revision, 0xFFFF
// for the IDs.
bool matches(uint8_t want, uint8_t have)
{
    return want == 0xFF || want == have;
}
bool matches(uint16_t want, uint16_t have)
{
    return want == 0xFFFF || want == have;
}

// The n-th function on the bus that the key describes.
std::optional<vboard::PciAddress> search(vboard::Machine& m, const PlxDeviceKey& key, unsigned n)
{
    for (const auto& a : m.pci().functions()) {
        // The address fields are checked first, so functions at other addresses cost no
        // configuration reads.
        if (!matches(key.bus, a.bus) || !matches(key.slot, a.device) || !matches(key.function, a.function))
            continue;
        PlxDeviceKey have = key_of(m, a);
        if (!matches(key.vendor_id, have.vendor_id) || !matches(key.device_id, have.device_id) ||
            !matches(key.sub_vendor_id, have.sub_vendor_id) ||
            !matches(key.sub_device_id, have.sub_device_id) || !matches(key.revision, have.revision))
            continue;
        // n counts matches from 0: with n = 1 the first match is skipped and the second returned.
        if (n-- == 0)
            return a;
    }
    return std::nullopt;
}

template <class R, class F> R guarded(R failure, F&& body)
{
    try {
        // The machine is fetched inside the try, so a std::exception from fetching it also answers
        // `failure`.
        return body(vboard::Machine::instance());
    } catch (const std::exception& e) {
        // The reason goes to stderr only; the caller sees just the failure value.
        std::fprintf(stderr, "PLX: %s\n", e.what());
        return failure;
    }
}

Buffer* find_buffer(Open& o, const PlxPhysicalMemory& memory)
{
    for (auto& b : o.buffers)
        if (b.id == memory.library[0] && b.block.phys == memory.library[1])
            return &b;
    return nullptr;
}

// The sum of `per_open` over the slots, for the leak counts.
template <class F> size_t count_per_open(F&& per_open)
{
    return guarded(size_t{0}, [&](vboard::Machine& m) {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        // Counted under the lock, so a count never sees an open while another call is changing it.
        return s.slots.sum(per_open);
    });
}

// Runs `body(machine, state, open)` under the state's lock for the open behind a device object;
// a closed or made-up object answers PlxInvalidDeviceObject without running it.
template <class F> PlxStatus with_open(const PlxDeviceObject* device, F&& body)
{
    return guarded(PlxStatus{PlxFailed}, [&](vboard::Machine& m) -> PlxStatus {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        Open* o = find(s, device);
        if (!o)
            return PlxInvalidDeviceObject;
        // The lock is still held while body runs, so body must not call with_open or
        // count_per_open again, since std::mutex is not recursive.
        return body(m, s, *o);
    });
}

// Like with_open, for a buffer that the device object allocated; another buffer answers
// PlxInvalidAddress.
template <class F>
PlxStatus with_buffer(const PlxDeviceObject* device, const PlxPhysicalMemory& memory, F&& body)
{
    return with_open(device, [&](vboard::Machine& m, State&, Open& o) -> PlxStatus {
        Buffer* b = find_buffer(o, memory);
        if (!b)
            return PlxInvalidAddress;
        return body(m, o, *b);
    });
}

// Configuration registers are reached a dword at a time, inside the 256 bytes of a function's
// header space.
bool config_register_ok(uint8_t slot, uint8_t function, uint16_t offset)
{
    // The limits are those of the 5-bit device and 3-bit function fields of a PCI address; offsets
    // 0x02 (misaligned) and 0x100 (past the header) both fail.
    return slot <= 31 && function <= 7 && offset <= 0xFC && offset % 4 == 0;
}

} // namespace

size_t open_devices()
{
    // Each slot in use counts 1, giving the number of device objects open now.
    return count_per_open([](const Open&) { return size_t{1}; });
}

size_t live_buffers()
{
    // Buffers held across all opens; closing a device frees its buffers, so this count also drops
    // on close.
    return count_per_open([](const Open& o) { return o.buffers.size(); });
}

} // namespace plx

using namespace plx;

extern "C" PlxStatus PlxPci_DeviceFind(PlxDeviceKey* key, uint16_t device_number)
{
    if (!key)
        return PlxNullParameter;
    return guarded(PlxStatus{PlxFailed}, [&](vboard::Machine& m) -> PlxStatus {
        auto found = search(m, *key, device_number);
        // A faulted board's function answers PlxNoDevice even though it was found, and on every
        // failure the key is left as the caller gave it.
        if (!found || failing(m, "plx.find", found))
            return PlxNoDevice;
        *key = key_of(m, *found);
        return PlxSuccess;
    });
}

extern "C" PlxStatus PlxPci_DeviceOpen(PlxDeviceKey* key, PlxDeviceObject* device)
{
    if (!key || !device)
        return PlxNullParameter;
    return guarded(PlxStatus{PlxFailed}, [&](vboard::Machine& m) -> PlxStatus {
        State& s = state(m);
        std::lock_guard lock(s.mutex);
        *device = PlxDeviceObject{};
        // The object was zeroed above, so every failure below leaves token 0 and no BARs; only the
        // first match is opened, so opening a later one needs a key narrowed by PlxPci_DeviceFind.
        auto found = search(m, *key, 0);
        if (!found)
            return PlxNoDevice;
        if (failing(m, "plx.open", found))
            return PlxFailed;
        // take writes 0 to the token when all slots are in use.
        Open* o = s.slots.take(&device->token);
        if (!o)
            return PlxInsufficientResources;
        o->address = *found;
        *key = key_of(m, *found);
        device->key = *key;
        // BARs the function does not report stay zero from the reset, which PlxBarInfo reads as
        // not implemented.
        if (auto space = m.pci().function(*found))
            for (unsigned b = 0; b < 6; ++b)
                if (auto bar = space->bar(b)) {
                    uint32_t value = space->get32(static_cast<uint8_t>(0x10 + 4 * b));
                    bool io = bar->kind == vboard::BarKind::io;
                    // The low flag bits are stripped, 2 for I/O and 4 for memory, so a memory BAR
                    // reading 0xE0000008 gives 0xE0000000.
                    device->bars[b] = {io ? value & ~3u : value & ~0xFu, bar->size, io ? 1u : 0u};
                }
        return PlxSuccess;
    });
}

extern "C" PlxStatus PlxPci_DeviceClose(PlxDeviceObject* device)
{
    if (!device)
        return PlxNullParameter;
    // A stale or made-up token is refused with PlxInvalidDeviceObject by with_open, so a second
    // close does nothing.
    return with_open(device, [&](vboard::Machine& m, State& s, Open&) -> PlxStatus {
        release(m, s, *device);
        return PlxSuccess;
    });
}

extern "C" uint32_t PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                           PlxStatus* status)
{
    auto answer = [&](PlxStatus st, uint32_t value) {
        if (status)
            *status = st;
        return value;
    };
    // Bad coordinates are refused before the machine is reached, with the same all-ones value as
    // an absent function.
    if (!config_register_ok(slot, function, offset))
        return answer(PlxInvalidOffset, 0xFFFFFFFFu);
    // The failure value is computed before body runs, so *status is first set to PlxFailed and
    // only overwritten by the body's answer; if a throw cuts the body short, PlxFailed stays.
    return guarded(answer(PlxFailed, 0xFFFFFFFFu), [&](vboard::Machine& m) {
        if (!m.pci().function({bus, slot, function}))
            return answer(PlxNoDevice, 0xFFFFFFFFu);
        return answer(PlxSuccess, m.pci().config_read(bus, slot, function, offset, 4));
    });
}

extern "C" PlxStatus PlxPci_PciRegisterWrite(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                             uint32_t value)
{
    if (!config_register_ok(slot, function, offset))
        return PlxInvalidOffset;
    return guarded(PlxStatus{PlxFailed}, [&](vboard::Machine& m) -> PlxStatus {
        // A write to an absent function is refused rather than passed on.
        if (!m.pci().function({bus, slot, function}))
            return PlxNoDevice;
        m.pci().config_write(bus, slot, function, offset, value, 4);
        return PlxSuccess;
    });
}

extern "C" PlxStatus PlxPci_PhysicalMemoryAllocate(PlxDeviceObject* device, PlxPhysicalMemory* memory,
                                                   uint8_t smaller_ok)
{
    if (!device || !memory)
        return PlxNullParameter;
    return with_open(device, [&](vboard::Machine& m, State& s, Open& o) -> PlxStatus {
        uint32_t wanted = memory->size;
        // The outputs are cleared first, so every refusal leaves no address and no library ids
        // that find_buffer could match.
        memory->user_address = nullptr;
        memory->physical_address = 0;
        memory->library[0] = memory->library[1] = 0;
        if (wanted == 0)
            return PlxInvalidSize;
        if (failing(m, "plx.allocate", o.address)) {
            memory->size = 0;
            return PlxInsufficientResources;
        }
        vboard::DmaBlock block = m.memory().allocate_dma(wanted);
        // Halving: 0xF0000000 tries 0x78000000, then 0x3C000000, and so on, stopping at the first
        // block that comes back; once wanted is no longer above page, the failure stands.
        while (!block.phys && smaller_ok && wanted > page) {
            wanted /= 2;
            block = m.memory().allocate_dma(wanted);
        }
        if (!block.phys) {
            memory->size = 0;
            return PlxInsufficientResources;
        }
        Buffer buffer{s.next_buffer_id++, block, false};
        if (s.next_buffer_id == 0)
            s.next_buffer_id = 1;
        o.buffers.push_back(buffer);
        memory->physical_address = block.phys;
        // Reports the bytes actually allocated, which after halving is less than was asked for.
        memory->size = wanted;
        // library records id and physical address for find_buffer; user_address stays null until
        // Map.
        memory->library[0] = buffer.id;
        memory->library[1] = block.phys;
        return PlxSuccess;
    });
}

extern "C" PlxStatus PlxPci_PhysicalMemoryMap(PlxDeviceObject* device, PlxPhysicalMemory* memory)
{
    if (!device || !memory)
        return PlxNullParameter;
    return with_buffer(device, *memory, [&](vboard::Machine& m, Open& o, Buffer& b) -> PlxStatus {
        if (failing(m, "plx.map", o.address))
            return PlxFailed;
        // The host pointer reaches the same memory the machine sees at physical_address.
        b.mapped = true;
        memory->user_address = b.block.host;
        memory->physical_address = b.block.phys;
        return PlxSuccess;
    });
}

extern "C" PlxStatus PlxPci_PhysicalMemoryUnmap(PlxDeviceObject* device, PlxPhysicalMemory* memory)
{
    if (!device || !memory)
        return PlxNullParameter;
    return with_buffer(device, *memory, [&](vboard::Machine& m, Open& o, Buffer& b) -> PlxStatus {
        if (!b.mapped)
            return PlxNotMapped;
        if (failing(m, "plx.unmap", o.address))
            return PlxFailed;
        b.mapped = false;
        memory->user_address = nullptr;
        return PlxSuccess;
    });
}

extern "C" PlxStatus PlxPci_PhysicalMemoryFree(PlxDeviceObject* device, PlxPhysicalMemory* memory)
{
    if (!device || !memory)
        return PlxNullParameter;
    return with_buffer(device, *memory, [&](vboard::Machine& m, Open& o, Buffer& b) -> PlxStatus {
        if (failing(m, "plx.free", o.address))
            return PlxFailed;
        // The block is freed while b still holds its address, before the entry is erased.
        m.memory().free_dma(b.block.phys);
        // The index comes from b's position in the vector; b dangles after the erase and is not
        // used again.
        o.buffers.erase(o.buffers.begin() + (&b - o.buffers.data()));
        *memory = PlxPhysicalMemory{};
        // The struct is now zeroed, and id 0 is never issued, so passing it again answers
        // PlxInvalidAddress.
        return PlxSuccess;
    });
}
