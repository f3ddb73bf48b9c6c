// The translation pair is one unit across OS processes, not only across threads: a second
// process holds the named mutex from its first request to its second.
#include <sys/wait.h>
#include <unistd.h>

#include "sdk/dspman/testing/host_library_fixture.h"

namespace dspman::testing {
namespace {

using namespace ioctl;

TEST(TranslationAcrossProcesses, AnotherProcessCannotTakeTheMutexBetweenTheTwoRequests)
{
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second process: its own fake device and attach; between the two translation
        // requests it tells the parent and waits for the parent's word.
        int code = 1;
        {
            TalvoDaqStandIn fake;
            fake.on_request = [&](const Request& r) {
                if (r.code != constIOCTLdspmanXlateRecord)
                    return;
                char c = 'x';
                if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1)
                    _exit(3);
            };
            uint8_t surface[64] = {};
            uint32_t physical = 0;
            if (dspmanAttach() && dspmanXlateAddress(surface, sizeof surface, &physical) == 0)
                code = 0;
            dspmanDetach();
        }
        _exit(code);
    }
    char c = 0;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "dspman32XlateMutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    ASSERT_EQ(write(to_child[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Released by the other process: free for this one now.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
        close(fd);
}

} // namespace
} // namespace dspman::testing
