// A short recording through libqmbapi.so as a client makes it: QMB_Encoder_Watermark, then
// QMB_Record_Open, Start, Stop and Close on a board of the process's virtual machine whose encoder
// engine codes two cameras on its own thread. The device's streamer drains the encoder ring into
// the recorder; the witnesses are ffprobe's reading of the file against the engine's log of what
// it put into the ring, FRAMIX decoding a group of pictures of each channel with the watermark key
// (and refusing another key), and the client's QMB_Encoder_Copy, refused while the recorder owns
// the stream.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/command_output.h"
#include "platform/win32/clock.h"
#include "platform/win32/profile.h"
#include "qmb/FRAMIX.h"
#include "qmb/QMBAPI.h"
#include "qmb/STREVO.h"
#include "tests/testing/location_slot_board.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/encoder_engine.h"
#include "vboard/machine.h"

namespace {

namespace fs = std::filesystem;

const uint8_t kSiteKey[16] = {0x73, 0x69, 0x74, 0x65, 0x20, 0x6B, 0x65, 0x79,
                              0x20, 0x30, 0x31, 0x02, 0x03, 0x04, 0x05, 0x06};
constexpr unsigned kWatermarkLevel = 2;

struct GroupDecode
{
    int pictures = 0;
    int verified = 0;
    int mismatches = 0;
};

// The first whole group of pictures of `channel` in the recording, through FRAMIX with the
// watermark check on under `key`.
GroupDecode decode_first_group(const std::string& path, int channel, const uint8_t key[16])
{
    GroupDecode d;
    STREVO_HANDLE store = STREVO_Init();
    if (STREVO_Open(store, path.c_str()) != 0) {
        STREVO_Cleanup(store);
        return d;
    }
    ChannelInfo info{};
    STREVO_GetChannelInfo(store, channel, &info);
    FRAMIX_HANDLE decoder = FRAMIX_Open();
    FRAMIX_SetWatermark(decoder, 1, int(kWatermarkLevel), key);
    if (FRAMIX_Init(decoder, FRAMIX_CODEC_MPEG4, info.width16 * 16, info.height16 * 16) == 1) {
        std::vector<uint8_t> packet(QMB_ENCODER_MAX_PACKET);
        bool in_group = false;
        for (unsigned i = 0; i < STREVO_Count(store, channel); ++i) {
            PacketRecord r{};
            r.channel = uint16_t(channel);
            r.index = i;
            r.buffer = packet.data();
            r.length = uint32_t(packet.size());
            if (STREVO_Read(store, &r) != 0)
                break;
            const bool key = (packet[27] & 3) < 2;
            if (key && in_group)
                break; // the next group begins
            in_group = in_group || key;
            if (!in_group)
                continue;
            const size_t start = 32 + ((packet[20] & 0x7F) == 0x53 ? 72 : 0);
            int got = 0;
            if (FRAMIX_Decompress(decoder, &got, packet.data() + start, int(r.length - start)) < 0)
                continue;
            d.pictures += got;
            int vop = 0, position = 0;
            const int answer = FRAMIX_CheckWatermark(decoder, &vop, &position);
            d.verified += answer == 0;
            d.mismatches += answer == FRAMIX_ERR_WATERMARK_MISMATCH;
        }
    }
    FRAMIX_Close(decoder);
    STREVO_Cleanup(store);
    return d;
}

// Packet sizes per stream id, in file order, as ffprobe reads them.
std::map<int, std::vector<uint32_t>> probe(const std::string& path)
{
    const std::string out = qmb::test_support::command_output(
        "ffprobe -v error -show_entries stream=index,id:packet=stream_index,size -of "
        "compact=p=0:nk=0 '" +
        path + "'");
    std::map<int, int> id_of_index;
    std::vector<std::pair<int, uint32_t>> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|'))
            if (const size_t eq = part.find('='); eq != std::string::npos)
                fields[part.substr(0, eq)] = part.substr(eq + 1);
        if (fields.count("id") && fields.count("index"))
            id_of_index[std::stoi(fields["index"])] = std::stoi(fields["id"], nullptr, 16);
        else if (fields.count("stream_index") && fields.count("size"))
            packets.emplace_back(std::stoi(fields["stream_index"]), uint32_t(std::stoul(fields["size"])));
    }
    std::map<int, std::vector<uint32_t>> sizes;
    for (const auto& [index, size] : packets)
        sizes[id_of_index[index]].push_back(size);
    return sizes;
}

// What the client's packet and record filter functions saw, on the device's streamer thread.
struct ClientTally
{
    std::atomic<unsigned> packets{0}, filtered{0}, other_kinds{0}, bad_chip{0};
    // Groups of pictures decided, per video channel: the filter is asked about a group's key frame
    // under the recorder's lock, which a close waits for, so these groups reach the file.
    std::atomic<unsigned> decided_groups[16]{};
};

int tally(void* user, int kind, int index, void* data, int size)
{
    ClientTally& t = *static_cast<ClientTally*>(user);
    if (index != 0 || data == nullptr || size < 32)
        ++t.bad_chip;
    if (kind == QMB_CBEX_PACKET)
        ++t.packets;
    else if (kind == QMB_CBEX_RECORD_FILTER) {
        ++t.filtered;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (bytes != nullptr && size >= 32 && (bytes[27] & 3) < 2 && (bytes[3] & 0xF0) == 0xE0)
            ++t.decided_groups[bytes[3] & 0x0F];
    } else
        ++t.other_kinds;
    return 0;
}

class RecordThroughTheLibrary : public qmb::test_support::FirstBoardInLocationSlot
{
protected:
    void SetUp() override
    {
        // The event mode is read at each bring-up: with `polled` the board writes its event ids
        // into the EvtSigSM ring instead of signalling the device's events.
        if (polled()) {
            ASSERT_TRUE(WritePrivateProfileStringA("config", "polled", "1", "QMBAPI.ini"));
        }
        FirstBoardInLocationSlot::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(GetPrivateProfileIntA("config", "polled", 0, "QMBAPI.ini"), polled() ? 1u : 0u);
        ASSERT_GE(firmware_->population().video_inputs, 2u);
        dir_ = fs::temp_directory_path() / ("qmb_record_exports_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        FirstBoardInLocationSlot::TearDown();
        WritePrivateProfileStringA("config", "polled", nullptr, "QMBAPI.ini");
        fs::remove_all(dir_);
    }
    virtual bool polled() const { return false; }
    fs::path dir_;
};

class RecordInEitherEventMode : public RecordThroughTheLibrary, public ::testing::WithParamInterface<bool>
{
protected:
    bool polled() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(EventMode, RecordInEitherEventMode, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "PolledRing" : "OsEvents";
                         });

TEST_P(RecordInEitherEventMode, StreamerDrainsTheRingIntoTheFileWhileCopyIsRefused)
{
    const int inputs[] = {0, 1};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 2, inputs, nullptr), QMB_OK);
    ASSERT_EQ(QMB_Encoder_Watermark(0, 0, 1, kWatermarkLevel, kSiteKey), QMB_OK);
    // Both cameras see motion from the start (record.machine); channel 1's set count is beyond
    // anything this recording reaches, so only channel 0's packets carry the motion flag.
    ASSERT_EQ(QMB_Record_SetParm(0, 0, 1, QMB_RECORD_PARM_MOTION_SET_COUNT, 1e6), QMB_OK);
    const std::string file = (dir_ / "two_cameras.mpg").string();
    std::vector<uint8_t> destination(QMB_ENCODER_MAX_PACKET);
    int chip = 0;
    unsigned length = 0;

    // The PC's boot runs one engine per board: the test watches that one, as a second engine on the
    // same chips would be a second producer in one ring.
    vboard::boardfw::EncoderEngine* running =
        vboard::boardfw::encoder_engine_of(vboard::Machine::instance(), 0);
    ASSERT_NE(running, nullptr);
    vboard::boardfw::EncoderEngine& engine = *running;
    // The client's packet and record filter functions reach the recorder: each packet as it comes,
    // each packet of a group as the group is decided (the filter answering 0 leaves it to the rules).
    ClientTally seen;
    ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_PACKET, tally, &seen), QMB_OK);
    ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_RECORD_FILTER, tally, &seen), QMB_OK);
    ASSERT_EQ(QMB_Record_Open(0, 0, file.c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);
    EXPECT_EQ(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_STREAM_BUSY);
    // Until the recorder has decided three groups of pictures of each camera (a group is decided
    // once the next key frame of its channel is queued), on the process clock. What the board has
    // coded is not enough: on a loaded machine the streamer drains the ring later.
    const auto dropped_before = engine.stats().dropped;
    const DWORD deadline = timeGetTime() + 60'000;
    while ((seen.decided_groups[0] < 3 || seen.decided_groups[1] < 3) && timeGetTime() < deadline)
        Sleep(10);
    EXPECT_EQ(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_STREAM_BUSY)
        << "the recorder still owns the stream";
    ASSERT_EQ(QMB_Record_Stop(0, 0), QMB_OK);
    ASSERT_EQ(QMB_Record_Close(0, 0), QMB_OK);
    ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_PACKET, nullptr, nullptr), QMB_OK);
    ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_RECORD_FILTER, nullptr, nullptr), QMB_OK);
    for (unsigned channel : {0, 1})
        ASSERT_GE(seen.decided_groups[channel], 3u)
            << "the recorder decided too little of channel " << channel;
    unsigned in_file = 0;
    {
        STREVO_HANDLE store = STREVO_Init();
        ASSERT_EQ(STREVO_Open(store, file.c_str()), 0);
        in_file = STREVO_Count(store, 0) + STREVO_Count(store, 1);
        STREVO_Cleanup(store);
    }
    EXPECT_GT(in_file, 0u);
    EXPECT_GE(seen.packets.load(), in_file) << "the packet function saw every packet written";
    EXPECT_GE(seen.filtered.load(), in_file) << "the filter saw every packet of the groups written";
    EXPECT_EQ(seen.bad_chip.load(), 0u) << "encoder 0's packets, whole headers";
    EXPECT_EQ(seen.other_kinds.load(), 0u);
    EXPECT_EQ(engine.stats().dropped, dropped_before) << "the drain kept the ring free";
    EXPECT_NE(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_STREAM_BUSY)
        << "stopped: the client takes the packets again";

    // One group of pictures of each channel decodes with the site's key, the watermark intact; the
    // recording's FileInfo carries the watermark's switch and level, not its key.
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const GroupDecode good = decode_first_group(file, channel, kSiteKey);
        EXPECT_GE(good.pictures, 2);
        EXPECT_EQ(good.mismatches, 0);
        EXPECT_GT(good.verified, 0);
        uint8_t other[16];
        std::copy(std::begin(kSiteKey), std::end(kSiteKey), other);
        other[0] ^= 0x80;
        EXPECT_GT(decode_first_group(file, channel, other).mismatches, 0) << "another key";
    }
    {
        STREVO_HANDLE store = STREVO_Init();
        ASSERT_EQ(STREVO_Open(store, file.c_str()), 0);
        std::vector<uint8_t> packet(QMB_ENCODER_MAX_PACKET);
        for (int channel = 0; channel < 2; ++channel) {
            unsigned flagged = 0;
            const unsigned count = STREVO_Count(store, channel);
            for (unsigned i = 0; i < count; ++i) {
                PacketRecord r{};
                r.channel = uint16_t(channel);
                r.index = i;
                r.buffer = packet.data();
                r.length = uint32_t(packet.size());
                ASSERT_EQ(STREVO_Read(store, &r), 0);
                flagged += (packet[27] & 0x80) != 0;
            }
            EXPECT_EQ(flagged, channel == 0 ? count : 0u) << "motion flags of channel " << channel;
        }
        FileInfo info{};
        ASSERT_EQ(STREVO_GetFileInfo(store, &info), 0);
        EXPECT_EQ(info.bytes[2], 1);
        EXPECT_EQ(info.bytes[3], kWatermarkLevel);
        EXPECT_EQ(info.words[0] | info.words[1] | info.words[2] | info.words[3], 0u)
            << "the key never goes into the recording";
        STREVO_Cleanup(store);
    }

    if (qmb::test_support::command_output("command -v ffprobe >/dev/null 2>&1 && echo yes") != "yes\n")
        GTEST_SKIP() << "no ffprobe";
    const auto read = probe(file);
    for (unsigned channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        size_t coded = 0;
        for (const auto& e : engine.log())
            coded += e.channel == channel;
        const auto it = read.find(0x1E0 + int(channel));
        ASSERT_NE(it, read.end()) << "no stream of the channel in the file";
        // At least three whole groups of pictures were decided and written.
        EXPECT_GE(it->second.size(), 20u);
        EXPECT_GT(coded, 0u);
        EXPECT_LE(it->second.size(), coded) << "the file holds packets the board never coded";
    }
}

TEST_F(RecordThroughTheLibrary, AnInputSequenceWaitsForTheEncoderToStopAndTheRecorderToLetGo)
{
    const int inputs[] = {0, 1};
    const int other[] = {1, 0};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 2, inputs, nullptr), QMB_OK);
    const auto chip_commands = [&] { return firmware_->local_bus()->chip(0).command_count(); };

    ASSERT_EQ(QMB_Encoder_Start(0, 0), QMB_OK);
    uint64_t before = chip_commands();
    EXPECT_EQ(QMB_Encoder_SetSequence(0, 0, 2, other, nullptr), QMB_ERR_RUN_STATE);
    EXPECT_EQ(chip_commands(), before) << "nothing sent to a running chip";
    ASSERT_EQ(QMB_Encoder_Stop(0, 0), QMB_OK);

    // Recording: the running encoder is named first; stopped under the recorder, the stream is busy.
    ASSERT_EQ(QMB_Record_Open(0, 0, (dir_ / "busy.mpg").string().c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);
    EXPECT_EQ(QMB_Encoder_SetSequence(0, 0, 2, other, nullptr), QMB_ERR_RUN_STATE);
    ASSERT_EQ(QMB_Encoder_Stop(0, 0), QMB_OK);
    before = chip_commands();
    EXPECT_EQ(QMB_Encoder_SetSequence(0, 0, 2, other, nullptr), QMB_ERR_STREAM_BUSY);
    EXPECT_EQ(chip_commands(), before);
    EXPECT_EQ(QMB_Record_Stop(0, 0), QMB_ERR_RUN_STATE) << "the encoder was already stopped";
    EXPECT_EQ(QMB_Encoder_SetSequence(0, 0, 2, other, nullptr), QMB_OK) << "the recorder let go";
    EXPECT_GT(chip_commands(), before);
    ASSERT_EQ(QMB_Record_Close(0, 0), QMB_OK);
}

// A record start that fails leaves the record mask as it was: the client's Copy is not refused as
// if the stream belonged to the recorder.
TEST_F(RecordThroughTheLibrary, AFailedRecordStartLeavesTheRecordMask)
{
    const int inputs[] = {0, 1};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 2, inputs, nullptr), QMB_OK);
    std::vector<uint8_t> destination(QMB_ENCODER_MAX_PACKET);
    int chip = 0;
    unsigned length = 0;
    ASSERT_EQ(QMB_Record_Start(0, 1), QMB_ERR_NO_CHANNELS) << "encoder 1 has no input sequence";
    EXPECT_EQ(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_RUN_STATE)
        << "nothing runs and nothing records";
}

// Copy and Proc that wait in vain give the bridge no local reset pulse: the pulse returns every
// encoder chip of the board to its power-on state, without firmware (the bring-up loads the chips
// after it), and nothing reloads them here, so one quiet wait would end the coding of every
// encoder of the board, a recording included, while the running mask still says they run.
TEST_F(RecordThroughTheLibrary, ACopyOrProcThatTimesOutLeavesTheEncoderChipsRunning)
{
    const int inputs[] = {0};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 1, inputs, nullptr), QMB_OK);
    // One picture in 255 frame slots: seconds apart, longer than the command time-out.
    ASSERT_EQ(QMB_Encoder_SetParm(0, 0, 0, QMB_ENCODER_PARM_FRAME_RATE, 255), QMB_OK);
    ASSERT_EQ(QMB_Encoder_Start(0, 0), QMB_OK);
    const uint64_t resets = firmware_->plx()->local_resets();
    std::vector<uint8_t> destination(QMB_ENCODER_MAX_PACKET);
    int chip = 0;
    unsigned length = 0;
    const auto first_time_out = [](const char* what, const std::function<int()>& take) {
        SCOPED_TRACE(what);
        int answer = 0;
        for (int tries = 0; tries < 30 && answer == 0; ++tries)
            answer = take(); // the packets that do come are taken
        EXPECT_EQ(answer, QMB_ERR_TIMEOUT);
    };
    first_time_out("QMB_Encoder_Copy",
                   [&] { return QMB_Encoder_Copy(0, &chip, &length, destination.data()); });
    first_time_out("QMB_Encoder_Proc", [] {
        return QMB_Encoder_Proc(
            0, [](void*, int, int, void*, int) { return 0; }, nullptr);
    });

    EXPECT_EQ(firmware_->plx()->local_resets(), resets) << "no local reset pulse";
    for (unsigned n = 0; n < firmware_->local_bus()->chip_count(); ++n)
        EXPECT_EQ(firmware_->local_bus()->chip(n).state(), vboard::boardfw::ChipState::running)
            << "chip " << n;
    // The encoder codes on: back at every frame slot, the packets come again.
    ASSERT_EQ(QMB_Encoder_SetParm(0, 0, 0, QMB_ENCODER_PARM_FRAME_RATE, 1), QMB_OK);
    int answer = QMB_ERR_TIMEOUT;
    for (int tries = 0; tries < 30 && answer == QMB_ERR_TIMEOUT; ++tries)
        answer = QMB_Encoder_Copy(0, &chip, &length, destination.data());
    EXPECT_EQ(answer, QMB_OK);
    EXPECT_EQ(QMB_Encoder_Stop(0, 0), QMB_OK);
}

} // namespace
