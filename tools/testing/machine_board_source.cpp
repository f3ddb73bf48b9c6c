/*
 * Answers the board queries from the virtual machine's singleton: a packed PCI location is split
 * into bus, device and function to find the board, and `get_info` then reports the board's type,
 * serial and type code while `locate` reports the first BAR of its DSP, PLX and UART functions.
 */
#include "tools/testing/machine_board_source.h"

#include "vboard/machine.h"

namespace tools {
namespace {

constexpr int no_board_status = -9000;
constexpr int not_brought_up_status = -1;

vboard::Board* board_of(PciLocation location)
{
    // The location packs bus in bits 15..8, device in 7..3 and function in 2..0; for example
    // 0x0310 gives bus 3, device 2, function 0.
    vboard::PciAddress at{static_cast<uint8_t>(location >> 8), static_cast<uint8_t>((location >> 3) & 0x1F),
                          static_cast<uint8_t>(location & 0x7)};
    return vboard::Machine::instance().board_at(at);
}

uint32_t bar0(const vboard::Board& board, vboard::FunctionRole role)
{
    const vboard::FunctionInfo* f = board.function(role);
    if (!f || f->bars.empty())
        return 0;
    // Bit 0 marks an I/O BAR, as in a PCI BAR's own encoding; a function that is missing or has no
    // BARs answers 0.
    return f->bars[0].base | (f->bars[0].kind == vboard::BarKind::io ? 1u : 0u);
}

} // namespace

BoardDescription MachineBoardSource::get_info(PciLocation location)
{
    BoardDescription d;
    vboard::Board* board = board_of(location);
    if (!board) {
        d.status = no_board_status;
        return d;
    }
    auto firmware = vboard::Machine::instance().fault("boardfw.version", board->index());
    if (firmware && *firmware == "never") {
        d.status = not_brought_up_status;
        return d;
    }
    d.type_name = std::string(board->type().name);
    d.serial = board->description().serial;
    d.subsystem_id = board->type().type_code;
    return d;
}

BoardWindows MachineBoardSource::locate(PciLocation location)
{
    BoardWindows w;
    vboard::Board* board = board_of(location);
    if (!board) {
        w.status = no_board_status;
        return w;
    }
    w.board = bar0(*board, vboard::FunctionRole::dsp);
    w.bridge = bar0(*board, vboard::FunctionRole::plx);
    w.uart = bar0(*board, vboard::FunctionRole::uart);
    return w;
}

} // namespace tools
