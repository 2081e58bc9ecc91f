// What the whole-program fuzz targets share: a scratch folder per process,
// the card-aware mutation of decks, and for the companions an input that
// is a command line and the files it names, mutated as such, then checked
// against what the programs promise (docs/companions.md): a documented exit
// status, inputs left as they were, no file the program does not write,
// and with status 0 finite numbers, well-formed SVG and JSON.
//
// A companion's input is text: one command-line word per line, then each
// file as a line "@@ NAME" followed by its bytes:
//
//   --mesh
//   2
//   ...
//   @@ kreno.dat
//   <the deck>
//
// Names are bare file names in the scratch folder; the harness gives the
// program every path as a path in that folder, so nothing is read or
// written elsewhere.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/wellformed.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace kreno::fuzz {

namespace fs = std::filesystem;
using support::slurp;
using support::spit;

inline const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kreno-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder(), ec);
        });
        return d;
    }();
    return dir;
}

[[noreturn]] inline void fail(const std::string& why, const std::string& text = {}) {
    std::fprintf(stderr, "fuzz: %s\n%s\n", why.c_str(), text.substr(0, 4000).c_str());
    std::abort();
}

inline bool contains_ci(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == lower(word[k])) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Decks: card-aware mutation.

// Values worth putting into a field, right-justified in its columns.
inline const std::vector<std::string>& field_values() {
    static const std::vector<std::string> v = {
        "0",      "1",       "-1",      "2",       "3",       "5",       "6",        "7",       "8",
        "10",     "20",      "21",      "99",      "100",     "200",     "1000",     "1001",    "0.0",
        "1.0",    "2.0",     "0.5",     "-0.5",    "99.0",    "10.0",    "1.5",      "90.0",    "180.0",
        "360.0",  "120.0",   "60.0",    "1.0E-10", "1.0E-38", "3.0E38",  "-3.4E38",  "1.0E30",  "1.0E5",
        "-1.0E5", "-1000.0", "1.625",   "-0.99957", "4",      "-2",      ".",        "E",       "-0.0",
    };
    return v;
}

// One card-aware change: a field of 4, 5, 6 or 10 columns gets a value, or a
// card is copied or dropped.
inline std::string mutate_cards(std::string deck, std::minstd_rand& rng) {
    std::vector<std::string> cards = support::lines(deck);
    if (!deck.empty() && deck.back() != '\n') {
        std::size_t last = deck.rfind('\n');
        cards.push_back(deck.substr(last == std::string::npos ? 0 : last + 1));
    }
    if (cards.empty()) cards.push_back("");
    std::size_t at = rng() % cards.size();
    switch (rng() % 6) {
    case 0:
        cards.insert(cards.begin() + static_cast<std::ptrdiff_t>(at), cards[rng() % cards.size()]);
        break;
    case 1:
        if (cards.size() > 1) cards.erase(cards.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    default: {
        static const int widths[] = {4, 5, 6, 10};
        const std::size_t w = static_cast<std::size_t>(widths[rng() % 4]);
        const std::size_t c = w * (rng() % (72 / w));
        std::string v = field_values()[rng() % field_values().size()];
        if (v.size() > w) v = v.substr(0, w);
        std::string& card = cards[at];
        if (card.size() < c + w) card.resize(c + w, ' ');
        card.replace(c, w, std::string(w - v.size(), ' ') + v);
        break;
    }
    }
    std::string out;
    for (const std::string& card : cards) out += card + "\n";
    return out;
}

// ---------------------------------------------------------------------------
// A companion's input: its command line and its files.

struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // bare name -> bytes
};

inline Case unpack(std::string_view data) {
    Case c;
    std::string* file = nullptr;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t nl = data.find('\n', start);
        const bool last = nl == std::string_view::npos;
        if (last) nl = data.size();
        const std::string_view line = data.substr(start, nl - start);
        if (line.starts_with("@@ ")) {
            file = &c.files[std::string(line.substr(3))];
            file->clear();
        } else if (file) {
            file->append(line);
            if (!last) file->push_back('\n');
        } else if (!line.empty()) {
            c.args.emplace_back(line);
        }
        start = nl + 1;
    }
    return c;
}

inline std::string pack(const Case& c) {
    std::string out;
    for (const std::string& a : c.args) out += a + "\n";
    for (const auto& [name, text] : c.files) out += "@@ " + name + "\n" + text;
    return out;
}

// A bare name for a word the program takes as a path: inside the scratch
// folder, whatever the mutation made of it. "-" (standard output) stays
// where the program reads it so.
inline std::string in_folder(const std::string& word, bool dash_is_stdout = true) {
    if (word == "-" && dash_is_stdout) return word;
    std::string n;
    for (char c : word) n += c == '/' || c == '\0' ? '_' : c;
    if (n.empty() || n == "." || n == "..") n = "x" + n;
    return (folder() / n).string();
}

// What the program's options are: each option with how many values it
// takes and what they are, and typical values to draw from.
enum class Value { text, path, number, count };
struct Option {
    std::string name;
    std::vector<Value> values;
    std::vector<std::string> typical;  // words to draw each value from
    std::string alone = {};            // a first value that stands for all of them ("--window all")
};

inline std::vector<std::string> draw_option(const Option& o, std::minstd_rand& rng) {
    std::vector<std::string> w = {o.name};
    for (std::size_t k = 0; k < o.values.size(); ++k)
        w.push_back(o.typical.empty() ? "1" : o.typical[rng() % o.typical.size()]);
    return w;
}

// One change to the command line: an option with values drawn from its
// typical ones inserted, a word dropped, replaced or copied.
inline void mutate_args(std::vector<std::string>& args, const std::vector<Option>& table, std::minstd_rand& rng) {
    const std::size_t at = args.empty() ? 0 : rng() % (args.size() + 1);
    const Option& o = table[rng() % table.size()];
    switch (rng() % 5) {
    case 0:
    case 1: {
        const std::vector<std::string> w = draw_option(o, rng);
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), w.begin(), w.end());
        break;
    }
    case 2:
        if (!args.empty()) args.erase(args.begin() + static_cast<std::ptrdiff_t>(at % args.size()));
        break;
    case 3:
        if (!args.empty()) {
            const std::vector<std::string> w = draw_option(o, rng);
            args[at % args.size()] = w.size() > 1 ? w[1 + rng() % (w.size() - 1)] : w[0];
        }
        break;
    default:
        if (!args.empty()) args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), args[rng() % args.size()]);
        break;
    }
}

// libFuzzer's byte mutation of one piece of text.
inline std::string mutate_bytes(std::string text, std::size_t room) {
    const std::size_t size = text.size();
    text.resize(size + room + 1);
    const std::size_t n = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), size, size + room + 1);
    text.resize(n);
    return text;
}

// The custom mutator of a companion target: the command line as words of
// its options, a deck by its cards, any file by its bytes, or the whole
// input by libFuzzer's own mutations.
inline std::size_t mutate_case(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                               const std::vector<Option>& table, const std::set<std::string>& decks) {
    std::minstd_rand rng(seed);
    if (rng() % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
    Case c = unpack(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::size_t room = max_size > size ? max_size - size : 0;
    if (c.files.empty() || rng() % 3 == 0) {
        for (unsigned n = 1 + rng() % 2; n > 0; --n) mutate_args(c.args, table, rng);
    } else {
        auto f = c.files.begin();
        std::advance(f, static_cast<std::ptrdiff_t>(rng() % c.files.size()));
        if (decks.count(f->first) && rng() % 2 == 0)
            for (unsigned n = 1 + rng() % 3; n > 0; --n) f->second = mutate_cards(f->second, rng);
        else
            f->second = mutate_bytes(f->second, room);
    }
    const std::string out = pack(c);
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

// ---------------------------------------------------------------------------
// Running a companion and checking what it did.

using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const fs::path& dir) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(dir)) s[e.path().filename().string()] = slurp(e.path());
    return s;
}

// Writes the case's files into the emptied scratch folder; names with a
// slash or that are no file name are left out.
inline Snapshot lay_out(const Case& c) {
    const fs::path& dir = folder();
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    for (const auto& [name, text] : c.files)
        if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\0') == std::string::npos)
            spit(dir / name, text);
    return snapshot(dir);
}

// "nan", "inf", "infinity" as a word of their own, in any case.
inline bool has_non_finite_word(std::string_view text) {
    auto alnum = [](char c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); };
    for (std::string_view w : {"nan", "inf"}) {
        for (std::size_t i = 0; i + w.size() <= text.size(); ++i) {
            std::size_t k = 0;
            while (k < w.size() && (text[i + k] | 32) == w[k]) ++k;
            if (k < w.size() || (i > 0 && alnum(text[i - 1]))) continue;
            std::size_t end = i + w.size();
            if (w == "inf" && contains_ci(text.substr(end, 5), "inity")) end += 5;
            if (end == text.size() || !alnum(text[end])) return true;
        }
    }
    return false;
}

// What a run of a companion must respect.
struct Promise {
    std::set<int> statuses;                              // the documented exit statuses
    std::function<bool(const std::string&)> output;      // a name the run may write
    std::function<bool(const std::string&)> ours;        // a file of the program's own, by its bytes
    // A *.svg output is a picture, a *.json one JSON: so only for the
    // programs that pick the format by the name (kreno-plot without
    // --columns, kreno-dos). The deck and card writers take any name -o
    // gives: "-o cards.svg" holds k-point cards.
    bool svg_by_name = false;
    bool json_by_name = false;
};

// Checks one run: `before` is the folder as laid out, `out` the standard
// output; `words` the command line and files, where "nan" or "inf" written
// by the user may be echoed (a title, a label).
inline void check_run(const char* program, const std::vector<std::string>& args, int status, const Promise& p,
                      const Snapshot& before, const std::string& out, const std::string& err, const std::string& words) {
    std::string said = program;
    for (const std::string& a : args) said += " '" + a + "'";
    said += " exited " + std::to_string(status);
    if (!p.statuses.count(status)) fail(said + ", not a documented exit status", err);
    const Snapshot after = snapshot(folder());
    std::vector<std::string> written;
    for (const auto& [name, text] : before) {
        const auto a = after.find(name);
        if (a == after.end()) fail(said + " and removed its input " + name);
        if (a->second == text) continue;
        // Only an output of its own that it wrote before may be replaced.
        if (!p.output(name) || !p.ours(text))
            fail(said + " and changed " + name + ", which it did not write", err);
        written.push_back(name);
    }
    for (const auto& [name, text] : after) {
        if (before.count(name)) continue;
        if (!p.output(name)) fail(said + " and wrote " + name + ", a file it does not document", err);
        written.push_back(name);
    }
    // The working folder of the process (where libFuzzer keeps its corpus)
    // is no place of the program's: every path it was given is elsewhere.
    static const std::set<fs::path> home = [] {
        std::set<fs::path> names;
        for (const auto& e : fs::directory_iterator(fs::current_path())) names.insert(e.path().filename());
        return names;
    }();
    for (const auto& e : fs::directory_iterator(fs::current_path()))
        if (!home.count(e.path().filename())) fail(said + " and wrote " + e.path().string() + " in the working folder", err);
    if (status == 2 && !written.empty()) fail(said + " (bad input) but wrote " + written.front(), err);
    if (status != 0) return;
    const bool echoed = has_non_finite_word(words);
    auto check_text = [&](const std::string& name, const std::string& text) {
        if (!echoed && has_non_finite_word(text)) fail(said + ": " + name + " holds a number that is not finite", text);
        if ((p.svg_by_name && name.ends_with(".svg")) || text.starts_with("<?xml") || text.starts_with("<svg")) {
            // Standard output may carry one picture per job, each a document.
            for (std::size_t at = 0, next; at < text.size(); at = next) {
                next = name == "standard output" ? text.find("<?xml", at + 1) : std::string::npos;
                if (next == std::string::npos) next = text.size();
                const std::string fault = support::xml_fault(std::string_view(text).substr(at, next - at));
                if (!fault.empty()) fail(said + ": " + name + " is not well-formed XML: " + fault, text);
            }
        }
        if (p.json_by_name && name.ends_with(".json")) {
            try {
                (void)nlohmann::json::parse(text);
            } catch (const nlohmann::json::exception& e) {
                fail(said + ": " + name + " is not JSON: " + e.what(), text);
            }
        }
    };
    for (const std::string& name : written) check_text(name, after.at(name));
    check_text("standard output", out);
}

// The words of a case as one text, for has_non_finite_word.
inline std::string all_words(const Case& c) {
    std::string w;
    for (const std::string& a : c.args) w += a + "\n";
    for (const auto& [name, text] : c.files) w += name + "\n" + text + "\n";
    return w;
}

// A word that is a number as a whole.
inline bool full_number(const std::string& word, double& v) {
    char* end = nullptr;
    v = std::strtod(word.c_str(), &end);
    return !word.empty() && end == word.c_str() + word.size();
}

// A number word of an option, bounded: the value as given when it is no
// number or within [lo, hi], else the bound it passed.
inline std::string bounded(const std::string& word, double lo, double hi) {
    double v = 0;
    if (!full_number(word, v) || !(v < lo || v > hi)) return word;
    std::ostringstream s;
    s << (v < lo ? lo : hi);
    return s.str();
}

// The command line as the program gets it: paths in the scratch folder,
// every value passed through `bound` (option, index of the value, word),
// then `tail` unless the last option lacks a value (the program would take
// the tail's first word for it).
inline std::vector<std::string> program_args(
    const std::vector<std::string>& args, const std::vector<Option>& table,
    const std::function<std::string(const std::string&, std::size_t, const std::string&)>& bound,
    const std::vector<std::string>& tail = {}, bool bare_words_are_paths = false, bool dash_is_stdout = true) {
    std::vector<std::string> out;
    bool complete = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Option* o = nullptr;
        for (const Option& t : table)
            if (t.name == args[i] && t.name.starts_with("-")) o = &t;  // the others are bare words to draw
        if (!o) {
            const bool bare = args[i].empty() || args[i][0] != '-' || args[i] == "-";
            out.push_back(bare && bare_words_are_paths ? in_folder(args[i]) : args[i]);
            continue;
        }
        out.push_back(args[i]);
        if (!o->alone.empty() && i + 1 < args.size() && args[i + 1] == o->alone) {
            out.push_back(args[++i]);
            continue;
        }
        for (std::size_t k = 0; k < o->values.size(); ++k) {
            if (i + 1 >= args.size()) {
                complete = false;
                break;
            }
            const std::string& w = args[++i];
            out.push_back(o->values[k] == Value::path ? in_folder(w, dash_is_stdout) : bound(o->name, k, w));
        }
    }
    if (complete) out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Every value as given.
inline std::string unbounded(const std::string&, std::size_t, const std::string& w) { return w; }

// The bounds of a path's point counts (kreno-kpath and kreno-deck): at most
// 400 points, so that one run stays short.
inline std::string bound_path_points(const std::string& option, std::size_t, const std::string& w) {
    double v = 0;
    if (!full_number(w, v)) return w;
    if (option == "--per-segment" && v > 50) return "50";
    if (option == "--total" && v > 400) return "400";
    return w;
}

// Calls `at(i)` for each word i of the command line that stands as an
// option, read as program_args reads it and the program parses it: a word
// taken as an option's value ("--dos --columns", "--path --output") is
// none.
inline void each_option(const std::vector<std::string>& args, const std::vector<Option>& table,
                        const std::function<void(std::size_t)>& at) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        at(i);
        for (const Option& t : table)
            if (t.name == args[i] && t.name.starts_with("-")) {
                if (!t.alone.empty() && i + 1 < args.size() && args[i + 1] == t.alone) ++i;
                else i += t.values.size();
                break;
            }
    }
}

// Whether one of `names` stands as an option of the command line (not
// merely as a word: a run once wrote its default bands.svg in the working
// folder when "--columns" was the value of --dos).
inline bool given(const std::vector<std::string>& args, const std::vector<Option>& table,
                  std::initializer_list<const char*> names) {
    bool found = false;
    each_option(args, table, [&](std::size_t i) {
        for (const char* n : names)
            if (args[i] == n) found = true;
    });
    return found;
}

// The file name the last -o (or --output) gives, as the program takes it;
// `fallback` without one.
inline std::string output_name(const std::vector<std::string>& args, const std::vector<Option>& table,
                               const std::string& fallback) {
    std::string name = fallback;
    each_option(args, table, [&](std::size_t i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size())
            name = fs::path(args[i + 1]).filename().string();
    });
    return name;
}

}  // namespace kreno::fuzz
