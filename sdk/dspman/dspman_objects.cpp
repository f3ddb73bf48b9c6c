// Named objects the driver keeps for this process on a DSP: shared memories, events, messages
// and scatter-gather buffers.
#include "sdk/dspman/dspman.h"
#include "sdk/dspman/dspman_library.h"

namespace dspman {
namespace {

using namespace ioctl;

// Creates and destroys driver objects that belong to this process on one DSP: named events,
// messages, shared memory blocks and scatter-gather buffers. Each call fills a fixed record, sends
// it through device_call or handle_request, and returns the driver's status word. Create calls
// copy the name first, so an overlong name sends nothing, and fits_word refuses any handle or
// address that a 32-bit word cannot carry. Shared memory creation first asks dspmanDSPInfo for the
// board's row in the library's mapping table, so it can turn the driver's offset into an address
// in this process. Message calls hold the library's message critical section. A failed device call
// returns kIoctlFail and leaves the create outputs unwritten.
constexpr uint32_t kIoctlFail = DSPMAN_STATUS_DEVICE_IOCTL_FAIL;
// Returned by dspmanSharedMemoryCreate after a block the driver placed outside the row's window
// has been destroyed again.
constexpr uint32_t kStatusMemoryUnavailable = 81;

// The driver's records carry process handles and addresses in 32-bit words; one that does not
// fit would reach another object, so it is refused.
bool fits_word(uintptr_t value)
{
    // UINT32_MAX itself passes. With 32-bit pointers every value passes.
    return value <= UINT32_MAX;
}

// Scoped guard over library().message_lock. If message_lock_created is false at construction, it
// holds nothing and the call runs unguarded. Copying is deleted so the section is left exactly
// once.
class MessageLock
{
public:
    MessageLock() : lock_(library().message_lock_created ? &library().message_lock : nullptr)
    {
        if (lock_)
            EnterCriticalSection(lock_);
    }
    ~MessageLock()
    {
        if (lock_)
            LeaveCriticalSection(lock_);
    }
    MessageLock(const MessageLock&) = delete;
    MessageLock& operator=(const MessageLock&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

// Shared by event and message creation, which differ only in the request code. The name is copied
// before anything else, so an overlong name sends no request. A null object pointer is allowed.
// The handle is written only when the device call went through, and it is 0 whenever the driver's
// status is non-zero.
uint32_t named_sync_create(uint32_t code, uint32_t dsp, const char* name, HANDLE os_event, uint32_t sync_kind,
                           uint32_t* object)
{
    NamedSyncRecord r{};
    if (!copy_name(r.Name, name))
        return DSPMAN_STATUS_NAME_TOO_LONG;
    const uintptr_t event_word = reinterpret_cast<uintptr_t>(os_event);
    if (!fits_word(event_word))
        return DSPMAN_STATUS_INCORRECT_PARAMETER;
    r.Handle = dsp;
    r.SyncHandle = uint32_t(event_word);
    r.SyncKind = sync_kind;
    if (!device_call(code, r))
        return kIoctlFail;
    if (object)
        *object = r.Status == 0 ? r.ObjectHandle : 0;
    return r.Status;
}

} // namespace
} // namespace dspman

using namespace dspman;
using namespace dspman::ioctl;

extern "C" {

uint32_t dspmanEventCreate(uint32_t dsp, const char* name, HANDLE os_event, uint32_t sync_kind,
                           uint32_t* event)
{
    return named_sync_create(constIOCTLdspmanEventCreate, dsp, name, os_event, sync_kind, event);
}

uint32_t dspmanEventDestroy(uint32_t event)
{
    return handle_request(constIOCTLdspmanEventDestroy, event);
}
uint32_t dspmanEventSignal(uint32_t event)
{
    return handle_request(constIOCTLdspmanEventSignal, event);
}

uint32_t dspmanSharedMemoryCreate(uint32_t dsp, const char* name, uint32_t size, void** address,
                                  uint32_t* memory)
{
    MemoryCreateRecord r{};
    if (!copy_name(r.Name, name))
        return DSPMAN_STATUS_NAME_TOO_LONG;

    // The DSP number picks the row whose mapping of the driver's block this process uses. A
    // refused information request or a number without a mapped row gives no base to build an
    // address on, so nothing is created.
    DSPInfoRecord info{};
    const uint32_t info_status = dspmanDSPInfo(dsp, &info);
    if (info_status != 0)
        return info_status;
    if (info.BoardNumber >= kDSPMappingRows ||
        library().DSPMappingTable[info.BoardNumber].memory_block.user == 0)
        return DSPMAN_STATUS_DSP_NUMBER_OUT_OF_RANGE;
    // The window is copied once, so the bounds check and the address below use the same base and
    // length.
    const MappingWindow block = library().DSPMappingTable[info.BoardNumber].memory_block;

    r.Handle = dsp;
    r.Size = size;
    if (!device_call(constIOCTLdspmanSharedMemoryCreate, r))
        return kIoctlFail;
    if (r.Status != 0) {
        if (address)
            *address = nullptr;
        if (memory)
            *memory = 0;
        return r.Status;
    }
    // The block must lie inside the mapping it is reached through.
    if (r.Offset >= block.length || size > block.length - r.Offset) {
        // The block already exists in the driver, so it is destroyed before failing, and the
        // destroy's own status is ignored. The check compares size with length minus Offset, which
        // cannot wrap. Example: length 0x10000, Offset 0xFFF80 and size 0x100 fail the first test.
        // Offset 0xFFF0 leaves 0x10 bytes, which is less than 0x100, so it fails too.
        handle_request(constIOCTLdspmanSharedMemoryDestroy, r.MemoryHandle);
        if (address)
            *address = nullptr;
        if (memory)
            *memory = 0;
        return kStatusMemoryUnavailable;
    }
    if (address)
        *address = reinterpret_cast<char*>(uintptr_t{block.user}) + r.Offset;
    if (memory)
        *memory = r.MemoryHandle;
    return 0;
}

uint32_t dspmanSharedMemoryDestroy(uint32_t memory)
{
    return handle_request(constIOCTLdspmanSharedMemoryDestroy, memory);
}

uint32_t dspmanSharedMemoryAddress(uint32_t memory, uint32_t* dsp_address)
{
    uint32_t status = 0;
    if (!value_request(constIOCTLdspmanSharedMemoryAddress, memory, dsp_address, &status))
        return kIoctlFail;
    return status;
}

uint32_t dspmanMessageCreate(uint32_t dsp, const char* name, HANDLE os_event, uint32_t sync_kind,
                             uint32_t* message)
{
    MessageLock lock;
    return named_sync_create(constIOCTLdspmanMessageCreate, dsp, name, os_event, sync_kind, message);
}

uint32_t dspmanMessageDestroy(uint32_t message)
{
    MessageLock lock;
    return handle_request(constIOCTLdspmanMessageDestroy, message);
}

uint32_t dspmanMessageSend(uint32_t message, const uint32_t packet[6])
{
    MessageLock lock;
    MessagePacketRecord r{};
    r.Handle = message;
    // A null packet sends six zero words, because the record was zero-initialised.
    if (packet)
        std::memcpy(r.Packet, packet, sizeof r.Packet);
    if (!device_call(constIOCTLdspmanMessageSend, r))
        return kIoctlFail;
    return r.Status;
}

uint32_t dspmanMessageReceive(uint32_t message, uint32_t packet[6])
{
    MessageLock lock;
    MessagePacketRecord r{};
    r.Handle = message;
    if (!device_call(constIOCTLdspmanMessageReceive, r))
        return kIoctlFail;
    // The packet is copied out whatever the driver's status; a null packet only discards it.
    if (packet)
        std::memcpy(packet, r.Packet, sizeof r.Packet);
    return r.Status;
}

uint32_t dspmanSGBufferCreate(uint32_t dsp, const char* name, void* buffer, uint32_t size, uint32_t flags,
                              uint32_t* sg_buffer)
{
    SGBufferCreateRecord r{};
    if (!copy_name(r.Name, name))
        return DSPMAN_STATUS_NAME_TOO_LONG;
    const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    if (!fits_word(address))
        return DSPMAN_STATUS_INCORRECT_PARAMETER;
    r.Handle = dsp;
    r.Address = uint32_t(address);
    r.Size = size;
    r.Flags = flags;
    if (!device_call(constIOCTLdspmanSGBufferCreate, r))
        return kIoctlFail;
    // As with events and messages, a non-zero status gives a handle of 0.
    if (sg_buffer)
        *sg_buffer = r.Status == 0 ? r.BufferHandle : 0;
    return r.Status;
}

uint32_t dspmanSGBufferDestroy(uint32_t sg_buffer)
{
    return handle_request(constIOCTLdspmanSGBufferDestroy, sg_buffer);
}

} // extern "C"
