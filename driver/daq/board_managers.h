// The seven managers a board initialisation creates (name space, shared memory, virtual
// interrupts, channels, events, messages, scatter-gather buffers), each create with its release,
// as the board initialisation's steps call them.
#pragma once

#include <cstdint>

#include "driver/daq/dspman.h"
#include "driver/daq/dspman_status.h"

namespace daq {

class BoardManagers
{
public:
    virtual ~BoardManagers() = default;
    // Each create returns a DSP manager status; on success the device's manager field is set.
    virtual DSPMAN_STATUS create_name_space(DSPManDevice& device, uint32_t count) = 0;
    virtual void destroy_name_space(DSPManDevice& device) = 0;
    virtual DSPMAN_STATUS create_memory_manager(DSPManDevice& device) = 0;
    virtual void destroy_memory_manager(DSPManDevice& device) = 0;
    // A named memory in MemoryBlock owned by the driver: its handle and its offset in the block.
    virtual DSPMAN_STATUS create_memory(DSPManDevice& device, const char* name, uint32_t length,
                                        void** memory, uint32_t* offset) = 0;
    virtual void destroy_memory(DSPManDevice& device, void* memory) = 0;
    virtual DSPMAN_STATUS create_vintr_manager(DSPManDevice& device) = 0;
    virtual void destroy_vintr_manager(DSPManDevice& device) = 0;
    virtual DSPMAN_STATUS create_channel_manager(DSPManDevice& device) = 0;
    virtual void destroy_channel_manager(DSPManDevice& device) = 0;
    virtual DSPMAN_STATUS create_event_manager(DSPManDevice& device) = 0;
    virtual void destroy_event_manager(DSPManDevice& device) = 0;
    virtual DSPMAN_STATUS create_message_manager(DSPManDevice& device) = 0;
    virtual void destroy_message_manager(DSPManDevice& device) = 0;
    virtual DSPMAN_STATUS create_sgbuffer_manager(DSPManDevice& device) = 0;
    virtual void destroy_sgbuffer_manager(DSPManDevice& device) = 0;
};

// The driver's own managers.
BoardManagers& board_managers();

} // namespace daq
