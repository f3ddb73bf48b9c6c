// Resources, device files, plain files, debug sinks and the recorded system calls.
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/win32/testing/scratch_environment.h"
#include "platform/win32/windows.h"

namespace {

// Registers two resources under module "QMBAPI": one with string name "TOKA-DSP" and type
// RT_RCDATA, and one with numeric id 7 and string type "FPGA". Each lookup then goes through
// GetModuleHandleA and FindResourceA, using names in other letter cases and other forms.
TEST(Resources, FoundByModuleTypeAndNameWithoutRegardToCase)
{
    const BYTE image[] = {1, 2, 3, 4, 5};
    win32::register_resource("QMBAPI", RT_RCDATA, "TOKA-DSP", image, sizeof image);
    // Only the first 2 bytes of `image` are registered under id 7. The test finds this entry but
    // never checks its size.
    win32::register_resource("QMBAPI", "FPGA", 7, image, 2);
    // The module registered as "QMBAPI" is found under the lower-case "qmbapi.dll", with the
    // ".dll" suffix added.
    HMODULE m = GetModuleHandleA("qmbapi.dll");
    ASSERT_NE(m, nullptr);
    HRSRC r = FindResourceA(m, "toka-dsp", RT_RCDATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(SizeofResource(m, r), 5u);
    // LoadResource then LockResource gives a pointer to the registered bytes, which are compared
    // byte for byte with `image`.
    auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(m, r)));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 5), std::vector<BYTE>(image, image + 5));
    // Id 7 is reached both as MAKEINTRESOURCE(7) and as the string "#7", and the type "fpga"
    // matches "FPGA".
    EXPECT_NE(FindResourceA(m, MAKEINTRESOURCE(7), "fpga"), nullptr);
    EXPECT_NE(FindResourceA(m, "#7", "FPGA"), nullptr);
    // The name "TOKA-DSP" exists, but only under RT_RCDATA. Asking for it under "FPGA" fails with
    // ERROR_RESOURCE_NAME_NOT_FOUND rather than finding the other entry.
    EXPECT_EQ(FindResourceA(m, "TOKA-DSP", "FPGA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // A number no id holds is only a name that is not there.
    EXPECT_EQ(FindResourceA(m, "#99999999999999999999999", "FPGA"), nullptr);
    EXPECT_EQ(GetModuleHandleA("NOSUCH"), nullptr);
    // After unregistering, the same lookup that succeeded above returns null.
    win32::unregister_resource("QMBAPI", RT_RCDATA, "TOKA-DSP");
    EXPECT_EQ(FindResourceA(m, "TOKA-DSP", RT_RCDATA), nullptr);
    // Bytes handed out before stay readable.
    EXPECT_EQ(bytes[4], 5);
}

// A device open that shares a live counter with the test. The counter goes up when an open is made
// and down when it is destroyed, so the test can see exactly when CloseHandle ends the open.
class EchoDevice : public win32::DeviceOpen
{
public:
    explicit EchoDevice(int* live) : live_(live) { ++*live_; }
    ~EchoDevice() override { --*live_; }
    BOOL device_io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* returned) override
    {
        // Only control code 0x222004 is accepted, and only when the output buffer is at least as
        // large as the input. Anything else fails with ERROR_INVALID_PARAMETER, which
        // DeviceIoControl passes back to the caller.
        if (code != 0x222004 || out_size < in_size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Echoes the input bytes into the output buffer and reports the input size as the count
        // returned.
        std::memcpy(out, in, in_size);
        *returned = in_size;
        return TRUE;
    }

private:
    int* live_;
};

// Checks the whole life of a device handle: open, control calls, a refused read, close, use after
// close, and open after unregistering.
TEST(DeviceFiles, CreateFileReachesTheRegisteredDeviceAndCloseHandleEndsTheOpen)
{
    int live = 0;
    DWORD seen_access = 0;
    // The opener records the access mask that CreateFileA passes in and makes a new EchoDevice for
    // each open. It leaves the error out-parameter untouched because it never refuses.
    win32::register_device("TalvoDAQ", [&](DWORD access, DWORD*) -> std::unique_ptr<win32::DeviceOpen> {
        seen_access = access;
        return std::make_unique<EchoDevice>(&live);
    });
    // The path names the device in upper case, while it was registered as "TalvoDAQ". The later
    // unregister with "talvodaq" shows the same indifference to letter case.
    HANDLE h = CreateFileA("\\\\.\\TALVODAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(seen_access, GENERIC_READ | GENERIC_WRITE);
    // Five DWORDs make 20 bytes. The echo copies them all, so `returned` is 20 and reply[2] holds
    // the 1 from words[2].
    DWORD words[5] = {0, 0, 1, 0, 0}, reply[5] = {}, returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, 0x222004, words, sizeof words, reply, sizeof reply, &returned, nullptr));
    EXPECT_EQ(returned, 20u);
    EXPECT_EQ(reply[2], 1u);
    EXPECT_FALSE(DeviceIoControl(h, 0x1234, words, sizeof words, reply, sizeof reply, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // `done` starts at 7 so the test can see a failed ReadFile reset it to 0. EchoDevice provides
    // no reads, and ReadFile reports ERROR_INVALID_FUNCTION.
    DWORD done = 7;
    EXPECT_FALSE(ReadFile(h, reply, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(live, 0);
    // The handle value is stale after CloseHandle, so the call fails with ERROR_INVALID_HANDLE
    // instead of reaching the destroyed open.
    EXPECT_FALSE(DeviceIoControl(h, 0x222004, words, sizeof words, reply, sizeof reply, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    win32::unregister_device("talvodaq");
    EXPECT_EQ(CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DeviceFiles, AnOpenerThatRefusesGivesItsError)
{
    // The opener refuses by writing an error and returning null. CreateFileA then returns
    // INVALID_HANDLE_VALUE, with exactly that error as the last error.
    win32::register_device("COM3", [](DWORD, DWORD* error) -> std::unique_ptr<win32::DeviceOpen> {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    });
    EXPECT_EQ(CreateFileA("\\\\.\\COM3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    win32::unregister_device("COM3");
}

TEST(PlainFiles, DrivePathsReadWriteSeekAndReportMissingFiles)
{
    win32::testing::ScratchEnvironment env;
    // The host directory for drive c must exist before CreateFileA can create a file under "c:\".
    win32::make_directories(env.root() + "/drives/c");
    HANDLE h =
        CreateFileA("c:\\dpdump.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // SetFilePointer returns the new offset, 6. Reading 16 bytes from offset 6 of the 11-byte file
    // gives 5 bytes.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    // Zero-filled so that the 5 bytes read form a terminated string for EXPECT_STREQ.
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 5u); // end of file: success with what there was
    EXPECT_STREQ(buffer, "world");
    CloseHandle(h);
    // Shows where "c:\dpdump.txt" landed on the host: under the scratch root's drives/c directory.
    EXPECT_TRUE(std::filesystem::exists(env.root() + "/drives/c/dpdump.txt"));
    // Forward slashes work in drive paths as well as backslashes.
    EXPECT_EQ(CreateFileA("c:/nothing.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // CREATE_NEW on a file that already exists fails with ERROR_FILE_EXISTS.
    EXPECT_EQ(CreateFileA("c:/dpdump.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // Handles of other kinds are not files.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(ReadFile(e, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(e);
}

// ReadFile and WriteFile refuse the same calls the same way, before any byte moves.
TEST(PlainFiles, ReadAndWriteRefuseTheSameCalls)
{
    win32::testing::ScratchEnvironment env;
    win32::make_directories(env.root() + "/drives/c");
    HANDLE file =
        CreateFileA("c:\\refuse.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // A non-null OVERLAPPED asks for overlapped I/O, which both calls refuse with
    // ERROR_NOT_SUPPORTED.
    OVERLAPPED overlapped{};
    char buffer[4] = {'a', 'b', 'c', 'd'};
    struct Case
    {
        const char* what;
        HANDLE handle;
        char* buffer;
        LPOVERLAPPED overlapped;
        DWORD error;
    } cases[] = {
        {"overlapped I/O", file, buffer, &overlapped, ERROR_NOT_SUPPORTED},
        {"no buffer for bytes", file, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"an event is not a file", event, buffer, nullptr, ERROR_INVALID_HANDLE},
        {"a closed or made-up handle", reinterpret_cast<HANDLE>(uintptr_t{0x7777}), buffer, nullptr,
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // `done` is preset to 9 so each refusal must visibly reset it to 0.
        DWORD done = 9;
        // Clearing the last error first means a leftover error from an earlier call cannot satisfy
        // the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReadFile(c.handle, c.buffer, sizeof buffer, &done, c.overlapped)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(done, 0u) << c.what;
        done = 9;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WriteFile(c.handle, c.buffer, sizeof buffer, &done, c.overlapped)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(done, 0u) << c.what;
    }
    // A size of 0 after every refused WriteFile shows that none of them wrote any bytes.
    EXPECT_EQ(GetFileSize(file, nullptr), 0u); // nothing reached the file
    CloseHandle(event);
    CloseHandle(file);

    // A file opened for reading only takes no bytes: a failure, not a short success.
    HANDLE reader = CreateFileA("c:/refuse.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    DWORD done = 9;
    EXPECT_FALSE(WriteFile(reader, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(reader);
}

// Drive letters map in lower case under the root's drives directory, and backslashes become
// slashes. A bare "c:" maps to the drive directory itself. Relative paths and paths starting with
// "/" keep their form, with only the separators changed.
TEST(Paths, WindowsPathsMapUnderTheirRoots)
{
    win32::testing::ScratchEnvironment env;
    struct Case
    {
        const char* windows;
        std::string host;
    } cases[] = {
        {"C:\\dir\\x.bin", env.root() + "/drives/c/dir/x.bin"},
        {"d:/y", env.root() + "/drives/d/y"},
        {"c:", env.root() + "/drives/c"},
        {"rel\\file", "rel/file"},
        {"/abs/file", "/abs/file"},
    };
    for (auto& c : cases)
        EXPECT_EQ(win32::host_path(c.windows), c.host) << c.windows;
}

TEST(Sinks, DebugTextsAndBoxesAreKeptForTheTest)
{
    // Both sinks keep what they collect across tests, so they are cleared first for the exact
    // comparisons below.
    win32::debug_output::clear();
    win32::message_boxes::clear();
    OutputDebugStringA("QMB_Board_Cleanup: device=1\n");
    // A null string adds nothing, so the list holds only the first text.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(win32::debug_output::texts(), std::vector<std::string>{"QMB_Board_Cleanup: device=1\n"});
    // set_answer chooses what MessageBoxA returns. It is put back to IDOK right after the call.
    win32::message_boxes::set_answer(IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "Cannot Install Console ^C Handler", "ERROR", MB_ICONERROR), IDCANCEL);
    win32::message_boxes::set_answer(IDOK);
    // shown() lists every box with its text, caption and type. Here that is the single box shown
    // after the clear.
    auto boxes = win32::message_boxes::shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot Install Console ^C Handler");
    EXPECT_EQ(boxes[0].caption, "ERROR");
    EXPECT_EQ(boxes[0].type, MB_ICONERROR);
}

TEST(SystemCalls, AreRecorded)
{
    // The call is recorded in execution_state's `calls`, and `current` holds the flags last set.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    auto state = win32::system::execution_state();
    ASSERT_FALSE(state.calls.empty());
    EXPECT_EQ(state.current, ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);

    // Static, because the handlers must be capture-less lambdas to convert to PHANDLER_ROUTINE.
    static int calls = 0;
    PHANDLER_ROUTINE first = [](DWORD) -> BOOL { return ++calls, FALSE; };
    PHANDLER_ROUTINE second = [](DWORD) -> BOOL { return calls += 10, FALSE; };
    EXPECT_TRUE(SetConsoleCtrlHandler(first, TRUE));
    EXPECT_TRUE(SetConsoleCtrlHandler(second, TRUE));
    // Both handlers return FALSE, so both run and raise_console_event returns FALSE. The counter
    // ends at 1 + 10 = 11.
    EXPECT_FALSE(win32::system::raise_console_event(CTRL_C_EVENT));
    EXPECT_EQ(calls, 11);
    EXPECT_TRUE(SetConsoleCtrlHandler(second, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(first, FALSE));
    // Removing a handler that is no longer registered fails.
    EXPECT_FALSE(SetConsoleCtrlHandler(first, FALSE));
    EXPECT_TRUE(win32::system::console_handlers().empty());

    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

    // The second CoInitializeEx returns S_FALSE, yet it is still counted, giving 2. Each
    // CoUninitialize takes one off, back to 0.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(win32::system::com_initialisations(), 2);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(win32::system::com_initialisations(), 0);

    char line[1100];
    // 0xC002F printed with "%05x" is "c002f", which already has five digits. "Fatal [c002f]: x" is
    // 16 characters, and the return value does not count the terminator.
    EXPECT_EQ(wsprintfA(line, "Fatal [%05x]: %s", 0xC002Fu, "x"), 16);
    EXPECT_STREQ(line, "Fatal [c002f]: x");
    std::string long_text(2000, 'a');
    // The output is cut at 1023 characters. The buffer holds 1100, so the limit comes from
    // wsprintfA and not from the buffer.
    EXPECT_EQ(wsprintfA(line, "%s", long_text.c_str()), 1023);
}

} // namespace
