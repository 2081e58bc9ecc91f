// libFuzzer target for kreno-kpath as a whole, in-process: a command line
// drawn from its options (the cell of a deck or of --cell, a path typed or
// "auto", the points per segment or in all, a whole deck, split or not) and
// a deck, each mutated, in a scratch folder. The run must end with 0, 1 or
// 2, leave the deck as it was, write only the file -o names, nothing with
// status 2, and with status 0 only finite numbers
// (tests/fuzz/fuzz_support.h). Points are kept to 400 so that one input
// runs well under a second.
//
//   build-fuzz/fuzz_kpath -max_len=6000 -close_fd_mask=3 -timeout=30 build-fuzz/corpus-kpath build-fuzz/seeds-kpath
#include <sstream>

#include "apps/apps.h"
#include "fuzz/fuzz_support.h"

using namespace kreno::fuzz;

namespace {

const std::vector<Option>& options() {
    using V = Value;
    static const std::vector<Option> t = {
        {"--deck", {V::path}, {"kreno.dat", "cards.txt"}},
        {"--job", {V::count}, {"1", "2", "3", "0", "x"}},
        {"--cell", {V::number, V::number, V::number, V::number, V::number, V::number},
         {"5.43", "3", "0", "1", "60", "90", "120", "180", "-1", "1e-300", "1e300", "nan", "inf"}},
        {"--path", {V::text},
         {"auto", "G 0 0 0, X 1 0 0", "G 0 0 0, X 1 0 0, M 1 1 0, G 0 0 0", "X 1 0 0, K 3/4 3/4 0 | U 1 1/4 1/4, G 0 0 0",
          "G 0 0 0", "G 0 0 0, G 0 0 0", "A 2 0 0, B 0 0 0", "G 0 0 0 | X 1 0 0", "G 1/0 0 0, X 1 0 0", "G 0 0, X 1 0 0",
          ", ,", "|", "G nan 0 0, X 1 0 0", "G 1e300 0 0, X -1e300 0 0"}},
        {"--per-segment", {V::count}, {"1", "2", "10", "99", "100", "0", "-1"}},
        {"--total", {V::count}, {"1", "2", "5", "80", "100", "101", "300", "0"}},
        {"--whole-deck", {}, {}},
        {"--split", {}, {}},
        {"-o", {V::path}, {"cards.txt", "whole.dat", "kreno.dat", "-", "."}},
        {"--output", {V::path}, {"cards.txt"}},
        {"--help", {}, {}},
    };
    return t;
}

// A file of k-point cards alone: every line that is not blank holds one
// to three numbers in columns 1-30.
bool only_cards(const std::string& text) {
    bool any = false;
    for (const std::string& line : kreno::support::lines(text + "\n")) {
        if (line.find_first_not_of(" \r") == std::string::npos) continue;
        std::istringstream in(line.substr(0, 30));
        std::string w;
        int n = 0;
        for (double v = 0; in >> w; ++n)
            if (!full_number(w, v)) return false;
        if (n < 1 || n > 3) return false;
        any = true;
    }
    return any;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_case(data, size, max_size, seed, options(), {"kreno.dat"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case c = unpack(std::string_view(reinterpret_cast<const char*>(data), size));
    const Snapshot before = lay_out(c);
    const std::vector<std::string> args = program_args(c.args, options(), bound_path_points);
    const std::string output = output_name(args, options(), "-");
    Promise p;
    p.statuses = {0, 1, 2};
    p.ours = [](const std::string& text) {
        return text.substr(0, 256).find("(kreno-kpath)") != std::string::npos || only_cards(text);
    };
    p.output = [&](const std::string& name) { return name == output; };
    std::ostringstream out, err;
    const int status = kreno::tools::kpath_main(args, out, err);
    check_run("kreno-kpath", args, status, p, before, out.str(), err.str(), all_words(c));
    return 0;
}
