// The records of the control device's buffered requests, as the driver reads and writes them in
// the request's buffer (input and output are the same buffer). Every field is a 32-bit word or a
// 16-byte name; Status (word 0) is the DSP manager status the driver returns and Handle (word 1)
// the handle the request applies to.
//
// The host library keeps its own description of these records on purpose: the two sides are
// written apart, and the tests that send requests from one side to the other check each
// against the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/daq/name_space.h"

namespace daq {

// Version negotiation: the caller's version in, the driver's out.
struct NegotiateVersionRecord
{
    uint32_t Status;
    uint32_t Unused;
    uint32_t Major;
    uint32_t Minor;
    uint32_t Build;
};

struct DSPCountRecord
{
    uint32_t Status;
    uint32_t Count;
};

struct DSPOpenRecord
{
    uint32_t Status;
    uint32_t Index;  // the DSP number
    uint32_t Handle; // out, on success only
};

// DSP close, start, stop, reset, the destroys, the event signal, the SDRAM map and unmap.
struct HandleRecord
{
    uint32_t Status;
    uint32_t Handle;
};

// DSP state, endianness, and the shared memory's address as the DSP sees it.
struct HandleValueRecord
{
    uint32_t Status;
    uint32_t Handle;
    uint32_t Value;
};

struct ImageInfoRecord
{
    uint32_t Status;
    uint32_t Handle;
    uint32_t Endianness; // 2: the DSP runs in the other byte order
    uint32_t VersionMajor;
    uint32_t VersionMinor;
};

struct DSPInfoRecord
{
    uint32_t Status;
    uint32_t Handle;
    uint32_t SDRAMUser;
    uint32_t SDRAMPhysical; // as the DSP sees it
    uint32_t SDRAMLength;
    uint32_t MMIOUser;
    uint32_t MMIOPhysical;
    uint32_t MMIOLength;
    uint32_t TMClassRevisionID;
    uint32_t TMSubsystemID;
    uint32_t DSPNumber;
    uint32_t TMDeviceVendorID;
    uint32_t BridgeDeviceVendorID;
    uint32_t BridgeClassRevisionID;
    uint32_t BridgeSubsystemID;
    uint32_t NotWritten[8];
};

// The internal information; its setter uses the same record (UserWord0 and UserWord1 in).
struct InternalInfoRecord
{
    uint32_t Status;
    uint32_t Handle;
    uint32_t UserWord0;
    uint32_t UserWord1;
    uint32_t Zero;
    uint32_t PeerMajor;
    uint32_t PeerMinor;
    uint32_t SharedDataAddress;
    uint32_t MemoryBlockUser;
    uint32_t MemoryBlockAddress;
    uint32_t MemoryBlockSize;
};

// Message and event creation: the caller's synchronisation object and its kind.
struct NamedSyncRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP
    char Name[kNameLength];
    uint32_t SyncHandle;
    uint32_t SyncKind;
    uint32_t ObjectHandle; // out
};

struct PacketRecord
{
    uint32_t Status;
    uint32_t Handle; // the message
    uint8_t Packet[24];
};

struct MemoryCreateRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP
    char Name[kNameLength];
    uint32_t Size;
    uint32_t Offset; // out, from the start of MemoryBlock; on success only
    uint32_t Unused;
    uint32_t MemoryHandle; // out
};

struct SGBufferCreateRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP
    char Name[kNameLength];
    uint32_t Address; // the caller's buffer
    uint32_t Size;
    uint32_t Flags;
    uint32_t BufferHandle; // out
};

// Get and set parameter; neither writes Status.
struct ParameterRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP (get); not used (set)
    uint32_t SubFunction;
    uint32_t Argument;  // set: the value
    uint32_t Argument2; // set: a second value, traced only
    uint32_t ResultLow;
    uint32_t ResultHigh;
};

// The two parts of a debug text buffer: the older part, then the newer one at the buffer start.
struct LogFindRecord
{
    uint32_t Status;
    uint32_t Handle;
    uint32_t OlderOffset;
    uint32_t OlderLength;
    uint32_t NewerOffset;
    uint32_t NewerLength;
};

struct XlateResultRecord
{
    uint32_t Status;
    uint32_t Address; // the physical address the translation recorded
};

static_assert(sizeof(NegotiateVersionRecord) == 20);
static_assert(sizeof(DSPCountRecord) == 8);
static_assert(sizeof(DSPOpenRecord) == 12);
static_assert(sizeof(HandleRecord) == 8);
static_assert(sizeof(HandleValueRecord) == 12);
static_assert(sizeof(ImageInfoRecord) == 20);
static_assert(sizeof(DSPInfoRecord) == 92);
static_assert(offsetof(DSPInfoRecord, TMClassRevisionID) == 8 * 4);
static_assert(offsetof(DSPInfoRecord, BridgeSubsystemID) == 14 * 4);
static_assert(sizeof(InternalInfoRecord) == 44);
static_assert(offsetof(InternalInfoRecord, SharedDataAddress) == 7 * 4);
static_assert(sizeof(NamedSyncRecord) == 36);
static_assert(offsetof(NamedSyncRecord, SyncHandle) == 6 * 4);
static_assert(offsetof(NamedSyncRecord, ObjectHandle) == 8 * 4);
static_assert(sizeof(PacketRecord) == 32);
static_assert(sizeof(MemoryCreateRecord) == 40);
static_assert(offsetof(MemoryCreateRecord, Offset) == 7 * 4);
static_assert(offsetof(MemoryCreateRecord, MemoryHandle) == 9 * 4);
static_assert(sizeof(SGBufferCreateRecord) == 40);
static_assert(offsetof(SGBufferCreateRecord, BufferHandle) == 9 * 4);
static_assert(sizeof(ParameterRecord) == 28);
static_assert(offsetof(ParameterRecord, ResultLow) == 5 * 4);
static_assert(sizeof(LogFindRecord) == 24);
static_assert(sizeof(XlateResultRecord) == 8);

} // namespace daq
