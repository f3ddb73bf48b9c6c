// What tests and the world see of and set on the running firmware: its stage and state, the
// knobs of its boot and families, the cameras, motion and tones its inputs get.
#include "vboard/boardfw/board_firmware.h"

namespace vboard::boardfw {

BootStage BoardFirmware::stage() const
{
    // Each observer locks mutex_ and returns a copy, so a test reads one consistent value while
    // the firmware changes it.
    std::lock_guard lock(mutex_);
    return stage_;
}

std::string BoardFirmware::last_error() const
{
    std::lock_guard lock(mutex_);
    return last_error_;
}

void BoardFirmware::set_family_knobs(Family family, const FamilyKnobs& knobs)
{
    std::lock_guard lock(mutex_);
    // Replaces any knobs set earlier for that family; the first call for a family inserts its
    // entry.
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
    // Keyed by the event's numeric value; an event never raised reads 0 and find adds no entry.
    auto it = events_raised_.find(uint32_t(id));
    return it == events_raised_.end() ? 0 : it->second;
}

uint64_t BoardFirmware::fpga_rejections() const
{
    std::lock_guard lock(mutex_);
    return fpga_rejections_;
}

void BoardFirmware::set_camera(unsigned input, CameraSignal camera)
{
    std::lock_guard lock(cameras_mutex_);
    // An input beyond the camera table is ignored without error.
    if (input < cameras_.size())
        cameras_[input] = camera;
}

void BoardFirmware::set_motion(unsigned camera, bool motion)
{
    std::lock_guard lock(cameras_mutex_);
    // Motion is kept in a map, so any camera number is accepted and inserted.
    motion_[camera] = motion;
}

bool BoardFirmware::motion(unsigned camera) const
{
    std::lock_guard lock(cameras_mutex_);
    const auto it = motion_.find(camera);
    // A camera whose motion was never set reads as no motion.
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
    // The tone comes from the first source that has one: a tone set here, then the board
    // description's tone, then a default.
    if (const auto it = tones_.find(audio_input); it != tones_.end())
        return it->second;
    if (const auto it = description_.audio_tones.find(audio_input); it != description_.audio_tones.end())
        return it->second;
    // The default spaces inputs 110 Hz apart: input 0 is 440 Hz and input 2 is 660 Hz.
    return 440.0 + 110.0 * audio_input;
}

CameraSignal BoardFirmware::camera(unsigned input) const
{
    // Read by the video decoder chips inside the firmware's pass: a lock of its own.
    std::lock_guard lock(cameras_mutex_);
    // An input out of range reads as no signal with the ntsc flag false.
    return input < cameras_.size() ? cameras_[input] : CameraSignal{false, false};
}

} // namespace vboard::boardfw
