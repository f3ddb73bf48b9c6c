#include "sdk/board/sg_buffer.h"

#include "platform/win32/windows.h"
#include "sdk/board/shared_layout.h"

namespace qmb::board {

namespace {

int elapsed_ms(DWORD start)
{
    return static_cast<int>(timeGetTime() - start);
}

} // namespace

SgBuffer::~SgBuffer()
{
    if (registered_)
        api_.destroy(handle_);
}

int SgBuffer::create(int operation, void* buffer, uint32_t size)
{
    if (operation == kSgRelease && !registered_)
        return 0;
    if (operation == kSgSetup) {
        if (registered_ && create(kSgRelease, nullptr, 0) != 0)
            return -1;
        log_.verbose("SG buffer = %08x, length=%d bytes\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), static_cast<int>(size));
        const DWORD start = timeGetTime();
        uint32_t handle = 0;
        const uint32_t status = api_.create(kSgBufferName, buffer, size, &handle);
        log_.verbose("SGBufferCreate() = %d (%d ms)\n", static_cast<int>(status), elapsed_ms(start));
        if (status != 0)
            return -1;
        registered_ = true;
        handle_ = handle;
    }

    // The firmware is polled without pause; when it does not answer the buffer stays as it is and
    // the caller goes on (a result word that was not written for this command is not read).
    const DWORD start = timeGetTime();
    uint32_t result = 0;
    if (mailbox_.exchange(layout::command::kSgBuffer, static_cast<uint32_t>(operation), nullptr, kSgTimeoutMs,
                          Pause::yield, &result) != 0)
        log_.verbose("timeout SG setup (%d)\n", slot_);
    else if (static_cast<int32_t>(result) < 0)
        return -1;
    log_.verbose("DSP SG setup (%d) took %d ms\n", slot_, elapsed_ms(start));

    if (operation == kSgRelease) {
        const DWORD destroy_start = timeGetTime();
        const uint32_t status = api_.destroy(handle_);
        log_.verbose("SG Buffer Destroy() = %d (%d ms)\n", static_cast<int>(status),
                     elapsed_ms(destroy_start));
        if (status != 0)
            return -1;
        registered_ = false;
        handle_ = 0;
    }
    return 0;
}

} // namespace qmb::board
