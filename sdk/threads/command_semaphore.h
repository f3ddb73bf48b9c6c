// The command semaphore of each device slot (0..8): encoder chip commands of a device hold it for
// their exchange with the DSP.
#pragma once

namespace qmb::threads {

enum class CommandSemaphoreOp
{
    create = 0,
    destroy = 1,
    take = 2,
    give = 3
};

constexpr int kCommandSemaphoreSlots = 9;

// create: 0, or -1 when the semaphore cannot be allocated (a slot that has one gets a new one).
// destroy: 0.
// take: waits up to `timeout_ms` (the slot's command time-out; -1 waits without limit): 0 when
//   taken, -9022 (QMB_ERR_TIMEOUT) on time-out, -9005 (QMB_ERR_INIT) when the slot has no
//   semaphore, since commands must not run unserialised on a device that is not (or no longer) up.
// give: 0 (also on a slot without a semaphore).
// A slot outside 0..8: -9000 (QMB_ERR_DEVICE_NUMBER).
// A take that is waiting keeps its semaphore alive when the slot is destroyed meanwhile.
int command_semaphore(int slot, CommandSemaphoreOp op, int timeout_ms = -1);

} // namespace qmb::threads
