// libFuzzer target for the structure readers of kreno-deck: the first byte
// picks POSCAR, extended XYZ or CIF and the reading options (majority
// occupancy, the formula sum ignored, elements for a POSCAR without them),
// the rest is the file. Every input must be read or refused with ToolError;
// never crash, hang or read out of bounds. What is read then goes the way
// of a deck's cell: vacuum found, layers and chains isolated, the
// primitive cell, lonely atoms.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKRENO_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target fuzz_structure && build-fuzz/fuzz_structure -max_total_time=60
#include <cstdint>
#include <string>

#include "common/error.h"
#include "crystal/deckcell.h"
#include "crystal/makedeck.h"
#include "crystal/structure.h"

using namespace kreno::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    ReadOptions opt;
    opt.majority = data[0] & 4;
    opt.ignore_formula = data[0] & 8;
    if (data[0] & 16) opt.elements = {"Si", "O"};
    try {
        Structure s;
        switch (data[0] % 3) {
            case 0: s = read_poscar(text, "fuzz.vasp", opt); break;
            case 1: s = read_extended_xyz(text, "fuzz.xyz"); break;
            default: s = read_cif(text, "fuzz.cif", opt); break;
        }
        if (s.sites.size() > 60) return 0;
        const VacuumAxes v = vacuum_axes(s);
        if (data[0] & 32)
            for (std::size_t j = 0; j < 3; ++j) s.periodic[j] = s.periodic[j] && !v.axis[j];
        s = isolate(s);
        Reduction r;
        s = primitive_cell(s, 1e-3, r);
        lonely_atoms(s);
    } catch (const ToolError&) {
    }
    return 0;
}
