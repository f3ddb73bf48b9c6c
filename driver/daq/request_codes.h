// The control device's 35 request codes and the record size of each (the byte count a request
// returns; both of its buffers must be at least that long). Words are 32-bit; word 0 is the
// status, word 1 the handle the request applies to.
#pragma once

#include <cstdint>
#include <span>

namespace daq {

struct RequestCode
{
    uint32_t code;
    const char* name;
    uint32_t size; // 0: the host-log print (the whole buffer is text) and the translation (the output length)
};

inline constexpr RequestCode kRequestCodes[] = {
    {0x222004, "constIOCTLdspmanNegotiateVersion", 20},
    {0x222040, "constIOCTLdspmanDSPCount", 8},
    {0x222044, "constIOCTLdspmanDSPOpen", 12},
    {0x222048, "constIOCTLdspmanDSPClose", 8},
    {0x22204C, "constIOCTLdspmanDSPSetImageInfo", 20},
    {0x222050, "constIOCTLdspmanDSPStart", 8},
    {0x222054, "constIOCTLdspmanDSPStop", 8},
    {0x222058, "constIOCTLdspmanDSPReset", 8},
    {0x22205C, "constIOCTLdspmanDSPInfo", 92},
    {0x222060, "constIOCTLdspmanDSPState", 12},
    {0x222064, "constIOCTLdspmanDSPInternalInfo", 44},
    {0x222068, "constIOCTLdspmanDSPSetInternalInfo", 44},
    {0x22206C, "constIOCTLdspmanDSPEndianness", 12},
    {0x2220C0, "constIOCTLdspmanMessageCreate", 36},
    {0x2220C4, "constIOCTLdspmanMessageDestroy", 8},
    {0x2220C8, "constIOCTLdspmanMessageSend", 32},
    {0x2220CC, "constIOCTLdspmanMessageReceive", 32},
    {0x222100, "constIOCTLdspmanSharedMemoryCreate", 40},
    {0x222104, "constIOCTLdspmanSharedMemoryDestroy", 8},
    {0x222110, "constIOCTLdspmanSharedMemoryAddress", 12},
    {0x222140, "constIOCTLdspmanSGBufferCreate", 40},
    {0x222144, "constIOCTLdspmanSGBufferDestroy", 8},
    {0x2221C0, "constIOCTLdspmanGetParameter", 28},
    {0x2221C4, "constIOCTLdspmanSetParameter", 28},
    {0x222240, "constIOCTLdspmanTargetLogFind", 24},
    {0x222244, "constIOCTLdspmanHostLogFind", 24},
    {0x222248, "constIOCTLdspmanTargetLogFind2", 24},
    {0x22224C, "constIOCTLdspmanHostLogPrint", 0},
    {0x222280, "constIOCTLdspmanEventCreate", 36},
    {0x222284, "constIOCTLdspmanEventDestroy", 8},
    {0x222288, "constIOCTLdspmanEventSignal", 8},
    {0x2222C2, "constIOCTLdspmanXlateRecord", 0},
    {0x2222C4, "constIOCTLdspmanXlateResult", 8},
    {0x2222C8, "constIOCTLdspmanDSPMapSDRAM", 8},
    {0x2222CC, "constIOCTLdspmanDSPUnmapSDRAM", 8},
};
static_assert(std::size(kRequestCodes) == 35);

inline constexpr uint32_t kHostLogPrintCode = 0x22224C;
inline constexpr uint32_t kXlateRecordCode = 0x2222C2;

// The driver's version as the negotiation reports it.
inline constexpr uint32_t kDriverMajor = 1, kDriverMinor = 0, kDriverBuild = 12;

// The processor signature the parameter requests test (CPUID leaf 1, EAX; 0 when unavailable).
// Tests replace the source; null restores the processor's own.
using CpuSignatureSource = uint32_t (*)();
void set_cpu_signature_source(CpuSignatureSource source);
uint32_t dspmanCpuSignature();

} // namespace daq
