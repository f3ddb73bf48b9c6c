// What a recorder calls from inside the board's callbacks, through libqmbapi.so on the process's
// virtual machine: every export of the table below, once from each callback kind of
// QMB_SetCallback and QMB_SetCallbackEx and once from the function handed to QMB_Encoder_Proc.
// Each call must return (a call that does not ends the run with its name, see must_return.h), with
// the status a client can rely on, and the device must go on: after each kind the client's own
// QMB_Record_Stop returns and the recording it closes reads back.
#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "qmb/STREVO.h"
#include "tests/testing/location_slot_board.h"
#include "tests/testing/must_return.h"
#include "vboard/boardfw/board_firmware.h"

namespace {

namespace fs = std::filesystem;
using qmb::test_support::must_happen;
using qmb::test_support::must_return;
using Event = vboard::boardfw::layout::Event;

constexpr int kDevice = 0;
constexpr int kEncoder = 0;

// Where a call is made from: the callback kinds, then the function handed to QMB_Encoder_Proc.
enum Source
{
    kEncoderData, // QMB_SetCallback kinds 0..5
    kDecoderSpace,
    kDin,
    kVin,
    kButton,
    kTemperature,
    kPacket, // QMB_SetCallbackEx kinds 0..3
    kRecordFilter,
    kPlayPosition,
    kVgaFrame,
    kProcFunction,
};

// What the device does while a source's calls are made.
enum class Base
{
    recording, // encoder 0 runs and records into a file
    encoding,  // encoder 0 runs, nothing records (the client takes the packets)
};

struct SourceRow
{
    Source source;
    const char* name;
    Base base;
};

const SourceRow kSourceRows[] = {
    {kEncoderData, "QMB_CB_ENCODER_DATA", Base::encoding},
    {kDecoderSpace, "QMB_CB_DECODER_SPACE", Base::recording},
    {kDin, "QMB_CB_DIN", Base::recording},
    {kVin, "QMB_CB_VIN", Base::recording},
    {kButton, "QMB_CB_BUTTON", Base::recording},
    {kTemperature, "QMB_CB_TEMPERATURE", Base::recording},
    {kPacket, "QMB_CBEX_PACKET", Base::recording},
    {kRecordFilter, "QMB_CBEX_RECORD_FILTER", Base::recording},
    {kPlayPosition, "QMB_CBEX_PLAY_POSITION", Base::recording},
    {kVgaFrame, "QMB_CBEX_VGA_FRAME", Base::recording},
    {kProcFunction, "the QMB_Encoder_Proc function", Base::encoding},
};

// What a call leaves behind that the next one must not find.
enum Effect : unsigned
{
    kNone = 0,
    kStopsEncoder = 1,    // encoder 0 stopped (and, by a record stop, no longer recording)
    kStartsRecording = 2, // encoder 0 records
    kClosesFile = 4,
    kStopsDisplay = 8,
    kOpensFile = 16, // the recording goes on in the call's file
};

// The state one call works on; written by the test thread before the call is armed.
struct Call
{
    std::string path; // a new recording for QMB_Record_Open
    int location = 0; // the board's PCI location word, for QMB_Board_Init
    std::vector<uint8_t> packet = std::vector<uint8_t>(QMB_ENCODER_MAX_PACKET);
};

struct ExportColumn
{
    const char* name;
    int (*call)(Call&);
    unsigned effect;
    int answer;           // while nothing records
    int answer_recording; // while encoder 0 records
};

int g_value_sink = 0;
double g_double_sink = 0;
int on_event_ex(void* user, int kind, int index, void* data, int size);

// In an order that keeps the waits of the chips' command spacing (1500 ms after an encoder start
// or stop) few: the parameter set waits for the row's start, the record start then needs none.
const ExportColumn kExportColumns[] = {
    {"QMB_Encoder_SetParm",
     [](Call&) { return QMB_Encoder_SetParm(kDevice, kEncoder, 0, QMB_ENCODER_PARM_QUALITY, 5); }, kNone, 0,
     0},
    {"QMB_Record_Start", [](Call&) { return QMB_Record_Start(kDevice, kEncoder); }, kStartsRecording, 0, 0},
    {"QMB_Record_SetParm",
     [](Call&) { return QMB_Record_SetParm(kDevice, kEncoder, 0, QMB_RECORD_PARM_PRE_TRIGGER, 1); }, kNone, 0,
     0},
    {"QMB_Record_Open", [](Call& c) { return QMB_Record_Open(kDevice, kEncoder, c.path.c_str()); },
     kOpensFile, 0, 0},
    {"QMB_Record_Close", [](Call&) { return QMB_Record_Close(kDevice, kEncoder); }, kClosesFile, 0, 0},
    {"QMB_Encoder_Check", [](Call&) { return QMB_Encoder_Check(kDevice, &g_value_sink, &g_value_sink); },
     kNone, 0, 0},
    {"QMB_Encoder_Copy",
     [](Call& c) {
         int chip = 0;
         unsigned length = 0;
         return QMB_Encoder_Copy(kDevice, &chip, &length, c.packet.data());
     },
     kNone, 0, QMB_ERR_STREAM_BUSY},
    {"QMB_Dout_SetState", [](Call&) { return QMB_Dout_SetState(kDevice, 0, 1); }, kNone, 0, 0},
    {"QMB_Board_GetParm",
     [](Call&) { return QMB_Board_GetParm(kDevice, QMB_BOARD_PARM_TEMPERATURE, &g_double_sink); }, kNone, 0,
     0},
    // The board is up: its bring-up answers at once. Its cleanup would free what the caller is
    // using (the packet in hand, the event thread it runs on).
    {"QMB_Board_Init", [](Call& c) { return QMB_Board_Init(c.location, 0); }, kNone, 0, 0},
    {"QMB_Board_Cleanup", [](Call&) { return QMB_Board_Cleanup(kDevice, 0); }, kNone, QMB_ERR_RUN_STATE,
     QMB_ERR_RUN_STATE},
    {"QMB_SetCallbackEx",
     [](Call&) { return QMB_SetCallbackEx(kDevice, QMB_CBEX_PACKET, on_event_ex, nullptr); }, kNone, 0, 0},
    {"QMB_Play_Mode", [](Call&) { return QMB_Play_Mode(kDevice, 0, QMB_PLAY_NORMAL); }, kNone, 0, 0},
    {"QMB_Vga_Stop", [](Call&) { return QMB_Vga_Stop(kDevice); }, kStopsDisplay, 0, 0},
    {"QMB_Encoder_Start", [](Call&) { return QMB_Encoder_Start(kDevice, kEncoder); }, kNone, 0, 0},
    {"QMB_Encoder_Stop", [](Call&) { return QMB_Encoder_Stop(kDevice, kEncoder); }, kStopsEncoder, 0, 0},
    {"QMB_Record_Stop", [](Call&) { return QMB_Record_Stop(kDevice, kEncoder); }, kStopsEncoder, 0, 0},
};

// Answers that differ from the column's: the record filter is asked with its encoder's queue in
// hand, which open, close and start would change under it; a packet function that takes from the
// ring it is called from would wait for itself.
struct Deviation
{
    Source source;
    const char* column;
    int answer;
};
const Deviation kDeviations[] = {
    {kRecordFilter, "QMB_Record_Open", QMB_ERR_STREAM_BUSY},
    {kRecordFilter, "QMB_Record_Close", QMB_ERR_STREAM_BUSY},
    {kRecordFilter, "QMB_Record_Start", QMB_ERR_STREAM_BUSY},
    {kProcFunction, "QMB_Encoder_Copy", QMB_ERR_RUN_STATE},
};

// The one pair not made: the record filter runs under its encoder's slot lock and the play
// position callback under the play lock, and a client that started recording from the one and
// steered playback from the other would take the two locks in both orders. Both run on the
// streamer thread, so they cannot meet, but the lock order checker would still stop the run.
bool made(const SourceRow& row, const ExportColumn& column)
{
    return !(row.source == kRecordFilter && std::string(column.name) == "QMB_Play_Mode");
}

int expected_answer(const SourceRow& row, const ExportColumn& column)
{
    for (const Deviation& d : kDeviations)
        if (d.source == row.source && std::string(d.column) == column.name)
            return d.answer;
    return row.base == Base::recording ? column.answer_recording : column.answer;
}

// The one call in flight: armed by the test thread for one source, made by the first callback of
// that source, once.
struct Armed
{
    std::atomic<int> source{-1};
    const ExportColumn* column = nullptr;
    Call* call = nullptr;
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    // Groups of pictures decided (the record filter asked about a key frame): the recording goes on.
    std::atomic<unsigned> decided{0};
} g_armed;

void fire(Source source)
{
    int expected = source;
    if (!g_armed.source.compare_exchange_strong(expected, -1))
        return;
    g_armed.result = g_armed.column->call(*g_armed.call);
    g_armed.done = true;
}

int on_event(void*, int kind, int)
{
    fire(Source(kEncoderData + kind));
    return 0;
}

int on_event_ex(void*, int kind, int, void* data, int size)
{
    if (kind == QMB_CBEX_RECORD_FILTER && size >= 32 && (static_cast<const uint8_t*>(data)[27] & 3) < 2)
        ++g_armed.decided;
    fire(Source(kPacket + kind));
    return 0;
}

int on_packet(void*, int, int, void*, int)
{
    fire(kProcFunction);
    return 0;
}

class CallsFromCallbacks : public qmb::test_support::FirstBoardInLocationSlot
{
protected:
    void SetUp() override
    {
        FirstBoardInLocationSlot::SetUp();
        if (HasFatalFailure())
            return;
        dir_ = fs::temp_directory_path() / ("qmb_callback_exports_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // One camera, a key frame every other picture: groups are decided many times a second.
        const int inputs[] = {0};
        ASSERT_EQ(QMB_Encoder_SetSequence(kDevice, kEncoder, 1, inputs, nullptr), QMB_OK);
        ASSERT_EQ(QMB_Encoder_SetParm(kDevice, kEncoder, 0, QMB_ENCODER_PARM_GOP_M, 1), QMB_OK);
        ASSERT_EQ(QMB_Encoder_SetParm(kDevice, kEncoder, 0, QMB_ENCODER_PARM_GOP_N, 2), QMB_OK);
        for (int kind = 0; kind <= QMB_CB_TEMPERATURE; ++kind)
            ASSERT_EQ(QMB_SetCallback(kDevice, kind, on_event, nullptr), QMB_OK);
        for (int kind = 0; kind <= QMB_CBEX_VGA_FRAME; ++kind)
            ASSERT_EQ(QMB_SetCallbackEx(kDevice, kind, on_event_ex, nullptr), QMB_OK);
        ASSERT_EQ(QMB_Board_SetParm(kDevice, QMB_BOARD_PARM_TEMPERATURE, 60), QMB_OK);
        const vboard::PciAddress a = vboard::Machine::instance().boards()[0]->address();
        location_ = QMB_PCI_LOCATION(a.bus, a.device, a.function);
    }
    void TearDown() override
    {
        for (int kind = 0; kind <= QMB_CB_TEMPERATURE; ++kind)
            QMB_SetCallback(kDevice, kind, nullptr, nullptr);
        for (int kind = 0; kind <= QMB_CBEX_VGA_FRAME; ++kind)
            QMB_SetCallbackEx(kDevice, kind, nullptr, nullptr);
        FirstBoardInLocationSlot::TearDown();
        fs::remove_all(dir_);
    }

    std::string next_path()
    {
        std::string name = "r";
        name.append(std::to_string(files_++)).append(".mpg");
        return (dir_ / name).string();
    }

    // Recording into a new file, as a client starts it.
    void start_recording()
    {
        ASSERT_EQ(QMB_Record_Open(kDevice, kEncoder, (last_file_ = next_path()).c_str()), QMB_OK);
        ASSERT_EQ(QMB_Record_Start(kDevice, kEncoder), QMB_OK);
    }
    // The base state of a source again after a call that changed it.
    void restore(Base base, unsigned effect)
    {
        if (base == Base::recording) {
            if (effect & kClosesFile) {
                ASSERT_EQ(QMB_Record_Open(kDevice, kEncoder, (last_file_ = next_path()).c_str()), QMB_OK);
            }
            if (effect & kStopsEncoder) {
                ASSERT_EQ(QMB_Record_Start(kDevice, kEncoder), QMB_OK);
            }
        } else {
            if (effect & kStartsRecording) {
                ASSERT_EQ(QMB_Record_Stop(kDevice, kEncoder), QMB_OK);
            }
            if (effect & (kStopsEncoder | kStartsRecording)) {
                ASSERT_EQ(QMB_Encoder_Start(kDevice, kEncoder), QMB_OK);
            }
        }
        if (effect & kStopsDisplay && display_on_) {
            ASSERT_EQ(QMB_Vga_Start(kDevice), QMB_OK);
        }
    }
    // The device records on: a few more groups reach the file, the client's stop returns and the
    // file reads back.
    void recording_reads_back(const char* after)
    {
        SCOPED_TRACE(after);
        const unsigned decided = g_armed.decided;
        must_happen("groups decided after the calls", [&] { return g_armed.decided >= decided + 3; });
        const int stopped =
            must_return("the client's QMB_Record_Stop", [] { return QMB_Record_Stop(kDevice, kEncoder); });
        EXPECT_EQ(stopped, QMB_OK);
        EXPECT_EQ(QMB_Record_Close(kDevice, kEncoder), QMB_OK);
        STREVO_HANDLE store = STREVO_Init();
        ASSERT_EQ(STREVO_Open(store, last_file_.c_str()), 0) << last_file_;
        EXPECT_GT(STREVO_Count(store, 0), 0u) << last_file_;
        STREVO_Cleanup(store);
    }

    // The PC display's frames: one page of four cameras into a system buffer.
    void show_on_pc()
    {
        int x = 0, y = 0, width = 0, lines = 0;
        ASSERT_EQ(QMB_Board_GetWindowRect(kDevice, 1, 0, &x, &y, &width, &lines), QMB_OK);
        const int inputs[] = {0, 1, 2, 3}, pages[] = {0, 0, 0, 0};
        ASSERT_EQ(QMB_Vga_SetSequence(kDevice, 4, inputs, pages), QMB_OK);
        const unsigned pitch = unsigned(width) * 3;
        ASSERT_EQ(QMB_Vga_SysAllocate(kDevice, 0, &pc_buffer_, pitch * unsigned(lines), pitch, QMB_VGA_RGB24),
                  QMB_OK);
        ASSERT_EQ(QMB_Vga_Window(kDevice, 0, 0, 0, 0, unsigned(width), unsigned(lines)), QMB_OK);
        ASSERT_EQ(QMB_Vga_Start(kDevice), QMB_OK);
        display_on_ = true;
    }
    void stop_showing_on_pc()
    {
        display_on_ = false;
        QMB_Vga_Stop(kDevice);
        ASSERT_EQ(QMB_Vga_SysAllocate(kDevice, 0, &pc_buffer_, 0, 0, 0), QMB_OK);
    }

    // Makes the source's next callback come; called again and again until it came.
    void provoke(Source source, unsigned round)
    {
        static constexpr Event kEvents[] = {Event::encoder_data, Event::decoder_space, Event::din, Event::vin,
                                            Event::button};
        if (source <= kButton)
            firmware_->request_event(kEvents[source]);
        else if (source == kTemperature) // a rising crossing of the threshold
            firmware_->set_temperature(round % 2 == 0 ? 30 : 90);
        else if (source == kPlayPosition && round % 400 == 399) // the recording played to its end
            QMB_Play_Mode(kDevice, 0, QMB_PLAY_FIRST);
    }
    // Arms the call for the source, makes the source come and waits for the call to return.
    int call_from(Source source, const ExportColumn& column, Call& call)
    {
        g_armed.column = &column;
        g_armed.call = &call;
        g_armed.done = false;
        g_armed.source = source;
        if (source == kProcFunction) {
            // The function runs on the thread that calls QMB_Encoder_Proc.
            const int proc =
                must_return(column.name, [] { return QMB_Encoder_Proc(kDevice, on_packet, nullptr); });
            EXPECT_EQ(proc, 0) << "QMB_Encoder_Proc";
        }
        unsigned round = 0;
        const std::string what = std::string(column.name) + " called from a callback";
        must_happen(what.c_str(), [&] {
            if (g_armed.done)
                return true;
            provoke(source, round++);
            Sleep(5);
            return g_armed.done.load();
        });
        return g_armed.result;
    }

    fs::path dir_;
    int location_ = 0;
    int files_ = 0;
    std::string last_file_;
    void* pc_buffer_ = nullptr;
    bool display_on_ = false;
};

TEST_F(CallsFromCallbacks, EveryExportReturnsAndTheDeviceRecordsOn)
{
    // The recording that plays while the play-position callback makes its calls.
    start_recording();
    recording_reads_back("the recording to play");
    const std::string to_play = last_file_;

    for (const SourceRow& row : kSourceRows) {
        SCOPED_TRACE(row.name);
        if (row.source == kPlayPosition) {
            ASSERT_EQ(QMB_Play_Open(kDevice, 0, to_play.c_str()), QMB_OK);
            const int channels[] = {0};
            ASSERT_EQ(QMB_Play_SetSequence(kDevice, 0, 1, channels), QMB_OK);
            ASSERT_EQ(QMB_Play_Start(kDevice, 0), QMB_OK);
        }
        if (row.source == kVgaFrame)
            show_on_pc();
        if (row.base == Base::recording)
            start_recording();
        else
            ASSERT_EQ(QMB_Encoder_Start(kDevice, kEncoder), QMB_OK);

        for (const ExportColumn& column : kExportColumns) {
            if (!made(row, column))
                continue;
            SCOPED_TRACE(column.name);
            Call call;
            call.path = next_path();
            call.location = location_;
            EXPECT_EQ(call_from(row.source, column, call), expected_answer(row, column));
            if (column.effect & kOpensFile && g_armed.result == QMB_OK)
                last_file_ = call.path;
            restore(row.base, column.effect);
        }

        if (row.base == Base::encoding) {
            ASSERT_EQ(QMB_Encoder_Stop(kDevice, kEncoder), QMB_OK);
            start_recording();
        }
        recording_reads_back(row.name);
        if (row.source == kVgaFrame)
            stop_showing_on_pc();
        if (row.source == kPlayPosition) {
            EXPECT_EQ(QMB_Play_Stop(kDevice, 0), QMB_OK);
            EXPECT_EQ(QMB_Play_Close(kDevice, 0), QMB_OK);
        }
    }
}

} // namespace
