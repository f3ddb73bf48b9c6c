// The tools bind the board SDK's exports at run time, by name, from the QMBAPI library the program
// is linked with (the original bound them by ordinal). An export this build of the SDK does not
// have is answered with QMB_ERR_NOT_SUPPORTED by the caller, so the tools start and report it
// instead of failing to load.
#pragma once

#include <dlfcn.h>

namespace tools {

template <class Function> Function* qmbapi_entry(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

} // namespace tools
