// Operations on a DSP and on the driver as a whole: open, close, information, start and stop,
// version, restart query, vendor register, debug text and address translation.
#include <cstdarg>
#include <cstdio>

#include "sdk/dspman/dspman.h"
#include "sdk/dspman/dspman_library.h"

namespace dspman {
namespace {

using namespace ioctl;

constexpr uint32_t kIoctlFail = DSPMAN_STATUS_DEVICE_IOCTL_FAIL;
// Oldest driver build, the version's third word, that answers the power-change query; older builds
// make dspmanIsRestartReq return 0 without asking.
constexpr uint32_t kOldestBuildWithRestartFlag = 7;
// Sub-functions of the get-parameter request: 1 asks whether power changed, 2 reads the vendor
// register.
constexpr uint32_t kParameterPowerChanged = 1;
constexpr uint32_t kParameterVendorRegister = 2;
constexpr size_t kHostLogText = 1024; // the formatted text, its terminator included

void debug_line(const char* format, uint32_t value)
{
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    OutputDebugStringA(text);
}

// Offsets the driver gives into the DSP's SDRAM become addresses of this process only when the
// part lies inside the SDRAM that is mapped here.
bool part_inside(const DSPInfoRecord& info, uint32_t offset, uint32_t length)
{
    // Written as a subtraction so offset plus length never wraps: with SDRAMLength 0x100000 and
    // offset 0xFFFF0, length 0x10 fits and 0x11 does not.
    return offset < info.SDRAMLength && length <= info.SDRAMLength - offset;
}

uint32_t log_find(uint32_t code, uint32_t dsp, void** older, uint32_t* older_length, void** newer,
                  uint32_t* newer_length)
{
    LogFindRecord r{};
    r.Handle = dsp;
    // The log request goes first; the DSP information is read only to turn its offsets into this
    // process's addresses.
    if (!device_call(code, r))
        return kIoctlFail;
    DSPInfoRecord info{};
    const uint32_t info_status = dspmanDSPInfo(dsp, &info);
    if (info_status != 0)
        return info_status;
    // A part can only be handed out through this process's view of the SDRAM; an answer with no
    // part (the text was not found) needs none.
    if (info.SDRAMUser == 0 && (r.OlderOffset != 0 || r.NewerOffset != 0))
        return DSPMAN_STATUS_SDRAM_MAP_FAIL;
    // Offset 0 means that part was not found: it is not range-checked and its address is not
    // written, though its length still is.
    if ((r.OlderOffset != 0 && !part_inside(info, r.OlderOffset, r.OlderLength)) ||
        (r.NewerOffset != 0 && !part_inside(info, r.NewerOffset, r.NewerLength)))
        return DSPMAN_STATUS_INCORRECT_PARAMETER;
    char* sdram = reinterpret_cast<char*>(uintptr_t{info.SDRAMUser});
    if (r.OlderOffset != 0 && older)
        *older = sdram + r.OlderOffset;
    if (older_length)
        *older_length = r.OlderLength;
    if (r.NewerOffset != 0 && newer)
        *newer = sdram + r.NewerOffset;
    if (newer_length)
        *newer_length = r.NewerLength;
    // Outputs are written before this status is returned, so a non-zero log status still comes
    // with lengths and any addresses.
    return r.Status;
}

} // namespace
} // namespace dspman

using namespace dspman;
using namespace dspman::ioctl;

extern "C" {

uint32_t dspmanDSPCount(void)
{
    uint32_t count = 0;
    // The result is the count itself, not a status, except when dsp_count reports the device
    // failure.
    if (dsp_count(&count) == kIoctlFail)
        return kIoctlFail;
    return count;
}

uint32_t dspmanDSPOpen(uint32_t index, uint32_t* dsp)
{
    DSPOpenRecord r{};
    r.Index = index;
    if (!device_call(constIOCTLdspmanDSPOpen, r))
        return kIoctlFail;
    // A refused open hands back no handle, whatever the word held.
    if (dsp)
        *dsp = r.Status == 0 ? r.Handle : 0;
    return r.Status;
}

uint32_t dspmanDSPClose(uint32_t dsp)
{
    return handle_request(constIOCTLdspmanDSPClose, dsp);
}
uint32_t dspmanDSPStart(uint32_t dsp)
{
    return handle_request(constIOCTLdspmanDSPStart, dsp);
}
uint32_t dspmanDSPStop(uint32_t dsp)
{
    return handle_request(constIOCTLdspmanDSPStop, dsp);
}
uint32_t dspmanDSPReset(uint32_t dsp)
{
    return handle_request(constIOCTLdspmanDSPReset, dsp);
}
uint32_t dspmanDSPMapSDRAM(uint32_t dsp)
{
    return handle_request(constIOCTLdspmanDSPMapSDRAM, dsp);
}
uint32_t dspmanDSPUnmapSDRAM(uint32_t dsp)
{
    return handle_request(constIOCTLdspmanDSPUnmapSDRAM, dsp);
}

uint32_t dspmanDSPInfo(uint32_t dsp, DSPInfoRecord* info)
{
    return record_request<InfoRecord>(constIOCTLdspmanDSPInfo, dsp, info);
}

uint32_t dspmanDSPInternalInfo(uint32_t dsp, DSPInternalInfoRecord* info)
{
    return record_request<InternalInfoRecord>(constIOCTLdspmanDSPInternalInfo, dsp, info);
}

uint32_t dspmanDSPSetInternalInfo(uint32_t dsp, const DSPInternalInfoRecord* info)
{
    InternalInfoRecord r{};
    // A null info sends an all-zero record rather than failing.
    if (info)
        r.Info = *info;
    if (!handle_call(constIOCTLdspmanDSPSetInternalInfo, dsp, r))
        return kIoctlFail;
    return r.Status;
}

uint32_t dspmanDSPSetInternalInfoWord4(uint32_t dsp, uint32_t value)
{
    DSPInternalInfoRecord info{};
    // Written back only as it was read: a record the driver did not give would overwrite the
    // words it keeps with zeros.
    if (const uint32_t status = dspmanDSPInternalInfo(dsp, &info); status != 0)
        return status;
    info.PeerMinorVersion = value; // record word 4
    return dspmanDSPSetInternalInfo(dsp, &info);
}

// These two report success whenever the driver answered, whatever its status.
uint32_t dspmanDSPEndianness(uint32_t dsp, uint32_t* endianness)
{
    // The driver's status lands in this local and is dropped; only a failed device call changes
    // the result.
    uint32_t status = 0;
    return value_request(constIOCTLdspmanDSPEndianness, dsp, endianness, &status) ? 0 : kIoctlFail;
}

uint32_t dspmanDSPState(uint32_t dsp, uint32_t* state)
{
    uint32_t status = 0;
    return value_request(constIOCTLdspmanDSPState, dsp, state, &status) ? 0 : kIoctlFail;
}

void DSPSetClockFreq(uint32_t hz)
{
    // Only stored in the process state, which each attach resets to the default; no request is
    // sent.
    library().clock_frequency = hz;
}

uint32_t dspmanNegotiateVersion(int component, uint32_t version[3])
{
    if (!version)
        return DSPMAN_STATUS_INCORRECT_PARAMETER;
    if (component == 1) {
        NegotiateVersionRecord r{};
        r.Unused = 1;
        r.Major = version[0];
        r.Minor = version[1];
        r.Build = version[2];
        const bool called = device_call(constIOCTLdspmanNegotiateVersion, r);
        // Copied back even when the device call failed, so version then holds the record's words
        // after the attempt.
        version[0] = r.Major;
        version[1] = r.Minor;
        version[2] = r.Build;
        return called ? r.Status : kIoctlFail;
    }
    if (component == 2 || component == -1) {
        // Only 1.0 is accepted. A major other than 1 gives 8, otherwise a minor other than 0 gives
        // 9, otherwise 0, and version always becomes 1.0.0; for example, {1, 2, 5} returns 9.
        const uint32_t status = version[0] != 1 ? 8u : version[1] != 0 ? 9u : 0u;
        version[0] = 1;
        version[1] = 0;
        version[2] = 0;
        return status;
    }
    return DSPMAN_STATUS_UNKNOWN_COMPONENT;
}

uint32_t dspmanIsRestartReq(uint32_t dsp)
{
    // Drivers before build 7 cannot report power transitions.
    uint32_t version[3] = {1, 0, 0};
    // Only a device failure or an old build stops here; a non-zero negotiation status still lets
    // the build word decide.
    if (dspmanNegotiateVersion(1, version) == kIoctlFail || version[2] < kOldestBuildWithRestartFlag)
        return 0;
    ParameterRecord r{};
    r.Handle = dsp;
    r.SubFunction = kParameterPowerChanged;
    // A failed call is only logged; ResultLow is returned either way.
    if (!device_call(constIOCTLdspmanGetParameter, r))
        debug_line("DeviceIoControl:dspmanIsRestartReq:FAIL[%x]\n", r.Status);
    return r.ResultLow;
}

uint64_t dspmanGetMSR(uint32_t dsp, uint32_t argument)
{
    ParameterRecord r{};
    r.Handle = dsp;
    r.SubFunction = kParameterVendorRegister;
    r.Argument = argument;
    if (!device_call(constIOCTLdspmanGetParameter, r)) {
        debug_line("DeviceIoControl:dspmanGetMSR:FAIL[%x]\n", r.Status);
        return 0;
    }
    // ResultHigh 0x1 and ResultLow 0x2 give 0x100000002; a failed call returns 0.
    return uint64_t{r.ResultHigh} << 32 | r.ResultLow;
}

uint32_t dspmanSetMSR(uint32_t dsp, uint32_t sub_function, uint32_t second, uint32_t value)
{
    ParameterRecord r{};
    r.Handle = dsp;
    // value goes into the argument word and second into the word after it, the reverse of the
    // parameter order.
    r.SubFunction = sub_function;
    r.Argument = value;
    r.Argument2 = second;
    if (!device_call(constIOCTLdspmanSetParameter, r)) {
        debug_line("DeviceIoControl:dspmanSetMSR:FAIL[%x]\n", r.Status);
        return kIoctlFail;
    }
    // Any answer from the driver counts as success; its status word is not read.
    return 0;
}

uint32_t dspmanTargetLogFind(uint32_t dsp, void** older, uint32_t* older_length, void** newer,
                             uint32_t* newer_length)
{
    return log_find(constIOCTLdspmanTargetLogFind, dsp, older, older_length, newer, newer_length);
}

uint32_t dspmanTargetLogFind2(uint32_t dsp, void** older, uint32_t* older_length, void** newer,
                              uint32_t* newer_length)
{
    return log_find(constIOCTLdspmanTargetLogFind2, dsp, older, older_length, newer, newer_length);
}

uint32_t dspmanHostLogFind(uint32_t* older, uint32_t* older_length, uint32_t* newer, uint32_t* newer_length)
{
    LogFindRecord r{};
    // No handle is sent, and the offsets come back raw rather than turned into addresses of this
    // process as the target log's are.
    if (!device_call(constIOCTLdspmanHostLogFind, r))
        return kIoctlFail;
    if (older)
        *older = r.OlderOffset;
    if (older_length)
        *older_length = r.OlderLength;
    if (newer)
        *newer = r.NewerOffset;
    if (newer_length)
        *newer_length = r.NewerLength;
    return r.Status;
}

uint32_t dspmanHostLogPrint(const char* format, ...)
{
    char text[kHostLogText] = {};
    // A null format sends an empty text: one byte, its terminator.
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args); // cut, never overrun
        va_end(args);
    }
    // The length counts the terminator and is at most 1024; for "abc" it is 4.
    const uint32_t length = uint32_t(strnlen(text, sizeof text - 1) + 1);
    if (!device_call_raw(constIOCTLdspmanHostLogPrint, text, length, nullptr, 0))
        return kIoctlFail;
    return 0;
}

uint32_t dspmanXlateAddress(void* buffer, uint32_t length, uint32_t* physical)
{
    // The driver has one translation slot for everyone: the pair of requests is one unit across
    // all processes.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "dspman32XlateMutex");
    if (!mutex)
        return kIoctlFail;
    // WAIT_ABANDONED is not WAIT_FAILED, so a mutex whose holder ended without releasing it is
    // still taken.
    if (WaitForSingleObject(mutex, INFINITE) == WAIT_FAILED) {
        CloseHandle(mutex);
        return kIoctlFail;
    }
    // The record request sends 8 zero bytes and the caller's buffer as the output of a
    // direct-transfer request; the result request then reads back status and address.
    uint8_t unused[kXlateRecordInput] = {};
    XlateResultRecord r{};
    const bool called = device_call_raw(constIOCTLdspmanXlateRecord, unused, sizeof unused, buffer, length) &&
                        device_call(constIOCTLdspmanXlateResult, r);
    // Released before any result is checked, so every path past the wait gives the mutex back.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    if (!called)
        return kIoctlFail;
    if (r.Status != 0)
        return r.Status;
    if (physical)
        *physical = r.Address;
    return 0;
}

} // extern "C"
