// Crystal structures read from POSCAR/CONTCAR, extended XYZ and CIF files:
// the cell, the atoms in fractional coordinates and which directions are
// periodic. What a file leaves open (a POSCAR without element symbols, a CIF
// label that names no element, a partly occupied site) is refused with the
// option that settles it, never guessed.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "crystal/reciprocal.h"

namespace kreno::tools {

struct Site {
    std::string element;  // "Si"
    Vec3 frac{};          // fractional coordinates along the cell's vectors
    int line = 0;         // where the file names its element
    std::string label;    // the file's name of the site (a CIF label), else empty
};

struct Structure {
    std::string source;  // the file as named
    std::string format;  // "POSCAR", "extended XYZ", "CIF"
    Mat3 lattice{};      // columns: the cell vectors a, b, c (Å), Cartesian
    std::array<bool, 3> periodic{true, true, true};
    // Along a direction the file itself marks as not periodic the
    // coordinates stand as given, never as images folded into the cell.
    std::array<bool, 3> as_given{false, false, false};
    std::vector<Site> sites;
    // What the reader decided that the user should hear ("file:line: ..."),
    // and a word for the deck's title card ("majority occupancy").
    std::vector<std::string> notes;
    std::string title_note;
};

// What the user says about a file that the file leaves open.
struct ReadOptions {
    // POSCAR without element symbols above its counts: one symbol per count.
    std::vector<std::string> elements;
    // CIF: the element of a site, by its label or type symbol ("WatOW" -> "O").
    std::vector<std::pair<std::string, std::string>> labels;
    // CIF: a site shared by species whose occupancies add up to 1 takes the
    // species of the largest occupancy (otherwise such a site is refused).
    bool majority = false;
    // CIF: write the sites as read even when they do not make the file's
    // _chemical_formula_sum.
    bool ignore_formula = false;
};

// The directions not periodic keep their coordinates as given; such a
// direction may come without a vector (zero length): any long one
// perpendicular to the others serves, the deck gets its own.
void complete_open_axes(Structure& s);

// Readers; each throws ToolError with "file:line: cause".
Structure read_poscar(const std::string& text, const std::string& name, const ReadOptions& opt = {});
Structure read_extended_xyz(const std::string& text, const std::string& name);
Structure read_cif(const std::string& text, const std::string& name, const ReadOptions& opt = {});

// By the file's name (".cif", ".xyz"/".extxyz", anything else POSCAR), or
// `format` when not empty ("poscar", "xyz", "cif"). Options a format does
// not use are refused.
Structure read_structure(const std::string& path, const std::string& format = {}, const ReadOptions& opt = {});

// Cartesian position (Å) of fractional coordinates.
Vec3 cartesian(const Mat3& lattice, const Vec3& frac);
// Fractional coordinates of a Cartesian position; throws for a singular cell.
Vec3 fractional(const Mat3& lattice, const Vec3& r);

// Cell constants a b c α β γ of the lattice vectors.
Cell cell_constants(const Mat3& lattice);

// "Si2 O4": elements in order of first appearance with their counts.
std::string formula(const Structure& s);

// Shortest distance in Å from fractional position f to g or an image of g
// translated along the periodic directions: the difference folded into
// [-1/2, 1/2), then translations of up to `range` cells each way.
double periodic_distance(const Mat3& lattice, std::array<bool, 3> periodic, const Vec3& f, const Vec3& g,
                         int range = 1);

// Whole atoms closer than this (Å) cannot both be there: two sites of a
// file, or an atom and its own image.
inline constexpr double TOO_CLOSE = 0.5;

// The shortest lattice translation found from a pairwise-reduced basis of
// the lattice's columns: its length in Å and its whole-number coefficients
// on a, b and c. Never shorter than the true shortest; the same for any
// lattice of reasonable shape.
struct Translation {
    double length = 0;
    std::array<double, 3> n{};
};
Translation shortest_translation(const Mat3& lattice);

// "2a - b + c".
std::string translation_text(const std::array<double, 3>& n);

}  // namespace kreno::tools
