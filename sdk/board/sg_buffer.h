// The scatter-gather buffer the SDK can hand to the DSP: a host buffer registered with the DSP
// manager under the name "SGBuffer" (so the DSP finds its pages through the manager's record),
// then announced to the firmware with command block word 1 (1 set up, 2 release). Nothing of the
// library's own calls it; it is kept for the DSP.
#pragma once

#include <cstdint>

#include "sdk/board/mailbox.h"
#include "sdk/core/log.h"

namespace qmb::board {

inline constexpr char kSgBufferName[] = "SGBuffer";
inline constexpr int kSgSetup = 1;
inline constexpr int kSgRelease = 2;
inline constexpr int kSgTimeoutMs = 1000;

// The DSP manager's scatter-gather buffers of one device's DSP.
class SgBufferApi
{
public:
    virtual ~SgBufferApi() = default;
    // DSP manager status; 0 success.
    virtual uint32_t create(const char* name, void* buffer, uint32_t size, uint32_t* handle) = 0;
    virtual uint32_t destroy(uint32_t handle) = 0;
};

// The one scatter-gather buffer of a device. Not thread-safe by itself: its caller keeps one
// operation at a time per device.
class SgBuffer
{
public:
    SgBuffer(int slot, Mailbox& mailbox, SgBufferApi& api, core::DebugLog& log)
        : slot_(slot), mailbox_(mailbox), api_(api), log_(log)
    {
    }
    // A registration still held at the end is given back to the DSP manager, so nothing outlives
    // the device (the firmware is not asked then: the device is going away).
    ~SgBuffer();
    SgBuffer(const SgBuffer&) = delete;
    SgBuffer& operator=(const SgBuffer&) = delete;

    // `operation` 1 registers `buffer` (`size` bytes), replacing one already registered, and sets
    // it up in the DSP; 2 releases the registered one. 0 or -1.
    int create(int operation, void* buffer, uint32_t size);

    bool registered() const { return registered_; }

private:
    const int slot_;
    Mailbox& mailbox_;
    SgBufferApi& api_;
    core::DebugLog& log_;
    bool registered_ = false;
    uint32_t handle_ = 0;
};

} // namespace qmb::board
