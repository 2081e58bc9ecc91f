// libFuzzer target for the structure readers of kreno-deck: the first byte
// picks POSCAR, extended XYZ or CIF, the rest is the file. Every input must
// be read or refused with ToolError; never crash, hang or read out of
// bounds. What is read is also isolated (chains and layers).
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKRENO_FUZZ=ON
//   cmake --build build-fuzz --target fuzz_structure && build-fuzz/fuzz_structure -max_total_time=60
#include <cstdint>
#include <string>

#include "common/error.h"
#include "crystal/makedeck.h"
#include "crystal/structure.h"

using namespace kreno::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        Structure s;
        switch (data[0] % 3) {
            case 0: s = read_poscar(text, "fuzz.vasp"); break;
            case 1: s = read_extended_xyz(text, "fuzz.xyz"); break;
            default: s = read_cif(text, "fuzz.cif"); break;
        }
        if (s.sites.size() <= 60) isolate(s);
    } catch (const ToolError&) {
    }
    return 0;
}
