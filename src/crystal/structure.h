// Crystal structures read from POSCAR/CONTCAR, extended XYZ and CIF files:
// the cell, the atoms in fractional coordinates and which directions are
// periodic.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "crystal/reciprocal.h"

namespace kreno::tools {

struct Site {
    std::string element;  // "Si"
    Vec3 frac{};          // fractional coordinates along the cell's vectors
    int line = 0;         // where the file names its element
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
};

// Readers; each throws ToolError with "file:line: cause".
Structure read_poscar(const std::string& text, const std::string& name);
Structure read_extended_xyz(const std::string& text, const std::string& name);
Structure read_cif(const std::string& text, const std::string& name);

// By the file's name (".cif", ".xyz"/".extxyz", anything else POSCAR), or
// `format` when not empty ("poscar", "xyz", "cif").
Structure read_structure(const std::string& path, const std::string& format = {});

// Cartesian position (Å) of fractional coordinates.
Vec3 cartesian(const Mat3& lattice, const Vec3& frac);
// Fractional coordinates of a Cartesian position; throws for a singular cell.
Vec3 fractional(const Mat3& lattice, const Vec3& r);

// Cell constants a b c α β γ of the lattice vectors.
Cell cell_constants(const Mat3& lattice);

// "Si2 O4": elements in order of first appearance with their counts.
std::string formula(const Structure& s);

}  // namespace kreno::tools
