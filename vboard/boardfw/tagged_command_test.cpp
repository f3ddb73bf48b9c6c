#include <gtest/gtest.h>

#include <cstdint>

#include "vboard/boardfw/tagged_command.h"

namespace vboard::boardfw {
namespace {

// The host times out on command X (number 5), then sends command Y: it clears the command word,
// writes number 6, then writes Y. Its three writes land between the firmware's reads in every
// possible way; the firmware may take nothing, X as 5 or Y as 6, never a command with the other's
// number.
TEST(MailboxRead, NeverPairsACommandWithAnotherCommandsNumber)
{
    constexpr uint32_t X = 0x11, Y = 0x22;
    for (int a = 0; a <= 3; ++a)
        for (int b = a; b <= 3; ++b)
            for (int c = b; c <= 3; ++c) {
                uint32_t sequence = 5, command = X;
                int reads = 0;
                const int after[3] = {a, b, c};
                auto host_catches_up = [&] {
                    if (after[0] == reads)
                        command = 0;
                    if (after[1] == reads)
                        sequence = 6;
                    if (after[2] == reads)
                        command = Y;
                };
                host_catches_up();
                auto read = [&](const uint32_t& word) {
                    const uint32_t v = word;
                    ++reads;
                    host_catches_up();
                    return v;
                };
                const auto got =
                    read_tagged_command([&] { return read(sequence); }, [&] { return read(command); });
                SCOPED_TRACE(::testing::Message() << a << b << c);
                if (got) {
                    EXPECT_TRUE((got->sequence == 5 && got->command == X) ||
                                (got->sequence == 6 && got->command == Y))
                        << got->sequence << " " << got->command;
                }
                if (c == 0) {
                    ASSERT_TRUE(got);
                    EXPECT_EQ(got->command, Y) << "a finished write is taken at once";
                }
            }
}

} // namespace
} // namespace vboard::boardfw
