// The board queries bound to QMBAPI's exports.
#include <cstring>
#include <vector>

#include "qmb/QMBAPI.h"
#include "tools/common/board_source.h"

namespace tools {
namespace {

// Copies up to the first NUL, or all `size` bytes when the field has none, so a field filled to
// its end without a terminator still gives a bounded string; for example, size 8 holding "ABC\0"
// gives "ABC".
std::string bounded_text(const char* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n])
        ++n;
    return std::string(field, n);
}

class QmbapiBoardSource : public BoardSource
{
public:
    BoardDescription get_info(PciLocation location) override
    {
        BoardDescription d;
        auto record = std::make_unique<BoardInfo>();
        // The record is zeroed before the call, so any field the call leaves unwritten reads as
        // zero or as empty text.
        std::memset(record.get(), 0, sizeof(BoardInfo));
        d.status = QMB_Board_GetInfo(location, record.get(), static_cast<unsigned>(sizeof(BoardInfo)));
        // On a nonzero status the text fields stay empty and subsystem_id stays 0.
        if (d.status != 0)
            return d;
        d.type_name = bounded_text(record->typeName, sizeof record->typeName);
        d.serial = bounded_text(record->serialNumber, sizeof record->serialNumber);
        d.subsystem_id = record->subsystemId;
        return d;
    }

    BoardWindows locate(PciLocation location) override
    {
        BoardWindows w;
        // The three start at 0, so a value the call does not write comes out as 0; all three are
        // copied whatever the status is.
        unsigned board = 0, bridge = 0, uart = 0;
        w.status = QMB_Board_Locate(location, &board, &bridge, &uart);
        w.board = board;
        w.bridge = bridge;
        w.uart = uart;
        return w;
    }
};

} // namespace

std::unique_ptr<BoardSource> qmbapi_board_source()
{
    return std::make_unique<QmbapiBoardSource>();
}

} // namespace tools
