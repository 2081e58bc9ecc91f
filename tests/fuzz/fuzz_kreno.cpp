// libFuzzer target for the whole program: the input is a deck, run in-process
// through the driver in a scratch folder of this process. A run must end with
// a status of the documented table (0, 2, 3, 4), leave the deck as it was,
// write no NaN or Inf, and keep en1.dat a file of 10-column numeric fields;
// a field of asterisks there needs the warning in the report and a non-zero
// status. Sanitizer reports fail the run through the sanitizers themselves.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKRENO_FUZZ=ON
//   cmake --build build-fuzz --target fuzz_kreno
//   build-fuzz/fuzz_kreno -max_len=2400 -close_fd_mask=3 corpus examples/*/kreno.dat tests/driver/decks
//
// The example decks and the regression decks are the seeds. Decks are capped
// by -max_len: work grows with the deck, so a short deck is a short run.
// Besides libFuzzer's byte mutations, a card-aware mutator replaces whole
// fixed-column fields with values that matter to decks (list ends, limits,
// extreme magnitudes, angles, unit numbers) and copies or drops cards.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "fuzz/fuzz_support.h"

using namespace kreno::fuzz;

namespace {

// A field of (150F10.5): blanks, then a number with 5 decimals, or asterisks.
// Returns false for anything else (report text in the energy file).
bool energy_field(std::string_view f, bool& stars) {
    if (f.find_first_not_of('*') == std::string_view::npos) {
        stars = true;
        return true;
    }
    std::size_t i = f.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    if (f[i] == '-') ++i;
    std::size_t digits = 0, point = std::string_view::npos;
    for (; i < f.size(); ++i) {
        if (f[i] == '.' && point == std::string_view::npos) point = i;
        else if (f[i] >= '0' && f[i] <= '9') ++digits;
        else return false;
    }
    return digits > 0 && point != std::string_view::npos && f.size() - point - 1 == 5;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand rng(seed);
    if (rng() % 3 == 0) return LLVMFuzzerMutate(data, size, max_size);
    std::string deck(reinterpret_cast<const char*>(data), size);
    for (unsigned n = 1 + rng() % 3; n > 0; --n) deck = mutate_cards(deck, rng);
    if (deck.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, deck.data(), deck.size());
    return deck.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = folder();
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    const std::string deck(reinterpret_cast<const char*>(data), size);
    spit(dir / "kreno.dat", deck);

    const int status = kreno::driver::run(dir.string());

    if (status != 0 && status != 2 && status != 3 && status != 4)
        fail("exit status " + std::to_string(status) + " is not in the documented table");
    if (slurp(dir / "kreno.dat") != deck) fail("the deck was changed");

    // Titles and group names are echoed: a deck that spells the words itself
    // is checked only in the energy file, which holds no text.
    const bool deck_has_words = contains_ci(deck, "nan") || contains_ci(deck, "inf");
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "kreno.dat" || (deck_has_words && name != "en1.dat")) continue;
        const std::string text = slurp(e.path());
        if (text.find("NaN") != std::string::npos || text.find("Inf") != std::string::npos)
            fail(name + " holds a non-finite number", text);
    }

    const std::string en1 = slurp(dir / "en1.dat");
    bool stars = false;
    for (const std::string& line : kreno::support::lines(en1)) {
        if (line.empty() || line.size() % 10 != 0) fail("en1.dat holds a record that is not (150F10.5)", en1);
        for (std::size_t c = 0; c < line.size(); c += 10)
            if (!energy_field(std::string_view(line).substr(c, 10), stars))
                fail("en1.dat holds a field that is not a number: " + line.substr(c, 10), en1);
    }
    if (stars) {
        if (status == 0) fail("asterisks in en1.dat with exit status 0", en1);
        if (slurp(dir / "kreno.out").find("could not be represented") == std::string::npos)
            fail("asterisks in en1.dat without the warning in kreno.out", en1);
    }
    return 0;
}
