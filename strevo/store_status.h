// Results of the store's operations.
#pragma once

namespace qmb::store {

enum Status : int
{
    kOk = 0,
    kErrArgument = -1, // bad argument, wrong state or bad format
    kErrOpen = -2,     // a file cannot be opened or created
    kErrSeek = -3,     // a seek or file position failed
    kErrShortRead = -4,
    kErrShortWrite = -5,
};

} // namespace qmb::store
