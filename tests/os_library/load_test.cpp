// Runs the SDK library's client in a process of its own and reads what it printed: the virtual
// PC booted when the library was loaded, the DSP manager attached (or said why not), and the
// library's detach ran at the end, before the platform went, so the process exits cleanly.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/paths.h"

namespace {

struct ClientRun
{
    int exit_code = -1;
    std::string err;
};

ClientRun run_client(const std::string& machine)
{
    const std::string err_file = win32::host_path(win32::windows_directory() + "/client-stderr.txt");
    std::string command = "QMB_DEBUG=1 ";
    if (!machine.empty())
        command += "QMB_MACHINE='" + machine + "' ";
    command += std::string("'") + QMB_LOAD_CLIENT + "' 2>'" + err_file + "'";
    ClientRun run;
    const int status = std::system(command.c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(err_file);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

size_t where(const std::string& text, const std::string& what)
{
    return text.find(what);
}

class LoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Verbose lines of the library (ODSflags bit 31) show its detach.
        ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"),
                                        "[config]\nODSflags=-1\n"));
    }
};

TEST_F(LoadTest, LoadingTheLibraryBootsThePcAndTheEndDetachesBeforeThePlatformGoes)
{
    const ClientRun run = run_client("");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const size_t driver = where(run.err, "RegistryPath["); // the driver's entry at boot
    const size_t client = where(run.err, "client: frame rate mask status 0");
    const size_t detach = where(run.err, "DllMain:DLL_PROCESS_DETACH");
    ASSERT_NE(driver, std::string::npos) << run.err;
    ASSERT_NE(client, std::string::npos) << run.err;
    ASSERT_NE(detach, std::string::npos) << run.err;
    EXPECT_LT(driver, client);
    EXPECT_LT(client, detach);
    EXPECT_EQ(where(run.err, "[ERROR]"), std::string::npos) << run.err; // no attach failure box
    EXPECT_EQ(where(run.err, "-9005"), std::string::npos) << run.err;
}

// The library cannot refuse its load: without a machine the DSP manager does not attach, the
// library says so, the board-less exports still work and the process ends cleanly.
TEST_F(LoadTest, FailedAttachLoadsAndSaysEveryBoardFunctionAnswersInitError)
{
    const ClientRun run = run_client(win32::host_path(win32::windows_directory() + "/no-such-machine.txt"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(where(run.err, "[ERROR]"), std::string::npos) << run.err;
    EXPECT_NE(where(run.err, "every board function answers -9005"), std::string::npos) << run.err;
    EXPECT_NE(where(run.err, "client: frame rate mask status 0"), std::string::npos) << run.err;
    EXPECT_NE(where(run.err, "DllMain:DLL_PROCESS_DETACH"), std::string::npos) << run.err;
}

} // namespace
