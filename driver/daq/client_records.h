// The control device's clients as the request handlers see them: the client record of each open
// of the device, the lock that serialises them, and the checks every request makes on the
// handles it receives. Internal to the driver.
//
// Every handle user mode sends is a token of the driver's handle table, checked on each use; an
// object handle is honoured only for the client record that created the object. A client's
// record belongs to its file object, so two opens by one process are independent, and a close
// that arrives in another process's context still releases everything (its views are unmapped in
// the process they were made in).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "driver/daq/dspman.h"
#include "driver/daq/dspman_status.h"
#include "driver/daq/handle_table.h"
#include "driver/daq/name_space.h"
#include "driver/daq/object.h"
#include "platform/kernel/io.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/process.h"

namespace daq {

struct BoardEntry
{
    DSPManDevice* Device;
    void* SDRAMUser;
    void* MMIOUser;
    void* MemoryBlockUser;
    kernel::MDL* SDRAMMdl;
    kernel::MDL* MMIOMdl;
    kernel::MDL* MemoryBlockMdl;
    uint32_t SDRAMOnRequest; // the SDRAM view was made by a map request (halMapSDRAM held)
    uint32_t DSPOpen;        // DSP opens this client holds on the board
    uint32_t PowerSeen;      // the board's power generation this client has acknowledged
};

struct DSPManClient
{
    ObjectHeader Header; // "CLNT"
    kernel::Process* Process_;
    kernel::FILE_OBJECT* File;
    uint32_t Slot;
    uint32_t XlateSlot; // this client's translation result
    BoardEntry Boards[DSPManGlobal::MaximumBoards];
};

// Serialises client records, board entries and object requests (not the deferred calls).
std::recursive_mutex& client_lock();

// The client record of the request's file; null when it has none.
DSPManClient* record_of(kernel::IRP* irp);

inline kernel::NTSTATUS complete_request(kernel::IRP* irp, kernel::NTSTATUS status, uintptr_t information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    kernel::IoCompleteRequest(irp, kernel::IO_NO_INCREMENT);
    return status;
}

inline uint32_t low32(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A started board that no removal has begun to retire.
bool board_listed(const DSPManDevice* device);
// The board a DSP handle names; null when the token is not a listed board's.
DSPManDevice* dsp_of(uint32_t token);
bool holds_open(const DSPManClient* record, const DSPManDevice* device);
// The power generation a client that opens now has seen.
uint32_t power_seen_at_open(const DSPManDevice* device);
// Wakes a stop or removal that waits for the board to be idle.
void signal_idle(DSPManDevice* device);
// The caller's entry for a board in `*entry`, mapped on first use when the board started after
// the open. statusInvalidHandle when it is not mapped yet and the caller is not the record's
// process; statusSDRAMMapFail when the board's memory cannot be mapped into the caller (the
// answer of the SDRAM map request to the same failure).
DSPMAN_STATUS entry_of(DSPManClient* record, DSPManDevice* device, BoardEntry** entry);

// The board of a record's Handle; null, with Status 1, when it is not one.
template <class Record> DSPManDevice* any_dsp(Record& r)
{
    DSPManDevice* device = dsp_of(r.Handle);
    if (!device)
        r.Status = statusInvalidHandle;
    return device;
}

// Requests that change what the DSP runs need a DSP open of the caller's own.
template <class Record> DSPManDevice* controlled_dsp(const DSPManClient& client, Record& r)
{
    DSPManDevice* device = dsp_of(r.Handle);
    if (!device || !holds_open(&client, device)) {
        r.Status = statusInvalidHandle;
        return nullptr;
    }
    return device;
}

// The create requests' names: a NUL within the 16 bytes, else Status 162.
template <class Record> bool name_of(Record& r, char (&name)[kNameLength])
{
    static_assert(sizeof r.Name == kNameLength);
    std::copy(std::begin(r.Name), std::end(r.Name), name);
    if (std::find(std::begin(name), std::end(name), '\0') != std::end(name))
        return true;
    r.Status = statusNameSpaceLengthExceeded;
    return false;
}

template <class T> T* owned(uint32_t token, uint32_t tag, const DSPManClient* record)
{
    auto* o = static_cast<T*>(handle_table().lookup(token, tag));
    return o && o->Client == record ? o : nullptr;
}

// A request on one of the caller's own objects names it by its token in Handle; a token of
// another client's object is as unknown as a stale one.
template <class T, class Record, class Operation>
void on_owned(const DSPManClient& client, Record& r, uint32_t tag, Operation operation)
{
    auto* o = owned<T>(r.Handle, tag, &client);
    r.Status = o ? operation(o) : statusInvalidHandle;
}

} // namespace daq
