// Status codes of the media kit. Decoders answer with one of these; callers pass them on unchanged,
// so the values are part of what the stream decoding library hands to its clients.
#pragma once

namespace mediakit {

using Status = int;

inline constexpr Status kOk = 0;
inline constexpr Status kErrFailed = -999;
inline constexpr Status kErrNotInitialized = -998;
// Not enough data for a picture yet; on a flush: no picture is held any more.
inline constexpr Status kErrNotEnoughData = -996;
inline constexpr Status kErrNullPointer = -995;
inline constexpr Status kErrAlloc = -883;
inline constexpr Status kErrInvalidStream = -881;
inline constexpr Status kErrUnsupported = -879;
inline constexpr Status kErrInvalidParams = -876;

} // namespace mediakit
