#include "crystal/bravais.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>

#include <spglib.h>

#include "common/error.h"

namespace kreno::tools {

namespace {

// ---------------------------------------------------------------- vectors
Vec3 add(const Vec3& x, const Vec3& y) { return {x[0] + y[0], x[1] + y[1], x[2] + y[2]}; }
Vec3 sub(const Vec3& x, const Vec3& y) { return {x[0] - y[0], x[1] - y[1], x[2] - y[2]}; }
Vec3 scale(double s, const Vec3& x) { return {s * x[0], s * x[1], s * x[2]}; }
double dot(const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
double norm(const Vec3& x) { return std::sqrt(dot(x, x)); }
Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double angle(const Vec3& x, const Vec3& y) {
    return std::acos(std::clamp(dot(x, y) / (norm(x) * norm(y)), -1.0, 1.0)) * 180 / std::numbers::pi;
}
Vec3 col(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }
Mat3 columns(const Vec3& a, const Vec3& b, const Vec3& c) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i) m[i] = {a[i], b[i], c[i]};
    return m;
}
Mat3 transpose(const Mat3& m) {
    Mat3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = m[j][i];
    return t;
}
Mat3 mul(const Mat3& x, const Mat3& y) {
    Mat3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j];
    return p;
}
Vec3 times(const Mat3& m, const Vec3& f) { return {dot(m[0], f), dot(m[1], f), dot(m[2], f)}; }

// Equal within the tolerance of the cell's measured angles and lengths.
bool near(double x, double y, double tol = 1e-3) {
    return std::abs(x - y) <= tol * std::max({1.0, std::abs(x), std::abs(y)});
}

// ------------------------------------------------------- the point tables
struct Pt {
    const char* label;
    Vec3 f;  // fractions of the reciprocal vectors of the primitive cell
};

// A lattice as the convention gives it: primitive reciprocal vectors
// (columns, cycles per Å), its labelled points and its path.
struct Zone {
    std::string name;
    Mat3 recip{};
    std::vector<Pt> points;
    std::string path;  // "G-X-W|U-X"
};

Zone with_primitive(std::string name, const Vec3& a1, const Vec3& a2, const Vec3& a3, std::vector<Pt> pts,
                    std::string path) {
    return {std::move(name), reciprocal(columns(a1, a2, a3)), std::move(pts), std::move(path)};
}

constexpr double H = 0.5, Q = 0.25;

Zone cubic(char centring, const Vec3& a, const Vec3& b, const Vec3& c) {
    if (centring == 'F')
        return with_primitive("FCC", scale(H, add(b, c)), scale(H, add(a, c)), scale(H, add(a, b)),
                              {{"G", {0, 0, 0}},
                               {"K", {3. / 8, 3. / 8, 3. / 4}},
                               {"L", {H, H, H}},
                               {"U", {5. / 8, Q, 5. / 8}},
                               {"W", {H, Q, 3. / 4}},
                               {"X", {H, 0, H}}},
                              "G-X-W-K-G-L-U-W-L-K|U-X");
    if (centring == 'I')
        return with_primitive(
            "BCC", scale(H, sub(add(b, c), a)), scale(H, sub(add(a, c), b)), scale(H, sub(add(a, b), c)),
            {{"G", {0, 0, 0}}, {"H", {H, -H, H}}, {"P", {Q, Q, Q}}, {"N", {0, 0, H}}}, "G-H-N-G-P-H|P-N");
    return with_primitive("CUB", a, b, c, {{"G", {0, 0, 0}}, {"M", {H, H, 0}}, {"R", {H, H, H}}, {"X", {0, H, 0}}},
                          "G-X-M-G-R-X|M-R");
}

Zone tetragonal(char centring, const Vec3& a, const Vec3& b, const Vec3& c) {
    if (centring != 'I')
        return with_primitive("TET", a, b, c,
                              {{"G", {0, 0, 0}},
                               {"A", {H, H, H}},
                               {"M", {H, H, 0}},
                               {"R", {0, H, H}},
                               {"X", {0, H, 0}},
                               {"Z", {0, 0, H}}},
                              "G-X-M-G-Z-R-A-Z|X-R|M-A");
    const double la = norm(a), lc = norm(c);
    const Vec3 a1 = scale(H, sub(add(b, c), a)), a2 = scale(H, sub(add(a, c), b)), a3 = scale(H, sub(add(a, b), c));
    if (lc < la) {
        const double e = (1 + lc * lc / (la * la)) / 4;
        return with_primitive("BCT1", a1, a2, a3,
                              {{"G", {0, 0, 0}},
                               {"M", {-H, H, H}},
                               {"N", {0, H, 0}},
                               {"P", {Q, Q, Q}},
                               {"X", {0, 0, H}},
                               {"Z", {e, e, -e}},
                               {"Z1", {-e, 1 - e, e}}},
                              "G-X-M-G-Z-P-N-Z1-M|X-P");
    }
    const double e = (1 + la * la / (lc * lc)) / 4, z = la * la / (2 * lc * lc);
    return with_primitive("BCT2", a1, a2, a3,
                          {{"G", {0, 0, 0}},
                           {"N", {0, H, 0}},
                           {"P", {Q, Q, Q}},
                           {"SIGMA", {-e, e, e}},
                           {"SIGMA1", {e, 1 - e, -e}},
                           {"X", {0, 0, H}},
                           {"Y", {-z, z, H}},
                           {"Y1", {H, H, -z}},
                           {"Z", {H, H, -H}}},
                          "G-X-Y-SIGMA-G-Z-SIGMA1-N-P-Y1-Z|X-P");
}

Zone orthorhombic(char centring, Vec3 a, Vec3 b, Vec3 c) {
    auto shorter = [](const Vec3& x, const Vec3& y) { return norm(x) < norm(y); };
    if (centring == 'A' || centring == 'B' || centring == 'C') {
        // The centred face holds a and b, a < b.
        if (centring == 'A') std::swap(a, c);       // centred pair (b, c)
        else if (centring == 'B') std::swap(b, c);  // centred pair (a, c)
        if (shorter(b, a)) std::swap(a, b);
        const double la = norm(a), lb = norm(b);
        const double z = (1 + la * la / (lb * lb)) / 4;
        return with_primitive("ORCC", scale(H, sub(a, b)), scale(H, add(a, b)), c,
                              {{"G", {0, 0, 0}},
                               {"A", {z, z, H}},
                               {"A1", {-z, 1 - z, H}},
                               {"R", {0, H, H}},
                               {"S", {0, H, 0}},
                               {"T", {-H, H, H}},
                               {"X", {z, z, 0}},
                               {"X1", {-z, 1 - z, 0}},
                               {"Y", {-H, H, 0}},
                               {"Z", {0, 0, H}}},
                              "G-X-S-R-A-Z-G-Y-X1-A1-T-Y|Z-T");
    }
    std::array<Vec3, 3> v{a, b, c};
    std::sort(v.begin(), v.end(), shorter);  // a < b < c
    a = v[0], b = v[1], c = v[2];
    const double la = norm(a), lb = norm(b), lc = norm(c);
    const double a2 = la * la, b2 = lb * lb, c2 = lc * lc;
    if (centring == 'F') {
        const Vec3 p1 = scale(H, add(b, c)), p2 = scale(H, add(a, c)), p3 = scale(H, add(a, b));
        const double x = 1 / a2 - (1 / b2 + 1 / c2);
        if (!near(x * a2, 0, 1e-4) && x < 0) {
            const double e = (1 + a2 / b2 - a2 / c2) / 4, d = (1 + b2 / a2 - b2 / c2) / 4,
                         f = (1 + c2 / b2 - c2 / a2) / 4;
            return with_primitive("ORCF2", p1, p2, p3,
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
                                   {"Z", {H, H, 0}}},
                                  "G-Y-C-D-X-G-Z-D1-H-C|C1-Z|X-H1|H-Y|L-G");
        }
        const double z = (1 + a2 / b2 - a2 / c2) / 4, e = (1 + a2 / b2 + a2 / c2) / 4;
        std::vector<Pt> pts{{"G", {0, 0, 0}},          {"A", {H, H + z, z}}, {"A1", {H, H - z, 1 - z}},
                            {"L", {H, H, H}},          {"T", {1, H, H}},     {"X", {0, e, e}},
                            {"X1", {1, 1 - e, 1 - e}}, {"Y", {H, 0, H}},     {"Z", {H, H, 0}}};
        if (near(x * a2, 0, 1e-4)) return with_primitive("ORCF3", p1, p2, p3, pts, "G-Y-T-Z-G-X-A1-Y|X-A-Z|L-G");
        return with_primitive("ORCF1", p1, p2, p3, pts, "G-Y-T-Z-G-X-A1-Y|T-X1|X-A-Z|L-G");
    }
    if (centring == 'I') {
        const double z = (1 + a2 / c2) / 4, e = (1 + b2 / c2) / 4, d = (b2 - a2) / (4 * c2), m = (a2 + b2) / (4 * c2);
        return with_primitive("ORCI", scale(H, sub(add(b, c), a)), scale(H, sub(add(a, c), b)),
                              scale(H, sub(add(a, b), c)),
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
                               {"Z", {H, H, -H}}},
                              "G-X-L-T-W-R-X1-Z-G-Y-S-W|L1-Y|Y1-Z");
    }
    return with_primitive("ORC", a, b, c,
                          {{"G", {0, 0, 0}},
                           {"R", {H, H, H}},
                           {"S", {H, H, 0}},
                           {"T", {0, H, H}},
                           {"U", {H, 0, H}},
                           {"X", {H, 0, 0}},
                           {"Y", {0, H, 0}},
                           {"Z", {0, 0, H}}},
                          "G-X-S-Y-G-Z-U-R-T-Z|Y-T|U-X|S-R");
}

Zone hexagonal(const Vec3& a, Vec3 b, const Vec3& c) {
    if (angle(a, b) < 90) b = scale(-1, b);  // a and b at 120°
    return with_primitive("HEX", a, b, c,
                          {{"G", {0, 0, 0}},
                           {"A", {0, 0, H}},
                           {"H", {1. / 3, 1. / 3, H}},
                           {"K", {1. / 3, 1. / 3, 0}},
                           {"L", {H, 0, H}},
                           {"M", {H, 0, 0}}},
                          "G-M-K-G-A-L-H-A|L-M|K-H");
}

// From the hexagonal triple of the obverse setting.
Zone rhombohedral(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 r1 = scale(1. / 3, add(add(scale(2, a), b), c));
    const Vec3 r2 = scale(1. / 3, add(sub(b, a), c));
    const Vec3 r3 = scale(1. / 3, sub(sub(c, a), scale(2, b)));
    const double al = angle(r1, r2) * std::numbers::pi / 180;
    if (al < std::numbers::pi / 2) {
        const double e = (1 + 4 * std::cos(al)) / (2 + 4 * std::cos(al)), v = 0.75 - e / 2;
        return with_primitive("RHL1", r1, r2, r3,
                              {{"G", {0, 0, 0}},
                               {"B", {e, H, 1 - e}},
                               {"B1", {H, 1 - e, e - 1}},
                               {"F", {H, H, 0}},
                               {"L", {H, 0, 0}},
                               {"L1", {0, 0, -H}},
                               {"P", {e, v, v}},
                               {"P1", {1 - v, 1 - v, 1 - e}},
                               {"P2", {v, v, e - 1}},
                               {"Q", {1 - v, v, 0}},
                               {"X", {v, 0, -v}},
                               {"Z", {H, H, H}}},
                              "G-L-B1|B-Z-G-X|Q-F-P1-Z|L-P");
    }
    const double e = 1 / (2 * std::pow(std::tan(al / 2), 2)), v = 0.75 - e / 2;
    return with_primitive("RHL2", r1, r2, r3,
                          {{"G", {0, 0, 0}},
                           {"F", {H, -H, 0}},
                           {"L", {H, 0, 0}},
                           {"P", {1 - v, -v, 1 - v}},
                           {"P1", {v, v - 1, v - 1}},
                           {"Q", {e, e, e}},
                           {"Q1", {1 - e, -e, -e}},
                           {"Z", {H, -H, H}}},
                          "G-P-Z-Q-G-F-P1-Q1-L-Z");
}

// The points that MCLC3, 4 and 5 share, with their own ζ, η, μ and δ.
std::vector<Pt> mclc_shared(double z, double e, double m, double d) {
    return {{"G", {0, 0, 0}},      {"H", {z, z, e}},        {"H1", {1 - z, -z, 1 - e}},
            {"H2", {-z, -z, 1 - e}}, {"M", {H, 0, H}},       {"N", {H, 0, 0}},
            {"N1", {0, -H, 0}},    {"X", {H, -H, 0}},       {"Y", {m, m, d}},
            {"Y1", {1 - m, -m, -d}}, {"Y2", {-m, -m, -d}},  {"Y3", {m, m - 1, d}},
            {"Z", {0, 0, H}}};
}

// spglib's setting: unique axis b, C centring on the ab face. The
// convention's: unique axis a, α (between b and c) below 90°, the centring
// on the face of a and b.
Zone monoclinic(char centring, const Vec3& as, const Vec3& bs, const Vec3& cs) {
    Vec3 a = bs, b = as, c = cs;
    if (centring == 'P' && norm(c) < norm(b)) std::swap(b, c);
    if (angle(b, c) > 90) c = scale(-1, c);
    const double la = norm(a), lb = norm(b), lc = norm(c);
    const double al = angle(b, c) * std::numbers::pi / 180, ca = std::cos(al), sa = std::sin(al);
    if (centring == 'P') {
        const double e = (1 - lb * ca / lc) / (2 * sa * sa), v = H - e * lc * ca / lb;
        return with_primitive("MCL", a, b, c,
                              {{"G", {0, 0, 0}},
                               {"A", {H, H, 0}},
                               {"C", {0, H, H}},
                               {"D", {H, 0, H}},
                               {"D1", {H, 0, -H}},
                               {"E", {H, H, H}},
                               {"H", {0, e, 1 - v}},
                               {"H1", {0, 1 - e, v}},
                               {"H2", {0, e, -v}},
                               {"M", {H, e, 1 - v}},
                               {"M1", {H, 1 - e, v}},
                               {"M2", {H, e, -v}},
                               {"X", {0, H, 0}},
                               {"Y", {0, 0, H}},
                               {"Y1", {0, 0, -H}},
                               {"Z", {H, 0, 0}}},
                              "G-Y-H-C-E-M1-A-X-H1|M-D-Z|Y-D");
    }
    const Vec3 p1 = scale(H, add(a, b)), p2 = scale(H, sub(b, a)), p3 = c;
    const Mat3 rec = reciprocal(columns(p1, p2, p3));
    const double kgamma = angle(col(rec, 0), col(rec, 1));
    const double a2 = la * la, b2 = lb * lb;
    if (kgamma > 90 + 1e-3 || near(kgamma, 90)) {
        const double z = (2 - lb * ca / lc) / (4 * sa * sa), e = H + 2 * z * lc * ca / lb;
        const double psi = 0.75 - a2 / (4 * b2 * sa * sa), phi = psi + (0.75 - psi) * lb * ca / lc;
        std::vector<Pt> pts{{"G", {0, 0, 0}},
                            {"N", {H, 0, 0}},
                            {"N1", {0, -H, 0}},
                            {"F", {1 - z, 1 - z, 1 - e}},
                            {"F1", {z, z, e}},
                            {"F2", {-z, -z, 1 - e}},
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
        if (near(kgamma, 90)) {
            pts.push_back({"F3", {1 - z, -z, 1 - e}});
            return with_primitive("MCLC2", p1, p2, p3, pts, "G-Y-F-L-I|I1-Z-F1|N-G-M");
        }
        return with_primitive("MCLC1", p1, p2, p3, pts, "G-Y-F-L-I|I1-Z-F1|Y-X1|X-G-N|M-G");
    }
    const double x = lb * ca / lc + b2 * sa * sa / a2;
    if (x < 1 || near(x, 1)) {
        const double m = (1 + b2 / a2) / 4, d = lb * lc * ca / (2 * a2);
        const double z = m - 0.25 + (1 - lb * ca / lc) / (4 * sa * sa), e = H + 2 * z * lc * ca / lb;
        const double phi = 1 + z - 2 * m, psi = e - 2 * d;
        std::vector<Pt> pts = mclc_shared(z, e, m, d);
        pts.insert(pts.end(), {{"F", {1 - phi, 1 - phi, 1 - psi}},
                               {"F1", {phi, phi - 1, psi}},
                               {"F2", {1 - phi, -phi, 1 - psi}},
                               {"I", {H, -H, H}}});
        if (near(x, 1)) return with_primitive("MCLC4", p1, p2, p3, pts, "G-Y-F-H-Z-I|H1-Y1-X-G-N|M-G");
        return with_primitive("MCLC3", p1, p2, p3, pts, "G-Y-F-H-Z-I-F1|H1-Y1-X-G-N|M-G");
    }
    const double z = (b2 / a2 + (1 - lb * ca / lc) / (sa * sa)) / 4, e = H + 2 * z * lc * ca / lb;
    const double m = e / 2 + b2 / (4 * a2) - lb * lc * ca / (2 * a2), v = 2 * m - z;
    const double w = (4 * v - 1 - b2 * sa * sa / a2) * lc / (2 * lb * ca);
    const double d = z * lc * ca / lb + w / 2 - 0.25, r = 1 - z * a2 / b2;
    std::vector<Pt> pts = mclc_shared(z, e, m, d);
    pts.insert(pts.end(), {{"F", {v, v, w}},
                           {"F1", {1 - v, 1 - v, 1 - w}},
                           {"F2", {v, v - 1, w}},
                           {"I", {r, 1 - r, H}},
                           {"I1", {1 - r, r - 1, H}},
                           {"L", {H, H, H}}});
    return with_primitive("MCLC5", p1, p2, p3, pts, "G-Y-F-L-I|I1-Z-H-F1|H1-Y1-X-G-N|M-G");
}

// Triclinic: the reduced reciprocal cell, its angles all obtuse ("a") or all
// acute ("b"), k_γ the smallest ("a") or largest ("b") of them.
Zone triclinic(const Mat3& prim, double symprec) {
    double lat[3][3];
    const Mat3 rec0 = reciprocal(prim);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lat[i][j] = rec0[i][j];
    if (!spg_niggli_reduce(lat, symprec)) {
        // The tolerance is a length of the real cell, but the reduction
        // compares it with the reciprocal metric: against the squared
        // lengths of a long cell's reciprocal (1/30 Å⁻¹ and less) it
        // decides nothing and gives up. Again at unit scale, by a power of
        // two so that the reduced vectors scale back exactly.
        double longest = 0;
        for (int j = 0; j < 3; ++j) longest = std::max(longest, norm(col(rec0, j)));
        const double s = std::ldexp(1.0, -std::ilogb(longest));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) lat[i][j] = rec0[i][j] * s;
        if (!spg_niggli_reduce(lat, symprec)) throw ToolError("the reduction of the reciprocal cell failed");
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) lat[i][j] /= s;
    }
    std::array<Vec3, 3> k;
    for (int j = 0; j < 3; ++j) k[static_cast<std::size_t>(j)] = {lat[0][j], lat[1][j], lat[2][j]};
    auto cosines = [&] { return std::array<double, 3>{dot(k[1], k[2]), dot(k[0], k[2]), dot(k[0], k[1])}; };
    // A sign change of one vector turns two cosines: all obtuse is reachable
    // when their product is negative, all acute when it is positive.
    for (int flip = -1; flip < 3; ++flip) {
        std::array<Vec3, 3> t = k;
        if (flip >= 0) t[static_cast<std::size_t>(flip)] = scale(-1, t[static_cast<std::size_t>(flip)]);
        const std::array<Vec3, 3> keep = k;
        k = t;
        const auto c = cosines();
        const double eps = 1e-9 * dot(k[0], k[0]);
        if ((c[0] <= eps && c[1] <= eps && c[2] <= eps) || (c[0] >= -eps && c[1] >= -eps && c[2] >= -eps)) break;
        k = keep;
    }
    const auto c = cosines();
    const bool obtuse = c[0] + c[1] + c[2] < 0;
    auto gamma_of = [&](const std::array<Vec3, 3>& v) { return angle(v[0], v[1]); };
    // Put the pair with the smallest (obtuse) or largest (acute) angle first.
    std::array<Vec3, 3> best = k;
    for (int r = 0; r < 3; ++r) {
        const std::array<Vec3, 3> cand{k[static_cast<std::size_t>(r)], k[static_cast<std::size_t>((r + 1) % 3)],
                                       k[static_cast<std::size_t>((r + 2) % 3)]};
        const double g = gamma_of(cand), gb = gamma_of(best);
        if (obtuse ? g < gb : g > gb) best = cand;
    }
    const bool two = near(gamma_of(best), 90);
    Zone z;
    z.recip = columns(best[0], best[1], best[2]);
    z.path = "X-G-Y|L-G-Z|N-G-M|R-G";
    if (obtuse) {
        z.name = two ? "TRI2a" : "TRI1a";
        z.points = {{"G", {0, 0, 0}}, {"L", {H, H, 0}}, {"M", {0, H, H}}, {"N", {H, 0, H}},
                    {"R", {H, H, H}}, {"X", {H, 0, 0}}, {"Y", {0, H, 0}}, {"Z", {0, 0, H}}};
    } else {
        z.name = two ? "TRI2b" : "TRI1b";
        z.points = {{"G", {0, 0, 0}},  {"L", {H, -H, 0}}, {"M", {0, 0, H}}, {"N", {-H, -H, H}},
                    {"R", {0, -H, H}}, {"X", {0, -H, 0}}, {"Y", {H, 0, 0}}, {"Z", {-H, 0, H}}};
    }
    return z;
}

struct Symmetry {
    int number = 0;
    char centring = 'P';
    Mat3 conventional{};          // columns, in the frame of the input
    Mat3 primitive{};             // columns, a primitive cell of the input
    std::vector<Mat3> rotations;  // on fractional coordinates of the input
};

Symmetry symmetry(const Mat3& lattice, const std::vector<Vec3>& frac, const std::vector<int>& types, double symprec) {
    const int n = static_cast<int>(frac.size());
    double lat[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lat[i][j] = lattice[i][j];
    std::vector<double> pos(3 * frac.size());
    for (std::size_t a = 0; a < frac.size(); ++a)
        for (int i = 0; i < 3; ++i) pos[3 * a + static_cast<std::size_t>(i)] = frac[a][i];
    SpglibDataset* ds = spg_get_dataset(lat, reinterpret_cast<double(*)[3]>(pos.data()), types.data(), n, symprec);
    if (!ds)
        throw ToolError(std::string("spglib found no symmetry for the cell: ") +
                        spg_get_error_message(spg_get_error_code()));
    Symmetry s;
    s.number = ds->spacegroup_number;
    s.centring = ds->international_symbol[0];
    Mat3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = ds->transformation_matrix[i][j];
    // (a_s b_s c_s) = (a b c) P^-1
    s.conventional = mul(lattice, transpose(reciprocal(p)));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s.primitive[i][j] = ds->primitive_lattice[i][j];
    for (int k = 0; k < ds->n_operations; ++k) {
        Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r[i][j] = ds->rotations[k][i][j];
        s.rotations.push_back(r);
    }
    spg_free_dataset(ds);
    return s;
}

Zone zone_3d(const Mat3& lattice, const std::vector<Vec3>& frac, const std::vector<int>& types, double symprec) {
    const Symmetry s = symmetry(lattice, frac, types, symprec);
    const Vec3 a = col(s.conventional, 0), b = col(s.conventional, 1), c = col(s.conventional, 2);
    const int g = s.number;
    if (g <= 2) return triclinic(s.conventional, symprec);
    if (g <= 15) return monoclinic(s.centring, a, b, c);
    if (g <= 74) return orthorhombic(s.centring, a, b, c);
    if (g <= 142) return tetragonal(s.centring, a, b, c);
    if (g <= 167 && s.centring == 'R') return rhombohedral(a, b, c);
    if (g <= 194) return hexagonal(a, b, c);
    return cubic(s.centring, a, b, c);
}

// Lagrange–Gauss reduction of a plane basis.
void reduce_2d(Vec3& u, Vec3& v) {
    for (int guard = 0; guard < 100; ++guard) {
        if (norm(v) < norm(u)) std::swap(u, v);
        const double m = std::round(dot(u, v) / dot(u, u));
        if (m == 0) return;
        v = sub(v, scale(m, u));
    }
}

Zone zone_2d(const Mat3& lattice, const std::vector<Vec3>& frac, const std::vector<int>& types, int p, int q,
             double symprec) {
    Vec3 u = col(lattice, p), v = col(lattice, q);
    Vec3 n = cross(u, v);
    n = scale(1 / norm(n), n);
    // An auxiliary cell with a long normal of no special length, so that the
    // symmetry found is that of the layer.
    std::vector<Vec3> cart;
    for (const Vec3& f : frac) cart.push_back(times(lattice, f));
    double lo = 1e300, hi = -1e300;
    for (const Vec3& r : cart) lo = std::min(lo, dot(r, n)), hi = std::max(hi, dot(r, n));
    const double h = (hi - lo) + 3.7 * std::max(norm(u), norm(v)) + 17.3;
    auto layer_symmetry = [&](const Vec3& e1, const Vec3& e2) {
        const Mat3 aux = columns(e1, e2, scale(h, n));
        const Mat3 back = reciprocal(aux);
        std::vector<Vec3> af;
        std::vector<int> at;
        for (std::size_t k = 0; k < cart.size(); ++k) {
            const Vec3& r = cart[k];
            Vec3 f{};
            for (int j = 0; j < 2; ++j) {
                f[j] = back[0][j] * r[0] + back[1][j] * r[1] + back[2][j] * r[2];
                f[j] -= std::floor(f[j]);
                if (f[j] > 1 - 1e-9) f[j] = 0;
            }
            f[2] = (dot(r, n) - lo) / h + 0.25;
            bool seen = false;  // in a smaller cell, images coincide
            for (const Vec3& g : af) {
                Vec3 d = sub(f, g);
                for (double& x : d) x -= std::round(x);
                seen |= norm(times(aux, d)) < 1e-6;
            }
            if (!seen) af.push_back(f), at.push_back(types[k]);
        }
        return std::pair{aux, symmetry(aux, af, at, symprec)};
    };
    auto [aux, s] = layer_symmetry(u, v);
    {
        // A centred cell: take the primitive plane lattice spglib found.
        std::vector<Vec3> inplane;
        const Mat3 back = reciprocal(aux);
        for (int j = 0; j < 3; ++j) {
            const Vec3 p = col(s.primitive, j);
            const double z = std::round(back[0][2] * p[0] + back[1][2] * p[1] + back[2][2] * p[2]);
            inplane.push_back(sub(p, scale(z * h, n)));
        }
        const double area = norm(cross(u, v));
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j) {
                const double a =
                    norm(cross(inplane[static_cast<std::size_t>(i)], inplane[static_cast<std::size_t>(j)]));
                if (a > 1e-6 * area && a < 0.99 * area) {
                    u = inplane[static_cast<std::size_t>(i)], v = inplane[static_cast<std::size_t>(j)];
                    std::tie(aux, s) = layer_symmetry(u, v);
                    i = j = 3;
                }
            }
    }
    bool four = false, three = false;
    const Mat3* mirror = nullptr;
    for (const Mat3& r : s.rotations) {
        if (r[0][2] != 0 || r[1][2] != 0 || r[2][0] != 0 || r[2][1] != 0) continue;
        const double det = r[0][0] * r[1][1] - r[0][1] * r[1][0], tr = r[0][0] + r[1][1];
        if (det > 0 && tr == 0) four = true;
        if (det > 0 && (tr == -1 || tr == 1)) three = true;
        if (det < 0 && !mirror) mirror = &r;
    }
    auto plane = [&](const std::string& name, const Vec3& e1, const Vec3& e2, std::vector<Pt> pts, std::string path) {
        return with_primitive(name, e1, e2, n, std::move(pts), std::move(path));
    };
    if (four || three) {
        reduce_2d(u, v);
        if (four) return plane("SQR2D", u, v, {{"G", {0, 0, 0}}, {"X", {H, 0, 0}}, {"M", {H, H, 0}}}, "G-X-M-G");
        if (angle(u, v) < 90) v = scale(-1, v);  // 120°
        return plane("HEX2D", u, v, {{"G", {0, 0, 0}}, {"M", {H, 0, 0}}, {"K", {1. / 3, 1. / 3, 0}}}, "G-M-K-G");
    }
    if (mirror) {
        // Shortest lattice vectors along the mirror line and across it.
        const Mat3& r = *mirror;
        auto along = [&](int sign) {
            int x = static_cast<int>(r[0][0]) + sign, y = static_cast<int>(r[1][0]);
            if (x == 0 && y == 0) x = static_cast<int>(r[0][1]), y = static_cast<int>(r[1][1]) + sign;
            const int g = std::gcd(std::abs(x), std::abs(y));
            return add(scale(x / g, u), scale(y / g, v));
        };
        Vec3 e1 = along(+1), e2 = along(-1);
        if (norm(e2) < norm(e1)) std::swap(e1, e2);
        const double cells = std::abs(dot(cross(e1, e2), n)) / std::abs(dot(cross(u, v), n));
        if (cells < 1.5)
            return plane("RECT2D", e1, e2, {{"G", {0, 0, 0}}, {"X", {H, 0, 0}}, {"Y", {0, H, 0}}, {"S", {H, H, 0}}},
                         "G-X-S-Y-G");
        const double z = (1 + dot(e1, e1) / dot(e2, e2)) / 4;
        return plane("CRECT2D", scale(H, sub(e1, e2)), scale(H, add(e1, e2)),
                     {{"G", {0, 0, 0}}, {"X", {z, z, 0}}, {"S", {0, H, 0}}, {"X1", {-z, 1 - z, 0}}, {"Y", {-H, H, 0}}},
                     "G-X-S-X1-Y-G");
    }
    reduce_2d(u, v);
    Zone z = plane("OBL2D", u, v, {{"G", {0, 0, 0}}, {"X", {H, 0, 0}}, {"Y", {0, H, 0}}}, "X-G-Y|L-G");
    // The corner on the zone's edge is the half of the shorter diagonal.
    const bool sum_shorter = dot(col(z.recip, 0), col(z.recip, 1)) < 0;
    z.points.push_back({"L", {H, sum_shorter ? H : -H, 0}});
    return z;
}

std::vector<SpecialPoint> walk(const Zone& z, const Mat3& lattice, std::array<bool, 3> periodic) {
    std::map<std::string, Vec3> deck;
    for (const Pt& p : z.points) {
        const Vec3 k = times(z.recip, p.f);
        Vec3 d{};
        for (int j = 0; j < 3; ++j) {
            d[j] = periodic[static_cast<std::size_t>(j)] ? 2 * dot(k, col(lattice, j)) : 0;
            if (std::abs(d[j]) < 1e-9) d[j] = 0;
        }
        deck[p.label] = d;
    }
    std::vector<SpecialPoint> path;
    std::size_t i = 0;
    bool jump = false;
    while (i < z.path.size()) {
        const std::size_t e = z.path.find_first_of("-|", i);
        const std::string label = z.path.substr(i, e == std::string::npos ? std::string::npos : e - i);
        path.push_back({label, deck.at(label), jump});
        if (e == std::string::npos) break;
        jump = z.path[e] == '|';
        i = e + 1;
    }
    // kx above 1 ends a deck's k-point list: when the path goes there, take
    // its inverse if that reaches less far, then shift by whole reciprocal
    // vectors.
    double up = -1e300, down = -1e300;
    for (const SpecialPoint& p : path) up = std::max(up, p.k[0]), down = std::max(down, -p.k[0]);
    const double sign = up > 1 + 1e-9 && down < up - 1e-9 ? -1 : 1;
    const double top = std::min(up, down);
    const double shift = top > 1 + 1e-9 ? 2 * std::ceil((top - 1 - 1e-9) / 2) : 0;
    for (SpecialPoint& p : path) {
        for (double& x : p.k) x = sign * x == 0 ? 0 : sign * x;
        p.k[0] -= shift;
    }
    return path;
}

}  // namespace

std::array<bool, 3> reaching_directions(const Mat3& lattice, const std::vector<Vec3>& frac, double reach) {
    std::array<bool, 3> out{false, false, false};
    const int r = 2;
    for (int t0 = -r; t0 <= r; ++t0)
        for (int t1 = -r; t1 <= r; ++t1)
            for (int t2 = -r; t2 <= r; ++t2) {
                const int t[3] = {t0, t1, t2};
                if (!t0 && !t1 && !t2) continue;
                bool news = false;
                for (int j = 0; j < 3; ++j) news |= t[j] != 0 && !out[static_cast<std::size_t>(j)];
                if (!news) continue;
                bool hit = false;
                for (std::size_t i = 0; i < frac.size() && !hit; ++i)
                    for (std::size_t k = 0; k < frac.size() && !hit; ++k) {
                        const Vec3 d{frac[k][0] + t0 - frac[i][0], frac[k][1] + t1 - frac[i][1],
                                     frac[k][2] + t2 - frac[i][2]};
                        hit = norm(times(lattice, d)) <= reach;
                    }
                if (hit)
                    for (int j = 0; j < 3; ++j)
                        if (t[j] != 0) out[static_cast<std::size_t>(j)] = true;
            }
    return out;
}

StandardPath standard_path(const Mat3& lattice, const std::vector<Vec3>& frac, const std::vector<int>& types,
                           std::array<bool, 3> periodic, double symprec) {
    std::vector<int> axes;
    for (int j = 0; j < 3; ++j)
        if (periodic[static_cast<std::size_t>(j)]) axes.push_back(j);
    if (frac.empty()) throw ToolError("a cell without atoms has no symmetry to find");
    Zone z;
    if (axes.size() == 3) {
        z = zone_3d(lattice, frac, types, symprec);
    } else if (axes.size() == 2) {
        z = zone_2d(lattice, frac, types, axes[0], axes[1], symprec);
    } else if (axes.size() == 1) {
        const Vec3 a = col(lattice, axes[0]);
        Vec3 e = cross(a, std::abs(a[0]) < 0.9 * norm(a) ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
        e = scale(1 / norm(e), e);
        z = with_primitive("CHAIN", a, e, cross(scale(1 / norm(a), a), e), {{"G", {0, 0, 0}}, {"X", {H, 0, 0}}}, "G-X");
    } else {
        throw ToolError("the cell repeats in no direction: no band structure to follow");
    }
    return {z.name, walk(z, lattice, periodic)};
}

StandardPath standard_path_of(const std::array<double, 6>& trm, const DeckJob* job) {
    const Mat3 lattice = cell_matrix(trm);
    std::vector<Vec3> atoms{Vec3{0, 0, 0}};
    std::vector<int> groups{1};
    std::array<bool, 3> periodic{true, true, true};
    if (job) {
        atoms = job->atoms;
        groups = job->groups;
        periodic = reaching_directions(lattice, atoms, OVERLAP_REACH);
    }
    return standard_path(lattice, atoms, groups, periodic);
}

}  // namespace kreno::tools
