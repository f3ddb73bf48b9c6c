// The board queries bound to QMBAPI's exports.
#include <cstring>
#include <vector>

#include "sdk/QMBAPI.h"
#include "tools/common/board_source.h"
#include "tools/common/qmbapi_entries.h"

namespace tools {
namespace {

using GetInfoFunction = int(int location, BoardInfo* info, unsigned size);
using LocateFunction = int(int location, unsigned* board, unsigned* bridge, unsigned* uart);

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
    BoardDescription get_info(uint32_t location) override
    {
        BoardDescription d;
        if (!get_info_) {
            d.status = QMB_ERR_NOT_SUPPORTED;
            return d;
        }
        auto record = std::make_unique<BoardInfo>();
        std::memset(record.get(), 0, sizeof(BoardInfo));
        d.status =
            get_info_(static_cast<int>(location), record.get(), static_cast<unsigned>(sizeof(BoardInfo)));
        if (d.status != 0)
            return d;
        d.type_name = bounded_text(record->typeName, sizeof record->typeName);
        d.serial = bounded_text(record->serialNumber, sizeof record->serialNumber);
        d.subsystem_id = record->subsystemId;
        return d;
    }

    BoardWindows locate(uint32_t location) override
    {
        BoardWindows w;
        if (!locate_) {
            w.status = QMB_ERR_NOT_SUPPORTED;
            return w;
        }
        unsigned board = 0, bridge = 0, uart = 0;
        w.status = locate_(static_cast<int>(location), &board, &bridge, &uart);
        w.board = board;
        w.bridge = bridge;
        w.uart = uart;
        return w;
    }

private:
    GetInfoFunction* get_info_ = qmbapi_entry<GetInfoFunction>("QMB_Board_GetInfo");
    LocateFunction* locate_ = qmbapi_entry<LocateFunction>("QMB_Board_Locate");
};

} // namespace

std::unique_ptr<BoardSource> qmbapi_board_source()
{
    return std::make_unique<QmbapiBoardSource>();
}

} // namespace tools
