/*
 * Serves the DSP's display commands and composes what each monitor output shows. `run` either
 * draws into a monitor's on-screen layer or decodes a page table, after reading the scaler and
 * standard registers over I2C. Tables are kept by (output, page) under `mutex_`. Composition reads
 * the FPGA registers without the lock, copies the table and sources under it, and composes outside
 * it, so commands never wait on a frame. The paced thread calls `make_picture`, which reuses the
 * planes of the frame shown before. Each layer snapshot is shared between pictures until a drawing
 * command drops it.
 */
#include "vboard/boardfw/monitor_engine.h"

#include <algorithm>

#include "base/clock/process_clock.h"
#include "vboard/boardfw/i2c_chips.h"
#include "vboard/display/board_wiring.h"

namespace vboard::boardfw {

namespace d = vboard::display;

namespace {

// Drawing arguments: output, x, y, x2, y2, character, text size, colour.
enum Arg
{
    output_arg,
    x_arg,
    y_arg,
    x2_arg,
    y2_arg,
    character_arg,
    size_arg,
    colour_arg,
    // draw_args counts the arguments, eight, so `draw` refuses any shorter value list before
    // touching state.
    draw_args
};

// The monitor encoder's register whose bit 7 sends colour bars.
constexpr uint8_t colour_bars_register = 0x3A;
// The FPGA's registers the composition reads.
constexpr uint8_t standard_register = 1;
// Each mask takes four consecutive registers from here: mask n is read at 0x10 + 4n, so mask 2
// reads 0x18 to 0x1B.
constexpr uint8_t first_mask_register = 0x10;

} // namespace

MonitorEngine::MonitorEngine(const BoardPopulation& population, int board_revision, I2cBus& bus,
                             std::function<bool(int input)> has_signal, PageSequenceBlock page_sequence)
    : population_(population), facts_{population.type_code,     board_revision,
                                      population.encoder_chips, monitor_outputs(population, board_revision),
                                      population.video_inputs,  population.decoder_chips > 0},
      bus_(bus), page_sequence_(std::move(page_sequence)), sources_(d::default_sources(std::move(has_signal)))
{
    // The layer covers the taller (PAL) frame; an NTSC picture shows its top 480 lines.
    osd_.assign(facts_.monitors, d::OsdLayer(d::frame_lines(1)));
    // One entry per monitor output in each of these vectors, so any k below facts_.monitors
    // indexes all of them.
    osd_taken_.resize(facts_.monitors);
    shown_.resize(facts_.monitors);
    spare_.resize(facts_.monitors);
}

MonitorEngine::~MonitorEngine()
{
    // The thread captures `this`, so it must be joined before the members it reads are destroyed.
    stop_thread();
}

void MonitorEngine::set_decoder_output(std::function<Picture()> output)
{
    std::lock_guard lock(mutex_);
    // Locked because `frame` copies sources_ under the same mutex from the paced thread.
    sources_.decoder = d::decoder_picture_from(std::move(output));
}

void MonitorEngine::reset()
{
    std::lock_guard lock(mutex_);
    // With no tables `pages` is 0 for every output, so `make_picture` makes nothing. Dropping the
    // snapshots makes the next screen take the emptied layers. The spare planes stay for reuse.
    tables_.clear();
    for (d::OsdLayer& layer : osd_)
        layer.clear();
    std::fill(osd_taken_.begin(), osd_taken_.end(), nullptr);
    std::fill(shown_.begin(), shown_.end(), std::nullopt);
}

uint8_t MonitorEngine::reg(uint8_t address, uint8_t r) const
{
    // A device missing from the bus reads as 0: no FPGA means standard 0 and empty masks, and no
    // monitor encoder means no colour bars.
    auto chip = bus_.device_as<RegisterChip>(address);
    return chip ? chip->get(r) : 0;
}

int MonitorEngine::standard() const
{
    return reg(i2c_address::fpga, standard_register) & 1;
}

d::ScalerState MonitorEngine::scalers() const
{
    // Each channel block of a video decoder holds its two paths' vertical scalers at 0x18/0x1A and
    // horizontal ones at 0x1C/0x1E, most significant byte first.
    d::ScalerState s{};
    // At most 16 inputs are read, four per decoder chip.
    for (unsigned input = 0; input < std::min(population_.video_inputs, 16u); ++input) {
        const uint8_t address = i2c_address::video_decoder(input / 4);
        // For example, input 5 is chip 1, block 0x40. Its path 1 horizontal word is at 0x5E/0x5F
        // and its vertical word at 0x5A/0x5B.
        const uint8_t block = uint8_t(input % 4 * 0x40);
        for (unsigned p = 0; p < 2; ++p) {
            auto word = [&](unsigned r) {
                return uint16_t(reg(address, uint8_t(block + r)) << 8 | reg(address, uint8_t(block + r + 1)));
            };
            // The horizontal scaler is stored first and the vertical second.
            s[input][p] = {word(0x1C + 2 * p), word(0x18 + 2 * p)};
        }
    }
    return s;
}

d::InputMasks MonitorEngine::masks() const
{
    d::InputMasks m{};
    for (unsigned n = 0; n < m.size(); ++n) {
        const uint8_t r = uint8_t(first_mask_register + 4 * n);
        m[n] = {reg(i2c_address::fpga, r), reg(i2c_address::fpga, uint8_t(r + 1)),
                reg(i2c_address::fpga, uint8_t(r + 2)), reg(i2c_address::fpga, uint8_t(r + 3))};
    }
    return m;
}

int32_t MonitorEngine::run(uint32_t command, const std::vector<uint32_t>& values, const std::string& text)
{
    // Commands 1 to 5 draw and 6 takes a table; any other command gives -1 with nothing changed.
    if (command >= 1 && command <= 5)
        return draw(command, values, text);
    if (command == 6)
        return take_table(values);
    return -1;
}

int32_t MonitorEngine::draw(uint32_t command, const std::vector<uint32_t>& values, const std::string& text)
{
    if (values.size() < draw_args)
        return -1;
    std::lock_guard lock(mutex_);
    const uint32_t k = values[output_arg];
    if (k >= osd_.size())
        return -1;
    // Reinterprets each word as signed, so 0xFFFFFFFF gives -1.
    auto arg = [&](Arg a) { return int(int32_t(values[a])); };
    const int colour = arg(colour_arg);
    // Only the low byte counts, so 0x105 is size 5.
    const int size = arg(size_arg) & 0xFF;
    // Clear (1) ignores the colour. The other commands accept -1 up to osd_colours - 1.
    if (command != 1 && (colour < -1 || colour >= d::osd_colours))
        return -1;
    // Size is checked only where a glyph is drawn: character (3) and text (5).
    if ((command == 3 || command == 5) && (size < 1 || size > 7))
        return -1;
    d::OsdLayer& layer = osd_[k];
    // Dropped only once the arguments have passed their checks, so a refused command keeps the
    // snapshot. The next screen copies the changed layer.
    osd_taken_[k] = nullptr;
    switch (command) {
    case 1:
        layer.clear();
        break;
    case 2:
        layer.point(arg(x_arg), arg(y_arg), colour);
        break;
    case 3:
        layer.character(arg(x_arg), arg(y_arg), uint8_t(values[character_arg]), size, colour);
        break;
    case 4:
        layer.line(arg(x_arg), arg(y_arg), arg(x2_arg), arg(y2_arg), colour);
        break;
    case 5:
        layer.text(arg(x_arg), arg(y_arg), text, size, colour);
        break;
    }
    return 0;
}

int32_t MonitorEngine::take_table(const std::vector<uint32_t>& values)
{
    // Read before taking the lock; `reg` goes through the bus, not the mutex.
    const d::ScalerState s = scalers();
    const int std_now = standard();
    d::FpgaTable table;
    const d::TableCheck check = d::decode_table(values, facts_, s, std_now, &table);
    std::lock_guard lock(mutex_);
    // Check errors are logged even when the table is accepted.
    for (const std::string& e : check.errors)
        errors_.push(e);
    if (check.refused)
        return -1;
    // A new page count replaces the output's old pages.
    if (pages_locked(table.output) != table.pages)
        std::erase_if(tables_, [&](const auto& entry) { return entry.first.first == table.output; });
    // For example, output 4 holds pages 0 and 1 of 2. A table with pages 1 erases both, then
    // stores (4, 0). A table with the same page count replaces only its own page.
    tables_[{table.output, table.page}] = table;
    ++tables_taken_;
    return 0;
}

int MonitorEngine::pages_locked(int output) const
{
    // Keys sort by output and then page, so this finds the output's lowest stored page. Every page
    // of an output shares one page count, because `take_table` erases them all when the count
    // changes.
    auto it = tables_.lower_bound({output, 0});
    return it != tables_.end() && it->first.first == output ? it->second.pages : 0;
}

std::optional<d::FpgaTable> MonitorEngine::table(int output, int page) const
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find({output, page});
    if (it == tables_.end())
        return std::nullopt;
    return it->second;
}

int MonitorEngine::pages(int output) const
{
    std::lock_guard lock(mutex_);
    return pages_locked(output);
}

int MonitorEngine::page_shown(int output, uint32_t cycle) const
{
    // Word 2 of the page sequence block is passed as the cycle length; without a block it is 0.
    const int own = pages(output);
    if (own == 0)
        return 0;
    return d::page_in_cycle(own, page_sequence_ ? page_sequence_()[2] : 0, cycle);
}

std::vector<std::string> MonitorEngine::errors() const
{
    std::lock_guard lock(mutex_);
    return errors_.entries();
}

uint64_t MonitorEngine::tables_taken() const
{
    std::lock_guard lock(mutex_);
    return tables_taken_;
}

Picture MonitorEngine::frame(int output, int page, uint32_t picture) const
{
    Picture out;
    frame(output, page, picture, out);
    return out;
}

void MonitorEngine::frame(int output, int page, uint32_t picture, Picture& out) const
{
    // Registers are read unlocked. The table and sources are copied under the lock, so composing
    // never holds it.
    const int std_now = standard();
    const d::InputMasks m = masks();
    d::FpgaTable table;
    d::PictureSources sources;
    {
        std::lock_guard lock(mutex_);
        auto it = tables_.find({output, page});
        if (it != tables_.end())
            table = d::as_wired(facts_, it->second); // without a table the output is black
        sources = sources_;
    }
    d::compose_page(table, std_now, m, sources, picture, out);
}

MonitorEngine::Screen MonitorEngine::screen(unsigned k, uint32_t cycle, uint32_t picture, Picture reuse) const
{
    Screen screen;
    screen.frame = std::move(reuse);
    // The line count follows the current standard even when bars are shown.
    screen.lines = d::frame_lines(standard());
    screen.picture = picture;
    // For example, a value of 0x93 shows bars and 0x13 does not.
    if (reg(i2c_address::monitor_encoder(k), colour_bars_register) & 0x80) {
        screen.colour_bars = true;
        return screen;
    }
    // Monitor outputs are numbered after the encoders: with four encoders, monitor 0 is output 4.
    const int output = int(facts_.encoders + k);
    frame(output, page_shown(output, cycle), picture, screen.frame);
    std::lock_guard lock(mutex_);
    // The layer is copied only after a drawing command dropped the previous snapshot. Otherwise
    // pictures share one copy.
    if (!osd_taken_[k])
        osd_taken_[k] = std::make_shared<const d::OsdLayer>(osd_[k]);
    screen.osd = osd_taken_[k];
    return screen;
}

MonitorImage MonitorEngine::image_of(const Screen& screen)
{
    MonitorImage image;
    image.width = d::frame_width;
    image.height = screen.lines;
    if (screen.colour_bars) {
        image.colour_bars = true;
        // Bars skip the frame and the layer, and the picture number stays 0.
        image.rgb = d::colour_bars_rgb(image.height);
        return image;
    }
    image.rgb = d::monitor_rgb(screen.frame, screen.osd.get());
    image.picture = screen.picture;
    return image;
}

MonitorImage MonitorEngine::monitor(unsigned k, uint32_t cycle, uint32_t picture) const
{
    // An out-of-range k gives an empty image of width 0.
    if (k >= facts_.monitors)
        return {};
    return image_of(screen(k, cycle, picture));
}

void MonitorEngine::make_picture(uint64_t picture)
{
    for (unsigned k = 0; k < facts_.monitors; ++k) {
        // An output without a page shows black: nothing to make until the host gives it one.
        if (pages(int(facts_.encoders + k)) == 0)
            continue;
        // The planes of the picture before go again: a frame's memory is not made anew at every
        // picture.
        Picture reuse;
        {
            std::lock_guard lock(mutex_);
            // The lock is released before composing, so commands may run while this monitor's
            // frame is made.
            reuse = std::move(spare_[k]);
        }
        // The picture number is also the page cycle, so each page cycle moves on one page a
        // picture.
        Screen now = screen(k, uint32_t(picture), uint32_t(picture), std::move(reuse));
        std::lock_guard lock(mutex_);
        // The frame replaced here lends its planes to the next picture: two frames per monitor
        // take turns.
        if (shown_[k])
            spare_[k] = std::move(shown_[k]->frame);
        shown_[k] = std::move(now);
    }
    std::lock_guard lock(mutex_);
    // Counted once per picture, even when no output had a page.
    ++stats_.pictures;
}

void MonitorEngine::start_thread(std::function<int64_t()> now_ms, std::function<bool()> active)
{
    // A second start while running is ignored, and a null clock never starts the thread.
    if (thread_.joinable() || !now_ms)
        return;
    thread_stop_ = false;
    thread_ = std::thread([this, now_ms = std::move(now_ms), active = std::move(active)] {
        // Picture n of a run at `rate` a second is due at start + n x 1000 / rate; a change of
        // standard, or the board starting again, begins a new run.
        int64_t start = now_ms();
        int rate = standard() ? 25 : 30;
        bool was_active = true;
        uint64_t n = 0, picture = 0;
        // Integer milliseconds from the run's start: at 25 a second from start 1000, due(3) is
        // 1120; at 30, due(1) is start + 33.
        auto due = [&](uint64_t k) { return start + int64_t(k * 1000 / uint64_t(rate)); };
        while (!thread_stop_.load()) {
            const int64_t now = now_ms();
            // No `active` callback means always active.
            const bool is_active = !active || active();
            const int r = standard() ? 25 : 30;
            // A new run starts on a standard change or on becoming active again, so time spent
            // inactive does not make pictures due at once.
            if (r != rate || (is_active && !was_active)) {
                rate = r;
                start = now;
                n = 0;
            }
            was_active = is_active;
            // For example, at 25 a second the clock jumps from 80 to 480 ms with n = 3. Pictures 3
            // to 11 each find the next due time already passed and are skipped. Picture 12 is
            // made, with 9 skipped in all.
            if (is_active && now >= due(n)) {
                ++n;
                if (now >= due(n)) {
                    std::lock_guard lock(mutex_);
                    ++stats_.skipped; // late: the next one is due already
                } else
                    make_picture(picture);
                // Skipped pictures use up their numbers too, so shown picture numbers jump.
                ++picture;
                continue;
            }
            // The thread sleeps only when nothing is due, so catching up runs without pauses.
            process_clock::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void MonitorEngine::stop_thread()
{
    // Set before the join so the loop ends at its next check; `start_thread` clears it again.
    thread_stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::optional<MonitorImage> MonitorEngine::shown(unsigned k) const
{
    std::optional<Screen> screen;
    {
        std::lock_guard lock(mutex_);
        // The screen is copied under the lock, sharing its layer, and turned into R, G, B outside
        // it.
        if (k < shown_.size())
            screen = shown_[k];
    }
    if (!screen)
        return std::nullopt;
    return image_of(*screen);
}

MonitorStats MonitorEngine::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

std::optional<d::Rect> MonitorEngine::osd_bounds(unsigned k) const
{
    std::lock_guard lock(mutex_);
    // An out-of-range k reads as no bounds.
    return k < osd_.size() ? osd_[k].bounds() : std::nullopt;
}

int MonitorEngine::osd_at(unsigned k, int x, int y) const
{
    std::lock_guard lock(mutex_);
    // An out-of-range k reads as transparent.
    return k < osd_.size() ? osd_[k].at(x, y) : d::osd_transparent;
}

} // namespace vboard::boardfw
