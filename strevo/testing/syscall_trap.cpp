/*
 * Compiles a list of traps into a classic BPF seccomp program and installs it in the calling
 * process. Each trap matches a syscall number and 64-bit argument values, which are compared as
 * two 32-bit halves, and then kills the process or answers EIO. A call that matches no trap, or
 * that comes from another architecture, is allowed. The filter cannot be removed and is inherited
 * by children.
 */
#include "strevo/testing/syscall_trap.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qmb::store::test {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
// An architecture left at 0 makes syscall_traps_supported false.
constexpr uint32_t kArch = 0;
#endif

sock_filter load(uint32_t offset)
{
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}

uint32_t argument_low(unsigned n)
{
    // Arguments are 64-bit; the low word comes first, so argument 2 is at offset 32 and its high
    // word at 36.
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * n); // little-endian words
}

} // namespace

bool syscall_traps_supported()
{
    return kArch != 0;
}

long syscall_pwrite()
{
    return SYS_pwrite64;
}

long syscall_ftruncate()
{
    return SYS_ftruncate;
}

bool set_syscall_traps(const std::vector<SyscallTrap>& traps)
{
    if (!syscall_traps_supported())
        return false;
    // Each trap is a run of tests that falls through to its action when all hold and otherwise
    // skips to the next trap; the program ends by allowing the call. The jumps are patched once
    // the place of each run's end is known.
    std::vector<sock_filter> program;
    // The architecture test comes first, so a call from another ABI skips every trap and is
    // allowed.
    program.push_back(load(offsetof(seccomp_data, arch)));
    std::vector<size_t> to_allow;
    // jt 0 falls through on a match; jf is patched once the final ALLOW's place is known.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 0));
    to_allow.push_back(program.size() - 1);
    for (const SyscallTrap& trap : traps) {
        std::vector<size_t> to_next;
        auto test = [&](uint32_t offset, uint32_t value) {
            program.push_back(load(offset));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
            to_next.push_back(program.size() - 1);
        };
        test(offsetof(seccomp_data, nr), static_cast<uint32_t>(trap.number));
        for (const auto& [n, value] : trap.arguments) {
            test(argument_low(n), static_cast<uint32_t>(value));
            test(argument_low(n) + 4, static_cast<uint32_t>(value >> 32));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, trap.action == SyscallTrap::Action::kill
                                                        ? SECCOMP_RET_KILL_PROCESS
                                                        : SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)));
        // jf counts from the instruction after the jump: a jump at 5 with 9 instructions so far
        // gets 3 and lands at 9, the next trap's first load.
        for (size_t at : to_next)
            program[at].jf = static_cast<uint8_t>(program.size() - at - 1);
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (size_t at : to_allow)
        program[at].jf = static_cast<uint8_t>(program.size() - 1 - at - 1);
    // Jump offsets are 8-bit, so longer programs cannot be encoded and are not installed.
    if (program.size() > 255)
        return false;
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // PR_SET_NO_NEW_PRIVS lets an unprivileged process install the filter; the caller must not
    // need it lifted afterwards.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

} // namespace qmb::store::test
