// libFuzzer target for kreno-deck as a whole, in-process: a command line
// drawn from its options (format, elements, labels, occupancy, cell,
// vacuum, parameters, charge, k-points) with a structure file (POSCAR,
// extended XYZ or CIF) and the files options name (a parameter table,
// k-point cards), each mutated, in a scratch folder. Every structure must
// be made a deck or refused: the run ends with 0, 1 or 2, leaves its inputs
// as they were, writes only the deck -o names, nothing with status 2, and
// with status 0 only finite numbers (tests/fuzz/fuzz_support.h). Paths are
// kept to 400 points so that one input runs well under a second.
//
//   build-fuzz/fuzz_structure -max_len=6000 -close_fd_mask=3 -timeout=30 build-fuzz/corpus-structure build-fuzz/seeds-structure
#include <cstdlib>
#include <sstream>

#include "apps/apps.h"
#include "fuzz/fuzz_support.h"

using namespace kreno::fuzz;

namespace {

const std::vector<Option>& options() {
    using V = Value;
    static const std::vector<Option> t = {
        {"--format", {V::text}, {"poscar", "xyz", "cif", "pdb"}},
        {"--elements", {V::text}, {"Si", "Na Cl", "Si O", "Xx", "", "Mo S", "H H H"}},
        {"--label", {V::text}, {"WatOW=O", "Si1=Si", "O1=Xx", "=O", "Na", "Ca1=Ca"}},
        {"--occupancy", {V::text}, {"majority", "minority"}},
        {"--ignore-formula", {}, {}},
        {"--keep-cell", {}, {}},
        {"--bulk", {}, {}},
        {"--vacuum", {V::text}, {"a", "b", "c", "d"}},
        {"--parameters", {V::path}, {"params.tsv", "in.cif", "missing.tsv"}},
        {"--charge", {V::number}, {"0", "1", "-1", "2.5", "1e300", "nan", "inf"}},
        {"--plain", {}, {}},
        {"--gradients", {}, {}},
        {"--cutoff-12", {}, {}},
        {"--kpoints", {V::path}, {"cards.txt", "in.vasp", "missing.txt"}},
        {"--total", {V::count}, {"1", "2", "10", "80", "100", "101", "300", "0"}},
        {"--per-segment", {V::count}, {"1", "5", "20", "0"}},
        {"--symprec", {V::number}, {"1e-3", "1e-5", "0.1", "1", "0", "-1", "nan", "1e300"}},
        {"-o", {V::path}, {"out.dat", "in.vasp", "-", "params.tsv", "."}},
        {"--output", {V::path}, {"out.dat"}},
        {"--help", {}, {}},
        {"--version", {}, {}},
        {"in.vasp", {}, {}},
        {"in.cif", {}, {}},
        {"in.xyz", {}, {}},
    };
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::unsetenv("KRENO_PARAMETERS");  // the standard table, whatever the shell says
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_case(data, size, max_size, seed, options(), {"in.vasp", "cards.txt"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case c = unpack(std::string_view(reinterpret_cast<const char*>(data), size));
    const Snapshot before = lay_out(c);
    const std::vector<std::string> args = program_args(c.args, options(), bound_path_points, {}, true);
    const std::string output = output_name(args, options(), "-");
    Promise p;
    p.statuses = {0, 1, 2};
    p.ours = [](const std::string& text) { return text.substr(0, 256).find("(kreno-deck)") != std::string::npos; };
    p.output = [&](const std::string& name) { return name == output; };
    std::ostringstream out, err;
    const int status = kreno::tools::deck_main(args, out, err);
    check_run("kreno-deck", args, status, p, before, out.str(), err.str(), all_words(c));
    return 0;
}
