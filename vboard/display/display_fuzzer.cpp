// What the host leaves in the command block for the FPGA's tables and the on-screen layer, as a
// hostile or broken host may leave it: any table words, any scaler state and mask registers, any
// drawing arguments. Nothing may crash or write outside the frame; a table taken is composed.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "vboard/display/composer.h"
#include "vboard/display/fpga_table.h"
#include "vboard/display/osd.h"

using namespace vboard::display;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qmb::fuzz::ByteInput in{data, size};
    static const BoardFacts boards[] = {{0x100, 2, 4, 2, 16, true},
                                        {0x101, 3, 1, 2, 16, true},
                                        {0x102, 0, 4, 1, 16, true},
                                        {0x103, 1, 1, 2, 4, false}};
    const BoardFacts& board = boards[in.byte() % 4];
    const int standard = in.byte() & 1;
    std::vector<uint32_t> words(table_words);
    for (uint32_t& w : words)
        w = in.word();
    ScalerState scalers{};
    for (auto& input : scalers)
        for (auto& path : input)
            path = {uint16_t(in.word()), uint16_t(in.word())};
    InputMasks masks{};
    for (auto& m : masks)
        m = {in.byte(), in.byte(), in.byte(), in.byte()};
    FpgaTable table;
    const TableCheck check = decode_table(words, board, scalers, standard, &table);
    if (!check.refused && in.byte() == 0x5A) { // composing costs a frame: only now and then
        // The decoder's frame of any size, its planes possibly short of it.
        vboard::Picture played;
        played.width = int(in.byte()) * 4;
        played.height = int(in.byte()) * 4;
        played.y.assign(size_t(in.byte()) * 1024, 100);
        played.u.assign(size_t(in.byte()) * 256, 90);
        played.v.assign(size_t(in.byte()) * 256, 160);
        PictureSources sources = default_sources([](int input) { return input % 3 != 0; });
        sources.decoder = decoder_picture_from([&] { return played; });
        compose_page(table, standard, masks, sources, in.word());
    }

    OsdLayer layer(frame_lines(standard));
    while (in.more()) {
        const int x = int(in.word()), y = int(in.word()), colour = int(int8_t(in.byte()));
        switch (in.byte() % 4) {
        case 0:
            layer.point(x, y, colour);
            break;
        case 1:
            layer.line(x, y, int(in.word()), int(in.word()), colour);
            break;
        case 2:
            layer.character(x, y, in.byte(), int(in.byte()), colour);
            break;
        default: {
            std::string text;
            for (int n = in.byte() % 96; n > 0; --n)
                text.push_back(char(in.byte()));
            layer.text(x, y, text, int(in.byte()), colour);
        }
        }
    }
    layer.bounds();
    return 0;
}
