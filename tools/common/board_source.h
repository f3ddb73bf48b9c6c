// What the tools ask the board SDK about a board found on the bus: its description
// (QMB_Board_GetInfo) and the base address registers of its functions (QMB_Board_Locate), both by
// PCI location word. Behind this interface so that the tools' logic runs against a stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qmb/QMBAPI.h"

namespace tools {

struct BoardDescription
{
    int status = 0;        // QMB_Board_GetInfo's result; the fields below only when it is 0
    std::string type_name; // from the record's type name field
    std::string serial;    // from the record's serial number field
    uint32_t subsystem_id = 0;
};

struct BoardWindows
{
    int status = 0;
    uint32_t board = 0;  // the DSP function's address register 0
    uint32_t bridge = 0; // the PLX function's
    uint32_t uart = 0;   // the serial port chip's; 0 when it has none or was not read
};

class BoardSource
{
public:
    virtual ~BoardSource() = default;
    virtual BoardDescription get_info(PciLocation location) = 0;
    virtual BoardWindows locate(PciLocation location) = 0;
};

// The exports of the process's QMBAPI (board_source_qmbapi.cpp).
std::unique_ptr<BoardSource> qmbapi_board_source();

} // namespace tools
