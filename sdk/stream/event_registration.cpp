/*
 * Brings up and tears down a device's event channel. Each of the kEventCount ids gets an
 * auto-reset OS event, registered with the DSP manager under a slot-and-id name. The firmware is
 * then sent a create command through the mailbox, and each event is self-tested by asking the
 * firmware to signal it. Removal runs the other way: a destroy command when the mailbox's command
 * block is valid, then every DSP manager event and OS handle still held is released and zeroed, so
 * a repeat removal releases nothing.
 */
#include "sdk/stream/event_registration.h"

#include <cstdio>

#include "qmb/QMBAPI.h"
#include "sdk/board/shared_layout.h"

namespace qmb::stream {

namespace lay = board::layout;

namespace {

constexpr uint32_t kCreate = 1;
constexpr uint32_t kDestroy = 2;
constexpr uint32_t kSignal = 3;
constexpr int kNoArgument = -1;

// Writes the command into the event command word and, unless the argument is kNoArgument, the
// argument word too. It then waits up to kEventTimeoutMs with sleeping pauses and returns the
// exchange's result, which every caller treats as a timeout when nonzero.
int event_command(board::Mailbox& mailbox, uint32_t command, int argument)
{
    return mailbox.exchange(
        lay::command::eventCommand, command,
        [&](const board::WordBlock& cb) {
            if (argument != kNoArgument)
                cb.store(lay::command::commandArgument, static_cast<uint32_t>(argument));
        },
        board::kEventTimeoutMs, board::Pause::sleep);
}

// The firmware signals each event once; a missing one is only written down.
void self_test(const DeviceEvents& events, board::Mailbox& mailbox, core::DebugLog& log)
{
    // For each event, the first zero-wait poll expects a timeout, since nothing has signalled it
    // yet, and anything else is logged. The firmware is then asked to signal it, and a second wait
    // of kEventTimeoutMs expects it signalled. Failures only write lines, so one event that is
    // never signalled costs one full timeout.
    for (int id = 0; id < kEventCount; ++id) {
        DWORD r = WaitForSingleObject(events.os[id], 0);
        int result = r == WAIT_TIMEOUT ? QMB_ERR_TIMEOUT : 0;
        if (r == WAIT_FAILED) {
            log.line(core::kLevelError, "wait for single object error %u\n",
                     static_cast<unsigned>(GetLastError()));
            result = -1;
        }
        if (result != QMB_ERR_TIMEOUT)
            log.line(core::kLevelError, "event %d test timeout error %d\n", id, result);
        if (event_command(mailbox, kSignal, id) != 0)
            log.line(core::kLevelError, "DSP set event request timeout\n");
        r = WaitForSingleObject(events.os[id], board::kEventTimeoutMs);
        result = r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? QMB_ERR_TIMEOUT : -1;
        if (r == WAIT_FAILED)
            log.line(core::kLevelError, "wait for single object error %u\n",
                     static_cast<unsigned>(GetLastError()));
        if (result != 0)
            log.line(core::kLevelError, "event %d test signaled error %d\n", id, result);
    }
}

} // namespace

int register_events(int slot, bool polled, DeviceEvents& events, board::Mailbox& mailbox, DspEventApi& api,
                    core::DebugLog& log)
{
    if (polled)
        return 0;
    for (int id = 0; id < kEventCount; ++id) {
        events.os[id] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (events.os[id] == nullptr)
            return log.line(core::kLevelError, "create event %d error %u\n", id,
                            static_cast<unsigned>(GetLastError()));
        char name[16];
        std::snprintf(name, sizeof name, "D%dE%d", slot, id);
        const uint32_t status = api.create(name, events.os[id], &events.dsp[id]);
        if (status != 0) {
            // Zeroed so the removal does not destroy a registration that never happened; the OS
            // handle just made stays in events for the removal to close.
            events.dsp[id] = 0;
            return log.line(core::kLevelError, "dspman event create %s error %u\n", name, status);
        }
    }
    if (event_command(mailbox, kCreate, slot) != 0)
        return log.line(core::kLevelError, "DSP create events request timeout\n");
    self_test(events, mailbox, log);
    return 0;
}

void remove_events(DeviceEvents& events, board::Mailbox* mailbox, DspEventApi& api, core::DebugLog& log)
{
    if (mailbox != nullptr && mailbox->memory().command.valid() &&
        event_command(*mailbox, kDestroy, kNoArgument) != 0)
        log.line(core::kLevelError, "DSP destroy events request timeout\n");
    for (int id = 0; id < kEventCount; ++id) {
        if (events.dsp[id] != 0) {
            if (const uint32_t status = api.destroy(events.dsp[id]); status != 0)
                log.line(core::kLevelError, "dspman event destroy %d error %u\n", id, status);
            events.dsp[id] = 0;
        }
        if (events.os[id] != nullptr) {
            CloseHandle(events.os[id]);
            events.os[id] = nullptr;
        }
    }
}

} // namespace qmb::stream
