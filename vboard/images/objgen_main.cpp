// qmb_objgen: writes DSP object files.
//   qmb_objgen toka <file>          the stand-in DSP executable "TOKA-DSP"
//   qmb_objgen fixture [--be] <file> the reference fixture of the loader's tests
//   qmb_objgen corpus <folder>      seed inputs for the reader's fuzz target
#include "vboard/images/fixtures.h"
#include "vboard/images/image_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qmb_objgen toka <file> | fixture [--be] <file> | corpus <folder>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qmb::objgen;
    using vboard::images::write_image_file;
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    bool ok = true;
    if (command == "toka") {
        ok = write_image_file(argv[2], make_toka_dsp().build(true));
    } else if (command == "fixture") {
        const bool big = std::strcmp(argv[2], "--be") == 0;
        if (big && argc < 4)
            return usage();
        ok = write_image_file(argv[big ? 3 : 2], make_reference_fixture().build(big));
    } else if (command == "corpus") {
        const std::filesystem::path dir = argv[2];
        int n = 0;
        for (bool big : {false, true}) {
            for (const FixtureOptions& o : {FixtureOptions{}, FixtureOptions{.unresolved = true},
                                            FixtureOptions{.image_tables = true}}) {
                ok = ok && write_image_file(dir / ("seed" + std::to_string(n++) + ".obj"),
                                            make_reference_fixture(o).build(big));
            }
        }
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "qmb_objgen: cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
