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

// The row of a buffered request; its size must be its record's (checked as the table is built).
template <class Record, void (*Handle)(DSPManClient&, Record&)>
consteval RequestRow record_row(uint32_t code, const char* name, uint32_t size,
                                Locking locking = Locking::ClientLock)
{
    if (size != sizeof(Record))
        throw "the request's size is not its record's";
    return {code, name, size, size, buffered<Record, Handle>, locking};
}

using namespace requests;

constexpr RequestRow kRequests[] = {
    record_row<NegotiateVersionRecord, negotiate>(0x222004, "constIOCTLdspmanNegotiateVersion", 20),
    record_row<DSPCountRecord, dsp_count>(0x222040, "constIOCTLdspmanDSPCount", 8),
    record_row<DSPOpenRecord, dsp_open>(0x222044, "constIOCTLdspmanDSPOpen", 12),
    record_row<HandleRecord, dsp_close>(0x222048, "constIOCTLdspmanDSPClose", 8),
    record_row<ImageInfoRecord, set_image_info>(0x22204C, "constIOCTLdspmanDSPSetImageInfo", 20),
    record_row<HandleRecord, dsp_start>(0x222050, "constIOCTLdspmanDSPStart", 8),
    record_row<HandleRecord, dsp_stop>(0x222054, "constIOCTLdspmanDSPStop", 8),
    record_row<HandleRecord, dsp_reset>(0x222058, "constIOCTLdspmanDSPReset", 8),
    record_row<DSPInfoRecord, dsp_info>(0x22205C, "constIOCTLdspmanDSPInfo", 92),
    record_row<HandleValueRecord, dsp_state>(0x222060, "constIOCTLdspmanDSPState", 12),
    record_row<InternalInfoRecord, internal_info>(0x222064, "constIOCTLdspmanDSPInternalInfo", 44),
    record_row<InternalInfoRecord, set_internal_info>(0x222068, "constIOCTLdspmanDSPSetInternalInfo", 44),
    record_row<HandleValueRecord, endianness>(0x22206C, "constIOCTLdspmanDSPEndianness", 12),
    record_row<NamedSyncRecord, message_create>(0x2220C0, "constIOCTLdspmanMessageCreate", 36),
    record_row<HandleRecord, message_destroy>(0x2220C4, "constIOCTLdspmanMessageDestroy", 8),
    record_row<PacketRecord, message_send>(0x2220C8, "constIOCTLdspmanMessageSend", 32),
    record_row<PacketRecord, message_receive>(0x2220CC, "constIOCTLdspmanMessageReceive", 32),
    record_row<MemoryCreateRecord, memory_create>(0x222100, "constIOCTLdspmanSharedMemoryCreate", 40),
    record_row<HandleRecord, memory_destroy>(0x222104, "constIOCTLdspmanSharedMemoryDestroy", 8),
    record_row<HandleValueRecord, memory_address>(0x222110, "constIOCTLdspmanSharedMemoryAddress", 12),
    record_row<SGBufferCreateRecord, sgbuffer_create>(0x222140, "constIOCTLdspmanSGBufferCreate", 40,
                                                      Locking::Own),
    record_row<HandleRecord, sgbuffer_destroy>(0x222144, "constIOCTLdspmanSGBufferDestroy", 8),
    record_row<ParameterRecord, get_parameter>(0x2221C0, "constIOCTLdspmanGetParameter", 28),
    record_row<ParameterRecord, set_parameter>(0x2221C4, "constIOCTLdspmanSetParameter", 28),
    record_row<LogFindRecord, target_log_find>(0x222240, "constIOCTLdspmanTargetLogFind", 24, Locking::Own),
    record_row<LogFindRecord, host_log_find>(0x222244, "constIOCTLdspmanHostLogFind", 24),
    record_row<LogFindRecord, target_log_find2>(0x222248, "constIOCTLdspmanTargetLogFind2", 24, Locking::Own),
    {0x22224C, "constIOCTLdspmanHostLogPrint", kVariableSize, 0, host_log_print, Locking::Own},
    record_row<NamedSyncRecord, event_create>(0x222280, "constIOCTLdspmanEventCreate", 36),
    record_row<HandleRecord, event_destroy>(0x222284, "constIOCTLdspmanEventDestroy", 8),
    record_row<HandleRecord, event_signal>(0x222288, "constIOCTLdspmanEventSignal", 8),
    // Direct output: the output buffer is the memory to translate; one slot per client.
    {0x2222C2, "constIOCTLdspmanXlateRecord", kVariableSize, kVariableSize, xlate_record, Locking::Own},
    record_row<XlateResultRecord, xlate_result>(0x2222C4, "constIOCTLdspmanXlateResult", 8),
    record_row<HandleRecord, map_sdram>(0x2222C8, "constIOCTLdspmanDSPMapSDRAM", 8),
    record_row<HandleRecord, unmap_sdram>(0x2222CC, "constIOCTLdspmanDSPUnmapSDRAM", 8),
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
