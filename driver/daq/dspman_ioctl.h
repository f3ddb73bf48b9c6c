// The DSP manager driver's device-control interface with its clients: the 35 request codes of the
// control device "\\.\TalvoDAQ" and the record each one carries. The driver reads its arguments
// from the record and writes its results back into it (input and output are one buffer, except
// for the address translation's direct output). Every field is a 32-bit word or a 16-byte name;
// Status (word 0) is the DSP manager status the driver writes back and Handle (word 1) the handle
// or index the request applies to.
//
// The driver and the host library both include this header; it needs nothing of the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace dspman::ioctl {

// Device type 0x22, any access; the function number sits in bits 2..13 and the transfer method
// in bits 0..1 (0 buffered, 2 direct output).
constexpr uint32_t control_code(uint32_t function, uint32_t method)
{
    return 0x220000u | function << 2 | method;
}
constexpr uint32_t device_type(uint32_t code)
{
    return code >> 16;
}
constexpr uint32_t transfer_method(uint32_t code)
{
    return code & 3u;
}
inline constexpr uint32_t kMethodBuffered = 0;
inline constexpr uint32_t kMethodOutDirect = 2;

inline constexpr uint32_t constIOCTLdspmanNegotiateVersion = 0x222004;
inline constexpr uint32_t constIOCTLdspmanDSPCount = 0x222040;
inline constexpr uint32_t constIOCTLdspmanDSPOpen = 0x222044;
inline constexpr uint32_t constIOCTLdspmanDSPClose = 0x222048;
inline constexpr uint32_t constIOCTLdspmanDSPSetImageInfo = 0x22204C;
inline constexpr uint32_t constIOCTLdspmanDSPStart = 0x222050;
inline constexpr uint32_t constIOCTLdspmanDSPStop = 0x222054;
inline constexpr uint32_t constIOCTLdspmanDSPReset = 0x222058;
inline constexpr uint32_t constIOCTLdspmanDSPInfo = 0x22205C;
inline constexpr uint32_t constIOCTLdspmanDSPState = 0x222060;
inline constexpr uint32_t constIOCTLdspmanDSPInternalInfo = 0x222064;
inline constexpr uint32_t constIOCTLdspmanDSPSetInternalInfo = 0x222068;
inline constexpr uint32_t constIOCTLdspmanDSPEndianness = 0x22206C;
inline constexpr uint32_t constIOCTLdspmanMessageCreate = 0x2220C0;
inline constexpr uint32_t constIOCTLdspmanMessageDestroy = 0x2220C4;
inline constexpr uint32_t constIOCTLdspmanMessageSend = 0x2220C8;
inline constexpr uint32_t constIOCTLdspmanMessageReceive = 0x2220CC;
inline constexpr uint32_t constIOCTLdspmanSharedMemoryCreate = 0x222100;
inline constexpr uint32_t constIOCTLdspmanSharedMemoryDestroy = 0x222104;
inline constexpr uint32_t constIOCTLdspmanSharedMemoryAddress = 0x222110;
inline constexpr uint32_t constIOCTLdspmanSGBufferCreate = 0x222140;
inline constexpr uint32_t constIOCTLdspmanSGBufferDestroy = 0x222144;
inline constexpr uint32_t constIOCTLdspmanGetParameter = 0x2221C0;
inline constexpr uint32_t constIOCTLdspmanSetParameter = 0x2221C4;
inline constexpr uint32_t constIOCTLdspmanTargetLogFind = 0x222240;
inline constexpr uint32_t constIOCTLdspmanHostLogFind = 0x222244;
inline constexpr uint32_t constIOCTLdspmanTargetLogFind2 = 0x222248;
inline constexpr uint32_t constIOCTLdspmanHostLogPrint = 0x22224C;
inline constexpr uint32_t constIOCTLdspmanEventCreate = 0x222280;
inline constexpr uint32_t constIOCTLdspmanEventDestroy = 0x222284;
inline constexpr uint32_t constIOCTLdspmanEventSignal = 0x222288;
inline constexpr uint32_t constIOCTLdspmanXlateRecord = 0x2222C2;
inline constexpr uint32_t constIOCTLdspmanXlateResult = 0x2222C4;
inline constexpr uint32_t constIOCTLdspmanDSPMapSDRAM = 0x2222C8;
inline constexpr uint32_t constIOCTLdspmanDSPUnmapSDRAM = 0x2222CC;

// Names are NUL-terminated in a 16-byte field: at most 15 characters.
inline constexpr size_t kNameField = 16;
inline constexpr size_t kMaxName = kNameField - 1;

// The DSP information as the host library hands it to its callers: the words after status and
// handle of the DSP-information request. Physical addresses are those the DSP uses.
struct DSPInfoRecord
{
    uint32_t SDRAMUser;
    uint32_t SDRAMPhysical;
    uint32_t SDRAMLength;
    uint32_t MMIOUser;
    uint32_t MMIOPhysical;
    uint32_t MMIOLength;
    uint32_t TMClassRevisionID;
    uint32_t TMSubsystemID;
    uint32_t BoardNumber; // the DSP number
    uint32_t TMDeviceVendorID;
    uint32_t BridgeDeviceVendorID;
    uint32_t BridgeClassRevisionID;
    uint32_t BridgeSubsystemID;
    uint32_t NotWritten[8];
};

// The DSP's internal information: the words after status and handle.
struct DSPInternalInfoRecord
{
    uint32_t UserWord0;
    uint32_t UserWord1;
    uint32_t Zero;
    uint32_t PeerMajorVersion; // of the DSP image
    uint32_t PeerMinorVersion;
    uint32_t SharedDataAddress; // where the DSP sees the driver's shared table
    uint32_t MemoryBlockUser;
    uint32_t MemoryBlockAddress; // as the DSP sees it
    uint32_t MemoryBlockSize;
};

// The request records, one layout per shape.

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

struct InfoRecord
{
    uint32_t Status;
    uint32_t Handle;
    DSPInfoRecord Info;
};

// The internal information; its setter uses the same record (UserWord0 and UserWord1 in).
struct InternalInfoRecord
{
    uint32_t Status;
    uint32_t Handle;
    DSPInternalInfoRecord Info;
};

// Message and event creation: the caller's synchronisation object and its kind.
struct NamedSyncRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP
    char Name[kNameField];
    uint32_t SyncHandle;
    uint32_t SyncKind;
    uint32_t ObjectHandle; // out
};

struct MessagePacketRecord
{
    uint32_t Status;
    uint32_t Handle; // the message
    uint8_t Packet[24];
};

struct MemoryCreateRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP
    char Name[kNameField];
    uint32_t Size;
    uint32_t Offset; // out, from the start of MemoryBlock; on success only
    uint32_t Unused;
    uint32_t MemoryHandle; // out
};

struct SGBufferCreateRecord
{
    uint32_t Status;
    uint32_t Handle; // the DSP
    char Name[kNameField];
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

// The address translation's input: 8 bytes that the driver does not read.
inline constexpr size_t kXlateRecordInput = 8;

static_assert(sizeof(DSPInfoRecord) == 84);
static_assert(offsetof(DSPInfoRecord, TMClassRevisionID) == 6 * 4);
static_assert(offsetof(DSPInfoRecord, BoardNumber) == 8 * 4);
static_assert(offsetof(DSPInfoRecord, BridgeSubsystemID) == 12 * 4);
static_assert(sizeof(DSPInternalInfoRecord) == 36);
static_assert(offsetof(DSPInternalInfoRecord, PeerMinorVersion) == 4 * 4);
static_assert(offsetof(DSPInternalInfoRecord, SharedDataAddress) == 5 * 4);
static_assert(offsetof(DSPInternalInfoRecord, MemoryBlockUser) == 6 * 4);
static_assert(sizeof(NegotiateVersionRecord) == 20);
static_assert(sizeof(DSPCountRecord) == 8);
static_assert(sizeof(DSPOpenRecord) == 12);
static_assert(sizeof(HandleRecord) == 8);
static_assert(sizeof(HandleValueRecord) == 12);
static_assert(sizeof(ImageInfoRecord) == 20);
static_assert(sizeof(InfoRecord) == 92);
static_assert(offsetof(InfoRecord, Info) + offsetof(DSPInfoRecord, BoardNumber) == 10 * 4);
static_assert(sizeof(InternalInfoRecord) == 44);
static_assert(offsetof(InternalInfoRecord, Info) + offsetof(DSPInternalInfoRecord, SharedDataAddress) ==
              7 * 4);
static_assert(sizeof(NamedSyncRecord) == 36);
static_assert(offsetof(NamedSyncRecord, SyncHandle) == 6 * 4);
static_assert(offsetof(NamedSyncRecord, ObjectHandle) == 8 * 4);
static_assert(sizeof(MessagePacketRecord) == 32);
static_assert(sizeof(MemoryCreateRecord) == 40);
static_assert(offsetof(MemoryCreateRecord, Size) == 6 * 4);
static_assert(offsetof(MemoryCreateRecord, Offset) == 7 * 4);
static_assert(offsetof(MemoryCreateRecord, MemoryHandle) == 9 * 4);
static_assert(sizeof(SGBufferCreateRecord) == 40);
static_assert(offsetof(SGBufferCreateRecord, BufferHandle) == 9 * 4);
static_assert(sizeof(ParameterRecord) == 28);
static_assert(offsetof(ParameterRecord, ResultLow) == 5 * 4);
static_assert(sizeof(LogFindRecord) == 24);
static_assert(sizeof(XlateResultRecord) == 8);

// Record sizes of kVariableSize: the whole buffer (the host-log text, the translated output).
inline constexpr uint32_t kVariableSize = 0;

// One row per request code: its name and the size of its record.
struct RequestCode
{
    uint32_t code;
    const char* name;
    uint32_t size;
};
inline constexpr RequestCode kRequestCodes[] = {
    {constIOCTLdspmanNegotiateVersion, "constIOCTLdspmanNegotiateVersion", sizeof(NegotiateVersionRecord)},
    {constIOCTLdspmanDSPCount, "constIOCTLdspmanDSPCount", sizeof(DSPCountRecord)},
    {constIOCTLdspmanDSPOpen, "constIOCTLdspmanDSPOpen", sizeof(DSPOpenRecord)},
    {constIOCTLdspmanDSPClose, "constIOCTLdspmanDSPClose", sizeof(HandleRecord)},
    {constIOCTLdspmanDSPSetImageInfo, "constIOCTLdspmanDSPSetImageInfo", sizeof(ImageInfoRecord)},
    {constIOCTLdspmanDSPStart, "constIOCTLdspmanDSPStart", sizeof(HandleRecord)},
    {constIOCTLdspmanDSPStop, "constIOCTLdspmanDSPStop", sizeof(HandleRecord)},
    {constIOCTLdspmanDSPReset, "constIOCTLdspmanDSPReset", sizeof(HandleRecord)},
    {constIOCTLdspmanDSPInfo, "constIOCTLdspmanDSPInfo", sizeof(InfoRecord)},
    {constIOCTLdspmanDSPState, "constIOCTLdspmanDSPState", sizeof(HandleValueRecord)},
    {constIOCTLdspmanDSPInternalInfo, "constIOCTLdspmanDSPInternalInfo", sizeof(InternalInfoRecord)},
    {constIOCTLdspmanDSPSetInternalInfo, "constIOCTLdspmanDSPSetInternalInfo", sizeof(InternalInfoRecord)},
    {constIOCTLdspmanDSPEndianness, "constIOCTLdspmanDSPEndianness", sizeof(HandleValueRecord)},
    {constIOCTLdspmanMessageCreate, "constIOCTLdspmanMessageCreate", sizeof(NamedSyncRecord)},
    {constIOCTLdspmanMessageDestroy, "constIOCTLdspmanMessageDestroy", sizeof(HandleRecord)},
    {constIOCTLdspmanMessageSend, "constIOCTLdspmanMessageSend", sizeof(MessagePacketRecord)},
    {constIOCTLdspmanMessageReceive, "constIOCTLdspmanMessageReceive", sizeof(MessagePacketRecord)},
    {constIOCTLdspmanSharedMemoryCreate, "constIOCTLdspmanSharedMemoryCreate", sizeof(MemoryCreateRecord)},
    {constIOCTLdspmanSharedMemoryDestroy, "constIOCTLdspmanSharedMemoryDestroy", sizeof(HandleRecord)},
    {constIOCTLdspmanSharedMemoryAddress, "constIOCTLdspmanSharedMemoryAddress", sizeof(HandleValueRecord)},
    {constIOCTLdspmanSGBufferCreate, "constIOCTLdspmanSGBufferCreate", sizeof(SGBufferCreateRecord)},
    {constIOCTLdspmanSGBufferDestroy, "constIOCTLdspmanSGBufferDestroy", sizeof(HandleRecord)},
    {constIOCTLdspmanGetParameter, "constIOCTLdspmanGetParameter", sizeof(ParameterRecord)},
    {constIOCTLdspmanSetParameter, "constIOCTLdspmanSetParameter", sizeof(ParameterRecord)},
    {constIOCTLdspmanTargetLogFind, "constIOCTLdspmanTargetLogFind", sizeof(LogFindRecord)},
    {constIOCTLdspmanHostLogFind, "constIOCTLdspmanHostLogFind", sizeof(LogFindRecord)},
    {constIOCTLdspmanTargetLogFind2, "constIOCTLdspmanTargetLogFind2", sizeof(LogFindRecord)},
    {constIOCTLdspmanHostLogPrint, "constIOCTLdspmanHostLogPrint", kVariableSize},
    {constIOCTLdspmanEventCreate, "constIOCTLdspmanEventCreate", sizeof(NamedSyncRecord)},
    {constIOCTLdspmanEventDestroy, "constIOCTLdspmanEventDestroy", sizeof(HandleRecord)},
    {constIOCTLdspmanEventSignal, "constIOCTLdspmanEventSignal", sizeof(HandleRecord)},
    {constIOCTLdspmanXlateRecord, "constIOCTLdspmanXlateRecord", kVariableSize},
    {constIOCTLdspmanXlateResult, "constIOCTLdspmanXlateResult", sizeof(XlateResultRecord)},
    {constIOCTLdspmanDSPMapSDRAM, "constIOCTLdspmanDSPMapSDRAM", sizeof(HandleRecord)},
    {constIOCTLdspmanDSPUnmapSDRAM, "constIOCTLdspmanDSPUnmapSDRAM", sizeof(HandleRecord)},
};
static_assert(std::size(kRequestCodes) == 35);

// The row of a code; a row of code 0 for a code the interface does not have.
constexpr RequestCode request_code(uint32_t code)
{
    for (const RequestCode& r : kRequestCodes)
        if (r.code == code)
            return r;
    return {};
}

constexpr bool codes_are_well_formed()
{
    for (const RequestCode& r : kRequestCodes) {
        if (device_type(r.code) != 0x22 || (r.code >> 14 & 3u) != 0)
            return false;
        const uint32_t method = r.code == constIOCTLdspmanXlateRecord ? kMethodOutDirect : kMethodBuffered;
        if (transfer_method(r.code) != method)
            return false;
    }
    return true;
}
static_assert(codes_are_well_formed());
static_assert(control_code(0x801, kMethodBuffered) == constIOCTLdspmanNegotiateVersion);
static_assert(control_code(0x8B0, kMethodOutDirect) == constIOCTLdspmanXlateRecord);

} // namespace dspman::ioctl
