// Objects the loader's tests, its fuzz corpus and the firmware build are made from.
#pragma once

#include "vboard/images/object_builder.h"

#include <string>
#include <vector>

namespace qmb::objgen {

// The stand-in DSP executable "TOKA-DSP": shaped like the shipped image (packed; "text"
// 198464 bytes aligned 64, "data1" 9744 aligned 4, "data" 18908 aligned 64, "bss" 22552
// aligned 8; no "__DSPMan_Version", so the driver is told 5.2). Every download parameter
// the loader writes is also copied by a relocation into a slot of "data1": parameter i of
// toka_dsp_parameters() lands as a little-endian word at "data1" + 4 * i, and the global
// variable named parameter + "_value" designates that slot.
std::vector<std::string> toka_dsp_parameters();
inline constexpr const char* kTokaSlotSection = "data1";
ObjectBuilder make_toka_dsp();

struct FixtureOptions
{
    bool unresolved = false;   // adds references to the undefined symbols _a and _b
    bool big_tables = false;   // a 4660-byte Sym_Ref table and a 10800-byte DefDef_Ref table
    bool image_tables = false; // class-7 tables of kinds 0, 1, 4 and 10
};

// A small object with every relocation kind, every scatter shape, symbols of every type and
// binding in classes 1 to 8, and the download parameters. Its numbers are in the tests.
ObjectBuilder make_reference_fixture(const FixtureOptions& options = {});

} // namespace qmb::objgen
