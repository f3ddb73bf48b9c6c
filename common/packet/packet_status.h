// Results of the packet functions; the same numbers as the SDK's exported status codes.
#pragma once

namespace qmb::packet {

enum Status : int
{
    kOk = 0,
    kErrValue = -9007,
    kErrNullPointer = -9017,
    kErrVideoStandard = -9021,
    kErrStartCode = -9023,
    kErrPacket = -9033,
};

} // namespace qmb::packet
