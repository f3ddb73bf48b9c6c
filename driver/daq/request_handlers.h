// The handlers of the control device's requests, one per row of the dispatch's table. The
// buffered requests take the caller's client record and the request's typed record; the two
// unbuffered ones (the host-log print and the address translation) take the request itself.
// Internal to the driver: dsp_requests.cpp and object_requests.cpp define them.
#pragma once

#include "driver/daq/client_records.h"
#include "driver/daq/request_codes.h"
#include "driver/daq/request_records.h"

namespace daq::requests {

// DSP requests.
void negotiate(ClientRecord& client, NegotiateVersionRecord& r);
void dsp_count(ClientRecord& client, DSPCountRecord& r);
void dsp_open(ClientRecord& client, DSPOpenRecord& r);
void dsp_close(ClientRecord& client, HandleRecord& r);
void set_image_info(ClientRecord& client, ImageInfoRecord& r);
void dsp_start(ClientRecord& client, HandleRecord& r);
void dsp_stop(ClientRecord& client, HandleRecord& r);
void dsp_reset(ClientRecord& client, HandleRecord& r);
void dsp_info(ClientRecord& client, DSPInfoRecord& r);
void dsp_state(ClientRecord& client, HandleValueRecord& r);
void internal_info(ClientRecord& client, InternalInfoRecord& r);
void set_internal_info(ClientRecord& client, InternalInfoRecord& r);
void endianness(ClientRecord& client, HandleValueRecord& r);
void get_parameter(ClientRecord& client, ParameterRecord& r);
void set_parameter(ClientRecord& client, ParameterRecord& r);
void target_log_find(ClientRecord& client, LogFindRecord& r);
void host_log_find(ClientRecord& client, LogFindRecord& r);
void target_log_find2(ClientRecord& client, LogFindRecord& r);
Completion host_log_print(const RequestRow& row, RequestCall& call);
Completion xlate_record(const RequestRow& row, RequestCall& call);
void xlate_result(ClientRecord& client, XlateResultRecord& r);
void map_sdram(ClientRecord& client, HandleRecord& r);
void unmap_sdram(ClientRecord& client, HandleRecord& r);

// Object requests.
void message_create(ClientRecord& client, NamedSyncRecord& r);
void message_destroy(ClientRecord& client, HandleRecord& r);
void message_send(ClientRecord& client, PacketRecord& r);
void message_receive(ClientRecord& client, PacketRecord& r);
void memory_create(ClientRecord& client, MemoryCreateRecord& r);
void memory_destroy(ClientRecord& client, HandleRecord& r);
void memory_address(ClientRecord& client, HandleValueRecord& r);
// Takes the client lock itself: it locks the buffer's pages outside it.
void sgbuffer_create(ClientRecord& client, SGBufferCreateRecord& r);
void sgbuffer_destroy(ClientRecord& client, HandleRecord& r);
void event_create(ClientRecord& client, NamedSyncRecord& r);
void event_destroy(ClientRecord& client, HandleRecord& r);
void event_signal(ClientRecord& client, HandleRecord& r);

} // namespace daq::requests
