// The board queries bound to QMBAPI's exports.
#include <cstring>
#include <vector>

#include "sdk/QMBAPI.h"
#include "tools/common/board_source.h"

namespace tools {
namespace {

// Fields of the 9216-byte board description record that the tools read.
constexpr size_t info_size = 9216;
constexpr size_t type_name_offset = 0;
constexpr size_t type_name_size = 64;
constexpr size_t serial_offset = 64;
constexpr size_t serial_size = 16;
constexpr size_t subsystem_id_offset = 80;

std::string bounded_text(const uint8_t* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

class QmbapiBoardSource : public BoardSource
{
public:
    BoardDescription get_info(uint32_t location) override
    {
        std::vector<uint8_t> record(info_size, 0);
        BoardDescription d;
        d.status = QMB_Board_GetInfo(static_cast<int>(location), reinterpret_cast<BoardInfo*>(record.data()),
                                     static_cast<unsigned>(record.size()));
        if (d.status != 0)
            return d;
        d.type_name = bounded_text(record.data() + type_name_offset, type_name_size);
        d.serial = bounded_text(record.data() + serial_offset, serial_size);
        d.subsystem_id =
            uint32_t(record[subsystem_id_offset]) | uint32_t(record[subsystem_id_offset + 1]) << 8 |
            uint32_t(record[subsystem_id_offset + 2]) << 16 | uint32_t(record[subsystem_id_offset + 3]) << 24;
        return d;
    }

    BoardWindows locate(uint32_t location) override
    {
        BoardWindows w;
        unsigned board = 0, bridge = 0, uart = 0;
        w.status = QMB_Board_Locate(static_cast<int>(location), &board, &bridge, &uart);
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
