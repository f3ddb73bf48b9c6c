/*
 * Decodes the 87-word display table command into an FpgaTable. It first checks the page-level
 * words in order: size, layout, output, encoder count, divider, design flag, width constants, page
 * count and up-scaling. Any of these checks can refuse, returning at once with *table untouched.
 * Each window's input and field words must then identify one scaler path of that input, or a
 * refusal follows. Width and scaler mismatches only add reported disagreements. *table is written
 * only after every window has been decoded.
 */
#include "vboard/display/fpga_table.h"

#include <algorithm>

namespace vboard::display {
namespace {

namespace tw = table_word;

// The widths a single full-screen window may be up-scaled from, so that the window does not need a
// 720-wide path.
constexpr int upscale_sources[] = {240, 352, 368, 480, 528, 720};
// Because 0 is not accepted, the later page < page_count test also guarantees a non-zero page
// count.
constexpr bool is_page_count(uint32_t n)
{
    return n == 1 || n == 2 || n == 4 || n == 8 || n == 16;
}

// The width whose scaler value this is, or 0.
int width_of_scale(uint16_t value)
{
    for (int w : {192, 240, 352, 368, 480, 528, 720})
        if (horizontal_scale(w) == value)
            return w;
    return 0;
}

} // namespace

TableCheck decode_table(std::span<const uint32_t> words, const BoardFacts& board, const ScalerState& scalers,
                        int standard, FpgaTable* table)
{
    TableCheck check;
    // Marks the check refused and returns a copy of it; every caller returns that copy straight
    // away.
    auto refuse = [&](std::string text) {
        check.refused = true;
        check.errors.push_back(std::move(text));
        return check;
    };
    auto disagree = [&](std::string text) { check.errors.push_back(std::move(text)); };
    // The size is checked before any w() call, because w indexes words without a bound.
    if (words.size() != table_words)
        return refuse("table of " + std::to_string(words.size()) + " words");
    // Maps a command block word number to its slot: w(89) is words[0] and w(175) is words[86].
    auto w = [&](uint32_t n) { return words[n - table_first_word]; };

    FpgaTable t;
    t.windows = int(w(tw::window_count));
    // The raw unsigned word is compared before the int is trusted, so a value such as 0xFFFFFFFF,
    // which would turn into -1, is still refused.
    if (w(tw::window_count) > uint32_t(max_windows) || !is_layout(t.windows))
        return refuse("window count " + std::to_string(w(tw::window_count)) + " is no layout");
    if (w(tw::output) >= uint32_t(max_outputs))
        return refuse("output " + std::to_string(w(tw::output)));
    t.output = int(w(tw::output));
    if (w(tw::first_monitor_output) != board.encoders)
        return refuse("first monitor output " + std::to_string(w(tw::first_monitor_output)) +
                      ", the board has " + std::to_string(board.encoders) + " encoders");
    const int m = divider(board.type_code, board.revision);
    if (w(tw::divider) != uint32_t(m))
        return refuse("divider " + std::to_string(w(tw::divider)) + ", the FPGA's is " + std::to_string(m));
    if (w(tw::r7_design) != (design_of(board.type_code) == design_r7 ? 1u : 0u))
        return refuse("design flag " + std::to_string(w(tw::r7_design)));
    // Each width constant must be the shared constant divided by this FPGA's divider.
    for (size_t k = 0; k < width_constants.size(); ++k)
        if (w(tw::width_constants + uint32_t(k)) != width_constants[k] / uint32_t(m))
            return refuse("width constant " + std::to_string(k) + " = " +
                          std::to_string(w(tw::width_constants + uint32_t(k))));
    if (!is_page_count(w(tw::page_count)) || w(tw::page) >= w(tw::page_count))
        return refuse("page " + std::to_string(w(tw::page)) + " of " + std::to_string(w(tw::page_count)));
    t.page = int(w(tw::page));
    t.pages = int(w(tw::page_count));
    t.value = w(tw::value);
    t.mask_a = w(tw::mask_a);
    t.mask_b = w(tw::mask_b);
    t.upscale_n = w(tw::upscale_n);
    t.upscale_m = w(tw::upscale_m);
    // Both numbers of the up-scaling ratio must be between 1 and 4.
    if (t.upscale_n == 0 || t.upscale_m == 0 || t.upscale_n > 4 || t.upscale_m > 4)
        return refuse("up-scaling " + std::to_string(t.upscale_n) + "/" + std::to_string(t.upscale_m));

    for (int i = 0; i < t.windows; ++i) {
        const std::string where = "window " + std::to_string(i) + ": ";
        // The word is read as signed so that 0xFFFFFFFF means -1, "no input".
        const auto input = int32_t(w(tw::inputs + uint32_t(i)));
        TableWindow& win = t.window[size_t(i)];
        win.width = int(w(tw::widths + uint32_t(i)));
        // Accepts -1, the board's video inputs 0..video_inputs-1, or decoder_picture on a board
        // with a decoder.
        const bool known =
            input >= -1 && (input < int(board.video_inputs) || (input == decoder_picture && board.decoder));
        if (!known)
            return refuse(where + "input " + std::to_string(input));
        win.input = input;
        // The field words are multiplied by m / 2 before being matched against path_fields.
        const std::array<uint32_t, 2> fields{w(tw::first_fields + uint32_t(i)) * uint32_t(m / 2),
                                             w(tw::second_fields + uint32_t(i)) * uint32_t(m / 2)};
        if (input == -1) {
            // An empty window must carry exactly the no-input fields; it gets no path.
            if (fields != path_fields(-1, 0))
                return refuse(where + "no input, but not the no-input fields");
            continue;
        }
        // Path A is tried before path B, and the first match wins.
        for (int p = 0; p < 2 && win.path < 0; ++p)
            if (fields == path_fields(input, p))
                win.path = p;
        if (win.path < 0)
            return refuse(where + "fields are no path of input " + std::to_string(input));
        if (input == decoder_picture) {
            if (win.path != 0)
                return refuse(where + "the decoder's picture has one path");
            // Width and scaler checks are skipped for the decoder's picture.
            continue; // scaled by the encoder chip's own video path
        }
        const int expected = layout_path_width(t.windows, i);
        // A single window may also be a full frame_width wide.
        if (win.width != expected && !(t.windows == 1 && win.width == frame_width))
            disagree(where + "width " + std::to_string(win.width) + ", the layout's is " +
                     std::to_string(expected));
        const ScalerPath& s = scalers[size_t(input)][size_t(win.path)];
        const int scaled = width_of_scale(s.horizontal);
        const bool upscaled = t.windows == 1 && scaled != 0 &&
                              std::find(std::begin(upscale_sources), std::end(upscale_sources), scaled) !=
                                  std::end(upscale_sources);
        // Only one disagreement is reported per window, because the vertical scale is compared
        // only once the horizontal scale fits. The expected vertical value comes from the lines of
        // the width the scaler actually holds.
        if (scaled != win.width && !upscaled)
            disagree(where + "input " + std::to_string(input) + " path " + "AB"[win.path] + " is scaled to " +
                     std::to_string(scaled) + ", the window is " + std::to_string(win.width));
        else if (s.vertical != vertical_scale(path_lines(scaled, standard), standard))
            disagree(where + "input " + std::to_string(input) + " path " + "AB"[win.path] +
                     " has the wrong vertical scale");
    }
    *table = t;
    return check;
}

} // namespace vboard::display
