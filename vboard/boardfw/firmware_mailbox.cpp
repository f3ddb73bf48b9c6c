// The mailbox: the command words of the families the DSP program serves, one at a time, with
// their acknowledgement; the families without a file of their own run here.
#include "vboard/boardfw/board_firmware.h"

#include "vboard/boardfw/tagged_command.h"

namespace vboard::boardfw {

namespace sm = layout::sm;
namespace cb = layout::cb;

namespace {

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
    namespace fc = layout::family_command;
    const FamilyKnobs& k = family_knobs_[family];
    switch (family) {
    case Family::i2c:
        return run_i2c(command);
    case Family::sg:
        // Set up: the host has registered its buffer with the DSP manager as "SGBuffer"; the
        // DSP takes it only when the manager's record of its pages is there and sound (an empty
        // transfer checks the record and moves nothing). Release forgets it.
        if (command == fc::start) {
            sg_buffer_ready_ =
                lower.sg_read(layout::sg_buffer_name, 0, nullptr, 0) == firmware::TransferResult::ok;
            return sg_buffer_ready_ ? 0 : -1;
        }
        if (command == fc::stop) {
            sg_buffer_ready_ = false;
            return 0;
        }
        return -1;
    case Family::vga:
        if (command != fc::start && command != fc::stop)
            return -1;
        vga_running_ = command == fc::start;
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
        if (command == fc::start) {
            if ((argument & 0xFF) >= population_.encoder_chips)
                return -1;
            mask |= 1u << (argument & 0xFF);
        } else if (command == fc::stop) {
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
        if (command == fc::start) {
            // DecDMA as the host described it (its physical address; the DSP reaches it through
            // the bridge's window).
            const uint32_t size = cb_.get(cb::dec_dma_size);
            const uint32_t address = cb_.get(cb::dec_dma_address) + lower.bus().map().system_base;
            const int frame_height = cb_.get(cb::field_height) == 240 ? 480 : 576;
            // Without DecSM or DecDMA the chip starts all the same and finds every slot bad.
            if (decoder_engine_)
                decoder_engine_->start(address, size, frame_height);
            decoder_running_ = true;
        } else if (command == fc::stop) {
            if (decoder_engine_)
                decoder_engine_->stop();
            decoder_running_ = false;
        } else if (command == fc::set_mode && decoder_mode_known(argument)) {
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
    namespace vc = layout::vout_command;
    if (command >= vc::first_drawing && command <= vc::last_drawing) {
        for (uint32_t i = 0; i < cb::vout_arguments; ++i)
            record.values.push_back(cb_.get(cb::vout_output + i));
        std::vector<uint8_t> text(cb::vout_text_max + 1);
        cb_.read_bytes(cb::vout_text_byte, text);
        text.back() = 0; // a text the host did not terminate ends at the area's end
        record.text = reinterpret_cast<const char*>(text.data());
        return monitors_ ? monitors_->run(command, record.values, record.text) : 0;
    }
    if (command == vc::fpga_table) {
        for (uint32_t i = 0; i < cb::fpga_table_words; ++i)
            record.values.push_back(cb_.get(cb::fpga_table + i));
        return monitors_ ? monitors_->run(command, record.values, record.text) : -1;
    }
    return -1;
}

} // namespace vboard::boardfw
