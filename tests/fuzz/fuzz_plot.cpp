// libFuzzer target for kreno-plot as a whole, in-process: a command line
// drawn from its options and the files of a run (kreno.dat, en1.dat,
// kreno.out, and kreno-dos's dos.dos, dos.json, dos.coop, dos.cohp,
// dos.bands), each of them mutated, in a scratch folder. The run must end
// with 0, 1 or 2, leave every input as it was, write only the picture or
// columns -o names (FILE-N per job of several), nothing with status 2, and
// with status 0 only finite numbers and well-formed SVG
// (tests/fuzz/fuzz_support.h).
//
//   build-fuzz/fuzz_plot -max_len=64000 -close_fd_mask=3 -timeout=30 build-fuzz/corpus-plot build-fuzz/seeds-plot
#include <sstream>

#include "apps/apps.h"
#include "fuzz/fuzz_support.h"

using namespace kreno::fuzz;

namespace {

const std::vector<Option>& options() {
    using V = Value;
    static const std::vector<Option> t = {
        {"--deck", {V::path}, {"kreno.dat", "dos.dos", "en1.dat"}},
        {"--energies", {V::path}, {"en1.dat", "kreno.dat", "dos.bands"}},
        {"--report", {V::path}, {"kreno.out", "en1.dat", "missing.out"}},
        {"--job", {V::count}, {"1", "2", "3", "0", "-1", "x"}},
        {"--dos", {V::path}, {"dos.dos", "dos.coop", "dos.cohp", "dos.json", "kreno.dat"}},
        {"--json", {V::path}, {"dos.json", "dos.dos", "kreno.out"}},
        {"--zero", {V::text}, {"fermi", "vacuum"}},
        {"--window", {V::number, V::number}, {"-20", "-5", "0", "5", "10", "-1e300", "1e300", "1e-300", "nan", "inf"}},
        {"--size", {V::text}, {"600x520", "200x150", "20000x20000", "199x150", "800x", "x", "1e3x1e3", "nanxnan"}},
        {"--k-scale", {}, {}},
        {"-o", {V::path}, {"bands.svg", "out.svg", "b", "-", "kreno.dat", "en1.dat", "cols.txt", "."}},
        {"--output", {V::path}, {"b.svg"}},
        {"--columns", {}, {}},
        {"--fat", {V::path}, {"dos.bands", "dos.dos", "kreno.dat"}},
        {"--fat-style", {V::text}, {"width", "panels", "fat"}},
        {"--help", {}, {}},
    };
    return t;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_case(data, size, max_size, seed, options(), {"kreno.dat"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case c = unpack(std::string_view(reinterpret_cast<const char*>(data), size));
    const Snapshot before = lay_out(c);
    std::vector<std::string> args = program_args(c.args, options(), unbounded);
    // The defaults that are paths of the working folder.
    if (!given(c.args, options(), {"--deck"})) args.insert(args.begin(), {"--deck", in_folder("kreno.dat")});
    if (!given(c.args, options(), {"-o", "--output"})) {
        if (given(c.args, options(), {"--fat"})) args.insert(args.begin(), {"-o", in_folder("fat.svg")});
        else if (!given(c.args, options(), {"--columns"})) args.insert(args.begin(), {"-o", in_folder("bands.svg")});
    }

    const std::string output = output_name(args, options(), "-");
    const fs::path o(output);
    const std::string stem = o.stem().string(), ext = o.extension().string();
    Promise p;
    p.statuses = {0, 1, 2};
    p.svg_by_name = !given(c.args, options(), {"--columns"});  // columns go to any name -o gives
    p.ours = [](const std::string& text) { return text.substr(0, 256).find("kreno-plot") != std::string::npos; };
    p.output = [&](const std::string& name) {
        if (name == output) return true;
        // One file per job: STEM-N.EXT.
        if (!name.starts_with(stem + "-") || !name.ends_with(ext)) return false;
        const std::string n = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - ext.size());
        return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
    };
    std::ostringstream out, err;
    const int status = kreno::tools::plot_main(args, out, err);
    check_run("kreno-plot", args, status, p, before, out.str(), err.str(), all_words(c));
    return 0;
}
