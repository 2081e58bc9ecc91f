// Runs the kreno program as a whole process in a scratch folder.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "support/files.h"

namespace kreno::testing {

namespace fs = std::filesystem;
using support::slurp;
using support::spit;

struct Outcome {
    int status = -1;
    fs::path dir;
    std::string out() const { return slurp(dir / "kreno.out"); }
    std::string en1() const { return slurp(dir / "en1.dat"); }
    std::string err() const { return slurp(dir / "stderr.txt"); }
    std::string file(const std::string& name) const { return slurp(dir / name); }
};

// A fresh folder per test; the deck is written as kreno.dat unless empty.
inline fs::path scratch(const std::string& name) { return support::scratch("kreno-test", name); }

inline Outcome run_in(const fs::path& dir) {
    Outcome r;
    r.dir = dir;
    r.status = support::shell("cd '" + dir.string() + "' && '" KRENO_BINARY "' 2> stderr.txt");
    return r;
}

inline Outcome run_deck(const std::string& name, const std::string& deck) {
    fs::path dir = scratch(name);
    spit(dir / "kreno.dat", deck);
    return run_in(dir);
}

// The processor time printed after "C-TIME=" differs from run to run.
inline std::string mask_time(const std::string& s) {
    static const std::regex t("C-TIME=[ 0-9.*-]{10}");
    return std::regex_replace(s, t, "C-TIME=##########");
}

}  // namespace kreno::testing
