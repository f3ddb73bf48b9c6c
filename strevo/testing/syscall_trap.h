// Stops a process at one exact system call, chosen by its number and argument values: killed
// there, or answered with an error in place of the call. The trap stays for the rest of the
// process's life, so tests set it in a forked child that then runs the code under test. It lets a
// test kill a writer between two of its writes, or make one of them fail, the same way on every
// run.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace qmb::store::test {

struct SyscallTrap
{
    enum class Action
    {
        kill,     // the process dies of SIGSYS before the call does anything
        fail_eio, // the call does nothing and answers EIO
    };
    long number = -1;
    // (argument number, value) pairs that must all hold.
    std::vector<std::pair<unsigned, uint64_t>> arguments;
    Action action = Action::kill;
};

// False where the machine or the kernel offers no such filter (the caller skips its test).
bool syscall_traps_supported();
// Installs the traps in this process; false when the kernel refuses them.
bool set_syscall_traps(const std::vector<SyscallTrap>& traps);

// The numbers of the calls the store makes, for this machine.
long syscall_pwrite();
long syscall_ftruncate();

} // namespace qmb::store::test
