/*
 * Resolves a named scatter-gather record through the name and memory tables, checks its header,
 * then maps a byte range of the described buffer onto DSP addresses run by run and hands each
 * piece to the caller's move callback. Every piece is planned before move is first called, so a
 * bad or short record transfers nothing; a move that fails stops the transfer at that piece, and
 * the pieces already moved stay moved.
 */
#include "vboard/firmware/scatter_gather.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vboard/firmware/firmware_layout.h"

namespace vboard::firmware {

using namespace layout;

TransferResult sg_transfer(const DspBus& bus, const SharedTables& tables, std::string_view name,
                           uint32_t offset, size_t length,
                           const std::function<bool(uint32_t da, size_t at, size_t n)>& move)
{
    NameSpaceView names(bus, tables);
    const auto record = names.find_block(std::string(sg_record::name_prefix) + std::string(name));
    if (!record)
        return TransferResult::no_record;
    if (record->size < sg_record::runs)
        return TransferResult::bad_record;
    const auto count = bus.load(record->address + sg_record::count);
    const auto size = bus.load(record->address + sg_record::buffer_size);
    // The count is held so that every run read below lies inside the record's block; a count of
    // zero is refused too.
    if (!count || !size || *count == 0 || *count > (record->size - sg_record::runs) / sg_record::run_size)
        return TransferResult::bad_record;
    // Summed in 64 bits so an offset and length near the 32-bit limit cannot wrap past the check.
    if (uint64_t(offset) + length > *size)
        return TransferResult::out_of_range;

    // The pieces first, so that a record that does not cover the range moves nothing.
    struct Piece
    {
        uint32_t da;
        size_t at, n;
    };
    std::vector<Piece> pieces;
    // Example: runs of 32 bytes at A and 32 at B, offset 20, length 30: run 0 covers [0,32) and
    // gives {A+20, 0, 12}; run 1 covers [32,64), want is 32, and it gives {B, 12, 18}. Runs that
    // end before `want`, zero-length runs among them, add nothing.
    uint64_t run_start = 0; // buffer offset of the current run
    size_t planned = 0;
    // Stops once the range is planned, so later runs are never read. A length of 0 plans nothing
    // and returns ok once the header checks pass.
    for (uint32_t i = 0; i < *count && planned < length; ++i) {
        const uint32_t at = record->address + sg_record::runs + i * sg_record::run_size;
        const auto address = bus.load(at + sg_record::run_address);
        const auto run_length = bus.load(at + sg_record::run_length);
        if (!address || !run_length)
            return TransferResult::bad_record;
        const uint64_t run_end = run_start + *run_length;
        const uint64_t want = uint64_t(offset) + planned;
        if (want < run_end) {
            const uint64_t into = want - run_start;
            const size_t n = size_t(std::min<uint64_t>(run_end - want, length - planned));
            // Keeps the uint32_t cast below from wrapping past the top of the DSP's address space.
            if (uint64_t(*address) + into + n > 0x100000000ull)
                return TransferResult::bad_record;
            pieces.push_back({uint32_t(*address + into), planned, n});
            planned += n;
        }
        run_start = run_end;
    }
    // Runs that add up to less than the record's buffer size leave part of the range uncovered.
    if (planned != length)
        return TransferResult::bad_record;
    for (const Piece& p : pieces)
        if (!move(p.da, p.at, p.n))
            return TransferResult::bus_error;
    return TransferResult::ok;
}

} // namespace vboard::firmware
