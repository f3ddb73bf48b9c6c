/*
 * Implements the board's manager steps over the driver's own constructors: each create passes
 * counts from the global driver settings and pointers from the device, and each destroy calls the
 * matching release and then clears the device's field. Later managers take fields set by earlier
 * creates, so each create must follow the ones it reads. The order is name space, memory manager,
 * the driver's memories, virtual interrupts, channels, events, messages, then scatter-gather
 * buffers. A single static instance serves every device.
 */
#include "driver/daq/board_managers.h"

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/vintr.h"

namespace daq {
namespace {

const DriverSettings& settings()
{
    return dspman_global()->Settings;
}

// The board's managers over the driver's own code, in the order the board initialisation
// creates them.
class DriverManagers : public BoardManagers
{
public:
    // The only create whose count comes from the caller rather than the driver settings.
    DSPMAN_STATUS create_name_space(DSPManDevice& d, uint32_t count) override
    {
        return namespaceManagerCreate(count, d.NameSpaceSharedKernel, d.Hal, &d.NameSpaceManager_);
    }
    void destroy_name_space(DSPManDevice& d) override
    {
        namespaceManagerDestroy(d.NameSpaceManager_);
        // Clearing the field after release keeps the device from pointing at a freed manager;
        // every destroy here does the same.
        d.NameSpaceManager_ = nullptr;
    }
    DSPMAN_STATUS create_memory_manager(DSPManDevice& d) override
    {
        return memoryManagerCreate(settings().MemoryCount, d.MemoryBlockSize, d.MemoryBlock,
                                   d.MemorySharedKernel, d.Hal, d.NameSpaceManager_, &d.MemoryManager_);
    }
    void destroy_memory_manager(DSPManDevice& d) override
    {
        memoryManagerDestroy(d.MemoryManager_);
        d.MemoryManager_ = nullptr;
    }
    DSPMAN_STATUS create_memory(DSPManDevice& d, const char* name, uint32_t length, void** memory,
                                uint32_t* offset) override
    {
        void* data = nullptr;
        MemoryObject* o = nullptr;
        // No client: the driver's own blocks are out of reach of every client request.
        const DSPMAN_STATUS status = memoryCreate(d.MemoryManager_, nullptr, name, length, &data, &o);
        // The out parameters are written only on success; the handle given back is the
        // MemoryObject itself, which data_of later turns into its data pointer.
        if (status == statusSuccess) {
            *memory = o;
            *offset = o->Offset;
        }
        return status;
    }
    void destroy_memory(DSPManDevice&, void* memory) override
    {
        // The handle must be one that create_memory returned, since it is cast back to
        // MemoryObject.
        memoryDestroy(static_cast<MemoryObject*>(memory));
    }
    DSPMAN_STATUS create_vintr_manager(DSPManDevice& d) override
    {
        // VIntrMemory must already hold a handle from create_memory, so the driver's memories are
        // made after the memory manager and before this step; ChannelMemory and EventMemory
        // likewise.
        return vintrManagerCreate(d.Hal, settings().VIntrCount, data_of(d.VIntrMemory), &d.VIntrManager_);
    }
    void destroy_vintr_manager(DSPManDevice& d) override
    {
        vintrManagerDestroy(d.VIntrManager_);
        d.VIntrManager_ = nullptr;
    }
    DSPMAN_STATUS create_channel_manager(DSPManDevice& d) override
    {
        // The packet size is fixed at kPacketSize, the only size channelManagerCreate accepts.
        return channelManagerCreate(settings().ChannelCount, settings().MailboxCount, kPacketSize,
                                    data_of(d.ChannelMemory), d.Hal, d.VIntrManager_, d.NameSpaceManager_,
                                    &d.ChannelManager_);
    }
    void destroy_channel_manager(DSPManDevice& d) override
    {
        channelManagerDestroy(d.ChannelManager_);
        d.ChannelManager_ = nullptr;
    }
    DSPMAN_STATUS create_event_manager(DSPManDevice& d) override
    {
        return eventManagerCreate(settings().EventCount, d.VIntrManager_, d.Hal, data_of(d.EventMemory),
                                  d.NameSpaceManager_, &d.EventManager_);
    }
    void destroy_event_manager(DSPManDevice& d) override
    {
        eventManagerDestroy(d.EventManager_);
        d.EventManager_ = nullptr;
    }
    DSPMAN_STATUS create_message_manager(DSPManDevice& d) override
    {
        // Built on ChannelManager_, so create_channel_manager must have succeeded first.
        return messageManagerCreate(settings().MessageCount, kPacketSize, 0, d.ChannelManager_,
                                    d.NameSpaceManager_, &d.MessageManager_);
    }
    void destroy_message_manager(DSPManDevice& d) override
    {
        messageManagerDestroy(d.MessageManager_);
        d.MessageManager_ = nullptr;
    }
    DSPMAN_STATUS create_sgbuffer_manager(DSPManDevice& d) override
    {
        // Needs MemoryManager_ and NameSpaceManager_ from the earlier steps.
        return sgbufferManagerCreate(settings().SGBufferCount, d.Hal, d.MemoryManager_, d.NameSpaceManager_,
                                     &d.SGBufferManager_);
    }
    void destroy_sgbuffer_manager(DSPManDevice& d) override
    {
        sgbufferManagerDestroy(d.SGBufferManager_);
        d.SGBufferManager_ = nullptr;
    }

private:
    // Turns a create_memory handle into the memory's data pointer.
    static uint8_t* data_of(void* memory) { return static_cast<MemoryObject*>(memory)->Data; }
};

// Holds no state of its own; everything lives in the device passed to each call.
DriverManagers driver_managers;

} // namespace

BoardManagers& board_managers()
{
    return driver_managers;
}

} // namespace daq
