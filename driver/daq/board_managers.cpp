#include "driver/daq/board_managers.h"

#include <atomic>
#include <map>
#include <mutex>

namespace daq {
namespace {

struct StandInMemory
{
    ObjectHeader Header;
    uint32_t Offset;
    uint32_t Length;
};

class StandInManagers : public BoardManagers
{
public:
    DSPMAN_STATUS create_name_space(DSPManDevice&, uint32_t) override { return statusSuccess; }
    void destroy_name_space(DSPManDevice&) override {}
    DSPMAN_STATUS create_memory_manager(DSPManDevice& device) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_[&device] = 0;
        return statusSuccess;
    }
    void destroy_memory_manager(DSPManDevice& device) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_.erase(&device);
    }
    DSPMAN_STATUS create_memory(DSPManDevice& device, const char*, uint32_t length, void** memory,
                                uint32_t* offset) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t aligned = (uint64_t(length) + 3) & ~uint64_t(3);
        const uint64_t start = uint64_t(next_[&device]) + kStandInMemoryHeader;
        if (length == 0 || start + aligned > device.MemoryBlockSize)
            return statusMemoryAllocationFail;
        auto* m = static_cast<StandInMemory*>(objectAllocate(sizeof(StandInMemory), fourcc("MEMO")));
        if (!m)
            return statusMemoryAllocationFail;
        m->Offset = static_cast<uint32_t>(start);
        m->Length = length;
        next_[&device] = static_cast<uint32_t>(start + aligned);
        *memory = m;
        *offset = m->Offset;
        return statusSuccess;
    }
    void destroy_memory(DSPManDevice&, void* memory) override { objectFree(memory); }
    DSPMAN_STATUS create_vintr_manager(DSPManDevice&) override { return statusSuccess; }
    void destroy_vintr_manager(DSPManDevice&) override {}
    DSPMAN_STATUS create_channel_manager(DSPManDevice&) override { return statusSuccess; }
    void destroy_channel_manager(DSPManDevice&) override {}
    DSPMAN_STATUS create_event_manager(DSPManDevice&) override { return statusSuccess; }
    void destroy_event_manager(DSPManDevice&) override {}
    DSPMAN_STATUS create_message_manager(DSPManDevice&) override { return statusSuccess; }
    void destroy_message_manager(DSPManDevice&) override {}
    DSPMAN_STATUS create_sgbuffer_manager(DSPManDevice&) override { return statusSuccess; }
    void destroy_sgbuffer_manager(DSPManDevice&) override {}

private:
    std::mutex mutex_;
    std::map<const DSPManDevice*, uint32_t> next_; // the stand-in's heap: a bump offset per board
};

StandInManagers stand_in;
std::atomic<BoardManagers*> installed{nullptr};

} // namespace

BoardManagers& board_managers()
{
    BoardManagers* m = installed.load();
    return m ? *m : stand_in;
}

void install_board_managers(BoardManagers* managers)
{
    installed.store(managers);
}

} // namespace daq
