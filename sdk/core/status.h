// The board SDK's internal failure value; the status codes themselves are QMBAPI.h's exported enum.
#pragma once

#include "qmb/QMBAPI.h"

namespace qmb::core {

// Internal routines write their own error line and return this; the exports turn it into a status.
inline constexpr int kFailed = -1;

} // namespace qmb::core
