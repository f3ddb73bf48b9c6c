/*
 * Builds the single Library on first call, on the heap, never deleted.
 */
#include "sdk/library.h"

#include "sdk/dspman/dspman.h"

namespace qmb::sdk {

Library::Library() : entry(table, log, DLLInitialize) {}

Library& library()
{
    static Library& state = *new Library;
    return state;
}

} // namespace qmb::sdk
