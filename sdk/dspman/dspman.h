// The DSP manager host library: the process's connection to the DSP manager driver HLKDAQ
// ("\\.\TalvoDAQ") and one plain function for each of its requests.
//
// Every operation returns the driver's status word (0 = statusSuccess), 10
// (statusDeviceIoCtlFail) when the device call itself fails, and 162
// (statusNameSpaceLengthExceeded) for a name of more than 15 characters, refused before anything
// is sent. Outputs are written only when the device call succeeds, unless an operation says
// otherwise.
//
// The board SDK's library entry calls DLLInitialize with its load reasons (or dspmanAttach and
// dspmanDetach directly); every other operation assumes a successful attach.
#pragma once

#include <cstdint>

#include "driver/daq/dspman_ioctl.h"
#include "platform/win32/win32_types.h"
#include "sdk/dspman/mapping_window.h"

using DSPInfoRecord = dspman::ioctl::DSPInfoRecord;
using DSPInternalInfoRecord = dspman::ioctl::DSPInternalInfoRecord;
using DSPMappingRow = dspman::MappingRow;

#define DSPMAN_PROCESS_DETACH 0u
#define DSPMAN_PROCESS_ATTACH 1u

// Status codes the library itself returns.
#define DSPMAN_STATUS_SUCCESS 0u
#define DSPMAN_STATUS_DSP_NUMBER_OUT_OF_RANGE 7u
#define DSPMAN_STATUS_DEVICE_IOCTL_FAIL 10u
#define DSPMAN_STATUS_UNKNOWN_COMPONENT 12u
#define DSPMAN_STATUS_WRONG_ENDIANNESS 14u
#define DSPMAN_STATUS_INCORRECT_PARAMETER 19u
#define DSPMAN_STATUS_SDRAM_MAP_FAIL 21u
#define DSPMAN_STATUS_NAME_TOO_LONG 162u
// A downloader status s comes back from DSPLoad as s + this.
#define DSPMAN_LOADER_STATUS_BASE 112u

extern "C" {

// Attach and detach of the library.
BOOL DLLInitialize(HMODULE module, DWORD reason, LPVOID reserved);
BOOL dspmanAttach(void);
BOOL dspmanDetach(void);
// The DSPMappingTable: the address windows of DSP indexes 0..9, filled at attach (rows without a
// DSP are zero).
const DSPMappingRow* dspmanDSPMappingTable(void);

// Operations the board SDK and the image loader use.
uint32_t dspmanDSPCount(void);
uint32_t dspmanDSPOpen(uint32_t index, uint32_t* dsp);
uint32_t dspmanDSPClose(uint32_t dsp);
uint32_t dspmanDSPInfo(uint32_t dsp, DSPInfoRecord* info);
uint32_t dspmanDSPInternalInfo(uint32_t dsp, DSPInternalInfoRecord* info);
uint32_t dspmanDSPEndianness(uint32_t dsp, uint32_t* endianness);
uint32_t dspmanDSPStart(uint32_t dsp);
uint32_t dspmanDSPStop(uint32_t dsp);
void DSPSetClockFreq(uint32_t hz);
uint32_t dspmanIsRestartReq(uint32_t dsp);
uint32_t dspmanXlateAddress(void* buffer, uint32_t length, uint32_t* physical);
uint32_t dspmanEventCreate(uint32_t dsp, const char* name, HANDLE os_event, uint32_t sync_kind,
                           uint32_t* event);
uint32_t dspmanEventDestroy(uint32_t event);
uint32_t dspmanSharedMemoryCreate(uint32_t dsp, const char* name, uint32_t size, void** address,
                                  uint32_t* memory);
uint32_t dspmanSharedMemoryDestroy(uint32_t memory);
const char* dspmanStatusText(uint32_t status);

// The rest of the driver's interface.
// component 1: the driver (version in/out); 2 or -1: this library; other: 12.
uint32_t dspmanNegotiateVersion(int component, uint32_t version[3]);
uint32_t dspmanDSPState(uint32_t dsp, uint32_t* state);
uint32_t dspmanDSPSetInternalInfo(uint32_t dsp, const DSPInternalInfoRecord* info);
// Reads the internal record, replaces its word 4 with `value` and writes it back; the read's
// status, without writing, when the read fails.
uint32_t dspmanDSPSetInternalInfoWord4(uint32_t dsp, uint32_t value);
uint32_t dspmanDSPReset(uint32_t dsp);
uint32_t dspmanDSPMapSDRAM(uint32_t dsp);
uint32_t dspmanDSPUnmapSDRAM(uint32_t dsp);
uint64_t dspmanGetMSR(uint32_t dsp, uint32_t argument);
uint32_t dspmanSetMSR(uint32_t dsp, uint32_t sub_function, uint32_t second, uint32_t value);
// The DSP's debug text in its SDRAM: an older and a newer part, as addresses in this process.
uint32_t dspmanTargetLogFind(uint32_t dsp, void** older, uint32_t* older_length, void** newer,
                             uint32_t* newer_length);
uint32_t dspmanTargetLogFind2(uint32_t dsp, void** older, uint32_t* older_length, void** newer,
                              uint32_t* newer_length);
uint32_t dspmanHostLogFind(uint32_t* older, uint32_t* older_length, uint32_t* newer, uint32_t* newer_length);
// The text is cut to 1023 characters.
uint32_t dspmanHostLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint32_t dspmanMessageCreate(uint32_t dsp, const char* name, HANDLE os_event, uint32_t sync_kind,
                             uint32_t* message);
uint32_t dspmanMessageDestroy(uint32_t message);
uint32_t dspmanMessageSend(uint32_t message, const uint32_t packet[6]);
uint32_t dspmanMessageReceive(uint32_t message, uint32_t packet[6]);
uint32_t dspmanEventSignal(uint32_t event);
uint32_t dspmanSharedMemoryAddress(uint32_t memory, uint32_t* dsp_address);
uint32_t dspmanSGBufferCreate(uint32_t dsp, const char* name, void* buffer, uint32_t size, uint32_t flags,
                              uint32_t* sg_buffer);
uint32_t dspmanSGBufferDestroy(uint32_t sg_buffer);

// DSP image load. load_address 0xFFFFFFFF: the start of the DSP's SDRAM.
uint32_t DSPLoad(uint32_t dsp, uint32_t load_address, const char* path, const void* image,
                 uint32_t image_length);
uint32_t DSPLoadFile(uint32_t dsp, uint32_t load_address, const char* path);
uint32_t DSPLoadMemory(uint32_t dsp, uint32_t load_address, const void* image, uint32_t image_length);

} // extern "C"
