// The main job on the default virtual machine. It grows as the system does: until a board can
// be brought up through the board SDK, it runs the most end-to-end paths that exist and says
// which ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/demo/bus_walk.h"
#include "tests/demo/dsp_bring_up.h"
#include "tests/demo/recording_round_trip.h"

namespace {

// Maps the board's PCI subsystem id to its type name; the ids are the type codes the acceptance
// tests use, and any other id reads "unknown".
const char* board_name(uint16_t subsystem_id)
{
    switch (subsystem_id) {
    case 0x100:
        return "TOKAQ7";
    case 0x101:
        return "TOKAQ5";
    case 0x102:
        return "TOKAR7";
    case 0x103:
        return "TOKAR5";
    case 0x104:
        return "TOKANEB";
    default:
        return "unknown";
    }
}

// The board's DSP answers directly, or a DEC 21554 bridge answers in its place with the board's
// subsystem identity.
bool is_board_dsp(const demo::PciFunction& f)
{
    // Either identity counts only with subsystem vendor 0x4B52, so the same parts on other cards
    // are not counted as boards.
    const bool dsp = f.vendor == 0x1131 && f.device_id == 0x5402;
    const bool bridge = f.vendor == 0x1011 && f.device_id == 0x0046;
    return (dsp || bridge) && f.subsystem_vendor == 0x4B52;
}

int show_bus()
{
    // QMB_MACHINE names the machine description when it is set; otherwise the default single
    // TOKAQ7 is shown.
    std::printf("== PCI bus of the virtual machine (%s), walked through ports 0xCF8/0xCFC\n",
                std::getenv("QMB_MACHINE") ? std::getenv("QMB_MACHINE") : "default: one TOKAQ7");
    const auto functions = demo::walk_pci_bus();
    int boards = 0;
    for (const auto& f : functions) {
        std::printf("   %02x:%02x.%x  %04x:%04x  subsystem %04x:%04x  class %06x%s\n", f.bus, f.device,
                    f.function, f.vendor, f.device_id, f.subsystem_vendor, f.subsystem_id, f.class_code,
                    is_board_dsp(f) ? "  <- board" : "");
        if (is_board_dsp(f)) {
            ++boards;
            std::printf("            board type %s\n", board_name(f.subsystem_id));
        }
    }
    std::printf("   %zu functions, %d board(s)\n", functions.size(), boards);
    // The count is the pass criterion: main treats zero boards as a failed path.
    return boards;
}

// The run's own folder for its recording: two demos at once must not write the same files. It
// goes away with the run unless it is kept to be looked at.
class RecordingFolder
{
public:
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; if it fails,
    // path_ stays empty, the destructor does nothing and record_and_play reports the failure.
    explicit RecordingFolder(bool keep) : keep_(keep)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmb_demo.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~RecordingFolder()
    {
        if (path_.empty())
            return;
        if (keep_) {
            std::printf("   recording kept in %s\n", path_.c_str());
            return;
        }
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so only one object ever removes or reports a given folder.
    RecordingFolder(const RecordingFolder&) = delete;
    RecordingFolder& operator=(const RecordingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    bool keep_;
    std::filesystem::path path_;
};

bool record_and_play(bool keep)
{
    // Declared first so the folder outlives the recording and playback and is removed only when
    // this function returns.
    const RecordingFolder folder(keep);
    if (folder.path().empty()) {
        std::printf("   FAILED: no folder for the recording\n");
        return false;
    }
    const std::filesystem::path& dir = folder.path();
    const std::string data = (dir / "camera0.mpg").string();
    const int pictures = 50;
    std::printf("== Camera 0 -> board MPEG-4 encoder (watermarked) -> recording store -> FRAMIX\n");
    const auto r = demo::record_and_play(data, pictures);
    if (!r.error.empty()) {
        std::printf("   FAILED: %s\n", r.error.c_str());
        return false;
    }
    // The index is printed as the data path with an "i" appended, for example camera0.mpgi.
    std::printf("   recorded %d pictures into %s (%ld bytes) and its index %si\n", r.pictures_recorded,
                data.c_str(), r.data_bytes, data.c_str());
    std::printf("   read back %u packets, decoded %d pictures, mean PSNR-Y against the camera %.1f dB\n",
                r.packets_read, r.pictures_decoded, r.mean_psnr_y);
    std::printf("   watermark: %s\n",
                r.watermark_mismatches == 0 ? "intact after every picture" : "MISMATCH reported");
    // Passes only if all 50 pictures were decoded, no watermark mismatch was reported and the mean
    // PSNR-Y is above 30 dB.
    return r.pictures_decoded == pictures && r.watermark_mismatches == 0 && r.mean_psnr_y > 30;
}

bool bring_up_dsp()
{
    std::printf("== DSP of board 0: driver HLKDAQ, host library, image load, start, firmware event\n");
    const auto r = demo::bring_up_first_dsp(QMB_TOKA_DSP_PATH);
    if (!r.error.empty()) {
        std::printf("   FAILED: %s\n", r.error.c_str());
        return false;
    }
    std::printf("   %u DSP(s); loaded %s and started DSP 0\n", r.dsp_count, QMB_TOKA_DSP_PATH);
    std::printf("   firmware booted with clock %u Hz, %u node(s); event D0E0 reached the host\n",
                r.clock_freq, r.number_of_nodes);
    return r.event_seen;
}

} // namespace

// The recording is kept with --keep or QMB_DEMO_KEEP=1.
bool keep_recording(int argc, char** argv)
{
    // Any argument equal to --keep wins; otherwise QMB_DEMO_KEEP must be exactly "1", so other
    // values such as "yes" do not keep the recording.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--keep") == 0)
            return true;
    const char* env = std::getenv("QMB_DEMO_KEEP");
    return env && std::strcmp(env, "1") == 0;
}

int main(int argc, char** argv)
{
    const bool keep = keep_recording(argc, argv);
    std::printf("qmb demo: the board SDK cannot bring a board up yet; running the paths that exist.\n\n");
    // Each path runs whether or not an earlier one failed, and the results are combined only
    // afterwards, so one run reports on all three.
    const bool bus_ok = show_bus() > 0;
    std::printf("\n");
    const bool dsp_ok = bring_up_dsp();
    std::printf("\n");
    const bool recording_ok = record_and_play(keep);
    const bool ok = bus_ok && dsp_ok && recording_ok;
    std::printf("\n%s\n", ok ? "demo: all paths passed" : "demo: a path FAILED");
    // Exit status 0 only when all three paths passed.
    return ok ? 0 : 1;
}
