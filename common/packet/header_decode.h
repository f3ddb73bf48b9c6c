// Decoding a packet header into a PacketHeaderInfo.
#pragma once

#include "qmb/QMBAPI.h"

#include <cstddef>
#include <cstdint>

namespace qmb::packet {

// The packet must hold the 32-byte header, and the 72 bytes of the motion map after it when
// byte 20 announces one: the exported call has no length argument, so it trusts the caller.
int decode_packet_header(const void* packet, PacketHeaderInfo* info);

// The same with the packet's size known: a header that announces a motion map the bytes do not
// hold gets no motion map instead of a read past the end; fewer than 32 bytes is a start-code error.
int decode_packet_header(const uint8_t* packet, size_t size, PacketHeaderInfo* info);

} // namespace qmb::packet
