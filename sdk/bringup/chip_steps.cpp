// The bring-up's chip steps: the FPGA, the DSP clock, the EEPROM, the parameter defaults, the video
// inputs, the encoder chips and the video standard.
#include "sdk/bringup/bring_up_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/board/board_clock.h"
#include "sdk/board/board_io.h"

#include "sdk/bringup/encoder_chips.h"
#include "sdk/bringup/firmware_files.h"

#include "sdk/bringup/log_lines.h"
#include "sdk/bringup/monitor_outputs.h"

namespace qmb::bringup::steps {

namespace {

// Picks the FPGA image resource by board design: Q5 boards from revision 3 on get their own image,
// and any design not listed gets the same name as earlier Q5 boards.
const char* fpga_resource(uint16_t type, int revision)
{
    switch (board::design_of(type)) {
    case board::kDesignQ7:
        return "TOKA-FPGA";
    case board::kDesignQ5:
        return revision >= 3 ? "TOKAS3W-FPGA" : "TOKAS3-FPGA";
    case board::kDesignR7:
        return "TOKAS9-FPGA";
    default:
        return "TOKAS3-FPGA";
    }
}

int video_input_count(const Context& c)
{
    // Callers index c.s.vin with this count, so an EEPROM count above kVideoInputs is cut to it
    // and a negative one becomes zero.
    return std::clamp(static_cast<int>(c.bd.info.videoIn.count), 0, kVideoInputs);
}

// One decoder chip for every four inputs the board has.
void load_vin_images(Context& c, int standard)
{
    const int inputs = video_input_count(c);
    // Rounds up: 5 inputs need 2 chips, at vin_chip_address(0) and vin_chip_address(4); 0 inputs
    // load nothing. A chip that fails is logged and the others are still loaded.
    for (int chip = 0; chip < (inputs + 3) / 4; ++chip)
        if (load_vin_image(*c.s.mailbox, vin_chip_address(4 * chip), standard) != 0)
            c.log.line(kLevelError, "video decoder 0x%02X: register image not loaded\n",
                       vin_chip_address(4 * chip));
}

void program_pll_rates(Context& c)
{
    // Writes each present input's stored rate to the device, so c.s.vin must already be filled, as
    // vin_init does.
    for (int n = 0; n < video_input_count(c); ++n) {
        const int rate = static_cast<int>(c.s.vin[n][QMB_VIN_PARM_PLL_RATE]);
        c.log.verbose("vinPllRateBitfield=0x%x chan=0x%x, pllRate=0x%x\n", c.s.vin_pll_bits, n, rate);
        write_vin_parm(*c.s.mailbox, n, QMB_VIN_PARM_PLL_RATE, rate);
    }
}

// The first live camera decides the standard; the decoder chips follow it when it is not the
// default.
void detect_video_standard(Context& c)
{
    const int inputs = video_input_count(c);
    const uint32_t no_signal = c.s.memory.shared.load(lay::shared::kVinStatus);
    // Gets the no-signal word from shared memory; a negative result means no standard was found.
    const int found = detect_standard(*c.s.mailbox, inputs, no_signal);
    const int standard = static_cast<int>(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]);
    // With no standard found, or the found one already current, the chips keep the images they
    // have.
    if (found < 0 || found == standard)
        return;
    c.log.line(kLevelInfo, "INIT: Changing Video Std: DefVidStd=%d,CurStd=%d\n", standard, found);
    // The images are reloaded before the new standard is stored, so standard_init then reads the
    // found standard.
    load_vin_images(c, found);
    c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] = found;
    // The encoder parameters were made with the default standard; their slot rates follow the found one.
    if (c.s.encoder_parameters)
        c.s.encoder_parameters->set_video_standard(found == QMB_STANDARD_NTSC ? 0 : 1);
    // The image holds PLL registers too: the inputs' rates are programmed again, so the chips keep
    // what the device says they run at.
    program_pll_rates(c);
}

} // namespace

// ---- 18-20. FPGA ---------------------------------------------------------------------------------

int fpga_init(Context& c)
{
    const board::WordBlock& sm = c.s.memory.shared;
    const board::WordBlock& cb = c.s.memory.command;
    // Audio-only boards store 0 in command word 31 and an all-ones FPGA length; the wait below
    // then passes through its audio_only() term rather than through the length.
    if (c.audio_only()) {
        cb.store(31, 0);
        sm.store(lay::shared::kFpgaLength, 0xFFFFFFFFu);
    } else {
        cb.store(31, 1);
        std::vector<uint8_t> image;
        const std::string& file = c.owner.config().fpga_file;
        // A configured fpga_file takes precedence over the built-in resource; if it cannot be
        // read, the step fails instead of falling back to the resource.
        if (!file.empty()) {
            if (read_firmware_file(file, c.s.enc.size, image) != 0) {
                c.log.line(core::kLevelAlways, "LoadFPGA: %s not found (FPGA File)", file.c_str());
                return -1;
            }
            c.log.line(kLevelInfo, "FPGA file %s = %d bytes\n", file.c_str(), static_cast<int>(image.size()));
        } else if (load_firmware_resource(fpga_resource(c.bd.type, c.bd.board_revision), c.s.enc.size, image,
                                          c.log) != 0) {
            return c.log.line(kLevelError, "LoadFPGA: FPGA LoadResource failed\n");
        }
        // The image is copied into the encoder DMA buffer, so both a missing buffer and an image
        // larger than it stop the step.
        if (c.s.enc.address == nullptr || image.size() > c.s.enc.size)
            return c.log.line(kLevelError, "LoadFPGA: no room for the image\n");
        std::memcpy(c.s.enc.address, image.data(), image.size());
        // Stores the image length; the wait below treats this word going back to 0 as the FPGA
        // being configured.
        sm.store(lay::shared::kFpgaLength, static_cast<uint32_t>(image.size()));
    }
    if (!wait_for([&] { return sm.load(lay::shared::kFpgaLength) == 0 || c.audio_only(); }, 2, 1000))
        return c.log.line(kLevelError, "FPGA didn't configure\n");
    c.log.timing(c.slot, "load and configure FPGA", log_line::kFpgaConfigured);
    // A view of the I2C area, starting at word kI2cArea of shared memory (4 bytes per word) and
    // spanning 73 words.
    const board::WordBlock i2c(c.s.memory.shared.bytes() + lay::shared::kI2cArea * 4, 73 * 4);
    if (!wait_for([&] { return i2c.load(lay::i2c::kReady) != 0; }, 1, 500))
        return c.log.line(kLevelError, "DSP never set I2CReady\n");
    c.log.timing(c.slot, "wait for I2C ready", log_line::kI2cReady);
    if (c.audio_only()) {
        c.log.line(kLevelInfo, "Device %d:FPGA not present\n", c.slot);
    } else {
        // The version is read only to be logged.
        const uint8_t version =
            board::fpga_read(slot_fpga(c.slot, c.bd, c.s, c.log), board::kFpgaVersionRegister);
        c.log.line(kLevelInfo, "Device %d:FPGA version 0x%02X\n", c.slot, version);
    }
    // One enable bit per encoder: 3 encoders give (1<<3)-1 = 0x7, and audio-only boards get 0.
    c.s.fpga_out_enable = c.audio_only() ? 0 : (1u << c.bd.info.encoders.count) - 1;
    // Only designs with an output-enable register are written, but the mask is kept in
    // c.s.fpga_out_enable either way.
    if (board::has_output_enable(board::design_of(c.bd.type)))
        board::fpga_write(slot_fpga(c.slot, c.bd, c.s, c.log), board::kFpgaOutputEnableRegister,
                          static_cast<uint8_t>(c.s.fpga_out_enable));
    c.log.verbose("fpgaOutEna = %x\n", c.s.fpga_out_enable);
    return 0;
}

// ---- 21-23. Clock, INI values, EEPROM ------------------------------------------------------------------

int clock_init(Context& c)
{
    // If the DSP clock cannot be set, the step ends before anything is written to shared memory.
    if (board::set_dsp_clock(c.s.memory.clock, c.log) != 0)
        return -1;
    const board::WordBlock& sm = c.s.memory.shared;
    const uint32_t date = c.s.memory.clock.load(lay::clock::kDateCode);
    const uint32_t ticks = c.s.memory.clock.load(lay::clock::kTicks);
    // The same date code and tick count go into both the DIN and the VIN slots.
    sm.store(lay::shared::kDinDate, date);
    sm.store(lay::shared::kDinTicks, ticks);
    sm.store(lay::shared::kVinDate, date);
    sm.store(lay::shared::kVinTicks, ticks);
    const core::BringUpConfig& cfg = c.owner.bring_up_config();
    // The debounce and polled settings go to the DSP's command block; polled is also kept in c.s.
    c.s.memory.command.store(lay::command::debounceMs, static_cast<uint32_t>(cfg.debounce_ms));
    c.s.memory.command.store(lay::command::kPolled, static_cast<uint32_t>(cfg.polled));
    c.s.polled = cfg.polled;
    c.log.line(kLevelInfo, "INI polled=%d\n", cfg.polled);
    return 0;
}

int eeprom_init(Context& c)
{
    board::EepromInfo eeprom;
    uint8_t image[board::kEepromImageSize] = {};
    // describe_from_eeprom fills c.bd.info from the EEPROM, adjusted by this slot's count
    // overrides, and it is given a callback that pulses the bridge outputs.
    const board::CountOverrides overrides = board::read_count_overrides(c.slot);
    const int r = board::describe_from_eeprom(c.slot, c.bd.info, eeprom, image, overrides, *c.s.mailbox,
                                              c.log, [&c] { pulse_bridge_outputs(c); });
    // A nonzero result is returned unchanged, and the board revision is then not updated.
    if (r != 0)
        return r;
    // fpga_resource chooses its image using this revision.
    c.bd.board_revision = eeprom.board_revision;
    c.log.timing(c.slot, "read EEPROM", log_line::kEepromRead);
    return 0;
}

// ---- 24-25. Parameter defaults this module owns ----------------------------------------------------

int defaults_init(Context& c)
{
    const core::BringUpConfig& cfg = c.owner.bring_up_config();
    c.bd.board_parms[QMB_BOARD_PARM_MAX_GOP_M] = cfg.max_gop_m;
    c.bd.board_parms[QMB_BOARD_PARM_TIMEOUT] = cfg.default_timeout_ms;
    c.bd.command_timeout_ms = cfg.default_timeout_ms;
    c.log.line(kLevelInfo, "defaultVidStd=%d\n", cfg.default_video_standard);
    c.bd.board_parms[QMB_BOARD_PARM_DEFAULT_VIDEO_STANDARD] = cfg.default_video_standard;
    // The current standard starts equal to the configured default; detect_video_standard later
    // replaces it only when it finds a different one.
    c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] = cfg.default_video_standard;
    board::set_board_io_defaults(c.bd);
    // Every relay released, on a board that has relays; a relay expander that does not answer is
    // reported by the transfer's own line and the board still comes up, as its relays are not
    // needed to capture video.
    if (c.bd.info.relayOut.count > 0)
        board::write_relays(*c.s.mailbox, c.bd.relay_word);
    return 0;
}

// ---- 26. Video inputs ---------------------------------------------------------------------------

int vin_init(Context& c)
{
    char section[32];
    // The INI section is named for the slot, for example "DEVICE003" for slot 3.
    std::snprintf(section, sizeof section, "DEVICE%03ld", static_cast<long>(c.slot));
    // Each input takes two bits, starting at the low end; with the default 0x55555555 every field
    // is 1, so input 2 gets (bits >> 4) & 3 = 1.
    c.s.vin_pll_bits = GetPrivateProfileIntA(section, "vinPllRateBitfield", 0x55555555, core::kApiIni);
    c.log.verbose("vinPllRateBitfield=0x%x\n", c.s.vin_pll_bits);
    // The register images are loaded before the rates are programmed, since each image also sets
    // the PLL registers.
    load_vin_images(c, static_cast<int>(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]));
    // Every one of the kVideoInputs entries gets defaults, even for inputs the board lacks;
    // program_pll_rates writes only the present ones.
    for (int n = 0; n < kVideoInputs; ++n) {
        auto& p = c.s.vin[n];
        p[QMB_VIN_PARM_BRIGHTNESS] = p[QMB_VIN_PARM_CONTRAST] = p[QMB_VIN_PARM_SATURATION] =
            p[QMB_VIN_PARM_HUE] = 128;
        p[QMB_VIN_PARM_SHARPNESS] = 255;
        p[QMB_VIN_PARM_PLL_RATE] = (c.s.vin_pll_bits >> (2 * n)) & 3;
    }
    program_pll_rates(c);
    // The inputs' FPGA records start unrouted with the display state (every path at the neutral
    // value 16 for each output), which the table builders then keep.
    return 0;
}

// ---- 27. Encoder chips
// -------------------------------------------------------------------------------------

int chips_init(Context& c)
{
    // Boards without a local bus have no encoder chips to load, and the step succeeds.
    if (!c.has_local_bus())
        return 0;
    return load_encoder_chips(c.slot, c.bd, c.s, c.owner.config(), c.owner.bring_up_config(), c.log);
}

// ---- 27b. Encoder and record parameters -----------------------------------------------------------

// After the chips' loads, which give each encoder its channel count.
int encoder_parameters_init(Context& c)
{
    const core::BringUpConfig& cfg = c.owner.bring_up_config();
    stream::EncoderFacts f;
    // The encoder count and each channel count are clamped to the sizes of stream's arrays.
    f.encoder_count = std::clamp(c.bd.info.encoders.count, 0, stream::kEncoderChips);
    f.audio_only = c.audio_only();
    for (int e = 0; e < stream::kEncoderChips; ++e) {
        f.has_audio[e] =
            (c.bd.info.encoders.flags[e] & QMB_ENCODER_FLAG_AUDIO) != 0 || (e == 0 && f.audio_only);
        f.channels[e] = std::clamp(c.s.encoder_channels[e], 0, stream::kEncoderChannels);
    }
    f.max_gop_m = cfg.max_gop_m;
    f.mpeg_default = cfg.mpeg;
    // This is the standard known at this point; detect_video_standard later updates these
    // parameters through set_video_standard if it finds another.
    f.video_standard = int(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]);
    f.audio_inputs = std::clamp(c.bd.info.audioIn.count, 0, int(lay::neb::kMaxChannels));
    c.s.encoder_parameters = std::make_unique<stream::EncoderParameters>(f);
    // The record parameters get the unclamped video input count from the board info.
    c.s.record_parameters = std::make_unique<stream::RecordParameters>(c.bd.info.videoIn.count);
    return 0;
}

void encoder_parameters_exit(Context& c)
{
    // detect_video_standard checks encoder_parameters for null, so it still runs after this reset.
    c.s.encoder_parameters.reset();
    c.s.record_parameters.reset();
}

// ---- 28-32. Counts and the video standard for the DSP and the chips ------------------------------------

int counts_init(Context& c)
{
    const board::WordBlock& cb = c.s.memory.command;
    if (c.audio_only()) {
        // On audio-only boards, words 4388 to 4391 of the audio block at shared_address[4] are
        // zeroed.
        const board::WordBlock audio(c.s.shared_address[4], lay::kNebAudioSmSize);
        for (uint32_t w = 4388; w <= 4391; ++w)
            audio.store(w, 0);
    }
    const board::BoardTableRow* row = board::board_row(c.bd.type);
    cb.store(lay::command::kEncoderCount, static_cast<uint32_t>(c.bd.info.encoders.count));
    cb.store(lay::command::kDecoderCount, static_cast<uint32_t>(c.bd.info.decoders.count));
    // A board type with no table row reports 0 display outputs.
    cb.store(lay::command::kDisplayOutputs, row ? static_cast<uint32_t>(display_output_count(*row)) : 0);
    return 0;
}

int standard_init(Context& c)
{
    // Detection may change the standard, so it runs before the standard is read.
    detect_video_standard(c);
    const int standard = static_cast<int>(c.bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD]);
    const bool ntsc = standard == QMB_STANDARD_NTSC;
    // The field height is 240 lines for NTSC and 288 for any other standard.
    c.s.memory.command.store(lay::command::kFieldHeight, ntsc ? 240 : 288);
    if (!c.audio_only()) {
        // Only encoders that are both counted and within kLocalBusChips get commands.
        for (int e = 0; e < c.bd.info.encoders.count && e < kLocalBusChips; ++e) {
            // The list is copied into a vector so that its words can be passed by pointer and
            // count.
            const auto send = [&](std::initializer_list<uint16_t> words) {
                const std::vector<uint16_t> w(words);
                at204x_rx_fifo(c.slot, c.bd, c.s, e, w.data(), static_cast<int>(w.size()), c.log);
            };
            // Sends 0xA003 with 720, a height of 480 or 576, then 4 or 3, then 0.
            send({0xA003, 720, static_cast<uint16_t>(ntsc ? 480 : 576), static_cast<uint16_t>(ntsc ? 4 : 3),
                  0});
            send({0xA00B, static_cast<uint16_t>(ntsc ? 16 : 20), static_cast<uint16_t>(ntsc ? 17 : 21)});
            // Encoders flagged MODE2 are sent two more commands, 0xC003 and 0xC009.
            if (c.bd.info.encoders.flags[e] & QMB_ENCODER_FLAG_MODE2) {
                send({0xC003, static_cast<uint16_t>(ntsc ? 0 : 1)});
                send(
                    {0xC009, static_cast<uint16_t>(ntsc ? 283 : 335), static_cast<uint16_t>(ntsc ? 20 : 22)});
            }
        }
        // The FPGA standard register is written 0 for NTSC and 1 otherwise.
        board::fpga_write(slot_fpga(c.slot, c.bd, c.s, c.log), board::kFpgaStandardRegister,
                          static_cast<uint8_t>(ntsc ? 0 : 1));
        // A monitor output that cannot be programmed shows a wrong picture but captures nothing
        // less, so the board still comes up.
        const int monitors =
            std::clamp(static_cast<int>(c.bd.info.monitorOut.count), 0, display::kMaxOutputs);
        for (int k = 0; k < monitors; ++k)
            if (program_monitor_encoder(*c.s.mailbox, k, standard) != 0)
                c.log.line(kLevelError, "monitor output %d: video encoder not programmed\n", k);
    }
    return 0;
}

} // namespace qmb::bringup::steps
