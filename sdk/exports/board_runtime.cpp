#include "sdk/exports/board_call.h"

namespace qmb::sdk::exports {

BoardRuntime::BoardRuntime(Library& library)
    : hooks(library.table, library.log, library.entry.config()),
      lifecycle(library.table, library.log, hooks, library.entry.config().warning_as_error)
{
}

BoardRuntime& runtime()
{
    // Never destroyed: the library's detach cleans up through it after static destructors of
    // other modules may have run, and client threads may still call in while the process ends.
    static BoardRuntime& rt = []() -> BoardRuntime& {
        Library& lib = library();
        auto* made = new BoardRuntime(lib);
        lib.entry.set_cleanup([made](int device, int flag) { return made->lifecycle.cleanup(device, flag); });
        return *made;
    }();
    return rt;
}

} // namespace qmb::sdk::exports
