/*
 * Builds and runs the simulated firmware of one board in a Machine. The constructor reads the
 * board's description and population and fits the I2C chips. It then builds the local bus with its
 * PLX bridge and encoder chips, followed by the decoder, monitor and display engines, and finally
 * reads the fault knobs. attach() hooks the firmware into the lower DSP firmware's poll and halt.
 * install() creates one firmware per board and keeps them in an attachment of the machine, where
 * board_firmware_of looks them up. The packet ring, board-time and chip-command entry points take
 * mutex_.
 */
#include "vboard/boardfw/board_firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/clock/process_clock.h"
#include "vboard/boardfw/eeprom_image.h"

namespace vboard::boardfw {

namespace {

// These are the mailbox families that read_knobs reads per-family knobs for, one set of
// mailbox.<name> knobs each.
constexpr Family families[] = {Family::i2c,   Family::sg,     Family::vga,  Family::encoder, Family::decoder,
                               Family::event, Family::at204x, Family::vout, Family::audio};

// Parses with base 0, so "12", "0x0C" and "014" all give 12; an empty string, or one with trailing
// characters such as "12ms", gives nullopt.
std::optional<long> number(const std::string& text)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0')
        return std::nullopt;
    return v;
}

// This is the default clock when the options give no now_ms: the process clock in milliseconds.
int64_t process_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(process_clock::now()).count();
}

} // namespace

BoardFirmware::BoardFirmware(Machine& machine, unsigned board_index,
                             std::shared_ptr<firmware::DspFirmware> lower,
                             std::shared_ptr<dsp::DspRegisters> registers, BoardFirmwareOptions options)
    : machine_(machine), board_index_(board_index), lower_(std::move(lower)),
      registers_(std::move(registers)), options_(std::move(options)),
      description_(machine.boards().at(board_index)->description()),
      population_(*find_population(description_.type_code))
{
    // There is one camera per video input; signal and NTSC come from the description, and inputs
    // it does not list have neither.
    cameras_.resize(population_.video_inputs);
    for (unsigned i = 0; i < cameras_.size(); ++i) {
        cameras_[i].signal = i < description_.camera_signal.size() && description_.camera_signal[i];
        cameras_[i].ntsc = i < description_.camera_ntsc.size() && description_.camera_ntsc[i];
    }
    // All three alarm masks start from the same low 16 bits of the described inputs.
    alarm_raw_ = alarm_pending_ = alarm_state_ = description_.alarm_inputs & 0xFFFF;
    // One done flag is kept per step of the machine's script, all cleared.
    script_done_.assign(machine.description().script.size(), false);
    // The order matters because each builder uses what came before it. The decoder engine reads
    // chip 0 of the local bus, the monitor engine takes the decoder's output, the display engine
    // takes the monitor engine's frames, and read_knobs sets the decoder's knobs.
    build_chips();
    build_local_bus();
    build_decoder_engine();
    build_monitor_engine();
    build_display_engine();
    read_knobs();
}

BoardFirmware::~BoardFirmware()
{
    // The hooks are removed first, so the lower firmware cannot call pass or halt on a
    // half-destroyed object. The threads then stop in the order display, monitors, decoder, each
    // before the engine it reads from.
    detach();
    if (display_engine_)
        display_engine_->stop_thread();
    if (monitors_)
        monitors_->stop_thread();
    if (decoder_engine_)
        decoder_engine_->stop_thread();
}

void BoardFirmware::build_monitor_engine()
{
    // Without an FPGA there is no monitor engine, and the display engine later gets no source.
    if (!population_.fpga)
        return;
    monitors_ = std::make_shared<MonitorEngine>(
        population_, description_.revision, i2c_,
        [this](int input) { return input >= 0 && camera(unsigned(input)).signal; },
        [this] {
            // Reads the three page-sequence words under the firmware's mutex; they are all zero
            // while the sequence is not valid.
            std::lock_guard lock(mutex_);
            std::array<uint32_t, 3> words{};
            if (page_sequence_.valid())
                for (uint32_t w = 0; w < words.size(); ++w)
                    words[w] = page_sequence_.get(w);
            return words;
        });
    // Input 16: the decoder chip's output frame, as it is when the FPGA takes it.
    if (decoder_engine_)
        monitors_->set_decoder_output([decoder = std::weak_ptr<DecoderEngine>(decoder_engine_)] {
            // The weak pointer lets the monitor engine outlive the decoder engine; once the
            // decoder engine is gone, input 16 is an empty picture.
            auto d = decoder.lock();
            return d ? d->output() : Picture{};
        });
    // The FPGA makes pictures while the board runs: a stopped DSP has left the outputs as they were.
    if (options_.engine_threads)
        monitors_->start_thread(options_.now_ms ? options_.now_ms : std::function<int64_t()>(process_ms),
                                [lower = lower_] { return lower && lower->running(); });
}

void BoardFirmware::build_display_engine()
{
    // The display engine is built on the lower firmware's bus, so a board without a lower firmware
    // has no display engine.
    if (!lower_)
        return;
    // Uses the injected clock when one is given, so tests can step time; otherwise it uses the
    // process clock.
    std::function<int64_t()> clock = options_.now_ms;
    if (!clock)
        clock = process_ms;
    // The engine's thread reads the board's time from a copy of its own lock: the firmware holds
    // its lock while it starts and stops the engine.
    display_engine_ = std::make_shared<DisplayEngine>(lower_->bus(), clock, [this, clock] {
        std::lock_guard lock(board_time_mutex_);
        return board_time_copy_.at(clock());
    });
    // The display output's page as the FPGA composes it; a board without an FPGA has no display
    // path, and its engine finds no frame to copy.
    if (monitors_)
        display_engine_->set_source([fpga = std::weak_ptr<MonitorEngine>(monitors_)](
                                        uint32_t page, uint32_t picture, Picture& frame) {
            // Falls back to an empty frame once the monitor engine has gone.
            auto f = fpga.lock();
            if (f)
                f->frame(f->display_output(), int(page), picture, frame);
            else
                frame = Picture{};
        });
    if (options_.engine_threads)
        display_engine_->start_thread();
}

void BoardFirmware::build_decoder_engine()
{
    // A decoder engine needs decoder chips and the lower firmware's bus.
    if (population_.decoder_chips == 0 || !lower_)
        return;
    std::function<int64_t()> clock = options_.now_ms;
    if (!clock)
        clock = process_ms;
    // The decoder is chip 0 of the local bus: its window commands come through the relay.
    DecoderEngine::ChipState chip_state;
    // The callback holds the bus by shared pointer; with no bus, or a bus without chips,
    // chip_state stays empty.
    if (local_bus_ && local_bus_->chip_count() > 0)
        chip_state = [bus = local_bus_](uint16_t code, unsigned channel) {
            return bus->chip(0).last(code, channel);
        };
    decoder_engine_ = std::make_shared<DecoderEngine>(lower_->bus(), std::move(chip_state), clock);
    if (options_.engine_threads)
        decoder_engine_->start_thread();
}

void BoardFirmware::attach()
{
    if (!lower_)
        return;
    // Both hooks capture this, so detach must run before the object goes; the destructor does that
    // first.
    lower_->set_poll_hook([this](firmware::DspFirmware& lower) { pass(lower); });
    lower_->set_halt_hook([this] { halt(); });
}

void BoardFirmware::detach()
{
    if (!lower_)
        return;
    lower_->set_poll_hook(nullptr);
    lower_->set_halt_hook(nullptr);
}

int64_t BoardFirmware::now() const
{
    // Makes the same choice as the engines' clocks, but at each call.
    return options_.now_ms ? options_.now_ms() : process_ms();
}

void BoardFirmware::build_chips()
{
    // Knobs are faults the machine holds by name for this board; an absent one comes back as an
    // empty optional.
    const auto knob = [&](const std::string& name) { return machine_.fault(name, board_index_); };
    EepromContents contents{description_.type_code, description_.revision, description_.assembly,
                            description_.serial};
    if (auto v = knob("eeprom")) {
        // An unrecognised value keeps the described contents and records an error.
        if (auto variant = eeprom_variant(*v, contents))
            contents = *variant;
        else
            error("eeprom=" + *v + ": expected blank, rev1, badsum or type=<code>");
    }
    i2c_.attach(i2c_address::eeprom, std::make_shared<EepromChip>(build_eeprom_image(contents)));
    // A revision-1 EEPROM variant also fits a second EEPROM, erased to all 0xFF.
    if (contents.variant == EepromVariant::revision1) {
        std::array<uint8_t, 256> second;
        second.fill(0xFF);
        i2c_.attach(i2c_address::eeprom_second, std::make_shared<EepromChip>(second));
    }
    // The identity chip is fitted only where the description gives its two bytes.
    if (auto v = knob("aux"); v && *v != "none") {
        // For example, aux=12,0x34 fits the identity chip with bytes 12 and 0x34. A missing comma,
        // a non-number or a value outside 0-255 records an error instead.
        const auto comma = v->find(',');
        auto b0 = number(v->substr(0, comma)),
             b1 = comma == std::string::npos ? std::nullopt : number(v->substr(comma + 1));
        if (b0 && b1 && *b0 >= 0 && *b0 <= 255 && *b1 >= 0 && *b1 <= 255)
            i2c_.attach(i2c_address::identity, std::make_shared<IdentityChip>(uint8_t(*b0), uint8_t(*b1)));
        else
            error("aux=" + *v + ": expected two bytes b0,b1");
    }
    // The switch chip's address depends on type, revision and assembly; the switch.none fault
    // leaves it off the bus.
    if (!machine_.fault_on("switch.none", board_index_))
        i2c_.attach(i2c_switch_address(description_.type_code, description_.revision, description_.assembly),
                    std::make_shared<SwitchChip>());
    if (population_.fpga)
        i2c_.attach(i2c_address::fpga, std::make_shared<FpgaChip>());
    // There is one video decoder per four inputs: chip k's channel c reports camera 4k + c, so
    // chip 1 channel 2 is camera 6.
    for (unsigned k = 0; k < population_.video_inputs / 4; ++k)
        i2c_.attach(i2c_address::video_decoder(k),
                    std::make_shared<VideoDecoderChip>(
                        [this, k](unsigned channel) { return camera(4 * k + channel); }));
    for (unsigned k = 0; k < monitor_outputs(population_, description_.revision); ++k)
        i2c_.attach(i2c_address::monitor_encoder(k), std::make_shared<MonitorEncoderChip>());
    if (population_.temperature_sensor)
        i2c_.attach(i2c_address::temperature,
                    std::make_shared<TemperatureChip>(int(description_.temperature)));
    if (population_.relay_outputs)
        i2c_.attach(i2c_address::relay_expander, std::make_shared<RelayChip>());
}

void BoardFirmware::build_local_bus()
{
    Board& board = *machine_.boards().at(board_index_);
    // Boards without the PLX bridge get no local bus, no PLX registers and no chip sink from here.
    if (!board.type().has_plx)
        return;
    // The board keeps the bus after the firmware object is gone: its clock must not refer to it.
    std::function<int64_t()> clock = options_.now_ms;
    if (!clock)
        clock = process_ms;
    local_bus_ = std::make_shared<LocalBus>(population_.encoder_chips, clock);
    // Through this callback, the PLX local reset returns every encoder chip to its power-on state.
    plx_ = std::make_shared<PlxBridge>([bus = local_bus_] { bus->reset(); });
    board.set_plx_registers(plx_);
    board.set_local_bus(local_bus_);
    // Returns 0 when the chip exists and accepts the command, and -1 otherwise.
    chip_sink_ = [bus = local_bus_](unsigned chip, const std::vector<uint16_t>& words) {
        return chip < bus->chip_count() && bus->chip(chip).command(words) ? 0 : -1;
    };
    // Load failures: at204x.fail=<configure|error|ready>:<attempts>[:<chip>]; a rejected command
    // code: at204x.reject=<code>.
    if (auto v = machine_.fault("at204x.fail", board_index_)) {
        // For example, error:3:1 makes chip 1's next three loads fail with the configuration
        // error, while ready alone means one failing load on every chip.
        const auto first = v->find(':');
        const std::string how = v->substr(0, first);
        const std::string rest = first == std::string::npos ? "1" : v->substr(first + 1);
        const auto second = rest.find(':');
        const auto attempts = number(rest.substr(0, second));
        const auto only = second == std::string::npos ? std::nullopt : number(rest.substr(second + 1));
        const LoadFailure failure = how == "configure" ? LoadFailure::never_configures
                                    : how == "error"   ? LoadFailure::config_error
                                    : how == "ready"   ? LoadFailure::wrong_ready
                                                       : LoadFailure::none;
        // An unknown kind, or an attempt count that is non-numeric or negative, records an error
        // and sets no knob.
        if (failure == LoadFailure::none || !attempts || *attempts < 0)
            error("at204x.fail=" + *v + ": expected configure, error or ready, then :<attempts>[:<chip>]");
        else
            for (unsigned c = 0; c < local_bus_->chip_count(); ++c)
                if (!only || *only == long(c))
                    local_bus_->chip(c).fail_loads(failure, unsigned(*attempts));
    }
    // Only codes in 0-0xFFFF are applied, and to every chip; the chip compares a command's word 0
    // with its channel bits cleared.
    if (auto v = machine_.fault("at204x.reject", board_index_))
        if (auto code = number(*v); code && *code >= 0 && *code <= 0xFFFF)
            for (unsigned c = 0; c < local_bus_->chip_count(); ++c)
                local_bus_->chip(c).reject_code(uint16_t(*code));
}

void BoardFirmware::read_knobs()
{
    const auto knob = [&](const std::string& name) { return machine_.fault(name, board_index_); };
    BootKnobs b;
    // boardfw.version=250 sets version_delay_ms to 250, none or never sets no_version, and any
    // other value leaves the defaults.
    if (auto v = knob("boardfw.version")) {
        // "never" is how machine files say a board's firmware never starts; it holds the same stage.
        if (*v == "none" || *v == "never")
            b.no_version = true;
        else if (auto ms = number(*v); ms && *ms >= 0)
            b.version_delay_ms = uint32_t(*ms);
    }
    b.address_outside_sdram = knob("boardfw.address") == "outside";
    b.fpga_never_configures = knob("boardfw.fpga") == "never";
    b.fpga_rejects = knob("boardfw.fpga") == "reject";
    b.i2c_never_ready = knob("boardfw.i2c_ready") == "never";
    boot_knobs_ = b;
    // Each family's knobs are built fresh and stored, so a family without knobs gets the defaults.
    for (Family f : families) {
        const std::string base = std::string("mailbox.") + family_name(f);
        FamilyKnobs k;
        if (auto v = knob(base + ".ack")) {
            if (*v == "none")
                k.no_ack = true;
            else if (auto ms = number(*v); ms && *ms >= 0)
                k.late_ack_ms = uint32_t(*ms);
        }
        // The result accepts any number, negative ones included, and is cut to 32 bits.
        if (auto v = knob(base + ".result"))
            if (auto r = number(*v))
                k.result = int32_t(*r);
        k.running_stuck = knob(base + ".running") == "stuck";
        family_knobs_[f] = k;
    }
    if (decoder_engine_) {
        DecoderKnobs d;
        d.stall = knob("decoder.stall") == "on";
        // A non-number counts as 0, and a negative value is clamped to 0.
        if (auto v = knob("decoder.slow"))
            d.slow_ms = uint32_t(std::max(0L, number(*v).value_or(0)));
        d.read_index_out_of_range = knob("decoder.read_index") == "outside";
        decoder_engine_->set_knobs(d);
    }
    if (auto v = knob("events.mute"))
        event_mute_mask_ = uint32_t(number(*v).value_or(0));
    // I2C faults by address: i2c.0x90=nak | silent | slow:<ms>.
    for (unsigned a = 0; a < 256; a += 2) {
        // Only even addresses are looked up, each named with two lowercase hex digits as in
        // i2c.0x90; an unrecognised value still installs an empty fault set for that address.
        char name[16];
        std::snprintf(name, sizeof name, "i2c.0x%02x", a);
        auto v = knob(name);
        if (!v)
            continue;
        I2cFaults f;
        if (*v == "nak")
            f.nak = true;
        else if (*v == "silent")
            f.silent = true;
        else if (v->rfind("slow:", 0) == 0)
            f.slow_ms = uint32_t(number(v->substr(5)).value_or(0));
        i2c_.set_faults(uint8_t(a), f);
    }
}

void BoardFirmware::error(const std::string& text)
{
    // The text is kept as the latest error for inspection, and each call also prints it.
    last_error_ = text;
    std::fprintf(stderr, "boardfw: board %u: %s\n", board_index_, text.c_str());
}

std::optional<BoardFirmware::RingBlocks> BoardFirmware::ring_blocks() const
{
    std::lock_guard lock(mutex_);
    // There are no blocks before the shared memory is known or while either block is invalid;
    // boots_seen_ tells the caller which boot the blocks belong to.
    if (stage_ == BootStage::waiting_for_shared_mem || !enc_sm_.valid() || !cb_.valid())
        return std::nullopt;
    return RingBlocks{enc_sm_, cb_, &lower_->bus(), boots_seen_};
}

RingPut BoardFirmware::put_packet(uint64_t run, PacketRingWriter& writer, std::span<const uint8_t> packet,
                                  const RingEntry& entry)
{
    std::lock_guard lock(mutex_);
    // A writer holding a run from an earlier boot gets run_ended instead of writing into the
    // current ring; the check and the write happen under the same lock.
    if (stage_ == BootStage::waiting_for_shared_mem || run != boots_seen_ || !enc_sm_.valid() || !cb_.valid())
        return RingPut::run_ended;
    return writer.put(enc_sm_, cb_, lower_->bus(), packet, entry);
}

BoardTime BoardFirmware::board_time_at(int64_t ms) const
{
    std::lock_guard lock(mutex_);
    // Reads clock_state_ under mutex_; the display engine reads board_time_copy_ under its own
    // lock instead.
    return clock_state_.at(ms);
}

int64_t BoardFirmware::now_ms() const
{
    return now();
}

void BoardFirmware::set_chip_command_sink(ChipCommandSink sink)
{
    std::lock_guard lock(mutex_);
    // Replaces the sink that build_local_bus set up.
    chip_sink_ = std::move(sink);
}

namespace {
// A per-machine registry of the installed firmwares, indexed by board.
struct Installed
{
    std::mutex mutex;
    std::vector<std::shared_ptr<BoardFirmware>> firmwares;
};
} // namespace

std::vector<std::shared_ptr<BoardFirmware>> install(Machine& machine)
{
    auto registers = dsp::ensure_installed(machine);
    auto lowers = firmware::ensure_installed(machine);
    auto& installed = machine.attachment<Installed>();
    std::lock_guard lock(installed.mutex);
    // Resizing keeps the firmwares already installed; slots for boards without one are empty and
    // get filled below.
    installed.firmwares.resize(machine.boards().size());
    for (unsigned i = 0; i < machine.boards().size(); ++i) {
        // Installing again creates nothing new for a board that already has firmware.
        if (installed.firmwares[i])
            continue;
        BoardFirmwareOptions options;
        options.engine_threads = true;
        installed.firmwares[i] =
            std::make_shared<BoardFirmware>(machine, i, lowers.at(i), registers.at(i), options);
        // The hooks are attached only after construction has built every engine.
        installed.firmwares[i]->attach();
    }
    return installed.firmwares;
}

std::shared_ptr<BoardFirmware> board_firmware_of(Machine& machine, unsigned index)
{
    auto& installed = machine.attachment<Installed>();
    std::lock_guard lock(installed.mutex);
    // Returns nullptr for an index past the installed boards, which includes any index before
    // install.
    return index < installed.firmwares.size() ? installed.firmwares[index] : nullptr;
}

} // namespace vboard::boardfw
