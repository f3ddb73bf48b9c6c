// A client of libqmbapi.so, as a recorder program sees the board: it calls only the functions of
// QMBAPI.h. The virtual board's own state (relay expander, LEDs, watchdog record, EEPROM) is read
// from the machine as the witness of what the client asked for, and packets reach the encoder
// ring the way the board's encoder engine hands them over.
//
//   acceptance_client updown <bus> <device> <type code>   bring one board up and down
//   acceptance_client world <bus> <device>                 a TOKAQ7 in a world that acts on it
//   acceptance_client deaf <bus> <device>                  relay expander and sensor do not answer
//   acceptance_client holder <bus> <device>                holds the board while a second process
//                                                          (acceptance_client refused) asks for it
//
// Every check that fails prints a line starting "FAIL"; the exit code is the number of them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/machine.h"

namespace {

int g_failures = 0;

void check(bool ok, const char* what, long long got, long long expected, int line)
{
    if (ok)
        return;
    std::fprintf(stderr, "FAIL line %d: %s = %lld (0x%llx), expected %lld\n", line, what, got, got, expected);
    ++g_failures;
}
// Each side is evaluated once: most are calls that take something from the board.
#define CHECK_EQ(a, b)                                                                                       \
    do {                                                                                                     \
        const auto got_ = static_cast<long long>(a);                                                         \
        const auto expected_ = static_cast<long long>(b);                                                    \
        check(got_ == expected_, #a, got_, expected_, __LINE__);                                             \
    } while (0)
#define CHECK(c) check((c), #c, 0, 1, __LINE__)

// Polls on the process clock until `done`, for at most `limit_ms` of process time.
template <class Done> bool wait_until(Done done, DWORD limit_ms = 60000)
{
    const DWORD start = timeGetTime();
    while (!done()) {
        if (timeGetTime() - start > limit_ms)
            return false;
        Sleep(5);
    }
    return true;
}

std::shared_ptr<vboard::boardfw::BoardFirmware> firmware(unsigned board)
{
    return vboard::boardfw::board_firmware_of(vboard::Machine::instance(), board);
}

// ---- Packets as the encoder engine writes them ----

void put_time_stamp(uint8_t* p, unsigned prefix, uint64_t v)
{
    p[0] = static_cast<uint8_t>(prefix << 4 | ((v >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(v >> 22);
    p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(v >> 7);
    p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

void put_length(uint8_t* p, uint32_t length)
{
    p[0] = static_cast<uint8_t>(0x80 | (length >> 15));
    p[1] = static_cast<uint8_t>(((length >> 11) & 0x0F) << 4 | 0x08 | ((length >> 8) & 0x07));
    p[2] = static_cast<uint8_t>(length);
}

constexpr uint32_t kTicks = 10u * 3600 * 900; // 10:00:00
constexpr uint16_t kDate = 26u << 9 | 12u << 5 | 13u;

vboard::boardfw::BoardFirmware::InjectedPacket raw_packet(uint8_t stream_id, unsigned chip, uint32_t length)
{
    vboard::boardfw::BoardFirmware::InjectedPacket packet;
    packet.chip = chip;
    packet.bytes.assign(length, 0x5A);
    uint8_t* p = packet.bytes.data();
    p[0] = p[1] = 0;
    p[2] = 1;
    p[3] = stream_id;
    p[4] = static_cast<uint8_t>((length - 6) >> 8);
    p[5] = static_cast<uint8_t>(length - 6);
    p[6] = 0x80;
    p[7] = 0xC1;
    p[8] = 23;
    put_time_stamp(p + 9, 3, 12345);
    put_time_stamp(p + 14, 1, 12345);
    p[19] = 0x0F;
    p[20] = 0x8B;
    put_length(p + 21, 0x3FFFFF);
    put_length(p + 24, length);
    p[27] = 0x1C;
    p[28] = 0;
    p[29] = 0xC0;
    p[30] = p[31] = 0;
    const uint32_t type = (stream_id & 0x30) == 0 ? 3 : 2;
    packet.descriptor = type | (stream_id & 0x0Fu) << 4 | (length / 32) << 16;
    packet.ticks = kTicks;
    packet.date_code = kDate;
    return packet;
}

struct Counts
{
    std::atomic<int> din{0}, din_value{0}, temperature{0}, temperature_value{0}, encoder_data{0},
        encoder_waiting{0};
};

int on_event(void* user, int kind, int value)
{
    Counts& c = *static_cast<Counts*>(user);
    switch (kind) {
    case QMB_CB_DIN:
        c.din_value = value;
        ++c.din;
        break;
    case QMB_CB_TEMPERATURE:
        c.temperature_value = value;
        ++c.temperature;
        break;
    case QMB_CB_ENCODER_DATA:
        c.encoder_waiting = value;
        ++c.encoder_data;
        break;
    default:
        break;
    }
    return 0;
}

struct Taken
{
    int calls = 0, chip = -1, length = 0;
    std::vector<uint8_t> bytes;
};

int take_packet(void* user, int kind, int chip, void* packet, int length)
{
    Taken& t = *static_cast<Taken*>(user);
    ++t.calls;
    t.chip = kind == -1 ? chip : -2;
    t.length = length;
    t.bytes.assign(static_cast<uint8_t*>(packet), static_cast<uint8_t*>(packet) + length);
    return 7;
}

// ---- Scenarios ----

int updown(PciLocation location, uint32_t type)
{
    const size_t handles = win32::open_handle_count();
    const size_t threads = win32::running_thread_count();
    CHECK_EQ(QMB_Board_Init(location, 0), 0);
    BoardInfo info;
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(QMB_Board_GetInfo(0, &info, sizeof info), 0);
    CHECK_EQ(info.subsystemId, type);
    std::fprintf(stderr, "client: board %s serial %.16s features 0x%x\n", info.typeName, info.serialNumber,
                 info.features);
    CHECK_EQ(QMB_Board_GetInfo(0, &info, sizeof info - 1), QMB_ERR_VALUE);
    unsigned board = 0, bridge = 0, uart = 0;
    CHECK_EQ(QMB_Board_Locate(location, &board, &bridge, &uart), 0);
    CHECK(board != 0);
    const bool audio_only = type == 0x104;
    CHECK_EQ(bridge != 0, !audio_only);
    CHECK_EQ(uart != 0, (info.features & (QMB_FEATURE_UART_A | QMB_FEATURE_UART_B)) != 0);
    // The events are up: a callback kind is taken, an unknown one refused.
    CHECK_EQ(QMB_SetCallback(0, QMB_CB_DIN, on_event, nullptr), 0);
    CHECK_EQ(QMB_SetCallback(0, 6, on_event, nullptr), QMB_ERR_PARM_KIND);
    int running = -1, waiting = -1;
    CHECK_EQ(QMB_Encoder_Check(0, &running, &waiting), 0);
    CHECK_EQ(waiting, 0);
    // A description by location takes the board down with it, also when the client had it up.
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(QMB_Board_GetInfo(location, &info, sizeof info), 0);
    CHECK_EQ(info.subsystemId, type);
    CHECK_EQ(QMB_Encoder_Check(0, &running, &waiting), QMB_ERR_DEVICE_NUMBER);
    CHECK_EQ(QMB_Board_Cleanup(0, 0), 0);
    CHECK_EQ(win32::open_handle_count(), handles);
    CHECK_EQ(win32::running_thread_count(), threads);
    return g_failures;
}

void watchdog(const std::shared_ptr<vboard::boardfw::BoardFirmware>& fw)
{
    StateTime t;
    CHECK_EQ(QMB_Board_WatchDogGetStateEx(0, &t, sizeof t - 1), QMB_ERR_STRUCT_SIZE);
    CHECK_EQ(QMB_Board_WatchDogGetStateEx(0, &t, sizeof t), 0);
    CHECK_EQ(t.flag, 0u);
    CHECK_EQ(QMB_Board_WatchDog(0, 1024), QMB_ERR_VALUE);
    CHECK_EQ(QMB_Board_WatchDog(0, 4), 0); // one unit of the FPGA's count
    // Nobody refreshes it: it runs out and the board records when.
    CHECK(wait_until([&] { return QMB_Board_WatchDogGetStateEx(0, &t, sizeof t) == 0 && t.flag == 1; }));
    CHECK_EQ(fw->watchdog_expiries(), 1u);
    CHECK(t.year >= 2000 && t.month >= 1 && t.month <= 12);
    CHECK_EQ(QMB_Board_WatchDog(0, 0), 0);
    const auto before = fw->eeprom()->image();
    CHECK(std::any_of(before.begin() + 32, before.begin() + 38, [](uint8_t b) { return b != 0; }));
    CHECK_EQ(QMB_Board_WatchDogSetStateEx(0, 0, 0), 0);
    CHECK_EQ(QMB_Board_WatchDogGetStateEx(0, &t, sizeof t), 0);
    CHECK_EQ(t.flag, 0u);
    const auto after = fw->eeprom()->image();
    CHECK(std::all_of(after.begin() + 32, after.begin() + 38, [](uint8_t b) { return b == 0; }));
}

void relays_and_leds(const std::shared_ptr<vboard::boardfw::BoardFirmware>& fw)
{
    CHECK_EQ(fw->relays()->state(), 0xFFFF); // released at bring-up
    CHECK(fw->relays()->writes() >= 1);
    CHECK_EQ(QMB_Dout_SetState(0, -1, 0x00FF), 0);
    CHECK_EQ(fw->relays()->state(), 0x00FF);
    CHECK_EQ(QMB_Dout_SetState(0, 3, 0), 0);
    CHECK_EQ(fw->relays()->state(), 0x00F7);
    CHECK_EQ(QMB_Dout_SetState(0, 12, 1), 0);
    CHECK_EQ(fw->relays()->state(), 0x10F7);
    CHECK_EQ(QMB_Dout_SetState(0, 3, 2), QMB_ERR_VALUE);
    CHECK_EQ(QMB_Dout_SetState(0, 16, 1), QMB_ERR_CHANNEL);
    CHECK_EQ(fw->relays()->state(), 0x10F7);
    CHECK_EQ(QMB_Board_SetLED(0, 0, 1), 0);
    CHECK_EQ(QMB_Board_SetLED(0, 1, 0), 0);
    CHECK(fw->led(0) == std::optional<int>(1));
    CHECK(fw->led(1) == std::optional<int>(0));
    CHECK_EQ(QMB_Board_SetLED(0, 0, 0), 0);
    CHECK(fw->led(0) == std::optional<int>(0));
    CHECK(fw->led(1) == std::optional<int>(0));
    CHECK_EQ(QMB_Board_SetLED(0, 2, 1), QMB_ERR_PARM_KIND);
    CHECK_EQ(QMB_Board_SetLED(0, 0, 3), QMB_ERR_VALUE);
}

void packets(const std::shared_ptr<vboard::boardfw::BoardFirmware>& fw, Counts& counts)
{
    std::vector<uint8_t> out(QMB_ENCODER_MAX_PACKET);
    int chip = -1;
    unsigned length = 0;
    // Nothing runs and nothing waits: no wait at all.
    CHECK_EQ(QMB_Encoder_Copy(0, &chip, &length, out.data()), QMB_ERR_RUN_STATE);
    // Audio channel 1 triggers on alarm input 5 while it is open (it is: no alarm is on).
    const int audio1[] = {16 + 1};
    CHECK_EQ(QMB_Din_Trigger(0, 5, 0, 1, audio1), 0);
    CHECK_EQ(QMB_SetCallback(0, QMB_CB_ENCODER_DATA, on_event, &counts), 0);
    fw->inject_packet(raw_packet(0xC1, 2, 256));
    CHECK(wait_until([&] { return counts.encoder_data.load() > 0; }));
    CHECK_EQ(counts.encoder_waiting.load(), 1);
    int running = -1, waiting = -1;
    CHECK_EQ(QMB_Encoder_Check(0, &running, &waiting), 0);
    CHECK_EQ(waiting, 1);
    CHECK_EQ(running, 0);
    CHECK_EQ(QMB_Encoder_Copy(0, &chip, &length, out.data()), 0);
    CHECK_EQ(chip, 2);
    CHECK_EQ(length, 256u);
    CHECK_EQ(out[3], 0xC1);
    CHECK_EQ(out[27], 0x1C | 0x40); // audio kind 0, the alarm flag
    CHECK_EQ(out[28], 2 << 4 | 1);
    CHECK_EQ(out[30] | out[31] << 8, kDate);
    CHECK(std::all_of(out.begin() + 32, out.begin() + 256, [](uint8_t b) { return b == 0x5A; }));
    // DTS = ticks x 100 at 90 kHz.
    const uint64_t dts = uint64_t(out[14] & 0x0E) << 29 | uint64_t(out[15]) << 22 |
                         uint64_t(out[16] & 0xFE) << 14 | uint64_t(out[17]) << 7 | out[18] >> 1;
    CHECK_EQ(dts, uint64_t(kTicks) * 100);

    // A video channel no window feeds yet is refused, and consumed; the next packet follows.
    CHECK_EQ(QMB_Din_Trigger(0, 5, 1, 1, audio1), 0); // now only while closed: no flag
    fw->inject_packet(raw_packet(0xE4, 0, 512));
    fw->inject_packet(raw_packet(0xC1, 3, 128));
    CHECK(wait_until([&] { return QMB_Encoder_Check(0, &running, &waiting) == 0 && waiting == 2; }));
    CHECK_EQ(QMB_Encoder_Copy(0, &chip, &length, out.data()), QMB_ERR_PACKET);
    Taken taken;
    CHECK_EQ(QMB_Encoder_Proc(0, take_packet, &taken), 7);
    CHECK_EQ(taken.calls, 1);
    CHECK_EQ(taken.chip, 3);
    CHECK_EQ(taken.length, 128);
    if (taken.bytes.size() == 128) {
        CHECK_EQ(taken.bytes[27], 0x1C);
        CHECK_EQ(taken.bytes[28], 3 << 4 | 1);
    }
    CHECK_EQ(QMB_Encoder_Check(0, &running, &waiting), 0);
    CHECK_EQ(waiting, 0);
    CHECK_EQ(QMB_Encoder_Proc(0, nullptr, nullptr), QMB_ERR_NULL_POINTER);
    CHECK_EQ(fw->packets_refused(), 0u);
}

int world(PciLocation location)
{
    const size_t handles = win32::open_handle_count();
    const size_t threads = win32::running_thread_count();
    CHECK_EQ(QMB_Board_Init(location, 0), 0);
    std::fprintf(stderr, "client: up at %u ms\n", static_cast<unsigned>(timeGetTime()));
    auto fw = firmware(0);
    Counts counts;
    CHECK_EQ(QMB_SetCallback(0, QMB_CB_DIN, on_event, &counts), 0);
    CHECK_EQ(QMB_SetCallback(0, QMB_CB_TEMPERATURE, on_event, &counts), 0);
    CHECK_EQ(QMB_Board_SetParm(0, QMB_BOARD_PARM_TEMPERATURE, 60.0), 0);
    CHECK_EQ(QMB_Board_SetParm(0, QMB_BOARD_PARM_TEMPERATURE, 126.0), QMB_ERR_VALUE);
    relays_and_leds(fw);
    packets(fw, counts);
    watchdog(fw);

    // The world acts once the client listens, each happening after the client met the one
    // before: alarm 3 (input 2) closes and opens again, then the board warms to 71 degrees.
    const int din_before = counts.din.load();
    fw->set_alarm(2, true);
    CHECK(wait_until([&] { return counts.din.load() > din_before; }));
    CHECK_EQ(counts.din_value.load(), 1 << 2);
    int state = -1;
    CHECK_EQ(QMB_Din_GetState(0, 2, &state), 0);
    CHECK_EQ(state, 1);
    fw->set_alarm(2, false);
    CHECK(wait_until([&] { return counts.din.load() > din_before + 1; }));
    CHECK_EQ(counts.din_value.load(), 0);
    CHECK_EQ(QMB_Din_GetState(0, 2, &state), 0);
    CHECK_EQ(state, 0);
    StateTime t;
    CHECK_EQ(QMB_Din_GetStateEx(0, -1, 0, &t, sizeof t), 0);
    CHECK_EQ(t.state, 0);
    CHECK(t.year >= 2000 && t.flag == 1);
    CHECK_EQ(counts.temperature.load(), 0); // 40 degrees: below the threshold
    fw->set_temperature(71);
    CHECK(wait_until([&] { return counts.temperature.load() >= 1; }));
    CHECK_EQ(counts.temperature_value.load(), 71);
    double degrees = 0;
    CHECK_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_TEMPERATURE, &degrees), 0);
    CHECK_EQ(degrees, 71.0);

    // The audio parameters are the board's description: read, never set. The TOKAQ7 has one
    // audio output; the index is checked before the pointer, the pointer before the kind.
    double in_rate = 0, out_word = 0, out_rate = 0, rate_after_set = 0, untouched = -1;
    const struct
    {
        const char* call;
        int status, expected;
    } audio[] = {
        {"Ain_GetParm input 3 kind 1", QMB_Ain_GetParm(0, 3, 1, &in_rate), 0},
        {"Ain_SetParm kind 0", QMB_Ain_SetParm(0, 0, 0, 1.0), QMB_ERR_NOT_SUPPORTED},
        {"Aout_GetParm kind 0", QMB_Aout_GetParm(0, 0, 0, &out_word), 0},
        {"Aout_GetParm kind 1", QMB_Aout_GetParm(0, 0, 1, &out_rate), 0},
        {"Aout_GetParm output 1", QMB_Aout_GetParm(0, 1, 0, &untouched), QMB_ERR_CHANNEL},
        {"Aout_GetParm output -1", QMB_Aout_GetParm(0, -1, 0, &untouched), QMB_ERR_CHANNEL},
        {"Aout_GetParm output 1, null", QMB_Aout_GetParm(0, 1, 0, nullptr), QMB_ERR_CHANNEL},
        {"Aout_GetParm null, kind 2", QMB_Aout_GetParm(0, 0, 2, nullptr), QMB_ERR_NULL_POINTER},
        {"Aout_GetParm kind 2", QMB_Aout_GetParm(0, 0, 2, &untouched), QMB_ERR_PARM_KIND},
        {"Aout_GetParm kind -1", QMB_Aout_GetParm(0, 0, -1, &untouched), QMB_ERR_PARM_KIND},
        {"Aout_SetParm kind 0", QMB_Aout_SetParm(0, 0, 0, 16.0), QMB_ERR_NOT_SUPPORTED},
        {"Aout_SetParm kind 1", QMB_Aout_SetParm(0, 0, 1, 16000.0), QMB_ERR_NOT_SUPPORTED},
        {"Aout_SetParm kind 2", QMB_Aout_SetParm(0, 0, 2, 1.0), QMB_ERR_PARM_KIND},
        {"Aout_SetParm output 1, kind 2", QMB_Aout_SetParm(0, 1, 2, 1.0), QMB_ERR_CHANNEL},
        {"Aout_GetParm kind 1 after the set", QMB_Aout_GetParm(0, 0, 1, &rate_after_set), 0},
    };
    for (const auto& c : audio)
        check(c.status == c.expected, c.call, c.status, c.expected, __LINE__);
    CHECK_EQ(in_rate, 8000.0);
    CHECK_EQ(out_word, 8.0);
    CHECK_EQ(out_rate, 8000.0);
    CHECK_EQ(rate_after_set, 8000.0);
    CHECK_EQ(untouched, -1.0);
    void* buffer = nullptr;
    CHECK_EQ(QMB_Board_AllocateBuffer(0, 0, 1024, nullptr), QMB_ERR_NULL_POINTER);
    CHECK_EQ(QMB_Board_AllocateBuffer(0, 0, 1024, &buffer), 0);
    CHECK(buffer != nullptr);
    CHECK_EQ(QMB_Board_AllocateBuffer(0, 0, 2048, &buffer), 0); // the first is given back
    CHECK_EQ(QMB_Board_Cleanup(0, 0), 0);                       // and this one with the board
    CHECK_EQ(win32::open_handle_count(), handles);
    CHECK_EQ(win32::running_thread_count(), threads);
    return g_failures;
}

// The relay expander and the temperature sensor do not answer: the failures reach the client,
// and the relay word stays what the relays show.
int deaf(PciLocation location)
{
    CHECK_EQ(QMB_Board_Init(location, 0), 0);
    auto fw = firmware(0);
    CHECK_EQ(QMB_Dout_SetState(0, -1, 0x00FF), -1);
    CHECK_EQ(fw->relays()->state(), 0xFFFF);
    double degrees = 0;
    CHECK_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_TEMPERATURE, &degrees), -1);
    CHECK_EQ(QMB_Board_SetParm(0, QMB_BOARD_PARM_TEMPERATURE, 60.0), -1);
    CHECK_EQ(QMB_Board_Cleanup(0, 0), 0);
    return g_failures;
}

// The board is up here while a second process asks for it: the board mutex, which every process
// of the machine sees, turns the second one away before it touches anything.
int holder(PciLocation location, int bus, int device)
{
    CHECK_EQ(QMB_Board_Init(location, 0), 0);
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    CHECK(n > 0);
    std::string command = "'";
    command.append(self).append("' refused ").append(std::to_string(bus)).append(" ");
    command.append(std::to_string(device));
    const int status = std::system(command.c_str());
    CHECK(WIFEXITED(status));
    CHECK_EQ(WEXITSTATUS(status), 0);
    // The holder's board still works.
    double degrees = 0;
    CHECK_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_TEMPERATURE, &degrees), 0);
    CHECK_EQ(QMB_Board_Cleanup(0, 0), 0);
    return g_failures;
}

int refused(PciLocation location)
{
    const size_t handles = win32::open_handle_count();
    CHECK_EQ(QMB_Board_Init(location, 0), QMB_ERR_BOARD_IN_USE);
    // Turned away before the bring-up: its own machine's board never saw its shared blocks.
    CHECK(firmware(0)->stage() == vboard::boardfw::BootStage::waiting_for_shared_mem);
    CHECK_EQ(win32::open_handle_count(), handles);
    return g_failures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s updown|world <bus> <device> [type]\n", argv[0]);
        return 100;
    }
    const std::string scenario = argv[1];
    const PciLocation location = QMB_PCI_LOCATION(std::atoi(argv[2]), std::atoi(argv[3]), 0);
    int failures = 100;
    if (scenario == "updown" && argc >= 5)
        failures = updown(location, static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)));
    else if (scenario == "world")
        failures = world(location);
    else if (scenario == "deaf")
        failures = deaf(location);
    else if (scenario == "holder")
        failures = holder(location, std::atoi(argv[2]), std::atoi(argv[3]));
    else if (scenario == "refused")
        failures = refused(location);
    std::fprintf(stderr, "client: %s done, %d failures\n", scenario.c_str(), failures);
    std::fflush(stderr);
    return failures > 99 ? 99 : failures;
}
