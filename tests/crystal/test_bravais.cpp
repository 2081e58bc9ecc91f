// Standard paths: every special point of every lattice type, converted to
// the deck's k and back to Cartesian form, against the convention's table
// (Setyawan and Curtarolo 2010: primitive vectors in Cartesian form and
// points as fractions of their reciprocal vectors). Cells are also given in
// other settings (conventional, permuted, sheared, another centring) so
// that the conversion, not only the labels, is tested. Points are compared
// up to the lattice's point group (found by brute force over integer
// matrices) and reciprocal lattice vectors, and k -> -k.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "common/error.h"
#include "crystal/bravais.h"
#include "crystal/reciprocal.h"
#include "crystal/structure.h"

namespace kreno::tools {
namespace {

using std::cos;
using std::sin;
using std::sqrt;

Mat3 cols(const Vec3& a, const Vec3& b, const Vec3& c) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i) m[i] = {a[i], b[i], c[i]};
    return m;
}
Mat3 mul(const Mat3& x, const Mat3& y) {
    Mat3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p[i][j] += x[i][k] * y[k][j];
    return p;
}
Mat3 tr(const Mat3& m) {
    Mat3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = m[j][i];
    return t;
}
Mat3 inverse(const Mat3& m) { return tr(reciprocal(m)); }
Vec3 times(const Mat3& m, const Vec3& v) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}
double rad(double deg) { return deg * std::numbers::pi / 180; }

struct Case {
    std::string what;
    Mat3 prim;     // the convention's primitive vectors (columns), its frame
    Mat3 setting;  // the cell given: integer combinations of them (columns)
    std::string lattice;
    std::map<std::string, Vec3> points;  // the convention's table
    std::array<bool, 3> periodic{true, true, true};
};

// --- the convention's primitive vectors in Cartesian form
Mat3 cub(double a) { return cols({a, 0, 0}, {0, a, 0}, {0, 0, a}); }
Mat3 fcc(double a, double b, double c) { return cols({0, b / 2, c / 2}, {a / 2, 0, c / 2}, {a / 2, b / 2, 0}); }
Mat3 bcc(double a, double b, double c) {
    return cols({-a / 2, b / 2, c / 2}, {a / 2, -b / 2, c / 2}, {a / 2, b / 2, -c / 2});
}
Mat3 orc(double a, double b, double c) { return cols({a, 0, 0}, {0, b, 0}, {0, 0, c}); }
Mat3 orcc(double a, double b, double c) { return cols({a / 2, -b / 2, 0}, {a / 2, b / 2, 0}, {0, 0, c}); }
Mat3 hex(double a, double c) { return cols({a / 2, -a * sqrt(3.0) / 2, 0}, {a / 2, a * sqrt(3.0) / 2, 0}, {0, 0, c}); }
Mat3 rhl(double a, double al) {
    const double x = rad(al);
    return cols({a * cos(x / 2), -a * sin(x / 2), 0}, {a * cos(x / 2), a * sin(x / 2), 0},
                {a * cos(x) / cos(x / 2), 0, a * sqrt(1 - cos(x) * cos(x) / (cos(x / 2) * cos(x / 2)))});
}
Mat3 mcl(double a, double b, double c, double al) {
    return cols({a, 0, 0}, {0, b, 0}, {0, c * cos(rad(al)), c * sin(rad(al))});
}
Mat3 mclc(double a, double b, double c, double al) {
    return cols({a / 2, b / 2, 0}, {-a / 2, b / 2, 0}, {0, c * cos(rad(al)), c * sin(rad(al))});
}
// Triclinic: the reciprocal vectors given by lengths and angles.
Mat3 tri(double ka, double kb, double kc, double kal, double kbe, double kga) {
    return reciprocal(cell_matrix(transfer_matrix(Cell{ka, kb, kc, kal, kbe, kga})));
}

// --- settings: columns are the given cell's vectors in the primitive basis
const Mat3 SAME = cols({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
const Mat3 CONV_F = cols({-1, 1, 1}, {1, -1, 1}, {1, 1, -1});  // face-centred -> conventional
const Mat3 CONV_I = cols({0, 1, 1}, {1, 0, 1}, {1, 1, 0});     // body-centred -> conventional
const Mat3 CONV_C = cols({1, 1, 0}, {-1, 1, 0}, {0, 0, 1});    // C-centred (a1 = (a-b)/2) -> conventional
const Mat3 CONV_MC = cols({1, -1, 0}, {1, 1, 0}, {0, 0, 1});   // monoclinic C -> conventional
const Mat3 CONV_R = cols({1, -1, 0}, {0, 1, -1}, {1, 1, 1});   // rhombohedral -> hexagonal triple
const Mat3 ROTATE = cols({0, 1, 0}, {0, 0, 1}, {1, 0, 0});     // (b, c, a)
const Mat3 SHEAR = cols({1, 0, 0}, {1, 1, 0}, {0, 1, 1});

constexpr double H = 0.5, Q = 0.25;

std::vector<Case> cases() {
    std::vector<Case> v;
    v.push_back({"cubic, sheared basis",
                 cub(3),
                 SHEAR,
                 "CUB",
                 {{"G", {0, 0, 0}}, {"M", {H, H, 0}}, {"R", {H, H, H}}, {"X", {0, H, 0}}}});
    const std::map<std::string, Vec3> fccp{{"G", {0, 0, 0}},      {"K", {3. / 8, 3. / 8, 3. / 4}},
                                           {"L", {H, H, H}},      {"U", {5. / 8, Q, 5. / 8}},
                                           {"W", {H, Q, 3. / 4}}, {"X", {H, 0, H}}};
    v.push_back({"fcc, primitive", fcc(5.43, 5.43, 5.43), SAME, "FCC", fccp});
    v.push_back({"fcc, conventional cube", fcc(4, 4, 4), CONV_F, "FCC", fccp});
    v.push_back({"bcc, conventional cube",
                 bcc(3, 3, 3),
                 CONV_I,
                 "BCC",
                 {{"G", {0, 0, 0}}, {"H", {H, -H, H}}, {"P", {Q, Q, Q}}, {"N", {0, 0, H}}}});
    v.push_back(
        {"tetragonal, axes rotated",
         orc(3, 3, 5),
         ROTATE,
         "TET",
         {{"G", {0, 0, 0}}, {"A", {H, H, H}}, {"M", {H, H, 0}}, {"R", {0, H, H}}, {"X", {0, H, 0}}, {"Z", {0, 0, H}}}});
    {
        const double a = 4, c = 3, e = (1 + c * c / (a * a)) / 4;
        v.push_back({"bct c < a, conventional",
                     bcc(a, a, c),
                     CONV_I,
                     "BCT1",
                     {{"G", {0, 0, 0}},
                      {"M", {-H, H, H}},
                      {"N", {0, H, 0}},
                      {"P", {Q, Q, Q}},
                      {"X", {0, 0, H}},
                      {"Z", {e, e, -e}},
                      {"Z1", {-e, 1 - e, e}}}});
    }
    {
        const double a = 3, c = 5, e = (1 + a * a / (c * c)) / 4, z = a * a / (2 * c * c);
        v.push_back({"bct c > a, primitive",
                     bcc(a, a, c),
                     SAME,
                     "BCT2",
                     {{"G", {0, 0, 0}},
                      {"N", {0, H, 0}},
                      {"P", {Q, Q, Q}},
                      {"SIGMA", {-e, e, e}},
                      {"SIGMA1", {e, 1 - e, -e}},
                      {"X", {0, 0, H}},
                      {"Y", {-z, z, H}},
                      {"Y1", {H, H, -z}},
                      {"Z", {H, H, -H}}}});
    }
    v.push_back({"orthorhombic, axes as (b, c, a)",
                 orc(3, 4, 5),
                 ROTATE,
                 "ORC",
                 {{"G", {0, 0, 0}},
                  {"R", {H, H, H}},
                  {"S", {H, H, 0}},
                  {"T", {0, H, H}},
                  {"U", {H, 0, H}},
                  {"X", {H, 0, 0}},
                  {"Y", {0, H, 0}},
                  {"Z", {0, 0, H}}}});
    auto orcf13 = [](double a, double b, double c) {
        const double z = (1 + a * a / (b * b) - a * a / (c * c)) / 4, e = (1 + a * a / (b * b) + a * a / (c * c)) / 4;
        return std::map<std::string, Vec3>{{"G", {0, 0, 0}},          {"A", {H, H + z, z}}, {"A1", {H, H - z, 1 - z}},
                                           {"L", {H, H, H}},          {"T", {1, H, H}},     {"X", {0, e, e}},
                                           {"X1", {1, 1 - e, 1 - e}}, {"Y", {H, 0, H}},     {"Z", {H, H, 0}}};
    };
    v.push_back({"orcf 1/a2 > 1/b2 + 1/c2, conventional", fcc(3, 5, 6), CONV_F, "ORCF1", orcf13(3, 5, 6)});
    {
        const double a = 4, b = 5, c = 6;
        const double e = (1 + a * a / (b * b) - a * a / (c * c)) / 4, d = (1 + b * b / (a * a) - b * b / (c * c)) / 4,
                     f = (1 + c * c / (b * b) - c * c / (a * a)) / 4;
        v.push_back({"orcf 1/a2 < 1/b2 + 1/c2, primitive",
                     fcc(a, b, c),
                     SAME,
                     "ORCF2",
                     {{"G", {0, 0, 0}},
                      {"C", {H, H - e, 1 - e}},
                      {"C1", {H, H + e, e}},
                      {"D", {H - d, H, 1 - d}},
                      {"D1", {H + d, H, d}},
                      {"L", {H, H, H}},
                      {"H", {1 - f, H - f, H}},
                      {"H1", {f, H + f, H}},
                      {"X", {0, H, H}},
                      {"Y", {H, 0, H}},
                      {"Z", {H, H, 0}}}});
    }
    {
        const double b = 4, c = 5, a = 1 / sqrt(1 / (b * b) + 1 / (c * c));
        v.push_back({"orcf 1/a2 = 1/b2 + 1/c2, conventional", fcc(a, b, c), CONV_F, "ORCF3", orcf13(a, b, c)});
    }
    {
        const double a = 3, b = 4, c = 5;
        const double z = (1 + a * a / (c * c)) / 4, e = (1 + b * b / (c * c)) / 4, d = (b * b - a * a) / (4 * c * c),
                     m = (a * a + b * b) / (4 * c * c);
        v.push_back({"orci, conventional",
                     bcc(a, b, c),
                     CONV_I,
                     "ORCI",
                     {{"G", {0, 0, 0}},
                      {"L", {-m, m, H - d}},
                      {"L1", {m, -m, H + d}},
                      {"L2", {H - d, H + d, -m}},
                      {"R", {0, H, 0}},
                      {"S", {H, 0, 0}},
                      {"T", {0, 0, H}},
                      {"W", {Q, Q, Q}},
                      {"X", {-z, z, z}},
                      {"X1", {z, 1 - z, -z}},
                      {"Y", {e, -e, e}},
                      {"Y1", {1 - e, e, -e}},
                      {"Z", {H, H, -H}}}});
    }
    {
        const double a = 3, b = 5, z = (1 + a * a / (b * b)) / 4;
        const std::map<std::string, Vec3> p{
            {"G", {0, 0, 0}},  {"A", {z, z, H}}, {"A1", {-z, 1 - z, H}}, {"R", {0, H, H}},  {"S", {0, H, 0}},
            {"T", {-H, H, H}}, {"X", {z, z, 0}}, {"X1", {-z, 1 - z, 0}}, {"Y", {-H, H, 0}}, {"Z", {0, 0, H}}};
        v.push_back({"orcc, C-centred conventional", orcc(a, b, 4), CONV_C, "ORCC", p});
        v.push_back({"orcc, A-centred setting", orcc(a, b, 4), mul(CONV_C, ROTATE), "ORCC", p});
    }
    v.push_back({"hexagonal",
                 hex(3, 5),
                 SAME,
                 "HEX",
                 {{"G", {0, 0, 0}},
                  {"A", {0, 0, H}},
                  {"H", {1. / 3, 1. / 3, H}},
                  {"K", {1. / 3, 1. / 3, 0}},
                  {"L", {H, 0, H}},
                  {"M", {H, 0, 0}}}});
    {
        const double al = rad(70), e = (1 + 4 * cos(al)) / (2 + 4 * cos(al)), n = 0.75 - e / 2;
        v.push_back({"rhl alpha < 90, hexagonal setting",
                     rhl(4, 70),
                     CONV_R,
                     "RHL1",
                     {{"G", {0, 0, 0}},
                      {"B", {e, H, 1 - e}},
                      {"B1", {H, 1 - e, e - 1}},
                      {"F", {H, H, 0}},
                      {"L", {H, 0, 0}},
                      {"L1", {0, 0, -H}},
                      {"P", {e, n, n}},
                      {"P1", {1 - n, 1 - n, 1 - e}},
                      {"P2", {n, n, e - 1}},
                      {"Q", {1 - n, n, 0}},
                      {"X", {n, 0, -n}},
                      {"Z", {H, H, H}}}});
    }
    {
        const double al = rad(110), e = 1 / (2 * std::pow(std::tan(al / 2), 2)), n = 0.75 - e / 2;
        v.push_back({"rhl alpha > 90, primitive",
                     rhl(4, 110),
                     SAME,
                     "RHL2",
                     {{"G", {0, 0, 0}},
                      {"F", {H, -H, 0}},
                      {"L", {H, 0, 0}},
                      {"P", {1 - n, -n, 1 - n}},
                      {"P1", {n, n - 1, n - 1}},
                      {"Q", {e, e, e}},
                      {"Q1", {1 - e, -e, -e}},
                      {"Z", {H, -H, H}}}});
    }
    {
        const double a = 3, b = 4, c = 5, al = rad(70);
        const double e = (1 - b * cos(al) / c) / (2 * sin(al) * sin(al)), n = H - e * c * cos(al) / b;
        v.push_back({"monoclinic, unique axis last",
                     mcl(a, b, c, 70),
                     ROTATE,
                     "MCL",
                     {{"G", {0, 0, 0}},
                      {"A", {H, H, 0}},
                      {"C", {0, H, H}},
                      {"D", {H, 0, H}},
                      {"D1", {H, 0, -H}},
                      {"E", {H, H, H}},
                      {"H", {0, e, 1 - n}},
                      {"H1", {0, 1 - e, n}},
                      {"H2", {0, e, -n}},
                      {"M", {H, e, 1 - n}},
                      {"M1", {H, 1 - e, n}},
                      {"M2", {H, e, -n}},
                      {"X", {0, H, 0}},
                      {"Y", {0, 0, H}},
                      {"Y1", {0, 0, -H}},
                      {"Z", {H, 0, 0}}}});
    }
    auto mclc12 = [](double a, double b, double c, double deg) {
        const double al = rad(deg), z = (2 - b * cos(al) / c) / (4 * sin(al) * sin(al)),
                     e = H + 2 * z * c * cos(al) / b;
        const double psi = 0.75 - a * a / (4 * b * b * sin(al) * sin(al)), phi = psi + (0.75 - psi) * b * cos(al) / c;
        return std::map<std::string, Vec3>{{"G", {0, 0, 0}},
                                           {"N", {H, 0, 0}},
                                           {"N1", {0, -H, 0}},
                                           {"F", {1 - z, 1 - z, 1 - e}},
                                           {"F1", {z, z, e}},
                                           {"F2", {-z, -z, 1 - e}},
                                           {"F3", {1 - z, -z, 1 - e}},
                                           {"I", {phi, 1 - phi, H}},
                                           {"I1", {1 - phi, phi - 1, H}},
                                           {"L", {H, H, H}},
                                           {"M", {H, 0, H}},
                                           {"X", {1 - psi, psi - 1, 0}},
                                           {"X1", {psi, 1 - psi, 0}},
                                           {"X2", {psi - 1, -psi, 0}},
                                           {"Y", {H, H, 0}},
                                           {"Y1", {-H, -H, 0}},
                                           {"Z", {0, 0, H}}};
    };
    auto mclc34 = [](double a, double b, double c, double deg) {
        const double al = rad(deg), m = (1 + b * b / (a * a)) / 4, d = b * c * cos(al) / (2 * a * a);
        const double z = m - 0.25 + (1 - b * cos(al) / c) / (4 * sin(al) * sin(al)), e = H + 2 * z * c * cos(al) / b;
        const double phi = 1 + z - 2 * m, psi = e - 2 * d;
        return std::map<std::string, Vec3>{{"G", {0, 0, 0}},
                                           {"F", {1 - phi, 1 - phi, 1 - psi}},
                                           {"F1", {phi, phi - 1, psi}},
                                           {"F2", {1 - phi, -phi, 1 - psi}},
                                           {"H", {z, z, e}},
                                           {"H1", {1 - z, -z, 1 - e}},
                                           {"H2", {-z, -z, 1 - e}},
                                           {"I", {H, -H, H}},
                                           {"M", {H, 0, H}},
                                           {"N", {H, 0, 0}},
                                           {"N1", {0, -H, 0}},
                                           {"X", {H, -H, 0}},
                                           {"Y", {m, m, d}},
                                           {"Y1", {1 - m, -m, -d}},
                                           {"Y2", {-m, -m, -d}},
                                           {"Y3", {m, m - 1, d}},
                                           {"Z", {0, 0, H}}};
    };
    v.push_back({"mclc k_gamma > 90, conventional", mclc(3, 4, 5, 70), CONV_MC, "MCLC1", mclc12(3, 4, 5, 70)});
    {
        const double a = 4 * sin(rad(70));  // k_gamma = 90 exactly when a = b sin(alpha)
        v.push_back({"mclc k_gamma = 90, primitive", mclc(a, 4, 5, 70), SAME, "MCLC2", mclc12(a, 4, 5, 70)});
    }
    v.push_back({"mclc k_gamma < 90, sum < 1", mclc(6, 4, 5, 70), CONV_MC, "MCLC3", mclc34(6, 4, 5, 70)});
    {
        const double a = 4 * sin(rad(70)) / sqrt(1 - 4 * cos(rad(70)) / 5);  // b cos(alpha)/c + b2 sin2(alpha)/a2 = 1
        v.push_back({"mclc k_gamma < 90, sum = 1", mclc(a, 4, 5, 70), SAME, "MCLC4", mclc34(a, 4, 5, 70)});
    }
    {
        const double a = 4.19, b = 4, c = 5, al = rad(70);
        const double z = (b * b / (a * a) + (1 - b * cos(al) / c) / (sin(al) * sin(al))) / 4,
                     e = H + 2 * z * c * cos(al) / b;
        const double m = e / 2 + b * b / (4 * a * a) - b * c * cos(al) / (2 * a * a), n = 2 * m - z;
        const double w = (4 * n - 1 - b * b * sin(al) * sin(al) / (a * a)) * c / (2 * b * cos(al));
        const double d = z * c * cos(al) / b + w / 2 - 0.25, r = 1 - z * a * a / (b * b);
        v.push_back({"mclc k_gamma < 90, sum > 1",
                     mclc(a, b, c, 70),
                     CONV_MC,
                     "MCLC5",
                     {{"G", {0, 0, 0}},
                      {"F", {n, n, w}},
                      {"F1", {1 - n, 1 - n, 1 - w}},
                      {"F2", {n, n - 1, w}},
                      {"H", {z, z, e}},
                      {"H1", {1 - z, -z, 1 - e}},
                      {"H2", {-z, -z, 1 - e}},
                      {"I", {r, 1 - r, H}},
                      {"I1", {1 - r, r - 1, H}},
                      {"L", {H, H, H}},
                      {"M", {H, 0, H}},
                      {"N", {H, 0, 0}},
                      {"N1", {0, -H, 0}},
                      {"X", {H, -H, 0}},
                      {"Y", {m, m, d}},
                      {"Y1", {1 - m, -m, -d}},
                      {"Y2", {-m, -m, -d}},
                      {"Y3", {m, m - 1, d}},
                      {"Z", {0, 0, H}}}});
    }
    const std::map<std::string, Vec3> tri_a{{"G", {0, 0, 0}}, {"L", {H, H, 0}}, {"M", {0, H, H}}, {"N", {H, 0, H}},
                                            {"R", {H, H, H}}, {"X", {H, 0, 0}}, {"Y", {0, H, 0}}, {"Z", {0, 0, H}}};
    const std::map<std::string, Vec3> tri_b{{"G", {0, 0, 0}},  {"L", {H, -H, 0}}, {"M", {0, 0, H}}, {"N", {-H, -H, H}},
                                            {"R", {0, -H, H}}, {"X", {0, -H, 0}}, {"Y", {H, 0, 0}}, {"Z", {-H, 0, H}}};
    v.push_back({"triclinic, reciprocal angles obtuse", tri(0.30, 0.32, 0.35, 106, 103, 98), SHEAR, "TRI1a", tri_a});
    v.push_back({"triclinic, obtuse with k_gamma = 90", tri(0.30, 0.32, 0.35, 106, 103, 90), SAME, "TRI2a", tri_a});
    v.push_back({"triclinic, reciprocal angles acute", tri(0.30, 0.32, 0.35, 80, 83, 86), SAME, "TRI1b", tri_b});
    // A long cell (about 40, 11 and 10 Å): its reciprocal metric lies
    // below the tolerance, and the reduction once gave up on it.
    v.push_back({"triclinic, long cell", tri(0.025, 0.09, 0.10, 95, 94, 93), SHEAR, "TRI1a", tri_a});
    // With k_gamma = 90 the two forms are one lattice: turning the third
    // reciprocal vector makes the acute angles obtuse. It is taken as 2a.
    v.push_back({"triclinic, acute with k_gamma = 90", tri(0.30, 0.32, 0.35, 100, 97, 90),
                 cols({1, 0, 0}, {0, 1, 0}, {0, 0, -1}), "TRI2a", tri_a});
    // Layers (c normal to the plane, not periodic) and a chain.
    const std::array<bool, 3> layer{true, true, false};
    v.push_back({"square layer, sheared basis",
                 orc(3, 3, 20),
                 cols({1, 0, 0}, {1, 1, 0}, {0, 0, 1}),
                 "SQR2D",
                 {{"G", {0, 0, 0}}, {"X", {H, 0, 0}}, {"M", {H, H, 0}}},
                 layer});
    v.push_back({"hexagonal layer",
                 hex(2.46, 20),
                 SAME,
                 "HEX2D",
                 {{"G", {0, 0, 0}}, {"M", {H, 0, 0}}, {"K", {1. / 3, 1. / 3, 0}}},
                 layer});
    v.push_back({"rectangular layer",
                 orc(3, 4, 20),
                 cols({1, 1, 0}, {0, 1, 0}, {0, 0, 1}),
                 "RECT2D",
                 {{"G", {0, 0, 0}}, {"X", {H, 0, 0}}, {"Y", {0, H, 0}}, {"S", {H, H, 0}}},
                 layer});
    {
        const double a = 3, b = 5, z = (1 + a * a / (b * b)) / 4;
        v.push_back({"centred rectangular layer, conventional",
                     orcc(a, b, 20),
                     CONV_C,
                     "CRECT2D",
                     {{"G", {0, 0, 0}}, {"X", {z, z, 0}}, {"S", {0, H, 0}}, {"X1", {-z, 1 - z, 0}}, {"Y", {-H, H, 0}}},
                     layer});
    }
    return v;
}

// The point group of a lattice on fractional reciprocal coordinates: integer
// matrices with entries -1, 0, 1 that keep the reciprocal metric.
std::vector<Mat3> holohedry(const Mat3& recip, std::array<bool, 3> periodic) {
    Mat3 g{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) g[i][j] += recip[k][i] * recip[k][j];
    std::vector<Mat3> out;
    for (int code = 0; code < 19683; ++code) {
        Mat3 m{};
        int c = code;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = c % 3 - 1, c /= 3;
        bool planar_ok = true;
        for (int j = 0; j < 3; ++j)
            if (!periodic[static_cast<std::size_t>(j)])
                for (int i = 0; i < 3; ++i)
                    if (i != j && (m[i][j] != 0 || m[j][i] != 0)) planar_ok = false;
        if (!planar_ok) continue;
        const Mat3 t = mul(tr(m), mul(g, m));
        bool keep = true;
        for (int i = 0; i < 3 && keep; ++i)
            for (int j = 0; j < 3 && keep; ++j) keep = std::abs(t[i][j] - g[i][j]) < 1e-9 * (std::abs(g[0][0]) + 1);
        if (keep) out.push_back(m);
    }
    return out;
}

bool equivalent(const Vec3& f, const Vec3& want, const std::vector<Mat3>& group, std::array<bool, 3> periodic) {
    for (const Mat3& m : group) {
        const Vec3 w = times(m, want);
        for (double s : {1.0, -1.0}) {
            bool same = true;
            for (int i = 0; i < 3 && same; ++i) {
                const double d = s * f[i] - w[i];
                same =
                    periodic[static_cast<std::size_t>(i)] ? std::abs(d - std::round(d)) < 1e-6 : std::abs(f[i]) < 1e-9;
            }
            if (same) return true;
        }
    }
    return false;
}

TEST(StandardPath, SpecialPointsOfEveryLatticeTypeInCartesianForm) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // The given cell in the convention's frame, the lattice points it
        // holds, and the same cell in the deck's frame.
        const Mat3 given = mul(c.prim, c.setting);
        std::vector<Vec3> atoms;
        const Mat3 to_given = inverse(c.setting);
        for (int x = -3; x <= 3; ++x)
            for (int y = -3; y <= 3; ++y)
                for (int z = -3; z <= 3; ++z) {
                    Vec3 f = times(to_given, Vec3{double(x), double(y), double(z)});
                    for (double& u : f) u = std::abs(u - std::round(u)) < 1e-9 ? 0 : u - std::floor(u);
                    bool seen = false;
                    for (const Vec3& a : atoms)
                        seen |= std::abs(a[0] - f[0]) + std::abs(a[1] - f[1]) + std::abs(a[2] - f[2]) < 1e-9;
                    if (!seen) atoms.push_back(f);
                }
        const Mat3 deck = cell_matrix(transfer_matrix(cell_constants(given)));
        const Mat3 rotation = mul(deck, inverse(given));  // convention's frame -> deck's
        const StandardPath sp = standard_path(deck, atoms, std::vector<int>(atoms.size(), 1), c.periodic);
        EXPECT_EQ(sp.lattice, c.lattice);
        const Mat3 recip = reciprocal(c.prim);
        const std::vector<Mat3> group = holohedry(recip, c.periodic);
        const Mat3 b = reciprocal(deck);
        std::set<std::string> labels;
        for (const SpecialPoint& p : sp.points) {
            SCOPED_TRACE(p.label);
            EXPECT_LE(p.k[0], 1 + 1e-12);  // above 1 would end the deck's list
            labels.insert(p.label);
            ASSERT_TRUE(c.points.count(p.label));
            // Deck k -> Cartesian (cycles per Å) in the deck's frame ->
            // the convention's frame -> fractions of its reciprocal vectors.
            Vec3 kc = times(b, p.k);
            for (double& x : kc) x /= 2;
            const Vec3 k = times(tr(rotation), kc);
            const Vec3 f = times(tr(c.prim), k);
            EXPECT_TRUE(equivalent(f, c.points.at(p.label), group, c.periodic))
                << "deck k (" << p.k[0] << ", " << p.k[1] << ", " << p.k[2] << ") is (" << f[0] << ", " << f[1] << ", "
                << f[2] << ") of the reciprocal vectors";
        }
        EXPECT_TRUE(labels.count("G"));
    }
}

TEST(StandardPath, ChainRunsToTheZoneBoundary) {
    const Mat3 cell = cell_matrix(transfer_matrix(Cell{2.5, 12, 12, 90, 90, 90}));
    const StandardPath sp = standard_path(cell, {{0, 0.5, 0.5}, {0.5, 0.55, 0.5}}, {1, 1}, {true, false, false});
    EXPECT_EQ(sp.lattice, "CHAIN");
    ASSERT_EQ(sp.points.size(), 2u);
    EXPECT_EQ(sp.points[1].label, "X");
    EXPECT_NEAR(std::abs(sp.points[1].k[0]), 1, 1e-12);
    EXPECT_EQ(sp.points[1].k[1], 0);
    EXPECT_EQ(sp.points[1].k[2], 0);
}

TEST(StandardPath, OverlapReachDecidesThePeriodicDirections) {
    struct Row {
        Cell cell;
        std::vector<Vec3> atoms;
        std::array<bool, 3> want;
    };
    const std::vector<Row> rows{
        {{3, 3, 3, 90, 90, 90}, {{0, 0, 0}}, {true, true, true}},
        {{2.46, 2.46, 10, 90, 90, 120}, {{1. / 3, 2. / 3, 0}, {2. / 3, 1. / 3, 0}}, {true, true, false}},
        {{2.5, 12, 12, 90, 90, 90}, {{0, 0.5, 0.5}}, {true, false, false}},
        // A thick slab: atoms 6 Å apart along c bring the images within reach.
        {{3, 3, 12, 90, 90, 90}, {{0, 0, 0}, {0, 0, 0.5}}, {true, true, true}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(reaching_directions(cell_matrix(transfer_matrix(r.cell)), r.atoms, OVERLAP_REACH), r.want);
}

}  // namespace
}  // namespace kreno::tools
