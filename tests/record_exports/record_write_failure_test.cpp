// A recording that cannot be written any further reaches the client: the test runs a client in a
// child process whose files may not grow past a limit (RLIMIT_FSIZE, with SIGXFSZ ignored so the
// write fails instead of ending the process). The store's write error comes back from the
// recording's close, once, while the encoder's start and stop answer for the encoder; the packets
// written before it stay readable. A client that answers a full file by switching to a new one
// hears of the new one.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/clock.h"
#include "platform/win32/debug_output.h"
#include "qmb/QMBAPI.h"
#include "qmb/STREVO.h"
#include "tests/testing/location_slot_board.h"
#include "vboard/machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr rlim_t kFileLimit = 256 * 1024;
constexpr char kChildVariable[] = "QMB_RECORD_FSIZE_CHILD";
constexpr char kFailureLine[] = "write packet chip[0]";

// Until the recorder has logged its write failure, on the process clock.
bool wait_for_write_failure()
{
    const DWORD deadline = timeGetTime() + 60'000;
    while (!win32::debug_output::contains(kFailureLine) && timeGetTime() < deadline)
        Sleep(10);
    return win32::debug_output::contains(kFailureLine);
}

TEST(RecordWriteFailure, ReachesTheClientAtTheClose)
{
    if (std::getenv(kChildVariable) != nullptr)
        GTEST_SKIP() << "the child's side";
    const fs::path dir = fs::temp_directory_path() / ("qmb_record_fsize_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildVariable) + "=" + dir.string());
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RecordWriteFailureChild.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{kFileLimit, kFileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's test failed: " << status;
    fs::remove_all(dir);
}

TEST(RecordWriteFailureChild, ErrorComesBackFromTheCloseOnce)
{
    const char* dir = std::getenv(kChildVariable);
    if (dir == nullptr)
        GTEST_SKIP() << "runs in the child of RecordWriteFailure";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_EQ(limit.rlim_cur, kFileLimit);
    ASSERT_EQ(qmb::test_support::init_in_location_slot(*vboard::Machine::instance().boards()[0]), QMB_OK);
    const int inputs[] = {0, 1};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 2, inputs, nullptr), QMB_OK);
    const std::string first = std::string(dir) + "/first.mpg", second = std::string(dir) + "/second.mpg";

    // A start and a stop after the failure answer for the encoder, as a recorder that stops and
    // then closes makes them; the close answers for the file.
    int running = -1, waiting = 0;
    win32::debug_output::clear();
    ASSERT_EQ(QMB_Record_Open(0, 0, first.c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);
    ASSERT_TRUE(wait_for_write_failure());
    EXPECT_EQ(QMB_Record_Start(0, 0), QMB_OK) << "the encoder runs and records";
    ASSERT_EQ(QMB_Encoder_Check(0, &running, &waiting), QMB_OK);
    EXPECT_EQ(running & 1, 1);
    EXPECT_EQ(QMB_Record_Stop(0, 0), QMB_OK) << "the encoder stopped";
    ASSERT_EQ(QMB_Encoder_Check(0, &running, &waiting), QMB_OK);
    EXPECT_EQ(running, 0);
    EXPECT_LT(QMB_Record_Close(0, 0), 0) << "the store's write error";
    EXPECT_EQ(QMB_Record_Close(0, 0), QMB_OK) << "reported once";

    // A new file records again; closed while the encoder runs, it answers the same.
    win32::debug_output::clear();
    ASSERT_EQ(QMB_Record_Open(0, 0, second.c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);
    ASSERT_TRUE(wait_for_write_failure());
    EXPECT_LT(QMB_Record_Close(0, 0), 0) << "the store's write error";
    EXPECT_EQ(QMB_Record_Close(0, 0), QMB_OK) << "reported once";
    EXPECT_EQ(QMB_Record_Stop(0, 0), QMB_OK);
    EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);

    // What reached the file before the limit is still a recording.
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_LE(fs::file_size(path), kFileLimit);
        STREVO_HANDLE store = STREVO_Init();
        ASSERT_EQ(STREVO_Open(store, path.c_str()), 0);
        EXPECT_GT(STREVO_Count(store, 0), 0u);
        STREVO_Cleanup(store);
    }
}

// The full file's error is not the answer to the switch: the new file opened and records, which a
// client that read the old file's error would take for "no file open".
TEST(RecordWriteFailureChild, OpenOfANewFileAnswersForTheNewFile)
{
    const char* dir = std::getenv(kChildVariable);
    if (dir == nullptr)
        GTEST_SKIP() << "runs in the child of RecordWriteFailure";
    ASSERT_EQ(qmb::test_support::init_in_location_slot(*vboard::Machine::instance().boards()[0]), QMB_OK);
    const int inputs[] = {0, 1};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 2, inputs, nullptr), QMB_OK);
    const std::string full = std::string(dir) + "/full.mpg", next = std::string(dir) + "/next.mpg",
                      last = std::string(dir) + "/last.mpg";

    win32::debug_output::clear();
    ASSERT_EQ(QMB_Record_Open(0, 0, full.c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);
    ASSERT_TRUE(wait_for_write_failure());
    win32::debug_output::clear();
    EXPECT_EQ(QMB_Record_Open(0, 0, next.c_str()), QMB_OK) << "the next file opened";
    ASSERT_TRUE(wait_for_write_failure()) << "and recorded up to the limit";
    EXPECT_EQ(QMB_Record_Open(0, 0, last.c_str()), QMB_OK) << "again";
    EXPECT_EQ(QMB_Record_Stop(0, 0), QMB_OK) << "the errors of the files left are not reported later";
    EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);

    STREVO_HANDLE store = STREVO_Init();
    ASSERT_EQ(STREVO_Open(store, next.c_str()), 0);
    EXPECT_GT(STREVO_Count(store, 0), 0u);
    STREVO_Cleanup(store);
}

} // namespace
