// The STREVO library: each handle is one RecordingStore. No exception leaves an export.
#define STREVO_BUILD
#include "qmb/STREVO.h"

#include "strevo/recording_store.h"
#include "strevo/store_status.h"

#include <new>

using qmb::store::RecordingStore;

namespace {

RecordingStore* store_of(STREVO_HANDLE handle)
{
    return static_cast<RecordingStore*>(handle);
}

// Each guarded export returns kErrArgument for a null handle. It also turns any exception thrown
// inside the store into kErrArgument, so none crosses the C boundary.
template <typename F> int guarded(STREVO_HANDLE handle, F&& f)
{
    if (handle == nullptr)
        return qmb::store::kErrArgument;
    try {
        return f(*store_of(handle));
    } catch (...) {
        return qmb::store::kErrArgument; // memory exhausted inside a call
    }
}

} // namespace

extern "C" {

STREVO_HANDLE STREVO_Init(void)
{
    // With nothrow new, a failed allocation returns a null handle instead of throwing.
    return new (std::nothrow) RecordingStore();
}

void STREVO_Cleanup(STREVO_HANDLE handle)
{
    // Deleting a null handle does nothing; a deleted handle must not be passed to any export
    // again.
    delete store_of(handle);
}

int STREVO_Open(STREVO_HANDLE handle, const char* dataPath)
{
    return guarded(handle, [&](RecordingStore& s) { return s.Open(dataPath); });
}

int STREVO_OpenWrite(STREVO_HANDLE handle, const char* dataPath, const FileInfo* file, int channelCount,
                     const ChannelInfo* channels)
{
    return guarded(handle,
                   [&](RecordingStore& s) { return s.OpenWrite(dataPath, file, channelCount, channels); });
}

int STREVO_Close(STREVO_HANDLE handle)
{
    return guarded(handle, [&](RecordingStore& s) { return s.Close(); });
}

int STREVO_Write(STREVO_HANDLE handle, unsigned char* packet, unsigned length)
{
    return guarded(handle, [&](RecordingStore& s) { return s.Write(packet, length); });
}

int STREVO_WriteEx(STREVO_HANDLE handle, PacketRecord* record)
{
    return guarded(handle, [&](RecordingStore& s) { return s.WriteEx(record); });
}

int STREVO_Read(STREVO_HANDLE handle, PacketRecord* record)
{
    return guarded(handle, [&](RecordingStore& s) { return s.Read(record); });
}

int STREVO_ReadEx(STREVO_HANDLE handle, PacketRecord* record, unsigned channelCount,
                  const unsigned short* channels)
{
    return guarded(handle, [&](RecordingStore& s) { return s.ReadEx(record, channelCount, channels); });
}

unsigned STREVO_Count(STREVO_HANDLE handle, int channel)
{
    // Count and CountEx do not go through guarded: they check the handle themselves and return 0
    // for null. Count converts the int channel to unsigned short, which keeps its low 16 bits.
    if (handle == nullptr)
        return 0;
    return store_of(handle)->Count(static_cast<unsigned short>(channel));
}

unsigned STREVO_CountEx(STREVO_HANDLE handle, unsigned channelCount, const unsigned short* channels)
{
    if (handle == nullptr)
        return 0;
    return store_of(handle)->CountEx(channelCount, channels);
}

int STREVO_GetFileInfo(STREVO_HANDLE handle, FileInfo* file)
{
    return guarded(handle, [&](RecordingStore& s) { return s.GetFileInfo(file); });
}

int STREVO_GetChannelInfo(STREVO_HANDLE handle, int channel, ChannelInfo* info)
{
    return guarded(handle, [&](RecordingStore& s) {
        // A negative channel is rejected before the cast, since converting it to unsigned would
        // give a huge index.
        return channel < 0 ? qmb::store::kErrArgument
                           : s.GetChannelInfo(static_cast<unsigned>(channel), info);
    });
}

int STREVO_GetPacketTimes(STREVO_HANDLE handle, int channel, PacketRecord* first, PacketRecord* last)
{
    return guarded(handle, [&](RecordingStore& s) {
        // Channels 0 to 31 are accepted, and so is the value 0xFFFF. The cast gives both returns
        // of the lambda the same type, which return type deduction requires.
        if (channel != 0xFFFF && (channel < 0 || channel >= 32))
            return static_cast<int>(qmb::store::kErrArgument);
        return s.GetPacketTimes(static_cast<unsigned short>(channel), first, last);
    });
}

} // extern "C"
