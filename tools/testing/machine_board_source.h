// A stand-in for the SDK's board queries, answered from the process's virtual machine: the
// description's serial number and type, the functions' address registers. A board whose
// firmware never starts (`fault boardfw.version=never`) cannot be brought up and answers -1, as
// the SDK does for such a board when the inventory does not know it.
#pragma once

#include "tools/common/board_source.h"

namespace tools {

class MachineBoardSource : public BoardSource
{
public:
    BoardDescription get_info(PciLocation location) override;
    BoardWindows locate(PciLocation location) override;
};

} // namespace tools
