// The firmware's read of one mailbox command. The host writes its sequence number (SharedMem
// word 1) before the command word, and after a time-out clears the command word before it writes
// the next number. Read in the other order, a command word the host has not yet cleared could be
// paired with the next command's number and acknowledged as that command. So: the number, then
// the command word, then the number again; a command is taken only when both reads agree, and
// otherwise left for the next pass, when the host has finished writing.
#pragma once

#include <cstdint>
#include <optional>

namespace vboard::boardfw {

struct TaggedCommand
{
    uint32_t sequence = 0;
    uint32_t command = 0;
};

template <class ReadSequence, class ReadCommand>
std::optional<TaggedCommand> read_tagged_command(ReadSequence read_sequence, ReadCommand read_command)
{
    const uint32_t before = read_sequence();
    const uint32_t command = read_command();
    if (command == 0)
        return std::nullopt;
    if (read_sequence() != before)
        return std::nullopt;
    return TaggedCommand{before, command};
}

} // namespace vboard::boardfw
