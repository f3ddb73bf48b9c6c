// The display engine, stepped: the host's side writes the display block and reads the target
// memory from the host/DSP interface's numbers; the composed frame is one the test draws (the FPGA's
// composition of the display output is the monitor engine's, tested with it).
#include "vboard/boardfw/display_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vboard/boardfw/testing/board_host.h"

namespace vboard::boardfw::testing {
namespace {

constexpr uint32_t kRing = 97 * 4, kRingWrite = 1121 * 4, kLockFlags = 1122 * 4;

// A 720 x 576 frame: left half black (Y 16), right half white (Y 235), neutral chroma.
Picture black_and_white()
{
    Picture f(720, 576);
    for (int row = 0; row < 576; ++row)
        for (int col = 0; col < 720; ++col)
            f.y[size_t(row) * 720 + col] = col < 360 ? 16 : 235;
    std::fill(f.u.begin(), f.u.end(), uint8_t(128));
    std::fill(f.v.begin(), f.v.end(), uint8_t(128));
    return f;
}

class DisplayEngineTest : public BoardFirmwareTest
{
protected:
    void SetUp() override
    {
        make();
        boot_through();
        engine_ = board_->display_engine();
        ASSERT_NE(engine_, nullptr);
        engine_->set_source([](uint32_t, uint32_t) { return black_and_white(); });
        target_ = machine_->memory().allocate_dma(0x100000);
        std::memset(target_.host, 0xEE, target_.size);
        ASSERT_EQ(exchange(2, 1), 0); // vga on
    }
    void TearDown() override
    {
        if (target_.phys)
            machine_->memory().free_dma(target_.phys);
        BoardFirmwareTest::TearDown();
    }
    uint32_t block() const { return sm(48); }
    uint32_t rec(uint32_t page, uint32_t window, uint32_t word) const
    {
        return block() + 36 + 832 * page + 52 * window + 4 * word;
    }
    // Window w of page p: the whole frame's row band [0, 576) x [0, 720) into a width x height
    // picture at the target's start, in `format` with `pitch`.
    void window(uint32_t w, uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t at = 0,
                uint32_t lock_enable = 0, uint32_t p = 0)
    {
        // Window counts: 16-bit, page p's at byte 4 + 2p.
        const uint32_t counts = block() + 4 + 4 * (p / 2), shift = 16 * (p % 2);
        const uint32_t count = tables_->get(counts) >> shift & 0xFFFF;
        tables_->put(counts, (tables_->get(counts) & ~(0xFFFFu << shift)) | std::max(count, w + 1) << shift);
        tables_->put(rec(p, w, 0), 0);
        tables_->put(rec(p, w, 1), 576u << 16 | 720);
        tables_->put(rec(p, w, 2), target_.phys + at);
        const uint32_t luma = pitch * height;
        tables_->put(rec(p, w, 3), format == 64 ? target_.phys + at + luma + luma / 4 : 0);
        tables_->put(rec(p, w, 4), format == 64 ? target_.phys + at + luma : 0);
        tables_->put(rec(p, w, 5), height << 16 | width);
        tables_->put(rec(p, w, 6), pitch);
        tables_->put(rec(p, w, 7), format);
        tables_->put(rec(p, w, 8), lock_enable);
    }
    // The display's page count (16 bits at byte 2 of the block, beside the frame height).
    void display_pages(uint32_t n) { tables_->put(block(), (tables_->get(block()) & 0xFFFF) | n << 16); }
    const uint8_t* pixel(uint32_t offset) const { return target_.host + offset; }

    std::shared_ptr<DisplayEngine> engine_;
    DmaBlock target_{};
};

TEST_F(DisplayEngineTest, EveryFormatCodeGetsBlackAndWhiteInItsLayout)
{
    struct Case
    {
        uint32_t format, bpp;
        std::vector<uint8_t> black, white; // the first bytes of a pixel of each half
    } cases[] = {
        {4, 2, {0x00, 0x00}, {0xFF, 0x7F}},
        {8, 2, {0x00, 0x00}, {0xFF, 0xFF}},
        {16, 3, {0, 0, 0}, {255, 255, 255}},
        {32, 4, {0, 0, 0, 0}, {255, 255, 255, 0}},
        {64, 1, {16}, {235}},
        {4096, 2, {128, 16}, {128, 235}},
        {0x4000, 1, {16}, {235}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::memset(target_.host, 0xEE, target_.size);
        // Half size: 360 x 288, the pitch a little wider than a row.
        const uint32_t pitch = 360 * c.bpp + 16;
        window(0, c.format, 360, 288, pitch);
        ASSERT_TRUE(engine_->render_frame());
        for (uint32_t row : {0u, 287u}) {
            EXPECT_EQ(std::vector<uint8_t>(pixel(row * pitch), pixel(row * pitch) + c.black.size()), c.black);
            const uint32_t right = row * pitch + 200 * c.bpp;
            EXPECT_EQ(std::vector<uint8_t>(pixel(right), pixel(right) + c.white.size()), c.white);
            EXPECT_EQ(*pixel(row * pitch + 360 * c.bpp), 0xEE) << "nothing past the row";
        }
        EXPECT_EQ(*pixel(288 * pitch + (c.format == 64 ? 288 * pitch / 2 : 0)), 0xEE) << "nothing below";
        if (c.format == 64) { // the chroma planes after the luma, a quarter each
            EXPECT_EQ(*pixel(288 * pitch), 128);
            EXPECT_EQ(*pixel(288 * pitch + 288 * pitch / 4 + 143 * (pitch / 2) + 179), 128);
        }
    }
    EXPECT_EQ(engine_->stats().windows_refused, 0u) << engine_->stats().last_refusal;
}

// The 100 % colour bars in BT.601 studio range, one in each sixth of the frame, come out as the
// six saturated colours (each channel within a step of 0 or 255) in both RGB layouts.
TEST_F(DisplayEngineTest, ColourBarsComeOutAsTheirColours)
{
    struct Bar
    {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    } constexpr bars[] = {
        {210, 16, 146, 255, 255, 0},  {170, 166, 16, 0, 255, 255}, {145, 54, 34, 0, 255, 0},
        {106, 202, 222, 255, 0, 255}, {81, 90, 240, 255, 0, 0},    {41, 240, 110, 0, 0, 255},
    };
    Picture f(720, 576);
    for (int row = 0; row < 576; ++row)
        for (int col = 0; col < 720; ++col) {
            const Bar& bar = bars[col / 120];
            f.y[size_t(row) * 720 + size_t(col)] = bar.y;
            if (row % 2 == 0 && col % 2 == 0) {
                f.u[size_t(row / 2) * 360 + size_t(col / 2)] = bar.cb;
                f.v[size_t(row / 2) * 360 + size_t(col / 2)] = bar.cr;
            }
        }
    engine_->set_source([f](uint32_t, uint32_t) { return f; });
    for (const uint32_t bpp : {3u, 4u}) {
        SCOPED_TRACE(bpp);
        window(0, bpp == 3 ? 16 : 32, 720, 576, 720 * bpp);
        ASSERT_TRUE(engine_->render_frame());
        for (int i = 0; i < 6; ++i) {
            const uint8_t* p = pixel(300 * 720 * bpp + uint32_t(120 * i + 60) * bpp); // blue, green, red
            EXPECT_NEAR(p[2], bars[i].r, 1) << "bar " << i;
            EXPECT_NEAR(p[1], bars[i].g, 1) << "bar " << i;
            EXPECT_NEAR(p[0], bars[i].b, 1) << "bar " << i;
        }
    }
}

// A part of the frame scaled up (nearest sample): destination line y and column x show the
// frame's sample at (left + x * width / destination width, top + y * height / destination
// height), lines taken twice and three times alike, chroma with its luma in UYVY.
TEST_F(DisplayEngineTest, APartOfTheFrameScaledUpShowsTheNearestSamples)
{
    Picture f(720, 576);
    for (size_t i = 0; i < f.y.size(); ++i)
        f.y[i] = uint8_t(i * 7 % 251);
    for (size_t i = 0; i < f.u.size(); ++i) {
        f.u[i] = uint8_t(i * 5 % 253);
        f.v[i] = uint8_t(i * 3 % 255);
    }
    engine_->set_source([f](uint32_t, uint32_t) { return f; });
    const uint32_t left = 101, top = 37, width = 180, height = 96, dw = 400, dh = 250, pitch = 2 * dw + 8;
    window(0, 4096, dw, dh, pitch);
    tables_->put(rec(0, 0, 0), top * 768 + left);
    tables_->put(rec(0, 0, 1), height << 16 | width);
    ASSERT_TRUE(engine_->render_frame());
    EXPECT_EQ(engine_->stats().windows_refused, 0u) << engine_->stats().last_refusal;
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t sx = left + x * width / dw, sy = top + y * height / dh;
            const uint8_t* p = pixel(y * pitch + 2 * x);
            const size_t c = size_t(sy / 2) * 360 + sx / 2;
            ASSERT_EQ(p[1], f.y[size_t(sy) * 720 + sx]) << x << "," << y;
            ASSERT_EQ(p[0], x % 2 ? f.v[c] : f.u[c]) << x << "," << y;
        }
}

TEST_F(DisplayEngineTest, EachWindowShownGoesIntoTheRingWithItsTimeAndRaisesTheFrameEvent)
{
    set_cb(30, 1); // events into the polled ring
    window(0, 0x4000, 180, 144, 180);
    window(1, 0x4000, 180, 144, 180, 0x10000);
    ASSERT_TRUE(engine_->render_frame());
    ASSERT_TRUE(engine_->render_frame());
    EXPECT_EQ(sm(kRingWrite), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(sm(kRing + 4 * i), i % 2) << i; // page 0, windows 0 and 1
    EXPECT_EQ(tables_->get(rec(0, 1, 11)), 2u) << "the frame counter";
    EXPECT_NE(tables_->get(rec(0, 1, 10)), 0u) << "a DateCode";
    step();
    EXPECT_EQ(board_->events_raised(layout::Event::vga_frame), 1u);
}

// The display's pages take turns, one a picture, as long a cycle as the page sequence block says:
// the frame asked of the FPGA is the page's, each page's windows go to their own places, and the
// ring names the page. Without a page count (a single window) page 0 is shown every time.
TEST_F(DisplayEngineTest, PagesTakeTurnsAsTheBlocksSay)
{
    std::vector<uint32_t> asked;
    engine_->set_source([&](uint32_t page, uint32_t) {
        asked.push_back(page);
        return black_and_white();
    });
    set_cb(30, 1);
    window(0, 0x4000, 180, 144, 180, 0, 0, 0);
    window(0, 0x4000, 180, 144, 180, 0x10000, 0, 1);
    window(1, 0x4000, 180, 144, 180, 0x20000, 0, 1);
    ASSERT_TRUE(engine_->render_frame());
    ASSERT_TRUE(engine_->render_frame());
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 0})) << "no page count: page 0";

    const uint32_t page_sequence = sm(36);
    struct Case
    {
        uint32_t pages, total;
    } cases[] = {
        {2, 2}, {2, 4},  {2, 0} /* the block's cycle of one page */,
        {2, 1}, {40, 3}, // a count past the table's 16 pages is held to them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages * 100 + c.total);
        display_pages(c.pages);
        tables_->put(page_sequence + 8, c.total);
        asked.clear();
        const uint32_t first = sm(kRingWrite);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(engine_->render_frame());
        // Pictures 3..6 of the engine: picture n shows page n mod total mod count.
        std::vector<uint32_t> expected;
        for (uint32_t n = 3 + 4 * uint32_t(&c - cases); n < 7 + 4 * uint32_t(&c - cases); ++n)
            expected.push_back(c.total ? n % c.total % std::min(c.pages, 16u) : 0);
        EXPECT_EQ(asked, expected);
        uint32_t at = first;
        for (uint32_t page : asked) {
            for (uint32_t w = 0; w < (page == 1 ? 2u : page == 0 ? 1u : 0u); ++w, at = (at + 1) % 1024)
                EXPECT_EQ(sm(kRing + 4 * at), page << 16 | w);
        }
        EXPECT_EQ(sm(kRingWrite), at);
    }
    EXPECT_EQ(*pixel(0x20000 + 150), 235) << "page 1's second window at its own place";
    EXPECT_EQ(engine_->stats().windows_refused, 0u) << engine_->stats().last_refusal;
}

TEST_F(DisplayEngineTest, LockedWindowIsHeldUntilTheHostClearsItsFlag)
{
    window(0, 0x4000, 720, 576, 720, 0, 1);
    ASSERT_TRUE(engine_->render_frame());
    EXPECT_EQ(sm(kLockFlags), 1u);
    EXPECT_EQ(*pixel(500), 235);
    target_.host[500] = 0;
    ASSERT_TRUE(engine_->render_frame());
    EXPECT_EQ(*pixel(500), 0) << "held";
    EXPECT_EQ(engine_->stats().windows_held, 1u);
    set_sm(kLockFlags, 0);
    ASSERT_TRUE(engine_->render_frame());
    EXPECT_EQ(*pixel(500), 235);
}

TEST_F(DisplayEngineTest, RecordsThatFailTheirChecksWriteNothing)
{
    struct Case
    {
        const char* name;
        uint32_t word, value;
        const char* why;
    } cases[] = {
        {"source past the frame's right edge", 0, 100, "source outside the frame"},
        {"source below the frame", 1, 577u << 16 | 720, "source outside the frame"},
        {"unknown format", 7, 12, "format 12"},
        {"pitch shorter than a row", 6, 100, "destination size or pitch"},
        {"destination outside memory", 2, 0xFFFF0000u, "destination not reachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(target_.host, 0xEE, target_.size);
        window(0, 0x4000, 720, 576, 720);
        tables_->put(rec(0, 0, c.word), c.value);
        const uint64_t refused = engine_->stats().windows_refused;
        ASSERT_TRUE(engine_->render_frame());
        EXPECT_EQ(engine_->stats().windows_refused, refused + 1);
        EXPECT_NE(engine_->stats().last_refusal.find(c.why), std::string::npos)
            << engine_->stats().last_refusal;
        EXPECT_EQ(*pixel(0), 0xEE);
    }
    EXPECT_EQ(exchange(2, 2), 0); // vga off
    EXPECT_FALSE(engine_->render_frame());
}

} // namespace
} // namespace vboard::boardfw::testing
