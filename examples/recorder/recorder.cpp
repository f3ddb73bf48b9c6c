// qmb_recorder: the sample recorder client. It uses only what a recorder application gets with the
// SDK: QMBAPI (the board), STREVO (recordings without a board) and FRAMIX (decoding without a
// board), each through its exported header and shared library.
//
//   qmb_recorder <installation folder>
//
// The installer (qmb_demo) made the folder and registered the boards; QMB_MACHINE names the site
// and QMB_CLOCK_RATE the process clock's speed. The client's own waits are in site time, so it
// divides them by that rate as every wait inside the library does.
//
// What it does, in order (one progress line a second while it records and plays):
//   2. brings the first registered board up and says what it is;
//   3. sets the site up: four cameras on encoder 0, MPEG-4 at 8 pictures a second, the watermark,
//      the alarm trigger, the recording rules, the callbacks, the monitor and the PC display;
//   4. records twenty seconds, switching files halfway as recorders do every few minutes;
//   5. plays the file that holds the alarm's cameras back through the board's decoder, with trick
//      modes;
//   6. reviews the files without the board: STREVO lists them, FRAMIX decodes a key frame of each
//      camera to PNG with the watermark checked, and the voice to WAV;
//   7. prints a summary whose "summary:" lines a script can read.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture_files.h"
#include "qmb/FRAMIX.h"
#include "qmb/QMBAPI.h"
#include "qmb/STREVO.h"

namespace {

constexpr int kDevice = 1;       // DEVICE001 of QMBAPI.ini, as Scanvik registered it
constexpr int kEncoder = 0;      // the chip that codes the four cameras
constexpr int kCameras = 4;      // inputs 0-3, channels 0-3 of encoder 0
constexpr int kAlarmInput = 2;   // the back door
constexpr int kSirenRelay = 0;   // closed while the alarm lasts
constexpr int kAudioChannel = 0; // audio input 0 of the encoder: record channel 16
constexpr int kRecordSeconds = 20;
constexpr double kTemperatureLimit = 60;
constexpr int kPictureRate = 8;
constexpr int kGop = 12;
constexpr uint8_t kAlarmFlag = 0x40, kMotionFlag = 0x80;

// The recording rules: camera 0 records all the time; cameras 1-3 only the groups of pictures
// that carry the alarm (camera 1 also motion), decided two key frames later.
struct CameraRule
{
    uint8_t trigger_mask;
    int pre_trigger;
};
constexpr CameraRule kRules[kCameras] = {
    {0, 1}, {kAlarmFlag | kMotionFlag, 2}, {kAlarmFlag, 2}, {kAlarmFlag, 2}};

double clock_rate()
{
    const char* text = std::getenv("QMB_CLOCK_RATE");
    const double rate = text ? std::atof(text) : 1.0;
    return rate > 0 ? rate : 1.0;
}

void site_sleep(int site_ms)
{
    static const double rate = clock_rate();
    std::this_thread::sleep_for(std::chrono::microseconds(long(site_ms * 1000.0 / rate)));
}

bool report(const char* call, int status)
{
    if (status != 0)
        std::printf("   %s: status %d\n", call, status);
    return status == 0;
}
#define CALL(expression) report(#expression, (expression))

// ---- What the callbacks see ------------------------------------------------------------------

// The groups of pictures the recorder decided for one channel. The record filter is shown each
// packet of a group when the group is decided; the filter answers 0, so the trigger rules alone
// decide, and the client counts what they decided.
struct GroupTally
{
    unsigned decided = 0, written = 0, written_packets = 0;
    bool open = false;
    uint8_t flags = 0;
    unsigned packets = 0;
};

struct ChannelCounts
{
    unsigned packets = 0, alarm_packets = 0;
    unsigned long long bytes = 0;
};

// Shared between the device's streamer thread (callbacks) and the client's thread. Callbacks stay
// short: the streamer thread also carries the board's answers, so the client acts on what they
// note (the siren relay) from its own thread.
struct Site
{
    std::atomic<unsigned> alarm_word{0}, signal_mask{0xF}, alarm_events{0}, signal_events{0};
    std::atomic<int> hot_events{0}, last_hot{0};
    std::atomic<unsigned> play_positions{0}, vga_frames{0};
    std::atomic<unsigned long long> play_pts{0};
    std::atomic<int> play_channel{-1};

    std::mutex lock;
    ChannelCounts counts[32];
    GroupTally groups[32];
    uint8_t masks[32] = {};
    std::vector<std::string> notes; // what happened, printed with the next progress line

    void note(const std::string& text)
    {
        std::lock_guard guard(lock);
        notes.push_back(text);
    }
    void close_group(int c)
    {
        GroupTally& g = groups[c];
        if (!g.open)
            return;
        ++g.decided;
        if (masks[c] == 0 || (g.flags & masks[c]) != 0) {
            ++g.written;
            g.written_packets += g.packets;
        }
        g = GroupTally{g.decided, g.written, g.written_packets};
    }
};

int on_event(void* user, int kind, int value)
{
    Site& site = *static_cast<Site*>(user);
    switch (kind) {
    case QMB_CB_DIN:
        site.alarm_word = unsigned(value);
        ++site.alarm_events;
        break;
    case QMB_CB_VIN:
        site.signal_mask = unsigned(value);
        ++site.signal_events;
        break;
    case QMB_CB_TEMPERATURE:
        site.last_hot = value;
        ++site.hot_events;
        site.note("board temperature " + std::to_string(value) + " C: above the alarm threshold");
        break;
    default:
        break;
    }
    return 0;
}

int on_event_ex(void* user, int kind, int index, void* data, int size)
{
    Site& site = *static_cast<Site*>(user);
    if (kind == QMB_CBEX_VGA_FRAME) {
        ++site.vga_frames;
        return 0;
    }
    PacketHeaderInfo info{};
    if (kind == QMB_CBEX_PLAY_POSITION) {
        if (data && size >= int(sizeof info)) {
            std::memcpy(&info, data, sizeof info);
            site.play_pts = info.pts;
            site.play_channel = info.channel;
            ++site.play_positions;
        }
        return 0;
    }
    // Packets as the board delivers them (QMB_CBEX_PACKET), and as the recorder decides their
    // groups (QMB_CBEX_RECORD_FILTER).
    (void)index;
    // A header announcing a motion map is read with the 72 bytes after it.
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!data || size < 32 || ((bytes[20] & 0x7F) == 0x53 && size < 32 + 72) ||
        QMB_Encoder_GetPacketHeader(data, &info) != 0)
        return 0;
    const int c = info.channel & 31;
    std::lock_guard guard(site.lock);
    if (kind == QMB_CBEX_PACKET) {
        ChannelCounts& n = site.counts[c];
        ++n.packets;
        n.bytes += unsigned(size);
        n.alarm_packets += (info.frameFlags & kAlarmFlag) != 0;
    } else if (kind == QMB_CBEX_RECORD_FILTER) {
        if (info.kind <= 1) { // a key frame begins the group being decided
            site.close_group(c);
            site.groups[c].open = true;
        }
        site.groups[c].flags |= info.frameFlags;
        ++site.groups[c].packets;
    }
    return 0; // never asks for a group the rules would drop
}

// ---- Step 2: bring-up ----------------------------------------------------------------------------

bool bring_up()
{
    std::printf("\n== 2. Bring-up\n");
    if (!CALL(QMB_Board_Init(kDevice, 0)))
        return false;
    BoardInfo info{};
    if (!CALL(QMB_Board_GetInfo(kDevice, &info, sizeof info)))
        return false;
    double degrees = 0;
    QMB_Board_GetParm(kDevice, QMB_BOARD_PARM_TEMPERATURE, &degrees);
    std::printf("   %.64s, serial %.16s, revision %d: %d video inputs, %d alarm inputs, %d relays, "
                "%d encoder chip(s), %d decoder(s), %d monitor output(s); %.0f C\n",
                info.typeName, info.serialNumber, info.boardRevision, info.videoIn.count, info.alarmIn.count,
                info.relayOut.count, info.encoders.count, info.decoders.count, info.monitorOut.count,
                degrees);
    return true;
}

// ---- Step 3: the site ---------------------------------------------------------------------------

bool read_site_key(const std::string& root, unsigned char key[16])
{
    // The watermark key is the site's secret: it lives in the installation, not in the program.
    std::ifstream in(root + "/site.key");
    std::string hex;
    in >> hex;
    if (hex.size() != 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        char* end = nullptr;
        const std::string pair = hex.substr(size_t(i) * 2, 2);
        key[i] = (unsigned char)std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return false;
    }
    return true;
}

// The PC display: the page in a system buffer of the PC's memory, copied there by the board.
struct PcDisplay
{
    bool allocated = false, on = false;
    unsigned width = 720, height = 576;
};

void show_on_pc(PcDisplay& pc, const int* inputs, int count)
{
    if (!CALL(QMB_Vga_SetSequence(kDevice, count, inputs, nullptr)) || pc.on)
        return;
    if (!pc.allocated) {
        void* buffer = nullptr;
        const unsigned pitch = pc.width * 4;
        pc.allocated =
            CALL(QMB_Vga_SysAllocate(kDevice, 0, &buffer, pitch * pc.height, pitch, QMB_VGA_RGB32));
        if (!pc.allocated)
            return;
    }
    const int status = QMB_Vga_Window(kDevice, 0, 0, 0, 0, pc.width, pc.height);
    if (status == QMB_ERR_WINDOW)
        std::printf("   PC display: the board has published no page of this sequence (%d): no captures\n",
                    status);
    else
        pc.on = report("QMB_Vga_Window", status) && CALL(QMB_Vga_Start(kDevice));
}

bool set_up(const std::string& root, Site& site, PcDisplay& pc)
{
    std::printf("\n== 3. Site set-up\n");
    unsigned char key[16];
    if (!read_site_key(root, key)) {
        std::printf("   no site key (32 hexadecimal digits) in %s/site.key\n", root.c_str());
        return false;
    }
    const int cameras[kCameras] = {0, 1, 2, 3};
    const int pages[kCameras] = {0, 0, 0, 0};
    int frame_mask = 0;
    bool ok = CALL(QMB_Encoder_SetSequence(kDevice, kEncoder, kCameras, cameras, pages)) &&
              CALL(QMB_Encoder_FrameRateBitmask(QMB_STANDARD_PAL, kPictureRate, &frame_mask));
    for (int c = 0; ok && c < kCameras; ++c) {
        ok = CALL(QMB_Encoder_SetParm(kDevice, kEncoder, c, QMB_ENCODER_PARM_MODE, 4)) &&
             CALL(QMB_Encoder_SetParm(kDevice, kEncoder, c, QMB_ENCODER_PARM_GOP_N, kGop)) &&
             CALL(QMB_Encoder_SetParm(kDevice, kEncoder, c, QMB_ENCODER_PARM_FRAME_MASK, frame_mask)) &&
             CALL(QMB_Record_SetParm(kDevice, kEncoder, c, QMB_RECORD_PARM_TRIGGER_MASK,
                                     kRules[c].trigger_mask)) &&
             CALL(QMB_Record_SetParm(kDevice, kEncoder, c, QMB_RECORD_PARM_PRE_TRIGGER,
                                     kRules[c].pre_trigger));
        site.masks[c] = kRules[c].trigger_mask;
    }
    if (!ok || !CALL(QMB_Encoder_Watermark(kDevice, kEncoder, 1, 0, key)))
        return false;
    // The voice of the shop's microphone with the pictures; a board without audio records none.
    const bool audio =
        QMB_Encoder_SetParm(kDevice, kEncoder, kAudioChannel, QMB_ENCODER_PARM_AUDIO_ENABLE, 1) == 0;
    std::printf("   encoder 0: cameras 0-3 on a four-window page, MPEG-4, GOP %d, %d pictures a second "
                "(frame mask 0x%07x), watermark on; audio %s\n",
                kGop, kPictureRate, unsigned(frame_mask), audio ? "input 0" : "not on this board");

    // While the back door is open (input 2 active high), the cameras' packets carry the alarm flag.
    if (!CALL(QMB_Din_Trigger(kDevice, kAlarmInput, 1, kCameras, cameras)))
        return false;
    std::printf("   alarm input %d flags cameras 0-3; camera 0 records continuously, cameras 1-3 on the "
                "alarm (camera 1 also on motion), two key frames of pre-trigger\n",
                kAlarmInput);

    ok = CALL(QMB_SetCallback(kDevice, QMB_CB_DIN, on_event, &site)) &&
         CALL(QMB_SetCallback(kDevice, QMB_CB_VIN, on_event, &site)) &&
         CALL(QMB_SetCallback(kDevice, QMB_CB_TEMPERATURE, on_event, &site)) &&
         CALL(QMB_SetCallbackEx(kDevice, QMB_CBEX_PACKET, on_event_ex, &site)) &&
         CALL(QMB_SetCallbackEx(kDevice, QMB_CBEX_RECORD_FILTER, on_event_ex, &site)) &&
         CALL(QMB_SetCallbackEx(kDevice, QMB_CBEX_PLAY_POSITION, on_event_ex, &site)) &&
         CALL(QMB_SetCallbackEx(kDevice, QMB_CBEX_VGA_FRAME, on_event_ex, &site)) &&
         CALL(QMB_Board_SetParm(kDevice, QMB_BOARD_PARM_TEMPERATURE, kTemperatureLimit)) &&
         CALL(QMB_Dout_SetState(kDevice, kSirenRelay, 0));
    if (!ok)
        return false;
    std::printf("   callbacks: alarm inputs (siren on relay %d), video loss, temperature above %.0f C, "
                "packets, record decisions, play positions, PC display frames\n",
                kSirenRelay, kTemperatureLimit);

    // Monitor output 0: the four cameras, each named in its window.
    if (CALL(QMB_Vout_SetSequence(kDevice, 0, kCameras, cameras))) {
        for (int c = 0; c < kCameras; ++c) {
            int x = 0, y = 0, w = 0, h = 0;
            if (QMB_Board_GetWindowRect(kDevice, kCameras, c, &x, &y, &w, &h) == 0) {
                const std::string name = "CAM " + std::to_string(c);
                QMB_Vout_Puts(kDevice, 0, x + 16, y + 16, name.c_str(), 2, 7);
            }
        }
        std::printf("   monitor output 0: the four cameras with \"CAM n\" and the time\n");
    }
    show_on_pc(pc, cameras, kCameras);
    if (pc.on)
        std::printf("   PC display: the same page in system buffer 0, %ux%u RGB32\n", pc.width, pc.height);
    return true;
}

// ---- Step 4: recording ---------------------------------------------------------------------------

struct RecordingRun
{
    std::string files[2];
    std::vector<std::string> relay_actions;
    std::vector<std::string> capture_pngs;
};

std::string signal_text(unsigned mask)
{
    std::string lost;
    for (int c = 0; c < kCameras; ++c)
        if ((mask & (1u << c)) == 0)
            lost.append(lost.empty() ? "" : ",").append(std::to_string(c));
    return lost.empty() ? "none" : lost;
}

std::string time_of_day()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A capture of the PC display's window 0 as PNG: the board gives rows of blue, green, red.
void capture_pc(const PcDisplay& pc, const std::string& path, RecordingRun& run, Site& site)
{
    if (!pc.on)
        return;
    const unsigned frames = site.vga_frames;
    for (int i = 0; i < 40 && site.vga_frames < frames + 2; ++i)
        site_sleep(50);
    unsigned length = 40 + pc.width * pc.height * 3;
    std::vector<uint8_t> shot(length);
    if (!CALL(QMB_Vga_Capture(kDevice, 0, 0, shot.data(), &length)))
        return;
    std::vector<uint8_t> rgb(size_t(pc.width) * pc.height * 3);
    for (size_t i = 0; i < size_t(pc.width) * pc.height; ++i)
        for (int k = 0; k < 3; ++k)
            rgb[i * 3 + size_t(k)] = shot[40 + i * 3 + size_t(2 - k)];
    if (sample::write_png(path, rgb, int(pc.width), int(pc.height)))
        run.capture_pngs.push_back(path);
}

bool record(const std::string& root, Site& site, const PcDisplay& pc, RecordingRun& run)
{
    std::printf("\n== 4. Recording %d s of the site\n", kRecordSeconds);
    run.files[0] = root + "/recordings/site_a.mpg";
    run.files[1] = root + "/recordings/site_b.mpg";
    if (!CALL(QMB_Record_Open(kDevice, kEncoder, run.files[0].c_str())) ||
        !CALL(QMB_Record_Start(kDevice, kEncoder)))
        return false;
    bool siren = false;
    std::string clock_text;
    for (int second = 1; second <= kRecordSeconds; ++second) {
        for (int step = 0; step < 10; ++step) {
            site_sleep(100);
            // The siren follows the back door.
            const bool alarm = (site.alarm_word.load() >> kAlarmInput) & 1u;
            if (alarm != siren && QMB_Dout_SetState(kDevice, kSirenRelay, alarm ? 1 : 0) == 0) {
                siren = alarm;
                run.relay_actions.push_back(std::string(siren ? "closed" : "opened") + " at " +
                                            std::to_string(second - 1) + "." + std::to_string(step) + " s");
                site.note(std::string("siren relay ") + (siren ? "closed: the back door is open" : "opened"));
            }
        }
        // The time on the monitor: the last text is erased (colour -1) before the new one.
        int x = 0, y = 0, w = 0, h = 0;
        QMB_Board_GetWindowRect(kDevice, 1, 0, &x, &y, &w, &h);
        if (!clock_text.empty())
            QMB_Vout_Puts(kDevice, 0, 16, h - 40, clock_text.c_str(), 2, -1);
        clock_text = time_of_day();
        QMB_Vout_Puts(kDevice, 0, 16, h - 40, clock_text.c_str(), 2, 7);

        if (second == kRecordSeconds / 2) {
            // Recorders switch files every few minutes; nothing is lost across the switch.
            if (!CALL(QMB_Record_Open(kDevice, kEncoder, run.files[1].c_str())))
                return false;
            site.note("file switch to " + run.files[1]);
        }
        if (second == 3)
            capture_pc(pc, root + "/review/pc_live.png", run, site);

        unsigned packets = 0;
        unsigned long long bytes = 0;
        std::error_code ec;
        const auto file_bytes =
            std::filesystem::file_size(run.files[second >= kRecordSeconds / 2 ? 1 : 0], ec);
        std::vector<std::string> notes;
        {
            std::lock_guard guard(site.lock);
            for (const ChannelCounts& n : site.counts) {
                packets += n.packets;
                bytes += n.bytes;
            }
            notes.swap(site.notes);
        }
        int state = 0;
        QMB_Vin_GetState(kDevice, -1, &state);
        double degrees = 0;
        QMB_Board_GetParm(kDevice, QMB_BOARD_PARM_TEMPERATURE, &degrees);
        std::printf(
            "   rec %2d s  packets %5u  bytes %9llu  file %9llu  alarm %-3s  siren %-6s  lost %-4s  %.0f C\n",
            second, packets, bytes, ec ? 0ull : (unsigned long long)file_bytes,
            (site.alarm_word.load() >> kAlarmInput) & 1u ? "on" : "off", siren ? "closed" : "open",
            signal_text(unsigned(state)).c_str(), degrees);
        for (const std::string& n : notes)
            std::printf("          %s\n", n.c_str());
        std::fflush(stdout);
    }
    if (siren && QMB_Dout_SetState(kDevice, kSirenRelay, 0) == 0)
        run.relay_actions.push_back("opened at the end");
    // The stop answers for the encoder, the close for the file: a write that failed (a full disk)
    // closed the recording at once, and the close reports it.
    const bool stopped = CALL(QMB_Record_Stop(kDevice, kEncoder));
    const bool closed = CALL(QMB_Record_Close(kDevice, kEncoder));
    if (!closed)
        std::printf("   %s ends where a write failed\n", run.files[1].c_str());
    {
        std::lock_guard guard(site.lock);
        for (int c = 0; c < 32; ++c)
            site.close_group(c);
    }
    return stopped && closed;
}

// ---- Step 5: playback through the board ---------------------------------------------------------

std::string pts_text(unsigned long long pts)
{
    const unsigned long long ms = pts / 90;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", ms / 3600000 % 24, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
}

// The file to play: the one with the most channels, where the alarm's cameras are (the groups
// decided after the switch went to the second file).
int channels_of(const std::string& path)
{
    int count = 0;
    int channels[32] = {};
    ChannelInfo descriptions[32] = {};
    if (QMB_Play_Open(kDevice, 0, path.c_str()) != 0 ||
        QMB_Play_GetChannels(kDevice, 0, &count, channels, descriptions) != 0)
        return -1;
    return count;
}

bool play(const std::string& root, Site& site, PcDisplay& pc, RecordingRun& run)
{
    const std::string& path =
        channels_of(run.files[1]) > channels_of(run.files[0]) ? run.files[1] : run.files[0];
    std::printf("\n== 5. Playback of %s through the board's decoder\n", path.c_str());
    // The PC display shows the decoder's picture (input 16) in place of the cameras.
    const int decoder_picture[] = {16};
    show_on_pc(pc, decoder_picture, 1);
    if (!CALL(QMB_Play_Open(kDevice, 0, path.c_str())))
        return false;
    int count = 0;
    int channels[32] = {};
    ChannelInfo descriptions[32] = {};
    if (!CALL(QMB_Play_GetChannels(kDevice, 0, &count, channels, descriptions)))
        return false;
    for (int i = 0; i < count && i < 32; ++i)
        std::printf("   channel %2d: stream type 0x%02x, id 0x%02x, %dx%d, input %d\n", channels[i],
                    descriptions[i].streamType, descriptions[i].streamId, descriptions[i].width16 * 16,
                    descriptions[i].height16 * 16, descriptions[i].input);
    const int cameras[kCameras] = {0, 1, 2, 3};
    if (!CALL(QMB_Play_SetSequence(kDevice, 0, kCameras, cameras)) || !CALL(QMB_Play_Start(kDevice, 0)))
        return false;
    struct Step
    {
        const char* what;
        int mode, seconds;
    } const steps[] = {{"normal", QMB_PLAY_NORMAL, 1},
                       {"fast", QMB_PLAY_FAST, 1},
                       {"pause", QMB_PLAY_PAUSE, 1},
                       {"previous key frame", QMB_PLAY_PREVIOUS, 1},
                       {"normal", QMB_PLAY_NORMAL, 2}};
    int second = 0;
    for (const Step& s : steps) {
        const int status = QMB_Play_Mode(kDevice, 0, s.mode);
        for (int i = 0; i < s.seconds; ++i) {
            site_sleep(1000);
            ++second;
            std::printf("   play %d s  %-18s (status %d)  position %s on channel %d, %u reports\n", second,
                        s.what, status, site.play_positions ? pts_text(site.play_pts).c_str() : "--",
                        site.play_channel.load(), site.play_positions.load());
            std::fflush(stdout);
        }
    }
    capture_pc(pc, root + "/review/pc_played.png", run, site);
    const bool ok = CALL(QMB_Play_Stop(kDevice, 0)) && CALL(QMB_Play_Close(kDevice, 0));
    return ok && site.play_positions > 0;
}

// ---- Step 6: review without the board -----------------------------------------------------------

struct Review
{
    unsigned groups_in_files[32] = {};
    unsigned alarm_groups_in_files[32] = {}; // groups holding a packet with the alarm flag
    unsigned packets_in_files[32] = {};
    unsigned long long bytes_in_files[32] = {};
    unsigned watermark_checked = 0, watermark_mismatches = 0;
    std::vector<std::string> pngs; // "camera=c path=... file=... frame=k"
    std::string wav;
    unsigned audio_blocks = 0;
};

// The packet's elementary stream follows its 32-byte header and the extension groups that byte
// 20 announces.
size_t payload_offset(const uint8_t* packet)
{
    const unsigned field = packet[20] & 0x7Fu;
    return 32 + (field >= 11 ? (field - 11) / 4 * 4 : 0);
}

class Recording
{
public:
    explicit Recording(const std::string& path) : handle_(STREVO_Init())
    {
        ok_ = handle_ && STREVO_Open(handle_, path.c_str()) == 0;
    }
    ~Recording() { STREVO_Cleanup(handle_); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    bool ok() const { return ok_; }
    STREVO_HANDLE handle() const { return handle_; }
    // The index-th packet of a channel into buffer.
    bool read(int channel, unsigned index, std::vector<uint8_t>& buffer, PacketRecord& r) const
    {
        r = PacketRecord{};
        r.channel = uint16_t(channel);
        r.index = index;
        r.buffer = buffer.data();
        r.length = uint32_t(buffer.size());
        return STREVO_Read(handle_, &r) == 0 && r.length >= 32;
    }

private:
    STREVO_HANDLE handle_;
    bool ok_ = false;
};

std::string clock_of(const PacketRecord& r)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", r.hour, r.minute, r.second, r.millisecond);
    return text;
}

// Lists a recording: its channels, each channel's runs (a pause above a second starts a new one)
// and its packets with the alarm flag.
void list_recording(const std::string& path, const Recording& file, Review& review)
{
    std::printf("   %s:\n", path.c_str());
    std::vector<uint8_t> buffer(QMB_ENCODER_MAX_PACKET);
    for (int c = 0; c < 32; ++c) {
        ChannelInfo info{};
        const unsigned count = STREVO_Count(file.handle(), c);
        if (count == 0 || STREVO_GetChannelInfo(file.handle(), c, &info) != 0)
            continue;
        unsigned keys = 0, alarms = 0, runs = 0, alarm_groups = 0;
        bool group_alarm = false;
        long last_ms = -1;
        std::string first_alarm, last_alarm, segments;
        PacketRecord r{};
        for (unsigned i = 0; i < count && file.read(c, i, buffer, r); ++i) {
            if (r.kind <= 1) {
                ++keys;
                alarm_groups += group_alarm;
                group_alarm = false;
            }
            group_alarm = group_alarm || (r.frameFlags & kAlarmFlag) != 0;
            review.bytes_in_files[c] += r.length;
            const long ms = long(r.timeOfDay);
            if (last_ms < 0 || ms - last_ms > 1000) {
                ++runs;
                if (runs <= 3)
                    segments.append(segments.empty() ? "" : ", ").append(clock_of(r));
            }
            last_ms = ms;
            if (r.frameFlags & kAlarmFlag) {
                ++alarms;
                if (first_alarm.empty())
                    first_alarm = clock_of(r);
                last_alarm = clock_of(r);
            }
        }
        alarm_groups += group_alarm;
        review.groups_in_files[c] += c < 16 ? keys : count;
        review.alarm_groups_in_files[c] += alarm_groups;
        review.packets_in_files[c] += count;
        std::printf(
            "     channel %2d (0x%02x): %4u packets, %3u key frames, %u run(s) from %s; alarm flag on %u%s\n",
            c, info.streamId, count, keys, runs, segments.c_str(), alarms,
            alarms ? (" (" + first_alarm + " - " + last_alarm + ")").c_str() : "");
    }
}

// Decodes camera c's first group of pictures with the alarm flag: its key frame to PNG, and the
// watermark checked after every picture of the group.
void decode_alarm_group(const std::string& root, const std::string& path, const Recording& file, int c,
                        const unsigned char key[16], Review& review)
{
    ChannelInfo info{};
    if (STREVO_GetChannelInfo(file.handle(), c, &info) != 0)
        return;
    const int width = info.width16 * 16, height = info.height16 * 16;
    const unsigned count = STREVO_Count(file.handle(), c);
    std::vector<uint8_t> buffer(QMB_ENCODER_MAX_PACKET);
    PacketRecord r{};
    // The alarm may begin inside a group: the group is decoded from its key frame.
    unsigned start = count, group = count;
    for (unsigned i = 0; i < count && file.read(c, i, buffer, r); ++i) {
        if (r.kind <= 1)
            group = i;
        if ((r.frameFlags & kAlarmFlag) && group != count) {
            start = group;
            break;
        }
    }
    if (start == count)
        return;

    // A context of its own for the group, started at its key frame as a player starts one after
    // a seek: the watermark's chain runs from picture to picture, so pictures skipped inside one
    // context would read as pictures removed from the recording.
    FRAMIX_HANDLE decoder = FRAMIX_Open();
    FRAMIX_SetWatermark(decoder, 1, 0, key);
    if (FRAMIX_Init(decoder, FRAMIX_CODEC_MPEG4, width, height) != 1) {
        FRAMIX_Close(decoder);
        return;
    }
    // The key frame's own bytes go beside its picture, so that any MPEG-4 player can show it too.
    if (file.read(c, start, buffer, r) && payload_offset(buffer.data()) < r.length) {
        const std::string m4v = root + "/review/camera" + std::to_string(c) + "_key.m4v";
        const size_t at = payload_offset(buffer.data());
        std::ofstream(m4v, std::ios::binary)
            .write(reinterpret_cast<const char*>(buffer.data() + at), std::streamsize(r.length - at));
    }
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    bool saved = false;
    auto take_picture = [&](int got) {
        if (!got || saved ||
            FRAMIX_GetImage(decoder, rgb.data(), width * 3, FRAMIX_IMAGE_RGB24, width, height) != 0)
            return;
        const std::string png = root + "/review/camera" + std::to_string(c) + ".png";
        if (sample::write_png(png, rgb, width, height)) {
            review.pngs.push_back("camera=" + std::to_string(c) + " path=" + png + " key=" + root +
                                  "/review/camera" + std::to_string(c) + "_key.m4v file=" + path);
            saved = true;
        }
    };
    auto check_watermark = [&] {
        int vop = 0, position = 0;
        const int verdict = FRAMIX_CheckWatermark(decoder, &vop, &position);
        if (verdict == 0)
            ++review.watermark_checked;
        else if (verdict == FRAMIX_ERR_WATERMARK_MISMATCH)
            ++review.watermark_mismatches;
    };
    for (unsigned i = start; i < count && file.read(c, i, buffer, r); ++i) {
        if (i > start && r.kind <= 1)
            break; // the next group
        const size_t at = payload_offset(buffer.data());
        if (at >= r.length)
            continue;
        int got = 0;
        if (FRAMIX_Decompress(decoder, &got, buffer.data() + at, int(r.length - at)) < 0)
            continue;
        take_picture(got);
        check_watermark();
    }
    int got = 0;
    if (FRAMIX_Decompress(decoder, &got, nullptr, 0) >= 0)
        take_picture(got);
    FRAMIX_Close(decoder);
}

// The microphone's IMA ADPCM blocks of both files, one after the other, into one WAV file.
void decode_voice(const std::string& root, const RecordingRun& run, Review& review)
{
    std::vector<int16_t> samples;
    unsigned rate = 8000;
    std::vector<uint8_t> buffer(QMB_ENCODER_MAX_PACKET);
    std::vector<int16_t> pcm;
    const int channel = 16 + kAudioChannel;
    for (const std::string& path : run.files) {
        const Recording file(path);
        ChannelInfo info{};
        if (!file.ok() || STREVO_GetChannelInfo(file.handle(), channel, &info) != 0)
            continue;
        if (info.sampleRate)
            rate = info.sampleRate;
        PacketRecord r{};
        const unsigned count = STREVO_Count(file.handle(), channel);
        for (unsigned i = 0; i < count && file.read(channel, i, buffer, r); ++i) {
            const size_t at = payload_offset(buffer.data());
            if (at + 4 >= r.length)
                continue;
            pcm.resize((r.length - at - 4) * 2);
            const int bytes = FRAMIX_DecodeAudio(pcm.data(), buffer.data() + at, int(r.length - at));
            if (bytes > 0) {
                samples.insert(samples.end(), pcm.begin(), pcm.begin() + bytes / 2);
                ++review.audio_blocks;
            }
        }
    }
    if (!samples.empty() && sample::write_wav(root + "/review/voice.wav", samples, rate))
        review.wav = root + "/review/voice.wav";
}

bool review_files(const std::string& root, const RecordingRun& run, Review& review)
{
    std::printf("\n== 6. Review without the board (STREVO, FRAMIX)\n");
    unsigned char key[16];
    if (!read_site_key(root, key))
        return false;
    bool decoded[kCameras] = {};
    for (const std::string& path : run.files) {
        const Recording file(path);
        if (!file.ok()) {
            std::printf("   %s: cannot be opened\n", path.c_str());
            return false;
        }
        list_recording(path, file, review);
        for (int c = 0; c < kCameras; ++c)
            if (!decoded[c]) {
                const size_t before = review.pngs.size();
                decode_alarm_group(root, path, file, c, key, review);
                decoded[c] = review.pngs.size() > before;
            }
    }
    decode_voice(root, run, review);
    for (const std::string& png : review.pngs)
        std::printf("   key frame to PNG: %s\n", png.c_str());
    std::printf("   watermark: %u pictures of the alarm groups verified, %u mismatches\n",
                review.watermark_checked, review.watermark_mismatches);
    if (!review.wav.empty())
        std::printf("   voice: %u blocks into %s\n", review.audio_blocks, review.wav.c_str());
    return true;
}

// ---- Step 7: summary ----------------------------------------------------------------------------

void summary(Site& site, const RecordingRun& run, const Review& review)
{
    std::printf("\n== 7. Summary\n");
    std::lock_guard guard(site.lock);
    // The packets the board sent and the groups the trigger rules decided come from the packet and
    // record filter callbacks; what the files hold, from STREVO.
    bool callbacks = false;
    for (const ChannelCounts& n : site.counts)
        callbacks = callbacks || n.packets != 0;
    std::printf("summary: packet_callback=%s gop=%d\n", callbacks ? "yes" : "no", kGop);
    for (int c = 0; c < 32; ++c) {
        const ChannelCounts& n = site.counts[c];
        const GroupTally& g = site.groups[c];
        if (n.packets == 0 && review.packets_in_files[c] == 0)
            continue;
        std::printf(
            "summary: channel=%d packets=%u bytes=%llu alarm_packets=%u groups_decided=%u groups_written=%u "
            "groups_dropped=%u packets_written=%u groups_in_files=%u alarm_groups_in_files=%u "
            "packets_in_files=%u bytes_in_files=%llu\n",
            c, n.packets, n.bytes, n.alarm_packets, g.decided, g.written, g.decided - g.written,
            g.written_packets, review.groups_in_files[c], review.alarm_groups_in_files[c],
            review.packets_in_files[c], review.bytes_in_files[c]);
    }
    if (!callbacks)
        std::printf(
            "   the packet callback did not fire: the groups the trigger rules dropped are not counted\n");
    std::printf("summary: watermark=%s checked=%u mismatches=%u\n",
                review.watermark_checked && !review.watermark_mismatches ? "intact" : "broken",
                review.watermark_checked, review.watermark_mismatches);
    std::printf("summary: relay_actions=%zu", run.relay_actions.size());
    for (const std::string& a : run.relay_actions)
        std::printf(" [%s]", a.c_str());
    std::printf("\nsummary: alarm_events=%u signal_events=%u temperature_alarms=%d\n",
                site.alarm_events.load(), site.signal_events.load(), site.hot_events.load());
    for (const std::string& f : run.files)
        std::printf("summary: recording=%s\n", f.c_str());
    for (const std::string& png : review.pngs)
        std::printf("summary: png %s\n", png.c_str());
    for (const std::string& png : run.capture_pngs)
        std::printf("summary: capture=%s\n", png.c_str());
    if (run.capture_pngs.empty())
        std::printf("summary: capture=none (the PC display published no page)\n");
    if (!review.wav.empty())
        std::printf("summary: wav=%s\n", review.wav.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <installation folder>\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string root = argv[1];
    Site site;
    PcDisplay pc;
    RecordingRun run;
    Review review;
    bool ok = bring_up() && set_up(root, site, pc) && record(root, site, pc, run);
    ok = ok && play(root, site, pc, run);
    ok = ok && review_files(root, run, review);
    if (ok)
        summary(site, run, review);
    if (pc.on)
        QMB_Vga_Stop(kDevice);
    void* none = nullptr;
    if (pc.allocated)
        QMB_Vga_SysAllocate(kDevice, 0, &none, 0, 0, 0);
    QMB_Board_Cleanup(kDevice, 0);
    return ok ? 0 : 1;
}
