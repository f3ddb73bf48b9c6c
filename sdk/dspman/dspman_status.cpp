// The names of the DSP manager status codes shared with the driver.
#include "sdk/dspman/dspman.h"
#include "sdk/dspman/dspman_library.h"

namespace dspman {
namespace {

// One code and its printable name; the names are string literals, so returned pointers never
// dangle.
struct StatusEntry
{
    uint32_t code;
    const char* name;
};

// Codes are sparse: 0 through 19 run without a gap, then only scattered values are named. Any code
// absent here, such as 20 or 113, falls through to the unknown name in StatusName.
constexpr StatusEntry kStatusNames[] = {
    {0, "statusSuccess"},
    {1, "statusInvalidHandle"},
    {2, "statusObjectAllocFail"},
    {3, "statusObjectListAllocFail"},
    {4, "statusObjectInsertFail"},
    {5, "statusNotImplemented"},
    {6, "statusUnsupportedOnThisPlatform"},
    {7, "statusDSPNumberOutofRange"},
    {8, "statusMajorVersionError"},
    {9, "statusMinorVersionError"},
    {10, "statusDeviceIoCtlFail"},
    {11, "statusImageMemoryAllocationFail"},
    {12, "statusUnknownComponent"},
    {13, "statusCriticalSectionCreateFail"},
    {14, "statusExecutableFileWrongEndianness"},
    {15, "statusSynchronizationObjectCreateFail"},
    {16, "statusQueueObjectCreateFail"},
    {17, "statusPCIConfigAccessFail"},
    {18, "statusStringBufferOverflow"},
    {19, "statusIncorrectParameter"},
    {49, "statusHalInitializationFail"},
    {50, "statusHalAllocInterruptFail"},
    {51, "statusHalConnectInterruptFail"},
    {65, "statusEventInterruptRegistrationFail"},
    {81, "statusMemoryUnavailable"},
    {97, "statusMessageQueueEmptyError"},
    {145, "statusDebugNoDebugInformation"},
    {161, "statusNameSpaceNoMoreSlots"},
    {162, "statusNameSpaceLengthExceeded"},
    {163, "statusNameSpaceNameConflict"},
    {164, "statusNameSpaceNameNonExistent"},
    {177, "statusVIntrObjectAllocFail"},
    {193, "statusSGBufferNoMoreEntries"},
    {194, "statusSGBufferOffsetOutOfRange"},
    {195, "statusSGBufferSizeOutOfRange"},
    {196, "statusSGBufferTempPageAllocFail"},
    {197, "statusSGBufferPageLockingFail"},
    {198, "statusSGBufferPageTableSizeFail"},
    {199, "statusSGBufferInvalidPageTable"},
    {209, "statusChannelInterruptRegistrationFail"},
    {210, "statusChannelMailboxFullError"},
};
// Fails the build when an entry is added or dropped without this count being changed with it.
static_assert(std::size(kStatusNames) == 41);

} // namespace

// Linear search where the first match wins, so a duplicate code would always give its earlier
// name; the result is never null.
const char* StatusName(uint32_t status)
{
    for (const StatusEntry& s : kStatusNames)
        if (s.code == status)
            return s.name;
    return "statusUnknownErrorCode";
}

} // namespace dspman

// C entry point; it only forwards, so both names give the same text for every code.
extern "C" const char* dspmanStatusText(uint32_t status)
{
    return dspman::StatusName(status);
}
