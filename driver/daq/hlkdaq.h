// The DSP manager driver HLKDAQ: its entry point, dispatch routines and board life cycle. The
// kernel layer loads it (kernel::load_driver with DriverEntry and kServiceKey, or DriverHost of driver/host)
// and a Plug and Play manager gives it the boards whose PCI identities board_identities() lists.
// The managers of a board plug in through BoardManagers (board_managers.h); the client requests
// (open, close, device control) are dspmanOpen, dspmanClose and dspmanDeviceControl.
#pragma once

#include <cstdint>
#include <span>

#include "driver/daq/dspman.h"
#include "driver/daq/dspman_status.h"
#include "platform/kernel/pnp.h"

namespace daq {

inline constexpr char kServiceKey[] = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\HLKDAQ";
inline constexpr char kBoardKeyFormat[] =
    "\\REGISTRY\\MACHINE\\SOFTWARE\\Talvo Technologies\\TalvoDAQ\\Device%d";
inline constexpr char16_t kControlDeviceName[] = u"\\Device\\TALVODAQ";
inline constexpr char16_t kControlLinkName[] = u"\\DosDevices\\TALVODAQ";
inline constexpr char kUserDeviceName[] = "TalvoDAQ"; // "\\.\TalvoDAQ"
inline constexpr char kBoardDeviceFormat[] = "\\Device\\MediaDSP%d";

// The PCI functions the driver is installed for, in the order the start searches them.
std::span<const kernel::PciIdentity> board_identities();

kernel::NTSTATUS DriverEntry(kernel::DRIVER_OBJECT* driver, kernel::UNICODE_STRING* registry_path);
void dspmanUnload(kernel::DRIVER_OBJECT* driver);

DSPManDevice* dspmanInit(uint32_t board, HalParameters* params);
void dspmanTerm(uint32_t board);
bool InitBridge(HalParameters* params);
bool InitDSP(HalParameters* params);

kernel::NTSTATUS dspmanPnpAddDevice(kernel::DRIVER_OBJECT* driver, kernel::DEVICE_OBJECT* physical_device);
kernel::NTSTATUS dspmanPnp(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
kernel::NTSTATUS dspmanPower(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
kernel::NTSTATUS dspmanPnpStartDevice(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
void dspmanPnpStopBoard(kernel::DEVICE_OBJECT* device);
kernel::NTSTATUS dspmanCheckIdle(DSPManDevice* device);
bool dspmanPciFindDevice(uint16_t vendor, uint16_t device, uint32_t memory_address, uint32_t* bus,
                         uint32_t* slot);

// Requests of client processes on the control device.
kernel::NTSTATUS dspmanOpen(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
kernel::NTSTATUS dspmanClose(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
kernel::NTSTATUS dspmanCleanup(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
kernel::NTSTATUS dspmanDeviceControl(kernel::DEVICE_OBJECT* device, kernel::IRP* irp);
// Takes the caller's version words (major, minor, build) and answers with the driver's own.
DSPMAN_STATUS dspmanKernelModeNegotiateVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
// Before a board is torn down: every client's views of it are unmapped and its objects on it
// destroyed, so that no process keeps a mapping of memory that is about to be freed.
void dspmanRetireBoardClients(DSPManDevice* device);

// The board's record by number (null when no board is started there).
DSPManDevice* board_device(uint32_t board);

} // namespace daq
