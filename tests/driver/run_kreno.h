// Runs the kreno program as a whole process in a scratch folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace kreno::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

struct Outcome {
    int status = -1;
    fs::path dir;
    std::string out() const { return slurp(dir / "kreno.out"); }
    std::string en1() const { return slurp(dir / "en1.dat"); }
    std::string err() const { return slurp(dir / "stderr.txt"); }
    std::string file(const std::string& name) const { return slurp(dir / name); }
};

// A fresh folder per test; the deck is written as kreno.dat unless empty.
inline fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("kreno-test-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline Outcome run_in(const fs::path& dir) {
    std::string cmd = "cd '" + dir.string() + "' && '" KRENO_BINARY "' 2> stderr.txt";
    int rc = std::system(cmd.c_str());
    Outcome r;
    r.dir = dir;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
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
