// The control device's device-control requests: one row per request code, and the dispatch that
// runs a row. Every known code completes with success and the row's output size as its byte
// count (the DSP manager status travels in the record); a buffer shorter than the row's sizes or
// a file without a client record is refused before anything is done; an unknown code is refused.
#include <algorithm>
#include <mutex>
#include <optional>

#include "driver/daq/hlkdaq.h"
#include "driver/daq/request_handlers.h"

namespace daq {

using namespace kernel;

namespace {

// A buffered request: its typed record is the request's buffer, input and output alike.
template <class Record, void (*Handle)(DSPManClient&, Record&)>
Completion buffered(const RequestRow& row, RequestCall& call)
{
    void* buffer = call.irp->AssociatedIrp.SystemBuffer;
    if (!call.record)
        return {STATUS_INVALID_DEVICE_REQUEST, 0};
    if (call.in_size < row.input_size || call.out_size < row.output_size || !buffer)
        return {STATUS_BUFFER_TOO_SMALL, 0};
    Handle(*call.record, *static_cast<Record*>(buffer));
    return {STATUS_SUCCESS, row.output_size};
}

// The row of a buffered request, named and sized as the interface's table has its code; the size
// must be its record's (checked as the table is built).
template <class Record, void (*Handle)(DSPManClient&, Record&)>
consteval RequestRow record_row(uint32_t code, Locking locking = Locking::ClientLock)
{
    const RequestCode known = request_code(code);
    if (known.code != code || known.size != sizeof(Record))
        throw "the request's size is not its record's";
    return {code, known.name, known.size, known.size, buffered<Record, Handle>, locking};
}

// The row of a request whose handler takes the request itself: the host-log text and the
// translated buffer are as long as the caller's buffers.
consteval RequestRow whole_buffer_row(uint32_t code, RequestHandler handler)
{
    const RequestCode known = request_code(code);
    if (known.code != code || known.size != kVariableSize)
        throw "the request has a record of fixed size";
    return {code, known.name, kVariableSize, kVariableSize, handler, Locking::Own};
}

using namespace requests;

constexpr RequestRow kRequests[] = {
    record_row<NegotiateVersionRecord, negotiate>(constIOCTLdspmanNegotiateVersion),
    record_row<DSPCountRecord, dsp_count>(constIOCTLdspmanDSPCount),
    record_row<DSPOpenRecord, dsp_open>(constIOCTLdspmanDSPOpen),
    record_row<HandleRecord, dsp_close>(constIOCTLdspmanDSPClose),
    record_row<ImageInfoRecord, set_image_info>(constIOCTLdspmanDSPSetImageInfo),
    record_row<HandleRecord, dsp_start>(constIOCTLdspmanDSPStart),
    record_row<HandleRecord, dsp_stop>(constIOCTLdspmanDSPStop),
    record_row<HandleRecord, dsp_reset>(constIOCTLdspmanDSPReset),
    record_row<InfoRecord, dsp_info>(constIOCTLdspmanDSPInfo),
    record_row<HandleValueRecord, dsp_state>(constIOCTLdspmanDSPState),
    record_row<InternalInfoRecord, internal_info>(constIOCTLdspmanDSPInternalInfo),
    record_row<InternalInfoRecord, set_internal_info>(constIOCTLdspmanDSPSetInternalInfo),
    record_row<HandleValueRecord, endianness>(constIOCTLdspmanDSPEndianness),
    record_row<NamedSyncRecord, message_create>(constIOCTLdspmanMessageCreate),
    record_row<HandleRecord, message_destroy>(constIOCTLdspmanMessageDestroy),
    record_row<MessagePacketRecord, message_send>(constIOCTLdspmanMessageSend),
    record_row<MessagePacketRecord, message_receive>(constIOCTLdspmanMessageReceive),
    record_row<MemoryCreateRecord, memory_create>(constIOCTLdspmanSharedMemoryCreate),
    record_row<HandleRecord, memory_destroy>(constIOCTLdspmanSharedMemoryDestroy),
    record_row<HandleValueRecord, memory_address>(constIOCTLdspmanSharedMemoryAddress),
    record_row<SGBufferCreateRecord, sgbuffer_create>(constIOCTLdspmanSGBufferCreate, Locking::Own),
    record_row<HandleRecord, sgbuffer_destroy>(constIOCTLdspmanSGBufferDestroy),
    record_row<ParameterRecord, get_parameter>(constIOCTLdspmanGetParameter),
    record_row<ParameterRecord, set_parameter>(constIOCTLdspmanSetParameter),
    record_row<LogFindRecord, target_log_find>(constIOCTLdspmanTargetLogFind, Locking::Own),
    record_row<LogFindRecord, host_log_find>(constIOCTLdspmanHostLogFind),
    record_row<LogFindRecord, target_log_find2>(constIOCTLdspmanTargetLogFind2, Locking::Own),
    whole_buffer_row(constIOCTLdspmanHostLogPrint, host_log_print),
    record_row<NamedSyncRecord, event_create>(constIOCTLdspmanEventCreate),
    record_row<HandleRecord, event_destroy>(constIOCTLdspmanEventDestroy),
    record_row<HandleRecord, event_signal>(constIOCTLdspmanEventSignal),
    // Direct output: the output buffer is the memory to translate; one slot per client.
    whole_buffer_row(constIOCTLdspmanXlateRecord, xlate_record),
    record_row<XlateResultRecord, xlate_result>(constIOCTLdspmanXlateResult),
    record_row<HandleRecord, map_sdram>(constIOCTLdspmanDSPMapSDRAM),
    record_row<HandleRecord, unmap_sdram>(constIOCTLdspmanDSPUnmapSDRAM),
};
static_assert(std::size(kRequests) == 35);
static_assert(std::ranges::is_sorted(kRequests, {}, &RequestRow::code));

} // namespace

std::span<const RequestRow> request_table()
{
    return kRequests;
}

const RequestRow* request_row(uint32_t code)
{
    const auto* row = std::ranges::lower_bound(kRequests, code, {}, &RequestRow::code);
    return row != std::end(kRequests) && row->code == code ? row : nullptr;
}

NTSTATUS dspmanDeviceControl(DEVICE_OBJECT*, IRP* irp)
{
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    const RequestRow* row = request_row(sl->Parameters.DeviceIoControl.IoControlCode);
    if (!row)
        return complete_request(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    RequestCall call{record_of(irp), irp, sl->Parameters.DeviceIoControl.InputBufferLength,
                     sl->Parameters.DeviceIoControl.OutputBufferLength};
    Completion done{};
    {
        std::optional<std::lock_guard<std::recursive_mutex>> lock;
        if (row->locking == Locking::ClientLock)
            lock.emplace(client_lock());
        done = row->handler(*row, call);
    }
    return complete_request(irp, done.status, done.information);
}

} // namespace daq
