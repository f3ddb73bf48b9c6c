// The board's inputs and outputs as the DSP serves them: alarm contacts debounced into SharedMem
// and event 2, the button (event 4), camera signal changes (event 3), temperature crossings of the
// host's thresholds (event 5), the watchdog's countdown into the EEPROM's event record, the LEDs on
// the upstream bridge, and the description's scripted happenings that drive the inputs.
#include <algorithm>

#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/eeprom_image.h"

namespace vboard::boardfw {

namespace sm = layout::sm;
namespace cb = layout::cb;

namespace {
// Longest debounce the firmware takes from the host: a larger value would only freeze the inputs.
constexpr uint32_t max_debounce_ms = 10000;
// One watchdog register unit, in milliseconds (the host writes (seconds + 3) / 4).
constexpr int64_t watchdog_unit_ms = 4000;
} // namespace

// Bit i is set when camera i has no signal, for the first population_.video_inputs inputs only;
// with four inputs and cameras 1 and 3 lost, the status is 0xA.
uint32_t BoardFirmware::vin_status() const
{
    uint32_t status = 0;
    for (unsigned i = 0; i < population_.video_inputs; ++i)
        if (!camera(i).signal)
            status |= 1u << i;
    return status;
}

void BoardFirmware::publish_inputs()
{
    // Setting pending and state to the raw value together leaves no change for scan_alarms to
    // debounce. Storing vin_published_ likewise keeps scan_cameras from raising an event for a
    // status that was just published.
    alarm_state_ = alarm_pending_ = alarm_raw_;
    sm_.set(sm::din_state, alarm_state_);
    button_state_ = button_raw_;
    sm_.set(sm::button, button_state_);
    vin_published_ = vin_status();
    sm_.set(sm::vin_status, vin_published_);
}

// The script runs first, so its changes are seen by the scans in the same pass. Reports and
// packets are delivered after the scans.
void BoardFirmware::serve_board_io(firmware::DspFirmware& lower)
{
    run_script();
    scan_alarms(lower);
    scan_cameras(lower);
    scan_temperature(lower);
    scan_watchdog();
    deliver_reports(lower);
    deliver_packets(lower);
}

// Each report is written to SharedMem, its event is raised, and the report is cleared, so it is
// announced once. A second report arriving before this pass replaces the first, and only the last
// value is announced.
void BoardFirmware::deliver_reports(firmware::DspFirmware& lower)
{
    if (bandwidth_report_) {
        sm_.set(sm::event_state, *bandwidth_report_);
        raise_event(layout::Event::fpga_bandwidth, lower);
        bandwidth_report_.reset();
    }
    if (latency_report_) {
        sm_.set(sm::latency_us, *latency_report_);
        raise_event(layout::Event::vin_latency, lower);
        latency_report_.reset();
    }
}

void BoardFirmware::run_script()
{
    const auto& script = machine_.description().script;
    // Until the world start is set, elapsed is -1, so no step is due.
    const int64_t elapsed = world_start_ms_ ? now() - *world_start_ms_ : -1;
    // Bounded by both sizes, so a step without a done flag is never run.
    for (size_t i = 0; i < script.size() && i < script_done_.size(); ++i) {
        const ScriptStep& step = script[i];
        if (script_done_[i] || step.board != board_index_ || elapsed < int64_t(step.at_ms))
            continue;
        // Marked done before acting, so each step fires only once, even if its action changes
        // nothing.
        script_done_[i] = true;
        switch (step.action) {
        case ScriptAction::alarm:
            alarm_raw_ = step.value ? alarm_raw_ | 1u << step.input : alarm_raw_ & ~(1u << step.input);
            break;
        case ScriptAction::camera: {
            std::lock_guard lock(cameras_mutex_);
            if (step.input < cameras_.size())
                cameras_[step.input].signal = step.value != 0;
            break;
        }
        case ScriptAction::temperature:
            if (auto chip = temperature_chip())
                chip->set_temperature(step.value);
            break;
        case ScriptAction::button:
            button_raw_ = step.value ? 1 : 0;
            break;
        case ScriptAction::motion:
            set_motion(step.input, step.value != 0);
            break;
        }
    }
}

// The pending value follows every raw change and restarts its timer. The published state takes the
// pending value only once it has held for the debounce time, capped at 10000 ms. With a debounce
// of 50 and a change at t=100, event din is raised at the first pass with t ≥ 150.
void BoardFirmware::scan_alarms(firmware::DspFirmware& lower)
{
    const int64_t t = now();
    if (alarm_raw_ != alarm_pending_) {
        alarm_pending_ = alarm_raw_;
        alarm_pending_since_ = t;
    }
    const uint32_t debounce = std::min(cb_.get(cb::debounce_ms), max_debounce_ms);
    if (alarm_pending_ != alarm_state_ && t - alarm_pending_since_ >= int64_t(debounce)) {
        alarm_state_ = alarm_pending_;
        const BoardTime now_board = clock_state_.at(t);
        sm_.set(sm::din_ticks, now_board.ticks);
        sm_.set(sm::din_date, now_board.date);
        sm_.set(sm::din_state, alarm_state_);
        raise_event(layout::Event::din, lower);
    }
    // The button has no debounce and raises its event only on boards that have one.
    if (button_raw_ != button_state_ && population_.button) {
        button_state_ = button_raw_;
        sm_.set(sm::button, button_state_);
        raise_event(layout::Event::button, lower);
    }
}

void BoardFirmware::scan_cameras(firmware::DspFirmware& lower)
{
    const uint32_t status = vin_status();
    if (status == vin_published_)
        return;
    vin_published_ = status;
    const BoardTime t = clock_state_.at(now());
    sm_.set(sm::vin_ticks, t.ticks);
    sm_.set(sm::vin_date, t.date);
    sm_.set(sm::vin_status, status);
    raise_event(layout::Event::vin, lower);
}

// Hysteresis: with upper 60 and lower 55, a reading of 61 raises event 5 with rising=1, 58 raises
// nothing, and 54 raises it with rising=0.
void BoardFirmware::scan_temperature(firmware::DspFirmware& lower)
{
    auto chip = temperature_chip();
    if (!chip)
        return;
    const int t = chip->temperature();
    if (!hot_ && t > chip->upper_threshold()) {
        hot_ = true;
        sm_.set(sm::temperature_rising, 1);
        raise_event(layout::Event::temperature, lower);
    } else if (hot_ && t < chip->lower_threshold()) {
        hot_ = false;
        sm_.set(sm::temperature_rising, 0);
        raise_event(layout::Event::temperature, lower);
    }
}

void BoardFirmware::scan_watchdog()
{
    const int64_t t = now();
    if (auto chip = fpga()) {
        // The count of writes to register 9 is compared, not its value, so rewriting the same
        // value re-arms the countdown. For example, 3 units gives a deadline 12000 ms ahead, and 0
        // disarms it.
        const uint64_t writes = chip->writes_of(9);
        if (writes != watchdog_writes_seen_) {
            watchdog_writes_seen_ = writes;
            const uint8_t units = chip->get(9);
            if (units)
                watchdog_deadline_ = t + units * watchdog_unit_ms;
            else
                watchdog_deadline_.reset();
        }
    } else if (clock_.get(layout::clock::watchdog_set) == 1) {
        // The audio-only board has no FPGA: the host sets the time in the clock block.
        const uint32_t seconds = std::min(clock_.get(layout::clock::watchdog_time), 1023u);
        // Clearing the set word marks the host's request as taken, so the same request is not
        // applied again on the next pass.
        clock_.set(layout::clock::watchdog_set, 0);
        if (seconds)
            watchdog_deadline_ = t + int64_t(seconds) * 1000;
        else
            watchdog_deadline_.reset();
    }
    if (!watchdog_deadline_ || t < *watchdog_deadline_)
        return;
    // Clearing the deadline makes one arming expire only once. The host must write again to re-arm
    // it.
    watchdog_deadline_.reset();
    ++watchdog_expiries_;
    const BoardTime when = clock_state_.at(t);
    // The ticks come first as four bytes, low byte first, followed by the date as two bytes.
    const uint8_t record[eeprom::watchdog_record_size] = {
        uint8_t(when.ticks),       uint8_t(when.ticks >> 8), uint8_t(when.ticks >> 16),
        uint8_t(when.ticks >> 24), uint8_t(when.date),       uint8_t(when.date >> 8)};
    if (auto e = eeprom())
        e->write_bytes(eeprom::watchdog_record, record);
    sm_.set(sm::watchdog_ticks, when.ticks);
    sm_.set(sm::watchdog_date, when.date);
}

void BoardFirmware::set_alarm(unsigned input, bool active)
{
    std::lock_guard lock(mutex_);
    // Inputs beyond the board's alarm population are ignored.
    if (input < population_.alarm_inputs)
        alarm_raw_ = active ? alarm_raw_ | 1u << input : alarm_raw_ & ~(1u << input);
}

void BoardFirmware::set_button(bool pressed)
{
    std::lock_guard lock(mutex_);
    button_raw_ = pressed ? 1 : 0;
}

void BoardFirmware::set_identity(std::optional<std::array<uint8_t, 2>> bytes)
{
    // The identity chip appears at its I2C address with the two given bytes, and passing no value
    // removes it from the bus.
    if (bytes)
        i2c_.attach(i2c_address::identity, std::make_shared<IdentityChip>((*bytes)[0], (*bytes)[1]));
    else
        i2c_.detach(i2c_address::identity);
}

void BoardFirmware::report_fpga_bandwidth(uint32_t state)
{
    std::lock_guard lock(mutex_);
    bandwidth_report_ = state;
}

void BoardFirmware::report_latency(uint32_t microseconds)
{
    std::lock_guard lock(mutex_);
    latency_report_ = microseconds;
}

void BoardFirmware::set_temperature(int celsius)
{
    if (auto chip = temperature_chip())
        chip->set_temperature(celsius);
}

std::optional<int> BoardFirmware::led(unsigned n) const
{
    // Boards without LEDs at that index, or without an upstream bridge, report no LED state.
    if (n >= population_.leds || description_.bridge == UpstreamBridge::none)
        return std::nullopt;
    // Each LED has two output bits: state s sets bit n + 4s + base.
    const bool pericom_9x110 = description_.bridge == UpstreamBridge::pericom_9x110;
    const uint32_t offset = pericom_9x110 ? 0x78 : 0x64;
    const unsigned base = pericom_9x110 ? 14 : 10;
    const uint32_t dword = machine_.pci().config_read(1, uint8_t(board_index_), 0, offset, 4);
    const bool off_bit = dword & (1u << (n + base));
    const bool on_bit = dword & (1u << (n + 4 + base));
    // With both bits equal, the LED is in neither state. For example, on the Pericom bridge, LED 1
    // reads off bit 15 and on bit 19, and it reads as 1 when only bit 19 is set.
    if (off_bit == on_bit)
        return std::nullopt;
    return on_bit ? 1 : 0;
}

uint64_t BoardFirmware::watchdog_expiries() const
{
    std::lock_guard lock(mutex_);
    return watchdog_expiries_;
}

} // namespace vboard::boardfw
