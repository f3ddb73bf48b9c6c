// The board SDK as a client sees it: a program that links libqmbapi.so runs on machine
// descriptions, once per scenario in a process of its own (the library reads QMBAPI.ini when it
// loads, so each run gets its own before it starts), on a board the world acts on. The client
// checks what it meets and what the virtual board shows; this side reads its verdict.
#include <sys/wait.h>

#include <cstdio>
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

std::string windows_file(const std::string& name)
{
    return win32::host_path(win32::windows_directory() + "/" + name);
}

// The firmware files the build makes; the FPGA image is the one of the board's type. `polled`:
// the board writes its event ids into the EvtSigSM ring instead of signalling OS events.
void write_ini(const std::string& fpga_image, bool polled = false)
{
    const std::string dir = QMB_FIRMWARE_DIR;
    std::ofstream ini(windows_file("QMBAPI.ini"), std::ios::trunc);
    ini << "[config]\nDSPfile=" << dir << "/TOKA-DSP.obj\nMPEGfile=" << dir << "/TOKA-MPEG.bin\n";
    if (!fpga_image.empty())
        ini << "FPGAfile=" << dir << "/" << fpga_image << ".bin\n";
    if (polled)
        ini << "polled=1\n";
}

ClientRun run_client(const std::string& machine_text, const std::string& arguments)
{
    const std::string machine = windows_file("machine.txt");
    std::ofstream(machine, std::ios::trunc) << machine_text;
    const std::string err_file = windows_file("client-stderr.txt");
    // At wall time: a faster process clock shortens the bring-up's own waits below what a loaded
    // machine gives the firmware's thread.
    const std::string command = "QMB_MACHINE='" + machine + "' '" + QMB_ACCEPTANCE_CLIENT + "' " + arguments +
                                " 2>'" + err_file + "'";
    ClientRun run;
    const int status = std::system(command.c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::stringstream text;
    text << std::ifstream(err_file).rdbuf();
    run.err = text.str();
    return run;
}

// Every type, each bridge part and a DSP behind a DEC 21554, one machine: each board comes up by
// its location and goes again.
constexpr char kAllTypes[] = "board TOKAQ7 bus=2\n"
                             "board TOKAQ5 bus=3 bridge=pi7c8150\n"
                             "board TOKAR7 bus=4 bridge=pi7c9x110\n"
                             "board TOKAR5 bus=5\n"
                             "board TOKANEB bus=6\n"
                             "board TOKAQ7 bus=7 variant=dec21554\n";

struct UpDown
{
    int bus;
    const char* type_code;
    const char* name;
    const char* fpga_image;
};

TEST(Acceptance, EveryBoardTypeComesUpAndGoesWithNothingLeft)
{
    const UpDown boards[] = {
        {2, "0x100", "TOKAQ7", "TOKA-FPGA"},   {3, "0x101", "TOKAQ5", "TOKAS3-FPGA"},
        {4, "0x102", "TOKAR7", "TOKAS9-FPGA"}, {5, "0x103", "TOKAR5", "TOKAS3-FPGA"},
        {6, "0x104", "TOKANEB", ""},           {7, "0x100", "TOKAQ7", "TOKA-FPGA"},
    };
    for (const UpDown& b : boards) {
        write_ini(b.fpga_image);
        const ClientRun run = run_client(kAllTypes, "updown " + std::to_string(b.bus) + " 0 " + b.type_code);
        EXPECT_EQ(run.exit_code, 0) << b.name << "\n" << run.err;
        EXPECT_NE(run.err.find(std::string("client: board ") + b.name), std::string::npos) << run.err;
    }
}

// The device's events either way the board can deliver them.
class AcceptanceInEitherEventMode : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(EventMode, AcceptanceInEitherEventMode, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "PolledRing" : "OsEvents";
                         });

// Alarms, temperature, watchdog, relays, LEDs, audio parameters, a DMA buffer and packets
// through the encoder ring, on the default board with a world that acts on it. The client makes
// the world act once it listens: a script timed from the DSP's start would act while a loaded
// machine still brings the board up.
TEST_P(AcceptanceInEitherEventMode, WorldReachesTheClient)
{
    write_ini("TOKA-FPGA", GetParam());
    const ClientRun run = run_client("board TOKAQ7 bus=2 temperature=40\n", "world 2 0");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("client: world done, 0 failures"), std::string::npos) << run.err;
}

// A board is one process's: a second process that asks for it while the first holds it is refused.
TEST(Acceptance, SecondProcessIsRefusedTheBoardTheFirstHolds)
{
    write_ini("TOKA-FPGA");
    const ClientRun run = run_client("board TOKAQ7 bus=2\n", "holder 2 0");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("client: refused done, 0 failures"), std::string::npos) << run.err;
}

TEST(Acceptance, DeafRelaysAndSensorFailTheirCalls)
{
    write_ini("TOKA-FPGA");
    const ClientRun run =
        run_client("board TOKAQ7 bus=2\nfault i2c.0x44=nak\nfault i2c.0x90=nak\n", "deaf 2 0");
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

} // namespace
