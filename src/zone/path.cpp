// Fat bands: every band's energy and Mulliken weights at the deck's k-point
// cards, solved as the program solves them, and the PREFIX.bands table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "crystal/reciprocal.h"
#include "recordio/record.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

#ifndef KRENO_VERSION
#define KRENO_VERSION "0.1"
#endif

namespace kreno::tools {

namespace {

// The cards of a job from its title card to its units.
std::string job_text(const Deck& d, const DeckJob& j) {
    std::string s;
    for (int l = j.first_line; l <= j.last_line; ++l) s += d.lines[static_cast<std::size_t>(l - 1)] + "\n";
    return s;
}

// One set per element when none is asked for: every shell of its atoms.
std::vector<Projection> element_sets(const Model& m, const Columns& cols) {
    std::vector<Projection> out;
    for (std::size_t s = 0; s < cols.shells.size(); ++s) {
        const std::string e = atom_element(m, cols.shells[s][0]);
        auto it = std::find_if(out.begin(), out.end(), [&](const Projection& p) { return p.name == e; });
        if (it == out.end()) it = out.insert(out.end(), Projection{e, {}});
        it->cols.push_back(static_cast<int>(s));
    }
    return out;
}

// An energy as the energy file writes it, "(F10.5)" of the single-precision
// value, without its leading blanks.
std::string energy_field(double e) {
    static const recordio::Format F("(F10.5)");
    return trim(recordio::render(F, {static_cast<float>(e)}).at(0), " ");
}

}  // namespace

PathBands path_bands(const ZoneModel& zm, const DosOptions& o, int threads) {
    return path_bands(zm, read_deck(o.deck), o, threads);
}

PathBands path_bands(const ZoneModel& zm, const Deck& deck, const DosOptions& o, int threads) {
    if (o.job > static_cast<int>(deck.jobs.size()))
        throw ToolError(o.deck + ": has " + std::to_string(deck.jobs.size()) + " job(s), not " + std::to_string(o.job));
    const DeckJob& job = deck.jobs[static_cast<std::size_t>(o.job - 1)];
    const std::string text = job_text(deck, job);
    PathBands p;
    std::vector<KCard> cards;
    for (std::size_t n = static_cast<std::size_t>(o.job - 1); n < deck.jobs.size(); ++n) {
        const DeckJob& part = deck.jobs[n];
        if (n > static_cast<std::size_t>(o.job - 1) && job_text(deck, part) != text) break;
        for (std::size_t i = 0; i < part.kpoints.size(); ++i) {
            // A part starts where the one before ended: that card once.
            if (i == 0 && !cards.empty() && cards.back().k == part.kpoints[0].k) continue;
            cards.push_back(part.kpoints[i]);
        }
    }
    if (cards.empty())
        throw ToolError(o.deck + ": job " + std::to_string(o.job) +
                        " has no k-point cards; --path draws the bands along them (kreno-kpath writes them)");
    const Mat3 b = reciprocal(cell_matrix(zm.trm));
    Mesh path;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const KCard& c = cards[i];
        path.k.push_back({static_cast<float>(c.k[0]), static_cast<float>(c.k[1]), static_cast<float>(c.k[2])});
        path.weight.push_back(1);
        p.labels.push_back(c.label);
        p.jump_after.push_back(is_jump(c.label));
        p.x.push_back(i == 0 ? 0.0 : p.x.back() + (is_jump(cards[i - 1].label) ? 0.0 : k_distance(b, cards[i - 1].k, c.k)));
    }
    p.k = path.k;
    // The shells alone: their gross weights make every set.
    Columns cols;
    cols.projections = true;
    cols.cohp = false;
    layout(*zm.m, cols);
    p.sets = zm.sets.empty() ? element_sets(*zm.m, cols) : zm.sets;
    const int N = zm.m->symorb.NORB, C = cols.count();
    const std::size_t P = cards.size();
    p.N = N;
    p.e.resize(P * static_cast<std::size_t>(N));
    std::vector<double> w(P * static_cast<std::size_t>(N) * static_cast<std::size_t>(C));
    std::vector<int> all(P);
    std::iota(all.begin(), all.end(), 0);
    std::string message;
    try {
        compute_points(*zm.m, path, all, cols, threads, p.e.data(), w.data(), &message);
    } catch (const StopRun&) {
        throw ToolError("the overlap matrix is not positive definite at a k-point of the path:" + message);
    }
    const std::size_t S = p.sets.size();
    p.w.assign(P * static_cast<std::size_t>(N) * S, 0.0);
    for (std::size_t s = 0; s < P * static_cast<std::size_t>(N); ++s)
        for (std::size_t q = 0; q < S; ++q)
            for (int c : p.sets[q].cols) p.w[s * S + q] += w[s * static_cast<std::size_t>(C) + static_cast<std::size_t>(c)];
    // The table writes energies in single precision, as the energy file
    // does: what that cannot hold is refused before anything is written.
    for (std::size_t s = 0; s < p.e.size(); ++s)
        if (!std::isfinite(static_cast<float>(p.e[s])))
            throw ToolError("the band energies along the path are beyond single precision; check the deck's H_ii and K");
    for (double v : p.w)
        if (!std::isfinite(v)) throw ToolError("the Mulliken weights along the path are not finite numbers");
    return p;
}

bool write_path_bands(const DosOptions& o, const ZoneModel& zm, const PathBands& p, const std::optional<double>& fermi,
                      std::ostream& out, std::ostream& err) {
    const double zero = o.zero_fermi && fermi ? *fermi : 0.0;
    std::ostringstream h;
    char buf[64];
    h << "# kreno-dos " << KRENO_VERSION << ": bands along the deck's k-point cards, with Mulliken weights\n"
      << "# deck: " << o.deck << "\n# job: " << o.job << "\n# title: " << zm.title << "\n# points: " << p.k.size()
      << "\n# bands: " << p.N << "\n";
    std::snprintf(buf, sizeof buf, "%.6f", zero);
    h << "# energy_zero_ev: " << buf << "\n";
    if (fermi) {
        std::snprintf(buf, sizeof buf, "%.6f", *fermi - zero);
        h << "# fermi_level_ev: " << buf << "\n";
    } else {
        h << "# fermi_level_ev: none (from a run with a mesh: PREFIX.json)\n";
    }
    h << "# special_points:";
    for (std::size_t i = 0; i < p.labels.size(); ++i)
        if (!p.labels[i].empty()) {
            std::snprintf(buf, sizeof buf, "%.6f", p.x[i]);
            h << " " << i + 1 << ":" << p.labels[i] << ":" << buf;
        }
    h << "\n# columns: k_index (from 1, in the order of the cards); path_length_inv_A (|pi B dk| summed along the "
         "cards, nothing added at a jump \"K|U\"); band (from 1); energy_ev (as the energy file has it); "
         "weight_SET (the band's Mulliken gross weight on the set; sets covering every orbital add up to 1)\n"
      << "# k_index path_length_inv_A band energy_ev";
    for (const Projection& s : p.sets) h << " weight_" << s.name;
    h << "\n";
    std::string body = h.str();
    const std::size_t S = p.sets.size();
    for (std::size_t i = 0; i < p.k.size(); ++i)
        for (int b = 0; b < p.N; ++b) {
            const std::size_t s = i * static_cast<std::size_t>(p.N) + static_cast<std::size_t>(b);
            std::snprintf(buf, sizeof buf, "%zu %.6f %d ", i + 1, p.x[i], b + 1);
            body += buf;
            if (zero == 0) body += energy_field(p.e[s]);
            else {
                std::snprintf(buf, sizeof buf, "%.5f", static_cast<double>(static_cast<float>(p.e[s])) - zero);
                body += buf;
            }
            for (std::size_t q = 0; q < S; ++q) {
                const double v = p.w[s * S + q];
                std::snprintf(buf, sizeof buf, " %.6f", std::abs(v) < 5e-7 ? 0.0 : v);  // no "-0.000000"
                body += buf;
            }
            body += "\n";
        }
    return write_file(o.prefix + ".bands", body, out, err, "kreno-dos");
}

}  // namespace kreno::tools
