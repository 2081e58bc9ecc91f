// A deck from a structure as kreno-deck makes it: the directions across
// which no overlap reaches become vacuum, the cell is isolated and reduced,
// and the cards are written and read back.
#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "crystal/deckcell.h"
#include "crystal/makedeck.h"
#include "model/model.h"  // MXATOM

namespace kreno::tools {

namespace {

// "c", "b and c", "a, b and c".
std::string axes_text(const std::array<bool, 3>& axes) {
    std::vector<std::string> names;
    for (int j = 0; j < 3; ++j)
        if (axes[static_cast<std::size_t>(j)]) names.emplace_back(1, "abc"[j]);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

constexpr std::size_t MAX_FILE_ATOMS = 5000;

// A crystal's lattice whose translations stay apart: a cell that puts
// every atom next to its own image (lattice vectors nearly parallel, a
// wrong scale) is refused before the symmetry search, which it crashes.
void check_translations(const Structure& s) {
    if (!s.periodic[0] || !s.periodic[1] || !s.periodic[2]) return;
    const Translation t = shortest_translation(s.lattice);
    if (t.length >= TOO_CLOSE) return;
    char len[32];
    std::snprintf(len, sizeof len, "%.4f", t.length);
    throw ToolError(s.source + ": the lattice vectors make a translation " + translation_text(t.n) + " only " + len +
                    " Å long, so every atom lies that close to its own image; check the lattice vectors and the "
                    "scale factor");
}

// The periodic directions across which no overlap reaches become vacuum,
// said on `err`; all three are refused (a molecule in a box).
void mark_vacuum(Structure& s, std::ostream& err) {
    const VacuumAxes v = vacuum_axes(s);
    int vacuum = 0, dims = 0;
    std::string gaps;
    for (int j = 0; j < 3; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        if (!v.axis[k]) continue;
        ++vacuum;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.1f Å across %c", gaps.empty() ? "" : ", ", v.gap[k], "abc"[j]);
        gaps += buf;
        s.periodic[k] = false;
    }
    if (!vacuum) return;
    for (bool p : s.periodic) dims += p;
    if (dims == 0)
        throw ToolError(s.source + ": no overlap reaches from the atoms to their images across " + axes_text(v.axis) +
                        " (gaps of " + gaps +
                        "): a molecule or cluster in a box, which has no bands; --bulk takes the box as a crystal all "
                        "the same");
    err << "kreno-deck: " << s.source << ": no overlap reaches across " << axes_text(v.axis)
        << (vacuum == 1 ? " (a gap of " : " (gaps of ") << gaps << " between the atoms and their images): "
        << (dims == 2 ? "a layer in the plane of " : "a chain along ") << axes_text(s.periodic)
        << " (--bulk keeps the file's 3D cell)\n";
}

}  // namespace

std::string structure_deck(Structure s, const DeckRequest& r, std::ostream& err) {
    for (const std::string& note : s.notes) err << "kreno-deck: " << note << "\n";
    check_translations(s);
    // Finding vacuum and the primitive cell costs the square of the atoms.
    if (s.sites.size() > MAX_FILE_ATOMS)
        throw ToolError(s.source + ": " + std::to_string(s.sites.size()) + " atoms; a deck holds " +
                        std::to_string(MXATOM) + ", and kreno-deck looks for the primitive cell of files of up to " +
                        std::to_string(MAX_FILE_ATOMS) + " atoms");
    for (int j = 0; j < 3; ++j)
        if (r.vacuum[static_cast<std::size_t>(j)]) s.periodic[static_cast<std::size_t>(j)] = false;
    if (!r.bulk) mark_vacuum(s, err);
    const ParameterTable table = parameter_table(r.params);
    // A converged sum reaches farther than 12 bohr: the vacuum must too.
    s = isolate(s, r.settings.cutoff12 ? OVERLAP_REACH : converged_reach(s, table));
    const std::string before = formula(s);
    Reduction reduction;
    if (!r.keep_cell) s = primitive_cell(s, r.symprec, reduction);
    std::string text = deck_head(s, table, r.settings);
    std::string lattice;
    std::size_t points = 0;
    if (r.kfile) {
        lattice = path_lattice(text, s, r.symprec);
        text += kpoint_file_cards(*r.kfile);
    } else {
        const PathCards p = standard_path_cards(text, s, r.spacing, r.symprec);
        text += p.cards;
        lattice = p.lattice;
        points = p.points;
    }
    if (reduction.reduced)
        err << "kreno-deck: " << s.source << ": " << before
            << (reduction.conventional ? " (conventional)" : " (the file's cell)") << " -> " << formula(s)
            << " (primitive " << lattice << "); --keep-cell keeps the file's cell\n";
    for (const std::string& w : lonely_atoms(s)) err << "kreno-deck: " << w << "\n";
    if (!r.kfile)
        err << "kreno-deck: " << s.source << ": " << formula(s) << ", lattice " << lattice << ", " << points
            << " k-points\n";
    text += "   0\n";
    check_reads_back(text);
    return text;
}

}  // namespace kreno::tools
