// libFuzzer target for kreno-dos as a whole, in-process: a command line
// drawn from its options and a deck (kreno.dat; a table of the same name as
// an output may lie beside it), run in a scratch folder. The run must end
// with 0, 1, 2 or 3, leave the deck and the files it did not write as they
// were, write only PREFIX.dos/.json/.coop/.cohp/.bands and the -dos, -coop,
// -cohp pictures, nothing with status 2, and with status 0 only finite
// numbers, well-formed SVG and JSON (tests/fuzz/fuzz_support.h).
//
// One input must run well under a second: the harness keeps meshes to 4
// divisions per axis (or the program's refusal of a huge one), --kspacing
// coarse, the window within 200 eV of zero, steps at least 0.01 eV, bonds
// within 6 Å, and caps the memory a run may plan at 48 MB (--max-memory, a
// refusal with status 2 beyond).
//
//   build-fuzz/fuzz_dos -max_len=6000 -close_fd_mask=3 -timeout=30 build-fuzz/corpus-dos build-fuzz/seeds-dos
#include <sstream>

#include "apps/apps.h"
#include "fuzz/fuzz_support.h"

using namespace kreno::fuzz;

namespace {

const std::vector<Option>& options() {
    using V = Value;
    static const std::vector<Option> t = {
        {"--deck", {V::path}, {"kreno.dat", "other.dat", "dos.dos"}},
        {"--job", {V::count}, {"1", "2", "3", "0", "-1", "x"}},
        {"--mesh", {V::count, V::count, V::count}, {"1", "2", "3", "4", "0", "-2", "1000000", "2147483647", "a"}},
        {"--kspacing", {V::number}, {"0.5", "1", "2", "0", "-1", "1e300", "nan", "inf"}},
        {"--shift", {}, {}},
        {"--electrons", {V::number}, {"0", "1", "2", "8", "24", "1e6", "-1", "0.5", "nan", "inf"}},
        {"--method", {V::text}, {"linear", "gauss", "x"}},
        {"--width", {V::number}, {"0.1", "0.01", "1e-9", "5", "0", "-1", "nan"}},
        {"--window", {V::number, V::number}, {"-20", "-5", "0", "5", "10", "-1e9", "1e9", "nan", "inf", "all"}, "all"},
        {"--step", {V::number}, {"0.01", "0.05", "0.1", "1", "0", "-0.1", "nan", "1e-9"}},
        {"--zero", {V::text}, {"fermi", "vacuum"}},
        {"--project", {V::text}, {"Si", "Si:s", "Si:sp", "1", "1:d", "C:p,C:s", "O", "Re:d", "2:", ":", ",", "99", "Si:f"}},
        {"--valence", {V::text}, {"SI=4", "C=4", "RE=7,O=6", "X=1", "=1", "SI=", "SI=nan", "SI=-1"}},
        {"--coop", {V::text}, {"1-2", "1-1@1,0,0", "1-2@0,0,1", "2-1@-1,0,0", "1-9", "0-1", "1-2@1,1", "a-b", "1-2-3"}},
        {"--bonds", {V::number}, {"2.5", "3", "1.5", "0.1", "0", "-1", "nan"}},
        {"--bonds-by-element", {}, {}},
        {"--bonds-one-by-one", {}, {}},
        {"--no-cohp", {}, {}},
        {"--no-projections", {}, {}},
        {"--path", {}, {}},
        {"--path-only", {}, {}},
        {"--max-memory", {V::text}, {"1M", "10M", "1G", "lots", "0", "-1", "1e3", "5KB"}},
        {"--threads", {V::count}, {"1", "2", "0"}},
        {"-o", {V::path}, {"dos", "out", "kreno", "kreno.dat", "-", "."}},
        {"--output", {V::path}, {"dos", "x"}},
        {"--svg", {}, {}},
        {"--help", {}, {}},
        {"--version", {}, {}},
    };
    return t;
}

// The bounds that keep one run short; values the program refuses pass.
std::string bound(const std::string& option, std::size_t, const std::string& w) {
    double v = 0;
    if (!full_number(w, v)) return w;
    if (option == "--mesh" && v > 4 && v < 1e5) return "4";  // a huge count must be refused: kept
    if (option == "--kspacing" && v > 0 && v < 0.5) return "0.5";
    if (option == "--window") return bounded(w, -200, 200);
    if (option == "--step" && v > 0 && v < 0.01) return "0.01";
    if (option == "--bonds" && v > 6) return "6";
    if (option == "--threads" && v > 2) return "2";
    return w;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_case(data, size, max_size, seed, options(), {"kreno.dat", "other.dat"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case c = unpack(std::string_view(reinterpret_cast<const char*>(data), size));
    const Snapshot before = lay_out(c);
    std::vector<std::string> args = program_args(c.args, options(), bound, {"--max-memory", "48M"}, false, false);
    // Defaults that would be paths of the working folder, and a coarse
    // mesh by density when none is asked for.
    if (!given(c.args, options(), {"--deck"})) args.insert(args.begin(), {"--deck", in_folder("kreno.dat")});
    if (!given(c.args, options(), {"-o", "--output"})) args.insert(args.begin(), {"-o", in_folder("dos")});
    if (!given(c.args, options(), {"--mesh", "--kspacing", "--path-only"})) args.insert(args.begin(), {"--kspacing", "0.5"});
    if (!given(c.args, options(), {"--threads"})) args.insert(args.begin(), {"--threads", "1"});

    // The outputs' prefix: the last -o as the program takes it.
    const std::string prefix = output_name(args, options(), "dos");
    Promise p;
    p.statuses = {0, 1, 2, 3};
    p.svg_by_name = true;
    p.json_by_name = true;
    p.ours = [](const std::string& text) { return text.substr(0, 256).find("kreno-dos") != std::string::npos; };
    p.output = [&](const std::string& name) {
        for (const char* ext : {".dos", ".json", ".coop", ".cohp", ".bands", "-dos.svg", "-coop.svg", "-cohp.svg"})
            if (name == prefix + ext) return true;
        return false;
    };
    std::ostringstream out, err;
    const int status = kreno::tools::dos_main(args, out, err);
    check_run("kreno-dos", args, status, p, before, out.str(), err.str(), all_words(c));
    return 0;
}
