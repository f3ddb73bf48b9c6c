// A short recording through libqmbapi.so as a client makes it: QMB_Record_Open, Start, Stop and
// Close on a board of the process's virtual machine whose encoder engine codes two cameras on its
// own thread. The device's streamer drains the encoder ring into the recorder; the witnesses are
// ffprobe's reading of the file against the engine's log of what it put into the ring, and the
// client's QMB_Encoder_Copy, refused while the recorder owns the stream.
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/clock.h"
#include "sdk/QMBAPI.h"
#include "tests/support/command_output.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/encoder_engine.h"
#include "vboard/machine.h"

namespace {

namespace fs = std::filesystem;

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

class RecordThroughTheLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vboard::Machine& machine = vboard::Machine::instance();
        ASSERT_FALSE(machine.boards().empty());
        const vboard::PciAddress a = machine.boards()[0]->address();
        firmware_ = vboard::boardfw::board_firmware_of(machine, 0);
        ASSERT_NE(firmware_, nullptr);
        ASSERT_GE(firmware_->population().video_inputs, 2u);
        ASSERT_EQ(QMB_Board_Init(QMB_PCI_LOCATION(a.bus, a.device, a.function), 0), QMB_OK);
        dir_ = fs::temp_directory_path() / ("qmb_record_exports_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
        fs::remove_all(dir_);
    }
    std::shared_ptr<vboard::boardfw::BoardFirmware> firmware_;
    fs::path dir_;
};

TEST_F(RecordThroughTheLibrary, StreamerDrainsTheRingIntoTheFileWhileCopyIsRefused)
{
    const int inputs[] = {0, 1};
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 2, inputs, nullptr), QMB_OK);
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
    ASSERT_EQ(QMB_Record_Open(0, 0, file.c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);
    EXPECT_EQ(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_STREAM_BUSY);
    // Until each camera has begun four groups of pictures (a group is written once the next key
    // frame of its channel is queued), on the process clock.
    const DWORD deadline = timeGetTime() + 60'000;
    auto keys = [&](unsigned channel) {
        size_t n = 0;
        for (const auto& e : engine.log())
            n += e.channel == channel && e.key;
        return n;
    };
    while ((keys(0) < 4 || keys(1) < 4) && timeGetTime() < deadline)
        Sleep(10);
    EXPECT_EQ(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_STREAM_BUSY)
        << "the recorder still owns the stream";
    ASSERT_EQ(QMB_Record_Stop(0, 0), QMB_OK);
    ASSERT_EQ(QMB_Record_Close(0, 0), QMB_OK);
    ASSERT_GE(keys(0), 4u) << "the engine coded too little before the deadline";
    EXPECT_EQ(engine.stats().dropped, 0u) << "the drain kept the ring free";
    EXPECT_NE(QMB_Encoder_Copy(0, &chip, &length, destination.data()), QMB_ERR_STREAM_BUSY)
        << "stopped: the client takes the packets again";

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
    const auto chip_commands = [&] { return firmware_->local_bus()->chip(0).commands().size(); };

    ASSERT_EQ(QMB_Encoder_Start(0, 0), QMB_OK);
    size_t before = chip_commands();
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

} // namespace
