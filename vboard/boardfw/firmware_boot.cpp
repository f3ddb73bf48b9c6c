// The DSP program's boot: the boot words it passes through, the blocks it places in SDRAM, the
// FPGA it configures, and its halt and restart; then the clock it keeps.
#include "vboard/boardfw/board_firmware.h"

#include "base/clock/process_clock.h"
#include "vboard/boardfw/fpga_image.h"

namespace vboard::boardfw {

namespace sm = layout::sm;
namespace cb = layout::cb;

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

} // namespace vboard::boardfw
