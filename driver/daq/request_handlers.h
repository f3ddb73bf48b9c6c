// The handlers of the control device's requests, one per row of the dispatch's table. The
// buffered requests take the caller's client record and the request's typed record; the two
// unbuffered ones (the host-log print and the address translation) take the request itself.
// Internal to the driver: dsp_requests.cpp and object_requests.cpp define them.
#pragma once

#include "driver/daq/client_records.h"
#include "driver/daq/dspman_ioctl.h"
#include "driver/daq/request_codes.h"

namespace daq {

// The driver's request code reads the interface's records by their own names.
using namespace dspman::ioctl;

namespace requests {

// DSP requests.
void negotiate(DSPManClient& client, NegotiateVersionRecord& r);
void dsp_count(DSPManClient& client, DSPCountRecord& r);
void dsp_open(DSPManClient& client, DSPOpenRecord& r);
void dsp_close(DSPManClient& client, HandleRecord& r);
void set_image_info(DSPManClient& client, ImageInfoRecord& r);
void dsp_start(DSPManClient& client, HandleRecord& r);
void dsp_stop(DSPManClient& client, HandleRecord& r);
void dsp_reset(DSPManClient& client, HandleRecord& r);
void dsp_info(DSPManClient& client, InfoRecord& r);
void dsp_state(DSPManClient& client, HandleValueRecord& r);
void internal_info(DSPManClient& client, InternalInfoRecord& r);
void set_internal_info(DSPManClient& client, InternalInfoRecord& r);
void endianness(DSPManClient& client, HandleValueRecord& r);
void get_parameter(DSPManClient& client, ParameterRecord& r);
void set_parameter(DSPManClient& client, ParameterRecord& r);
// The two target log finds take the client lock themselves: they search the SDRAM outside it.
void target_log_find(DSPManClient& client, LogFindRecord& r);
void host_log_find(DSPManClient& client, LogFindRecord& r);
void target_log_find2(DSPManClient& client, LogFindRecord& r);
Completion host_log_print(const RequestRow& row, RequestCall& call);
Completion xlate_record(const RequestRow& row, RequestCall& call);
void xlate_result(DSPManClient& client, XlateResultRecord& r);
void map_sdram(DSPManClient& client, HandleRecord& r);
void unmap_sdram(DSPManClient& client, HandleRecord& r);

// Object requests.
void message_create(DSPManClient& client, NamedSyncRecord& r);
void message_destroy(DSPManClient& client, HandleRecord& r);
void message_send(DSPManClient& client, MessagePacketRecord& r);
void message_receive(DSPManClient& client, MessagePacketRecord& r);
void memory_create(DSPManClient& client, MemoryCreateRecord& r);
void memory_destroy(DSPManClient& client, HandleRecord& r);
void memory_address(DSPManClient& client, HandleValueRecord& r);
// Takes the client lock itself: it locks the buffer's pages outside it.
void sgbuffer_create(DSPManClient& client, SGBufferCreateRecord& r);
void sgbuffer_destroy(DSPManClient& client, HandleRecord& r);
void event_create(DSPManClient& client, NamedSyncRecord& r);
void event_destroy(DSPManClient& client, HandleRecord& r);
void event_signal(DSPManClient& client, HandleRecord& r);

} // namespace requests
} // namespace daq
