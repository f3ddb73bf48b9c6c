// The control device's client requests. This file holds their minimal form (a client can attach
// and detach; device-control requests are refused) until the device-control interface replaces
// it with the full request set.
#include "driver/daq/hlkdaq.h"

namespace daq {

using namespace kernel;

namespace {

NTSTATUS complete(IRP* irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

NTSTATUS dspmanOpen(DEVICE_OBJECT*, IRP* irp)
{
    return complete(irp, STATUS_SUCCESS);
}
NTSTATUS dspmanClose(DEVICE_OBJECT*, IRP* irp)
{
    return complete(irp, STATUS_SUCCESS);
}
NTSTATUS dspmanDeviceControl(DEVICE_OBJECT*, IRP* irp)
{
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

} // namespace daq
