// The control device's 35 request codes: one row each in the dispatch's table, with the sizes
// of the request's input and output buffers (both must be at least that long; the output size is
// also the byte count a request returns), the handler and how the request is locked.
#pragma once

#include <cstdint>
#include <span>

#include "driver/daq/dspman_ioctl.h"
#include "platform/kernel/nt_types.h"

namespace kernel {
struct IRP;
}

namespace daq {

struct DSPManClient;
struct RequestRow;

// One device-control request as the dispatch hands it to its row's handler.
struct RequestCall
{
    DSPManClient* record; // null: the file has no client record
    kernel::IRP* irp;
    uint32_t in_size;
    uint32_t out_size;
};

// How the request is completed: its NT status and its byte count.
struct Completion
{
    kernel::NTSTATUS status;
    uintptr_t information;
};

using RequestHandler = Completion (*)(const RequestRow& row, RequestCall& call);

enum class Locking : uint8_t
{
    ClientLock, // the whole request runs under the client lock
    Own,        // the handler takes what it needs itself
};

// Sizes of kVariableSize: the whole buffer (the host-log text, the translated output).
using dspman::ioctl::kVariableSize;

struct RequestRow
{
    uint32_t code;
    const char* name;
    uint32_t input_size;
    uint32_t output_size;
    RequestHandler handler;
    Locking locking;
};

std::span<const RequestRow> request_table();
// Null for a code the driver does not know.
const RequestRow* request_row(uint32_t code);

// The driver's version as the negotiation reports it.
inline constexpr uint32_t kDriverMajor = 1, kDriverMinor = 0, kDriverBuild = 12;

// The processor signature the parameter requests test (CPUID leaf 1, EAX; 0 when unavailable).
// Tests replace the source; null restores the processor's own.
using CpuSignatureSource = uint32_t (*)();
void set_cpu_signature_source(CpuSignatureSource source);
uint32_t dspmanCpuSignature();

} // namespace daq
