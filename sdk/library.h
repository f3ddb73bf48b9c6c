// The board SDK library's process-wide state: the nine device slots, the debug log and the
// library entry with the keys it read at load. One per process, never destroyed: client threads
// may still call in while the process ends.
#pragma once

#include "sdk/core/device_table.h"
#include "sdk/core/library_entry.h"
#include "sdk/core/log.h"

namespace qmb::sdk {

struct Library
{
    core::DeviceTable table;
    core::DebugLog log;
    core::LibraryEntry entry;

    Library();
};

Library& library();

} // namespace qmb::sdk
