// The DSP manager driver's device-control interface as the host library sends it: the 35 request
// codes and the record each one carries. Every record is 32-bit words, word 0 the status the
// driver writes back and word 1 the handle the request applies to; the same buffer is sent as
// input and received as output. The driver keeps its own table of these numbers; both are
// checked here against the documented sizes so that a slip on either side shows as a failing
// test rather than an agreement.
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

// The DSP information handed to callers: the words after status and handle of the
// DSP-information request.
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
    uint32_t DSPNumber;
    uint32_t TMDeviceVendorID;
    uint32_t BridgeDeviceVendorID;
    uint32_t BridgeClassRevisionID;
    uint32_t BridgeSubsystemID;
    uint32_t Unused[8];
};
static_assert(sizeof(DSPInfoRecord) == 84);
static_assert(offsetof(DSPInfoRecord, DSPNumber) == 8 * 4);

// The DSP's internal information: the words after status and handle.
struct DSPInternalInfoRecord
{
    uint32_t UserWord0;
    uint32_t UserWord1;
    uint32_t Zero;
    uint32_t PeerVersionMajor;
    uint32_t PeerVersionMinor;
    uint32_t SharedDataAddress; // where the DSP sees the driver's shared table
    uint32_t MemoryBlockUser;
    uint32_t MemoryBlockAddress; // as the DSP sees it
    uint32_t MemoryBlockSize;
};
static_assert(sizeof(DSPInternalInfoRecord) == 36);
static_assert(offsetof(DSPInternalInfoRecord, SharedDataAddress) == 5 * 4);
static_assert(offsetof(DSPInternalInfoRecord, MemoryBlockUser) == 6 * 4);

// Request records, one layout per shape.
struct VersionRequest
{
    uint32_t status, unused, major, minor, build;
};
struct CountRequest
{
    uint32_t status, count;
};
struct HandleRequest // close, start, stop, reset, the destroys, event signal, SDRAM map and unmap
{
    uint32_t status, handle;
};
struct HandleValueRequest // DSP open (index in, handle out), state, endianness, memory address
{
    uint32_t status, handle, value;
};
struct ImageInfoRequest
{
    uint32_t status, handle, endianness, major, minor;
};
struct InfoRequest
{
    uint32_t status, handle;
    DSPInfoRecord info;
};
struct InternalInfoRequest
{
    uint32_t status, handle;
    DSPInternalInfoRecord info;
};
struct NamedSyncRequest // event create and message create
{
    uint32_t status, handle;
    char name[kNameField];
    uint32_t os_handle, sync_kind, object_handle;
};
struct PacketRequest // message send and receive
{
    uint32_t status, handle;
    uint32_t packet[6];
};
struct MemoryCreateRequest
{
    uint32_t status, handle;
    char name[kNameField];
    uint32_t size, offset, unused, memory_handle;
};
struct SGBufferCreateRequest
{
    uint32_t status, handle;
    char name[kNameField];
    uint32_t address, size, flags, buffer_handle;
};
struct ParameterRequest
{
    uint32_t status, handle, sub_function, argument, second, result_low, result_high;
};
struct LogFindRequest
{
    uint32_t status, handle, older_offset, older_length, newer_offset, newer_length;
};
struct XlateResultRequest
{
    uint32_t status, physical;
};
inline constexpr size_t kXlateRecordInput = 8;
inline constexpr size_t kHostLogText = 1024;

static_assert(sizeof(VersionRequest) == 20);
static_assert(sizeof(CountRequest) == 8);
static_assert(sizeof(HandleRequest) == 8);
static_assert(sizeof(HandleValueRequest) == 12);
static_assert(sizeof(ImageInfoRequest) == 20);
static_assert(sizeof(InfoRequest) == 92);
static_assert(offsetof(InfoRequest, info) + offsetof(DSPInfoRecord, DSPNumber) == 10 * 4);
static_assert(sizeof(InternalInfoRequest) == 44);
static_assert(sizeof(NamedSyncRequest) == 36);
static_assert(offsetof(NamedSyncRequest, os_handle) == 6 * 4);
static_assert(offsetof(NamedSyncRequest, object_handle) == 8 * 4);
static_assert(sizeof(PacketRequest) == 32);
static_assert(sizeof(MemoryCreateRequest) == 40);
static_assert(offsetof(MemoryCreateRequest, size) == 6 * 4);
static_assert(offsetof(MemoryCreateRequest, offset) == 7 * 4);
static_assert(offsetof(MemoryCreateRequest, memory_handle) == 9 * 4);
static_assert(sizeof(SGBufferCreateRequest) == 40);
static_assert(offsetof(SGBufferCreateRequest, buffer_handle) == 9 * 4);
static_assert(sizeof(ParameterRequest) == 28);
static_assert(offsetof(ParameterRequest, result_low) == 5 * 4);
static_assert(sizeof(LogFindRequest) == 24);
static_assert(sizeof(XlateResultRequest) == 8);

// One row per request code: its name and the size of its record (0 where the size is the
// caller's: the host log text and the translated buffer).
struct RequestCode
{
    uint32_t code;
    const char* name;
    uint32_t size;
};
inline constexpr RequestCode kRequestCodes[] = {
    {constIOCTLdspmanNegotiateVersion, "constIOCTLdspmanNegotiateVersion", sizeof(VersionRequest)},
    {constIOCTLdspmanDSPCount, "constIOCTLdspmanDSPCount", sizeof(CountRequest)},
    {constIOCTLdspmanDSPOpen, "constIOCTLdspmanDSPOpen", sizeof(HandleValueRequest)},
    {constIOCTLdspmanDSPClose, "constIOCTLdspmanDSPClose", sizeof(HandleRequest)},
    {constIOCTLdspmanDSPSetImageInfo, "constIOCTLdspmanDSPSetImageInfo", sizeof(ImageInfoRequest)},
    {constIOCTLdspmanDSPStart, "constIOCTLdspmanDSPStart", sizeof(HandleRequest)},
    {constIOCTLdspmanDSPStop, "constIOCTLdspmanDSPStop", sizeof(HandleRequest)},
    {constIOCTLdspmanDSPReset, "constIOCTLdspmanDSPReset", sizeof(HandleRequest)},
    {constIOCTLdspmanDSPInfo, "constIOCTLdspmanDSPInfo", sizeof(InfoRequest)},
    {constIOCTLdspmanDSPState, "constIOCTLdspmanDSPState", sizeof(HandleValueRequest)},
    {constIOCTLdspmanDSPInternalInfo, "constIOCTLdspmanDSPInternalInfo", sizeof(InternalInfoRequest)},
    {constIOCTLdspmanDSPSetInternalInfo, "constIOCTLdspmanDSPSetInternalInfo", sizeof(InternalInfoRequest)},
    {constIOCTLdspmanDSPEndianness, "constIOCTLdspmanDSPEndianness", sizeof(HandleValueRequest)},
    {constIOCTLdspmanMessageCreate, "constIOCTLdspmanMessageCreate", sizeof(NamedSyncRequest)},
    {constIOCTLdspmanMessageDestroy, "constIOCTLdspmanMessageDestroy", sizeof(HandleRequest)},
    {constIOCTLdspmanMessageSend, "constIOCTLdspmanMessageSend", sizeof(PacketRequest)},
    {constIOCTLdspmanMessageReceive, "constIOCTLdspmanMessageReceive", sizeof(PacketRequest)},
    {constIOCTLdspmanSharedMemoryCreate, "constIOCTLdspmanSharedMemoryCreate", sizeof(MemoryCreateRequest)},
    {constIOCTLdspmanSharedMemoryDestroy, "constIOCTLdspmanSharedMemoryDestroy", sizeof(HandleRequest)},
    {constIOCTLdspmanSharedMemoryAddress, "constIOCTLdspmanSharedMemoryAddress", sizeof(HandleValueRequest)},
    {constIOCTLdspmanSGBufferCreate, "constIOCTLdspmanSGBufferCreate", sizeof(SGBufferCreateRequest)},
    {constIOCTLdspmanSGBufferDestroy, "constIOCTLdspmanSGBufferDestroy", sizeof(HandleRequest)},
    {constIOCTLdspmanGetParameter, "constIOCTLdspmanGetParameter", sizeof(ParameterRequest)},
    {constIOCTLdspmanSetParameter, "constIOCTLdspmanSetParameter", sizeof(ParameterRequest)},
    {constIOCTLdspmanTargetLogFind, "constIOCTLdspmanTargetLogFind", sizeof(LogFindRequest)},
    {constIOCTLdspmanHostLogFind, "constIOCTLdspmanHostLogFind", sizeof(LogFindRequest)},
    {constIOCTLdspmanTargetLogFind2, "constIOCTLdspmanTargetLogFind2", sizeof(LogFindRequest)},
    {constIOCTLdspmanHostLogPrint, "constIOCTLdspmanHostLogPrint", 0},
    {constIOCTLdspmanEventCreate, "constIOCTLdspmanEventCreate", sizeof(NamedSyncRequest)},
    {constIOCTLdspmanEventDestroy, "constIOCTLdspmanEventDestroy", sizeof(HandleRequest)},
    {constIOCTLdspmanEventSignal, "constIOCTLdspmanEventSignal", sizeof(HandleRequest)},
    {constIOCTLdspmanXlateRecord, "constIOCTLdspmanXlateRecord", 0},
    {constIOCTLdspmanXlateResult, "constIOCTLdspmanXlateResult", sizeof(XlateResultRequest)},
    {constIOCTLdspmanDSPMapSDRAM, "constIOCTLdspmanDSPMapSDRAM", sizeof(HandleRequest)},
    {constIOCTLdspmanDSPUnmapSDRAM, "constIOCTLdspmanDSPUnmapSDRAM", sizeof(HandleRequest)},
};
static_assert(std::size(kRequestCodes) == 35);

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
