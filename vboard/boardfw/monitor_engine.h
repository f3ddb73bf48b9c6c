// The board's display side: the FPGA's page tables as the DSP's table command leaves them, each
// output's pages composed from the cameras and the decoder's picture, the pages cycled as the
// page sequence block says, and each monitor output's on-screen layer and colour bars. It reads
// the chips as the FPGA does: the standard and the mask rectangles from the FPGA's registers, the
// scaler paths from the video decoders, the colour bars from the monitor encoders.
//
// Stepped, pictures are made when asked: a picture's number and the page cycle are arguments, so
// tests ask for exactly the picture they check. Paced, the engine is the FPGA running beside the
// DSP: a thread of its own on the process clock makes picture after picture (25 a second in PAL,
// 30 in NTSC), each page cycle moving on one page a picture, and keeps what each monitor output
// shows; a picture it cannot make in time is skipped and counted, as the chip drops it. It keeps
// the composed frame and the on-screen layer of that moment, and turns them into R, G, B only
// when someone looks (`shown`): the cost of the analog side is paid for the pictures looked at.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vboard/board_population.h"
#include "vboard/boardfw/i2c_bus.h"
#include "vboard/bounded_log.h"
#include "vboard/display/composer.h"
#include "vboard/display/fpga_table.h"
#include "vboard/display/osd.h"

namespace vboard::boardfw {

struct MonitorImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width x height x 3
    bool colour_bars = false;
    uint64_t picture = 0; // the picture number it shows
};

struct MonitorStats
{
    uint64_t pictures = 0; // pictures the paced engine made
    uint64_t skipped = 0;  // pictures it could not make in time
};

class MonitorEngine
{
public:
    using PageSequenceBlock = std::function<std::array<uint32_t, 3>()>;
    MonitorEngine(const BoardPopulation& population, int board_revision, I2cBus& bus,
                  std::function<bool(int input)> has_signal, PageSequenceBlock page_sequence);
    ~MonitorEngine();
    MonitorEngine(const MonitorEngine&) = delete;
    MonitorEngine& operator=(const MonitorEngine&) = delete;

    // voutCommand 1..6 with the arguments of command block words 60..67 (1..5) or 89..175 (6);
    // the result word.
    int32_t run(uint32_t command, const std::vector<uint32_t>& values, const std::string& text);

    // Input 16: the decoder chip's output frame as it is at each picture.
    void set_decoder_output(std::function<Picture()> output);
    // The FPGA lost its configuration (a DSP restart): no tables, no text.
    void reset();

    int standard() const; // FPGA register 1, bit 0: 1 PAL
    // The PC display's output number: after the encoders and the monitor outputs.
    int display_output() const { return int(facts_.encoders + facts_.monitors); }
    std::optional<vboard::display::FpgaTable> table(int output, int page) const;
    int pages(int output) const; // 0 while the output has no table
    // The page an output shows at page cycle `cycle` (the page sequence block's total page count
    // is the cycle's length).
    int page_shown(int output, uint32_t cycle) const;
    // The problems the table checks found, oldest first (the last kept_errors of them).
    static constexpr size_t kept_errors = 256;
    std::vector<std::string> errors() const;
    uint64_t tables_taken() const;

    // The composed frame of an output's page (picture number `picture` of its cameras); into
    // `out`, whose planes are used again.
    Picture frame(int output, int page, uint32_t picture) const;
    void frame(int output, int page, uint32_t picture, Picture& out) const;
    // What monitor output k shows: the page of the cycle under the on-screen layer, or the bars.
    MonitorImage monitor(unsigned k, uint32_t cycle, uint32_t picture) const;
    std::optional<vboard::display::Rect> osd_bounds(unsigned k) const;
    int osd_at(unsigned k, int x, int y) const;

    // Paced: the engine's own thread on `now_ms` (the process clock) until stop_thread, making
    // pictures while `active` (the board's DSP runs; none: always).
    void start_thread(std::function<int64_t()> now_ms, std::function<bool()> active = nullptr);
    void stop_thread();
    // The paced engine's last picture of monitor output k (none before its first).
    std::optional<MonitorImage> shown(unsigned k) const;
    MonitorStats stats() const;

private:
    // What monitor output k shows at a moment, before it is turned into R, G, B.
    struct Screen
    {
        Picture frame;
        std::shared_ptr<const vboard::display::OsdLayer> osd;
        bool colour_bars = false;
        int lines = 0;
        uint64_t picture = 0;
    };
    Screen screen(unsigned k, uint32_t cycle, uint32_t picture, Picture reuse = {}) const;
    static MonitorImage image_of(const Screen& screen);
    // One picture of the paced engine: every monitor output that has a page.
    void make_picture(uint64_t picture);
    int32_t draw(uint32_t command, const std::vector<uint32_t>& values, const std::string& text);
    int32_t take_table(const std::vector<uint32_t>& values);
    int pages_locked(int output) const;
    uint8_t reg(uint8_t address, uint8_t r) const;
    vboard::display::ScalerState scalers() const;
    vboard::display::InputMasks masks() const;

    const BoardPopulation population_;
    const vboard::display::BoardFacts facts_;
    I2cBus& bus_;
    PageSequenceBlock page_sequence_;
    mutable std::mutex mutex_;
    vboard::display::PictureSources sources_;
    std::map<std::pair<int, int>, vboard::display::FpgaTable> tables_; // (output, page)
    std::vector<vboard::display::OsdLayer> osd_;
    // The layers as the last picture took them; taken again only after a drawing command.
    mutable std::vector<std::shared_ptr<const vboard::display::OsdLayer>> osd_taken_;
    BoundedLog<std::string> errors_{kept_errors};
    uint64_t tables_taken_ = 0;
    std::vector<std::optional<Screen>> shown_;
    std::vector<Picture> spare_; // planes for each monitor's next picture
    MonitorStats stats_;
    std::atomic<bool> thread_stop_{false};
    std::thread thread_;
};

} // namespace vboard::boardfw
