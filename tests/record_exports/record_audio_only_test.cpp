// The audio-only board records its four audio channels through libqmbapi.so as a client does it:
// the enable flags and the rate through QMB_Encoder_SetParm, then QMB_Record_Open and Start. The
// board's DSP codes each input's tone (the machine description gives two of them) into the slots
// of NEBAudioSM; the streamer drains them into the recorder. The witnesses are the board's log of
// the blocks it put into its slots and FRAMIX's IMA ADPCM decoder on what the file holds.
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/clock.h"
#include "qmb/FRAMIX.h"
#include "qmb/QMBAPI.h"
#include "qmb/STREVO.h"
#include "tests/testing/location_slot_board.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/encoder_engine.h"
#include "vboard/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kInputs = 4;
constexpr int kRate = 9; // (1 << 9) + 4 = 516-byte blocks of 1024 samples
constexpr uint32_t kBlock = (1u << kRate) + 4;
constexpr uint32_t kSlotPrefix = 28;                    // the 0xFF bytes the host writes after the header
constexpr uint32_t kPacket = 32 + kSlotPrefix + kBlock; // E

// How well a decoded block is the tone: the tone's part (least squares over sine and cosine, so
// the phase does not matter) against what is left, in dB.
double tone_snr(const std::vector<int16_t>& pcm, double hz)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double s = std::sin(2 * std::numbers::pi * hz * double(i) / 8000);
        const double c = std::cos(2 * std::numbers::pi * hz * double(i) / 8000);
        ss += s * s, sc += s * c, cc += c * c, ys += pcm[i] * s, yc += pcm[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, error = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double fit = a * std::sin(2 * std::numbers::pi * hz * double(i) / 8000) +
                           b * std::cos(2 * std::numbers::pi * hz * double(i) / 8000);
        signal += fit * fit;
        error += (pcm[i] - fit) * (pcm[i] - fit);
    }
    return 10 * std::log10(signal / std::max(error, 1.0));
}

TEST(RecordAudioOnlyBoard, RecordsItsFourAudioChannelsEachToItsTone)
{
    vboard::Machine& machine = vboard::Machine::instance();
    int index = -1;
    for (size_t i = 0; i < machine.boards().size(); ++i)
        if (machine.boards()[i]->description().type_code == 0x104)
            index = int(i);
    if (index < 0)
        GTEST_SKIP() << "the machine has no audio-only board";
    const auto firmware = vboard::boardfw::board_firmware_of(machine, unsigned(index));
    vboard::boardfw::EncoderEngine* engine = vboard::boardfw::encoder_engine_of(machine, unsigned(index));
    ASSERT_NE(firmware, nullptr);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(qmb::test_support::init_in_location_slot(*machine.boards()[size_t(index)]), QMB_OK);
    const fs::path dir = fs::temp_directory_path() / ("qmb_record_audio_only_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "audio.mpg").string();

    double rate = 0;
    ASSERT_EQ(QMB_Encoder_GetParm(0, 0, 0, QMB_ENCODER_PARM_AUDIO_RATE, &rate), QMB_OK);
    EXPECT_EQ(rate, 8) << "the board's default is within its own range";
    double enabled = -1;
    ASSERT_EQ(QMB_Encoder_GetParm(0, 0, 1, QMB_ENCODER_PARM_AUDIO_ENABLE, &enabled), QMB_OK);
    EXPECT_EQ(enabled, 0) << "the shared block's flags start off";
    EXPECT_EQ(QMB_Encoder_SetParm(0, 0, kInputs, QMB_ENCODER_PARM_AUDIO_ENABLE, 1), QMB_ERR_CHANNEL)
        << "the shared block has four enable flags";
    for (int n = 0; n < kInputs; ++n)
        ASSERT_EQ(QMB_Encoder_SetParm(0, 0, n, QMB_ENCODER_PARM_AUDIO_ENABLE, 1), QMB_OK) << n;
    ASSERT_EQ(QMB_Encoder_SetParm(0, 0, 0, QMB_ENCODER_PARM_AUDIO_RATE, kRate), QMB_OK);
    ASSERT_EQ(QMB_Record_Open(0, 0, file.c_str()), QMB_OK);
    ASSERT_EQ(QMB_Record_Start(0, 0), QMB_OK);

    auto put = [&](unsigned channel) {
        std::vector<uint32_t> checksums;
        for (const auto& e : engine->log())
            if (e.channel == channel && e.put == vboard::boardfw::RingPut::ok)
                checksums.push_back(e.checksum);
        return checksums;
    };
    const DWORD deadline = timeGetTime() + 60'000;
    auto enough = [&] {
        for (unsigned n = 0; n < kInputs; ++n)
            if (put(16 + n).size() < 10)
                return false;
        return true;
    };
    while (!enough() && timeGetTime() < deadline)
        Sleep(10);
    ASSERT_EQ(QMB_Record_Stop(0, 0), QMB_OK);
    ASSERT_EQ(QMB_Record_Close(0, 0), QMB_OK);
    ASSERT_TRUE(enough()) << "the board coded too little before the deadline";
    EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);

    STREVO_HANDLE store = STREVO_Init();
    ASSERT_EQ(STREVO_Open(store, file.c_str()), 0);
    std::vector<uint8_t> packet(1 << 16);
    for (unsigned n = 0; n < kInputs; ++n) {
        SCOPED_TRACE("audio input " + std::to_string(n));
        const int channel = int(16 + n);
        ChannelInfo info{};
        ASSERT_EQ(STREVO_GetChannelInfo(store, channel, &info), 0);
        EXPECT_EQ(info.streamType, 0x91);
        EXPECT_EQ(info.streamId, 0xC0 + n);
        // The file holds the board's blocks of the input in order from the first, none missing;
        // the last ones wait for a later block (or were still in the slots at the stop).
        const std::vector<uint32_t> board = put(16 + n);
        const unsigned count = STREVO_Count(store, channel);
        ASSERT_GE(count, 8u);
        ASSERT_LE(count, board.size());
        double worst = 1e9;
        for (unsigned i = 0; i < count; ++i) {
            PacketRecord r{};
            r.channel = uint16_t(channel);
            r.index = i;
            r.buffer = packet.data();
            r.length = uint32_t(packet.size());
            ASSERT_EQ(STREVO_Read(store, &r), 0);
            ASSERT_EQ(r.length, kPacket);
            EXPECT_EQ(packet[3], 0xC0 + n);
            const uint8_t* block = packet.data() + 32 + kSlotPrefix;
            EXPECT_EQ(vboard::boardfw::payload_checksum({block, kBlock}), board[i]) << "block " << i;
            std::vector<int16_t> pcm(2 * (kBlock - 4));
            ASSERT_EQ(FRAMIX_DecodeAudio(pcm.data(), block, int(kBlock)), int(4 * (kBlock - 4)));
            // The first block starts from the coder's resting state and takes a while to follow
            // the tone; every later block carries the state the one before left.
            if (i > 0)
                worst = std::min(worst, tone_snr(pcm, firmware->tone(n)));
        }
        EXPECT_GT(worst, 20.0) << "the worst block against the input's tone of " << firmware->tone(n)
                               << " Hz";
    }
    STREVO_Cleanup(store);
    fs::remove_all(dir);
}

} // namespace
