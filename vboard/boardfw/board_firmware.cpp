#include "vboard/boardfw/board_firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/clock/process_clock.h"
#include "vboard/boardfw/eeprom_image.h"
#include "vboard/boardfw/fpga_image.h"
#include "vboard/boardfw/tagged_command.h"

namespace vboard::boardfw {

namespace sm = layout::sm;
namespace cb = layout::cb;

namespace {

constexpr Family families[] = {Family::i2c,   Family::sg,     Family::vga,  Family::encoder, Family::decoder,
                               Family::event, Family::at204x, Family::vout, Family::audio};

std::optional<long> number(const std::string& text)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0')
        return std::nullopt;
    return v;
}

int64_t process_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(process_clock::now()).count();
}

// Trick-play codes the decoder takes.
bool decoder_mode_known(uint32_t code)
{
    for (uint32_t c : {96u, 128u, 256u, 289u, 290u, 321u, 322u, 512u})
        if (c == code)
            return true;
    return false;
}

} // namespace

const char* family_name(Family family)
{
    switch (family) {
    case Family::i2c:
        return "i2c";
    case Family::sg:
        return "sg";
    case Family::vga:
        return "vga";
    case Family::encoder:
        return "encoder";
    case Family::decoder:
        return "decoder";
    case Family::event:
        return "event";
    case Family::at204x:
        return "at204x";
    case Family::vout:
        return "vout";
    case Family::audio:
        return "audio";
    }
    return "?";
}

BoardFirmware::BoardFirmware(Machine& machine, unsigned board_index,
                             std::shared_ptr<firmware::DspFirmware> lower,
                             std::shared_ptr<dsp::DspRegisters> registers, BoardFirmwareOptions options)
    : machine_(machine), board_index_(board_index), lower_(std::move(lower)),
      registers_(std::move(registers)), options_(std::move(options)),
      description_(machine.boards().at(board_index)->description()),
      population_(*find_population(description_.type_code))
{
    cameras_.resize(population_.video_inputs);
    for (unsigned i = 0; i < cameras_.size(); ++i) {
        cameras_[i].signal = i < description_.camera_signal.size() && description_.camera_signal[i];
        cameras_[i].ntsc = i < description_.camera_ntsc.size() && description_.camera_ntsc[i];
    }
    alarm_raw_ = alarm_pending_ = alarm_state_ = description_.alarm_inputs & 0xFFFF;
    script_done_.assign(machine.description().script.size(), false);
    build_chips();
    build_local_bus();
    build_decoder_engine();
    build_monitor_engine();
    build_display_engine();
    read_knobs();
}

BoardFirmware::~BoardFirmware()
{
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
    if (!population_.fpga)
        return;
    monitors_ = std::make_shared<MonitorEngine>(
        population_, description_.revision, i2c_,
        [this](int input) { return input >= 0 && camera(unsigned(input)).signal; },
        [this] {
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
    if (!lower_)
        return;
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
        display_engine_->set_source(
            [fpga = std::weak_ptr<MonitorEngine>(monitors_)](uint32_t page, uint32_t picture) {
                auto f = fpga.lock();
                return f ? f->frame(f->display_output(), int(page), picture) : Picture{};
            });
    if (options_.engine_threads)
        display_engine_->start_thread();
}

void BoardFirmware::build_decoder_engine()
{
    if (population_.decoder_chips == 0 || !lower_)
        return;
    std::function<int64_t()> clock = options_.now_ms;
    if (!clock)
        clock = process_ms;
    // The decoder is chip 0 of the local bus: its window commands come through the relay.
    DecoderEngine::ChipState chip_state;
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
    return options_.now_ms ? options_.now_ms() : process_ms();
}

void BoardFirmware::build_chips()
{
    const auto knob = [&](const std::string& name) { return machine_.fault(name, board_index_); };
    EepromContents contents{description_.type_code, description_.revision, description_.assembly,
                            description_.serial};
    if (auto v = knob("eeprom")) {
        if (auto variant = eeprom_variant(*v, contents))
            contents = *variant;
        else
            error("eeprom=" + *v + ": expected blank, rev1, badsum or type=<code>");
    }
    i2c_.attach(i2c_address::eeprom, std::make_shared<EepromChip>(build_eeprom_image(contents)));
    if (contents.variant == EepromVariant::revision1) {
        std::array<uint8_t, 256> second;
        second.fill(0xFF);
        i2c_.attach(i2c_address::eeprom_second, std::make_shared<EepromChip>(second));
    }
    // The identity chip is fitted only where the description gives its two bytes.
    if (auto v = knob("aux"); v && *v != "none") {
        const auto comma = v->find(',');
        auto b0 = number(v->substr(0, comma)),
             b1 = comma == std::string::npos ? std::nullopt : number(v->substr(comma + 1));
        if (b0 && b1 && *b0 >= 0 && *b0 <= 255 && *b1 >= 0 && *b1 <= 255)
            i2c_.attach(i2c_address::identity, std::make_shared<IdentityChip>(uint8_t(*b0), uint8_t(*b1)));
        else
            error("aux=" + *v + ": expected two bytes b0,b1");
    }
    if (!machine_.fault_on("switch.none", board_index_))
        i2c_.attach(i2c_switch_address(description_.type_code, description_.revision, description_.assembly),
                    std::make_shared<SwitchChip>());
    if (population_.fpga)
        i2c_.attach(i2c_address::fpga, std::make_shared<FpgaChip>());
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
    if (!board.type().has_plx)
        return;
    // The board keeps the bus after the firmware object is gone: its clock must not refer to it.
    std::function<int64_t()> clock = options_.now_ms;
    if (!clock)
        clock = process_ms;
    local_bus_ = std::make_shared<LocalBus>(population_.encoder_chips, clock);
    plx_ = std::make_shared<PlxBridge>([bus = local_bus_] { bus->reset(); });
    board.set_plx_registers(plx_);
    board.set_local_bus(local_bus_);
    chip_sink_ = [bus = local_bus_](unsigned chip, const std::vector<uint16_t>& words) {
        return chip < bus->chip_count() && bus->chip(chip).command(words) ? 0 : -1;
    };
    // Load failures: at204x.fail=<configure|error|ready>:<attempts>[:<chip>]; a rejected command
    // code: at204x.reject=<code>.
    if (auto v = machine_.fault("at204x.fail", board_index_)) {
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
        if (failure == LoadFailure::none || !attempts || *attempts < 0)
            error("at204x.fail=" + *v + ": expected configure, error or ready, then :<attempts>[:<chip>]");
        else
            for (unsigned c = 0; c < local_bus_->chip_count(); ++c)
                if (!only || *only == long(c))
                    local_bus_->chip(c).fail_loads(failure, unsigned(*attempts));
    }
    if (auto v = machine_.fault("at204x.reject", board_index_))
        if (auto code = number(*v); code && *code >= 0 && *code <= 0xFFFF)
            for (unsigned c = 0; c < local_bus_->chip_count(); ++c)
                local_bus_->chip(c).reject_code(uint16_t(*code));
}

void BoardFirmware::read_knobs()
{
    const auto knob = [&](const std::string& name) { return machine_.fault(name, board_index_); };
    BootKnobs b;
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
    for (Family f : families) {
        const std::string base = std::string("mailbox.") + family_name(f);
        FamilyKnobs k;
        if (auto v = knob(base + ".ack")) {
            if (*v == "none")
                k.no_ack = true;
            else if (auto ms = number(*v); ms && *ms >= 0)
                k.late_ack_ms = uint32_t(*ms);
        }
        if (auto v = knob(base + ".result"))
            if (auto r = number(*v))
                k.result = int32_t(*r);
        k.running_stuck = knob(base + ".running") == "stuck";
        family_knobs_[f] = k;
    }
    if (decoder_engine_) {
        DecoderKnobs d;
        d.stall = knob("decoder.stall") == "on";
        if (auto v = knob("decoder.slow"))
            d.slow_ms = uint32_t(std::max(0L, number(*v).value_or(0)));
        d.read_index_out_of_range = knob("decoder.read_index") == "outside";
        decoder_engine_->set_knobs(d);
    }
    if (auto v = knob("events.mute"))
        event_mute_mask_ = uint32_t(number(*v).value_or(0));
    // I2C faults by address: i2c.0x90=nak | silent | slow:<ms>.
    for (unsigned a = 0; a < 256; a += 2) {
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
    last_error_ = text;
    std::fprintf(stderr, "boardfw: board %u: %s\n", board_index_, text.c_str());
}

void BoardFirmware::pass(firmware::DspFirmware& lower)
{
    std::lock_guard lock(mutex_);
    const uint64_t boots = lower.stats().boots;
    if (boots != boots_seen_) {
        boots_seen_ = boots;
        restart();
    }
    boot_step(lower);
    if (stage_ == BootStage::waiting_for_shared_mem)
        return;
    tick_clock();
    finish_i2c();
    serve_mailbox(lower);
    serve_board_io(lower);
    const uint32_t requested = requested_events_.exchange(0);
    for (uint32_t id = 0; id < layout::event_count; ++id)
        if (requested & (1u << id))
            raise_event(layout::Event(id), lower);
    if (decoder_engine_ && decoder_engine_->take_events() > 0)
        raise_event(layout::Event::decoder_space, lower);
    if (display_engine_ && display_engine_->take_events() > 0)
        raise_event(layout::Event::vga_frame, lower);
    {
        std::lock_guard time_lock(board_time_mutex_);
        board_time_copy_ = clock_state_;
    }
}

void BoardFirmware::halt()
{
    std::lock_guard lock(mutex_);
    halt_locked();
}

void BoardFirmware::halt_locked()
{
    // The DSP's run ended. The host stops a DSP before it destroys the blocks and frees the buffers
    // the run was given, and reuses that memory at once (the next bring-up's FPGA image goes where
    // EncDMA was): so every engine stops here, before the stop returns, and the blocks are
    // forgotten. The encoder chips' packets reach the ring only through put_packet, under this
    // lock, for the run that is still on.
    stage_ = BootStage::waiting_for_shared_mem;
    sm_ = cb_ = clock_ = i2c_area_ = evt_ = enc_sm_ = page_sequence_ = neb_ = {};
    pending_ack_.reset();
    running_encoders_ = 0;
    decoder_running_ = vga_running_ = audio_running_ = false;
    if (decoder_engine_)
        decoder_engine_->reset();
    if (display_engine_)
        display_engine_->reset();
    requested_events_ = 0;
}

void BoardFirmware::restart()
{
    // A DSP start runs the program from the beginning: nothing of the last run survives but the
    // chips on the bus, which keep their registers (the FPGA loses its configuration).
    halt_locked();
    clock_state_ = {};
    injection_ring_.reset(); // the host zeroes EncSM before each start
    pending_i2c_.reset();
    sg_buffer_ready_ = false;
    refused_image_.reset();
    decoder_mode_ = 256;
    if (monitors_)
        monitors_->reset();
    event_slot_.reset();
    if (auto f = fpga())
        f->unconfigure();
    registers_->dsp_set_i2c_busy(false);
    watchdog_deadline_.reset();
    hot_ = false;
}

void BoardFirmware::boot_step(firmware::DspFirmware& lower)
{
    switch (stage_) {
    case BootStage::waiting_for_shared_mem:
        if (place_blocks(lower)) {
            stage_ = BootStage::placed;
            placed_ms_ = now();
        }
        break;
    case BootStage::placed:
        if (boot_knobs_.no_version || now() - placed_ms_ < int64_t(boot_knobs_.version_delay_ms))
            break;
        sm_.set(sm::version, layout::firmware_version);
        stage_ = BootStage::fpga;
        break;
    case BootStage::fpga:
        if (configure_fpga())
            stage_ = BootStage::i2c;
        break;
    case BootStage::i2c:
        if (boot_knobs_.i2c_never_ready)
            break;
        i2c_area_.set(layout::i2c::ready, 1);
        stage_ = BootStage::running;
        break;
    case BootStage::running:
        break;
    }
}

bool BoardFirmware::place_blocks(firmware::DspFirmware& lower)
{
    const auto shared = lower.find_block(layout::shared_mem_name);
    if (!shared || shared->size < sm::size_bytes)
        return false;
    const firmware::DspBus& bus = lower.bus();
    const uint32_t sdram = bus.map().sdram_size;
    const firmware::DebugPrint* debug = lower.debug_print();
    const uint64_t area_end = uint64_t(options_.area_offset) + area::size;
    if (area_end > sdram ||
        (debug && options_.area_offset < uint64_t(debug->buffer_offset()) + debug->buffer_size() &&
         area_end > debug->record_offset())) {
        error("no room for the firmware's blocks in SDRAM");
        return false;
    }
    const uint32_t base = bus.sdram_address(options_.area_offset);
    const std::vector<uint8_t> zeros(area::size, 0);
    bus.write_block(base, zeros.data(), zeros.size());

    sm_ = SharedWords(&bus, shared->address, sm::size_bytes);
    cb_ = SharedWords(&bus, base + area::command_block, cb::size_bytes);
    clock_ = SharedWords(&bus, base + area::clock_block, layout::clock::size_bytes);
    page_sequence_ = SharedWords(&bus, base + area::page_sequence_block, layout::page_sequence::size_bytes);
    i2c_area_ = SharedWords(&bus, shared->address + sm::i2c_area * 4, (sm::din_state - sm::i2c_area) * 4);
    if (auto evt = lower.find_block(layout::evt_sig_sm_name); evt && evt->size >= layout::evt::size_bytes)
        evt_ = SharedWords(&bus, evt->address, layout::evt::size_bytes);
    if (auto enc = lower.find_block(layout::enc_sm_name); enc && enc->size >= layout::enc::size_bytes)
        enc_sm_ = SharedWords(&bus, enc->address, layout::enc::size_bytes);
    if (auto neb = lower.find_block(layout::neb_audio_sm_name);
        neb && neb->size >= layout::neb::size_bytes &&
        (population_.encoder_flags[0] & encoder_flag_audio_only))
        neb_ = SharedWords(&bus, neb->address, layout::neb::size_bytes);
    if (auto dec = lower.find_block(layout::dec_sm_name);
        dec && dec->size >= layout::dec::size_bytes && decoder_engine_)
        decoder_engine_->attach(SharedWords(&bus, dec->address, layout::dec::size_bytes));
    if (display_engine_)
        display_engine_->attach(
            sm_, SharedWords(&bus, base + area::display_block, area::size - area::display_block),
            page_sequence_);

    sm_.set(sm::board_revision, uint32_t(description_.revision));
    sm_.set(sm::assembly, uint32_t(description_.assembly));
    sm_.set(sm::command_block, boot_knobs_.address_outside_sdram ? bus.sdram_address(0) + sdram + 0x1000
                                                                 : base + area::command_block);
    sm_.set(sm::clock_block, base + area::clock_block);
    sm_.set(sm::page_sequence_block, base + area::page_sequence_block);
    sm_.set(sm::spare_block_a, base + area::spare_block_a);
    sm_.set(sm::spare_block_b, base + area::spare_block_b);
    sm_.set(sm::display_block, base + area::display_block);
    // Data buffers the host made as shared blocks: the firmware tells it where they lie, as the
    // host's physical addresses, the form the host writes there itself for the other buffers (the
    // DSP reaches them through the bridge's window, at the system base above them).
    const uint32_t system_base = bus.map().system_base;
    if (auto enc = lower.find_block(layout::enc_dma_name)) {
        cb_.set(cb::enc_dma_address, enc->address - system_base);
        cb_.set(cb::enc_dma_size, enc->size);
    }
    if (auto dec = lower.find_block(layout::dec_dma_name)) {
        cb_.set(cb::dec_dma_address, dec->address - system_base);
        cb_.set(cb::dec_dma_size, dec->size);
    }
    clock_state_.set(board_time_of_utc(process_clock::utc_ns()), now());
    if (!world_start_ms_)
        world_start_ms_ = now();
    publish_inputs();
    return true;
}

bool BoardFirmware::configure_fpga()
{
    const uint32_t length = sm_.get(sm::fpga_length);
    if (length == 0)
        return false; // the host has not placed the image yet
    if (length == 0xFFFFFFFFu)
        return true; // no FPGA on this board
    if (boot_knobs_.fpga_never_configures)
        return false;
    auto chip = fpga();
    const uint32_t address = cb_.get(cb::enc_dma_address);
    const uint32_t size = cb_.get(cb::enc_dma_size);
    // An image refused once is not read again until the host places another.
    if (refused_image_ && refused_image_->first == length && refused_image_->second == address)
        return false;
    FpgaImageCheck check;
    if (!chip)
        check.error = "the board has no FPGA";
    else if (length > fpga_image_max_size || (size && length > size))
        check.error = "image length " + std::to_string(length) + " outside EncDMA";
    else {
        std::vector<uint8_t> image(length);
        const firmware::DspBus& bus = lower_->bus();
        if (!bus.read_block(address + bus.map().system_base, image.data(), image.size()))
            check.error = "EncDMA address not reachable";
        else
            check = check_fpga_image(image, fpga_image_name(description_.type_code, description_.revision));
    }
    if (check.ok && boot_knobs_.fpga_rejects)
        check = {false, 0, "rejected by the knob"};
    if (!check.ok) {
        // Word 2 stays: the host's wait for it decides.
        refused_image_ = {length, address};
        ++fpga_rejections_;
        error("FPGA image refused: " + check.error);
        return false;
    }
    chip->configure(check.version);
    sm_.set(sm::fpga_length, 0);
    return true;
}

void BoardFirmware::tick_clock()
{
    if (clock_.get(layout::clock::new_time) == 1) {
        clock_state_.set({uint16_t(clock_.get(layout::clock::date)), clock_.get(layout::clock::ticks)},
                         now());
        clock_.set(layout::clock::new_time, 0);
    }
    const BoardTime t = clock_state_.at(now());
    clock_.set(layout::clock::ticks, t.ticks);
    clock_.set(layout::clock::date, t.date);
}

void BoardFirmware::serve_mailbox(firmware::DspFirmware& lower)
{
    if (!cb_.valid())
        return;
    if (pending_ack_) {
        if (now() < pending_ack_->due_ms)
            return; // one command at a time: the next waits for this acknowledgement
        sm_.set(sm::result, uint32_t(pending_ack_->result));
        sm_.set(sm::acknowledge, pending_ack_->tag);
        pending_ack_.reset();
        return;
    }
    for (uint32_t word : layout::command_words) {
        const auto tagged =
            read_tagged_command([&] { return sm_.get(sm::host_sequence); }, [&] { return cb_.get(word); });
        if (!tagged)
            continue;
        const uint32_t command = tagged->command;
        const uint32_t tag = tagged->sequence;
        const Family family = Family(word);
        const uint32_t argument = cb_.get(cb::argument);
        CommandRecord record;
        record.family = family;
        record.command = command;
        record.argument = argument;
        record.sequence = tag;
        auto result = run(family, command, argument, record, lower);
        if (!result)
            return; // not now (the hardware semaphore is held): the command word stays
        cb_.set(word, 0);
        const FamilyKnobs& k = family_knobs_[family];
        record.result = k.result.value_or(*result);
        record.acknowledged = !k.no_ack;
        commands_.push(record);
        if (k.no_ack)
            return;
        PendingAck ack{tag ? tag : 1, record.result, now() + k.late_ack_ms};
        if (k.late_ack_ms) {
            pending_ack_ = ack;
            return;
        }
        sm_.set(sm::result, uint32_t(ack.result));
        sm_.set(sm::acknowledge, ack.tag);
        return;
    }
}

std::optional<int32_t> BoardFirmware::run(Family family, uint32_t command, uint32_t argument,
                                          CommandRecord& record, firmware::DspFirmware& lower)
{
    const FamilyKnobs& k = family_knobs_[family];
    switch (family) {
    case Family::i2c:
        return run_i2c(command);
    case Family::sg:
        // Set up: the host has registered its buffer with the DSP manager as "SGBuffer"; the
        // DSP takes it only when the manager's record of its pages is there and sound (an empty
        // transfer checks the record and moves nothing). Release forgets it.
        if (command == 1) {
            sg_buffer_ready_ =
                lower.sg_read(layout::sg_buffer_name, 0, nullptr, 0) == firmware::TransferResult::ok;
            return sg_buffer_ready_ ? 0 : -1;
        }
        if (command == 2) {
            sg_buffer_ready_ = false;
            return 0;
        }
        return -1;
    case Family::vga:
        if (command != 1 && command != 2)
            return -1;
        vga_running_ = command == 1;
        if (display_engine_) {
            if (vga_running_)
                display_engine_->start();
            else
                display_engine_->stop();
        }
        return 0;
    case Family::encoder: {
        const uint32_t valid = (1u << population_.encoder_chips) - 1;
        uint32_t mask = running_encoders_;
        if (command == 1) {
            if ((argument & 0xFF) >= population_.encoder_chips)
                return -1;
            mask |= 1u << (argument & 0xFF);
        } else if (command == 2) {
            mask &= ~(argument & valid);
        } else
            return -1;
        if (!k.running_stuck) {
            running_encoders_ = mask;
            enc_sm_.set(layout::enc::running_mask_byte / 4, mask);
        }
        return 0;
    }
    case Family::decoder:
        if (population_.decoder_chips == 0)
            return -1;
        if (command == 1) {
            // DecDMA as the host described it (its physical address; the DSP reaches it through
            // the bridge's window).
            const uint32_t size = cb_.get(cb::dec_dma_size);
            const uint32_t address = cb_.get(cb::dec_dma_address) + lower.bus().map().system_base;
            const int frame_height = cb_.get(cb::field_height) == 240 ? 480 : 576;
            // Without DecSM or DecDMA the chip starts all the same and finds every slot bad.
            if (decoder_engine_)
                decoder_engine_->start(address, size, frame_height);
            decoder_running_ = true;
        } else if (command == 2) {
            if (decoder_engine_)
                decoder_engine_->stop();
            decoder_running_ = false;
        } else if (command == 4 && decoder_mode_known(argument)) {
            decoder_mode_ = argument;
            if (decoder_engine_)
                decoder_engine_->set_mode(argument);
        } else
            return -1;
        return 0;
    case Family::event:
        return run_event(command, argument, lower);
    case Family::at204x:
        return run_at204x(command, record);
    case Family::vout:
        return run_vout(command, record);
    case Family::audio:
        return run_audio(command);
    }
    return -1;
}

uint32_t BoardFirmware::audio_block_bytes() const
{
    namespace neb = layout::neb;
    const uint32_t asked = neb_.get(neb::block_size_byte / 4);
    for (uint32_t rate = 8; rate <= 10; ++rate)
        if (asked == (1u << rate) + 4)
            return asked;
    return (1u << 8) + 4; // the rate the board starts with
}

int32_t BoardFirmware::run_audio(uint32_t command)
{
    namespace neb = layout::neb;
    if (!(population_.encoder_flags[0] & encoder_flag_audio_only))
        return -1;
    switch (command) {
    case 1: {
        // A start lays the ring out afresh: every slot empty, the write index on a slot of input 0
        // at or after the host's read index, so slot k keeps carrying input k modulo the count.
        const uint32_t channels = std::clamp<uint32_t>(population_.audio_inputs, 1, neb::max_channels);
        const uint32_t read = neb_.get(neb::read_index_byte / 4) % neb::slots;
        neb_.set(neb::slot_count_byte / 4, neb::slots);
        neb_.set(neb::channel_count_byte / 4, channels);
        for (uint32_t k = 0; k < neb::slots; ++k)
            neb_.set(neb::time_byte / 4 + k, neb::empty_slot);
        neb_.set(neb::write_index_byte / 4, (read + channels - 1) / channels * channels % neb::slots);
        neb_.set(neb::packet_length_byte / 4, neb::block_offset + audio_block_bytes());
        neb_.set(neb::running_byte / 4, 1);
        audio_running_ = true;
        ++audio_starts_;
        audio_start_ms_ = now();
        return 0;
    }
    case 2:
        neb_.set(neb::running_byte / 4, 0);
        audio_running_ = false;
        return 0;
    case 4:
        // The enable flags are read at every block; the block size waits for the next start, as
        // the slots already written carry the length E of this run.
        return 0;
    default:
        return -1;
    }
}

std::optional<BoardFirmware::AudioRing> BoardFirmware::audio_ring() const
{
    namespace neb = layout::neb;
    std::lock_guard lock(mutex_);
    if (stage_ == BootStage::waiting_for_shared_mem || !neb_.valid())
        return std::nullopt;
    AudioRing r;
    r.start = audio_starts_;
    r.start_ms = audio_start_ms_;
    r.running = audio_running_;
    r.channels = neb_.get(neb::channel_count_byte / 4);
    r.block_bytes = neb_.get(neb::packet_length_byte / 4) - neb::block_offset;
    for (uint32_t n = 0; n < neb::max_channels; ++n)
        if (neb_.get(neb::channel_enable_byte / 4 + n) != 0)
            r.enabled |= 1u << n;
    return r;
}

RingPut BoardFirmware::put_audio_round(uint64_t start, BoardTime time,
                                       const std::vector<std::vector<uint8_t>>& blocks)
{
    namespace neb = layout::neb;
    std::lock_guard lock(mutex_);
    const uint32_t channels = neb_.get(neb::channel_count_byte / 4);
    if (!neb_.valid() || !audio_running_ || start != audio_starts_)
        return RingPut::run_ended;
    if (blocks.size() != channels)
        return RingPut::no_buffer;
    const uint32_t read = neb_.get(neb::read_index_byte / 4) % neb::slots;
    const uint32_t write = neb_.get(neb::write_index_byte / 4) % neb::slots;
    // Write index equal to read index means empty, so one slot always stays free.
    const uint32_t free = (read + neb::slots - write - 1) % neb::slots;
    if (free < channels)
        return RingPut::ring_full;
    for (uint32_t n = 0; n < channels; ++n) {
        const uint32_t k = (write + n) % neb::slots;
        const std::vector<uint8_t>& block = blocks[n];
        if (!block.empty() && block.size() + neb::block_offset <= neb::slot_bytes) {
            neb_.write_bytes(k * neb::slot_bytes + neb::block_offset, block);
            neb_.set(neb::date_byte / 4 + k, time.date);
            neb_.set(neb::time_byte / 4 + k, time.ticks);
        } else
            neb_.set(neb::time_byte / 4 + k, neb::empty_slot);
    }
    // The write index moves last: the host never sees a slot before its block.
    neb_.set(neb::write_index_byte / 4, (write + channels) % neb::slots);
    requested_events_.fetch_or(1u << uint32_t(layout::Event::encoder_data));
    return RingPut::ok;
}

int32_t BoardFirmware::run_i2c(uint32_t command)
{
    namespace i2c = layout::i2c;
    if (command != 1)
        return -1;
    // The done word is cleared as the request is taken, so the host never sees the last one's.
    i2c_area_.set(i2c::done, 0);
    const uint32_t direction = i2c_area_.get(i2c::direction);
    const uint32_t length = i2c_area_.get(i2c::length);
    const uint8_t address = uint8_t(i2c_area_.get(i2c::address));
    const uint32_t reg = i2c_area_.get(i2c::register_byte);
    const std::optional<uint8_t> sub =
        i2c_area_.get(i2c::has_register) ? std::optional<uint8_t>(uint8_t(reg)) : std::nullopt;
    bool ok = false;
    if (direction <= 1 && length <= i2c::data_max && (!sub || reg <= 0xFF)) {
        std::vector<uint8_t> data(length);
        if (direction == 1) {
            ok = i2c_.read(address, sub, data);
            if (ok)
                i2c_area_.write_bytes(i2c::data_byte, data);
        } else {
            i2c_area_.read_bytes(i2c::data_byte, data);
            ok = i2c_.write(address, sub, data);
        }
    }
    const I2cFaults f = i2c_.faults(address);
    if (f.silent || f.slow_ms) {
        registers_->dsp_set_i2c_busy(true);
        pending_i2c_ = PendingI2c{ok, now() + f.slow_ms, f.silent};
        return 0;
    }
    pending_i2c_ = PendingI2c{ok, now(), false};
    finish_i2c();
    return 0;
}

void BoardFirmware::finish_i2c()
{
    if (!pending_i2c_ || pending_i2c_->never || now() < pending_i2c_->due_ms)
        return;
    i2c_area_.set(layout::i2c::result, pending_i2c_->ok ? 0 : uint32_t(-1));
    i2c_area_.set(layout::i2c::done, 1);
    registers_->dsp_set_i2c_busy(false);
    pending_i2c_.reset();
}

int32_t BoardFirmware::run_event(uint32_t command, uint32_t argument, firmware::DspFirmware& lower)
{
    switch (command) {
    case 1: // create: the host's events are "D<slot>E<id>"
        if (argument > 8)
            return -1;
        event_slot_ = argument;
        return 0;
    case 2:
        event_slot_.reset();
        return 0;
    case 3:
        if (argument >= layout::event_count)
            return -1;
        raise_event(layout::Event(argument), lower);
        return 0;
    default:
        return -1;
    }
}

void BoardFirmware::raise_event(layout::Event id, firmware::DspFirmware& lower)
{
    const uint32_t n = uint32_t(id);
    if (event_mute_mask_ & (1u << n))
        return;
    if (cb_.get(cb::polled_events) == 1) {
        if (!evt_.valid()) {
            ++events_dropped_;
            return;
        }
        // The host takes the id after the write index moves, so the id goes in first.
        const uint32_t w = evt_.get(layout::evt::write_index) % layout::evt::ring;
        const uint32_t next = (w + 1) % layout::evt::ring;
        evt_.set(layout::evt::first_id + next, n);
        evt_.set(layout::evt::write_index, next);
        ++events_raised_[n];
        return;
    }
    if (!event_slot_) {
        ++events_dropped_;
        return;
    }
    char name[16];
    std::snprintf(name, sizeof name, "D%uE%u", *event_slot_, n);
    if (lower.signal_host_event(name) == firmware::SignalResult::ok)
        ++events_raised_[n];
    else
        ++events_dropped_;
}

std::optional<int32_t> BoardFirmware::run_at204x(uint32_t command, CommandRecord& record)
{
    const unsigned chip = command >> 16;
    const unsigned count = command & 0xFFFF;
    if (chip >= population_.encoder_chips || count == 0 || count > cb::at204x_words_max)
        return -1;
    std::vector<uint8_t> bytes(2 * count);
    cb_.read_bytes(cb::at204x_words_byte, bytes);
    record.words.resize(count);
    for (unsigned i = 0; i < count; ++i)
        record.words[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (!chip_sink_)
        return 0;
    // The chip's FIFO is on the local bus, which the host also drives: the DSP takes the hardware
    // semaphore for it as the host does, and comes back next pass when the host holds it.
    if (!registers_->dsp_claim_semaphore(layout::dsp_semaphore_id))
        return std::nullopt;
    const int32_t result = chip_sink_(chip, record.words);
    registers_->dsp_release_semaphore(layout::dsp_semaphore_id);
    return result;
}

int32_t BoardFirmware::run_vout(uint32_t command, CommandRecord& record)
{
    if (command >= 1 && command <= 5) {
        for (uint32_t i = 0; i < cb::vout_arguments; ++i)
            record.values.push_back(cb_.get(cb::vout_output + i));
        std::vector<uint8_t> text(cb::vout_text_max + 1);
        cb_.read_bytes(cb::vout_text_byte, text);
        text.back() = 0; // a text the host did not terminate ends at the area's end
        record.text = reinterpret_cast<const char*>(text.data());
        return monitors_ ? monitors_->run(command, record.values, record.text) : 0;
    }
    if (command == 6) {
        for (uint32_t i = 0; i < cb::fpga_table_words; ++i)
            record.values.push_back(cb_.get(cb::fpga_table + i));
        return monitors_ ? monitors_->run(command, record.values, record.text) : -1;
    }
    return -1;
}

BootStage BoardFirmware::stage() const
{
    std::lock_guard lock(mutex_);
    return stage_;
}

std::string BoardFirmware::last_error() const
{
    std::lock_guard lock(mutex_);
    return last_error_;
}

void BoardFirmware::set_boot_knobs(const BootKnobs& knobs)
{
    std::lock_guard lock(mutex_);
    boot_knobs_ = knobs;
}

void BoardFirmware::set_family_knobs(Family family, const FamilyKnobs& knobs)
{
    std::lock_guard lock(mutex_);
    family_knobs_[family] = knobs;
}

uint32_t BoardFirmware::running_encoders() const
{
    std::lock_guard lock(mutex_);
    return running_encoders_;
}

bool BoardFirmware::decoder_running() const
{
    std::lock_guard lock(mutex_);
    return decoder_running_;
}

uint32_t BoardFirmware::decoder_mode() const
{
    std::lock_guard lock(mutex_);
    return decoder_mode_;
}

bool BoardFirmware::sg_buffer_ready() const
{
    std::lock_guard lock(mutex_);
    return sg_buffer_ready_;
}

bool BoardFirmware::vga_running() const
{
    std::lock_guard lock(mutex_);
    return vga_running_;
}

bool BoardFirmware::audio_running() const
{
    std::lock_guard lock(mutex_);
    return audio_running_;
}

uint64_t BoardFirmware::events_raised(layout::Event id) const
{
    std::lock_guard lock(mutex_);
    auto it = events_raised_.find(uint32_t(id));
    return it == events_raised_.end() ? 0 : it->second;
}

uint64_t BoardFirmware::events_dropped() const
{
    std::lock_guard lock(mutex_);
    return events_dropped_;
}

uint64_t BoardFirmware::fpga_rejections() const
{
    std::lock_guard lock(mutex_);
    return fpga_rejections_;
}

void BoardFirmware::set_camera(unsigned input, CameraSignal camera)
{
    std::lock_guard lock(cameras_mutex_);
    if (input < cameras_.size())
        cameras_[input] = camera;
}

void BoardFirmware::set_motion(unsigned camera, bool motion)
{
    std::lock_guard lock(cameras_mutex_);
    motion_[camera] = motion;
}

bool BoardFirmware::motion(unsigned camera) const
{
    std::lock_guard lock(cameras_mutex_);
    const auto it = motion_.find(camera);
    return it != motion_.end() && it->second;
}

void BoardFirmware::set_tone(unsigned audio_input, double hz)
{
    std::lock_guard lock(cameras_mutex_);
    tones_[audio_input] = hz;
}

double BoardFirmware::tone(unsigned audio_input) const
{
    std::lock_guard lock(cameras_mutex_);
    if (const auto it = tones_.find(audio_input); it != tones_.end())
        return it->second;
    if (const auto it = description_.audio_tones.find(audio_input); it != description_.audio_tones.end())
        return it->second;
    return 440.0 + 110.0 * audio_input;
}

CameraSignal BoardFirmware::camera(unsigned input) const
{
    // Read by the video decoder chips inside the firmware's pass: a lock of its own.
    std::lock_guard lock(cameras_mutex_);
    return input < cameras_.size() ? cameras_[input] : CameraSignal{false, false};
}

std::optional<BoardFirmware::RingBlocks> BoardFirmware::ring_blocks() const
{
    std::lock_guard lock(mutex_);
    if (stage_ == BootStage::waiting_for_shared_mem || !enc_sm_.valid() || !cb_.valid())
        return std::nullopt;
    return RingBlocks{enc_sm_, cb_, &lower_->bus(), boots_seen_};
}

RingPut BoardFirmware::put_packet(uint64_t run, PacketRingWriter& writer, std::span<const uint8_t> packet,
                                  const RingEntry& entry)
{
    std::lock_guard lock(mutex_);
    if (stage_ == BootStage::waiting_for_shared_mem || run != boots_seen_ || !enc_sm_.valid() || !cb_.valid())
        return RingPut::run_ended;
    return writer.put(enc_sm_, cb_, lower_->bus(), packet, entry);
}

BoardTime BoardFirmware::board_time_at(int64_t ms) const
{
    std::lock_guard lock(mutex_);
    return clock_state_.at(ms);
}

int64_t BoardFirmware::now_ms() const
{
    return now();
}

void BoardFirmware::request_event(layout::Event id)
{
    requested_events_.fetch_or(1u << uint32_t(id));
}

void BoardFirmware::set_chip_command_sink(ChipCommandSink sink)
{
    std::lock_guard lock(mutex_);
    chip_sink_ = std::move(sink);
}

namespace {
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
    installed.firmwares.resize(machine.boards().size());
    for (unsigned i = 0; i < machine.boards().size(); ++i) {
        if (installed.firmwares[i])
            continue;
        BoardFirmwareOptions options;
        options.engine_threads = true;
        installed.firmwares[i] =
            std::make_shared<BoardFirmware>(machine, i, lowers.at(i), registers.at(i), options);
        installed.firmwares[i]->attach();
    }
    return installed.firmwares;
}

std::shared_ptr<BoardFirmware> board_firmware_of(Machine& machine, unsigned index)
{
    auto& installed = machine.attachment<Installed>();
    std::lock_guard lock(installed.mutex);
    return index < installed.firmwares.size() ? installed.firmwares[index] : nullptr;
}

} // namespace vboard::boardfw
