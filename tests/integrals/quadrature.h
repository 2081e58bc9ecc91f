// Independent double-precision references for the overlap tests: Gauss rules
// and a direct three-dimensional quadrature of the two-centre overlap of real
// Slater-type orbitals in prolate spheroidal coordinates.
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace kreno::integrals::testref {

inline constexpr double kPi = 3.14159265358979323846;

struct Rule {
    std::vector<double> x, w;
};

// Gauss–Legendre on [−1, 1] by Newton iteration on P_n.
inline Rule gauss_legendre(int n) {
    Rule r;
    r.x.resize(n);
    r.w.resize(n);
    for (int i = 0; i < n; ++i) {
        long double z = std::cos(kPi * (i + 0.75) / (n + 0.5));
        long double pp = 0;
        for (int it = 0; it < 100; ++it) {
            long double p1 = 1, p2 = 0;
            for (int j = 1; j <= n; ++j) {
                long double p3 = p2;
                p2 = p1;
                p1 = ((2 * j - 1) * z * p2 - (j - 1) * p3) / j;
            }
            pp = n * (z * p1 - p2) / (z * z - 1);
            long double dz = p1 / pp;
            z -= dz;
            if (std::fabs(static_cast<double>(dz)) < 1e-19) break;
        }
        r.x[i] = static_cast<double>(z);
        r.w[i] = static_cast<double>(2 / ((1 - z * z) * pp * pp));
    }
    return r;
}

// Gauss–Laguerre for ∫_0^∞ f(x) e^(−x) dx, by Newton iteration on L_n.
inline Rule gauss_laguerre(int n) {
    Rule r;
    r.x.resize(n);
    r.w.resize(n);
    long double z = 0;
    for (int i = 0; i < n; ++i) {
        if (i == 0)
            z = 3.0L / (1 + 2.4L * n);
        else if (i == 1)
            z += 15.0L / (1 + 2.5L * n);
        else {
            const long double ai = i - 1;
            z += ((1 + 2.55L * ai) / (1.9L * ai)) * (z - r.x[i - 2]);
        }
        long double p1 = 0, p2 = 0, pp = 0;
        for (int it = 0; it < 200; ++it) {
            p1 = 1;
            p2 = 0;
            for (int j = 1; j <= n; ++j) {
                long double p3 = p2;
                p2 = p1;
                p1 = ((2 * j - 1 - z) * p2 - (j - 1) * p3) / j;
            }
            pp = (n * p1 - n * p2) / z;
            long double dz = p1 / pp;
            z -= dz;
            if (std::fabs(static_cast<double>(dz / z)) < 1e-18) break;
        }
        r.x[i] = static_cast<double>(z);
        r.w[i] = static_cast<double>(-1 / (pp * n * p2));
    }
    return r;
}

// A_k(p) = k! e^(−p) Σ_{j≤k} p^(j−k−1)/j!, a sum of positive terms.
inline double a_integral(int k, double p) {
    double s = 0, fj = 1;
    for (int j = 0; j <= k; ++j) {
        if (j > 0) fj *= j;
        s += std::pow(p, j - k - 1) / fj;
    }
    double fk = 1;
    for (int j = 2; j <= k; ++j) fk *= j;
    return fk * std::exp(-p) * s;
}

// B_k(t) = ∫_−1^1 x^k e^(−tx) dx by 64-point Gauss–Legendre (converged to
// rounding for |t| up to about 30).
inline double b_integral(int k, double t) {
    static const Rule gl = gauss_legendre(64);
    double s = 0;
    for (std::size_t i = 0; i < gl.x.size(); ++i)
        s += gl.w[i] * std::pow(gl.x[i], k) * std::exp(-t * gl.x[i]);
    return s;
}

// Real solid harmonics r^l·Y_lm(r̂) at (x, y, z), normalised on the sphere,
// in the order of the m values −l..l (index m + l).
inline void solid_harmonics(int l, double x, double y, double z, double* out) {
    const double r2 = x * x + y * y + z * z;
    const double s3 = std::sqrt(3.0);
    if (l == 0) {
        out[0] = 1.0 / std::sqrt(4 * kPi);
    } else if (l == 1) {
        const double c = std::sqrt(3.0 / (4 * kPi));
        out[0] = c * y;  // m = −1
        out[1] = c * z;  // m = 0
        out[2] = c * x;  // m = +1
    } else {
        const double c = std::sqrt(5.0 / (4 * kPi));
        out[0] = c * s3 * x * y;                  // m = −2
        out[1] = c * s3 * y * z;                  // m = −1
        out[2] = c * (3 * z * z - r2) / 2;        // m = 0
        out[3] = c * s3 * x * z;                  // m = +1
        out[4] = c * s3 / 2 * (x * x - y * y);    // m = +2
    }
}

struct Shell {
    int n, l;
    double zeta;
};

// All 2l+1 components of a normalised STO shell at a point relative to its
// centre.
inline void shell_values(const Shell& s, double x, double y, double z, double* out) {
    const double r = std::sqrt(x * x + y * y + z * z);
    double fact2n = 1;
    for (int i = 2; i <= 2 * s.n; ++i) fact2n *= i;
    const double norm = std::pow(2 * s.zeta, s.n + 0.5) / std::sqrt(fact2n);
    const double radial = norm * std::pow(r, s.n - 1 - s.l) * std::exp(-s.zeta * r);
    solid_harmonics(s.l, x, y, z, out);
    for (int i = 0; i < 2 * s.l + 1; ++i) out[i] *= radial;
}

// Overlap block S(m1 + l1, m2 + l2) = ∫ χ1(r) χ2(r − R·dir) dV, with the
// orbitals' own polynomials evaluated in the crystal frame at every point.
// Prolate spheroidal coordinates about the bond: after the (exact) φ sum the
// integrand is a polynomial in ξ times e^(−pξ) (Gauss–Laguerre, exact) and a
// polynomial in η times e^(−tη) (Gauss–Legendre, converged).
struct Block {
    std::array<std::array<double, 5>, 5> s{};
};

// η rule for ∫_−1^1 f(η) e^(−tη) dη: 48-point Gauss–Legendre, or, for |t|
// above 20, where the weight is a sharp peak at one end, 16-point panels of
// width 1/|t| over the 40/|t| next to that end and one panel over the rest.
inline Rule eta_rule(double t) {
    static const Rule leg = gauss_legendre(48);
    if (std::fabs(t) <= 20) return leg;
    static const Rule g16 = gauss_legendre(16);
    Rule r;
    const double sign = t > 0 ? 1 : -1;  // e^(−tη) peaks at η = −sign
    auto panel = [&](double lo, double hi) {
        for (std::size_t i = 0; i < g16.x.size(); ++i) {
            r.x.push_back(sign * ((lo + hi) / 2 + (hi - lo) / 2 * g16.x[i]));
            r.w.push_back((hi - lo) / 2 * g16.w[i]);
        }
    };
    const double w = 1 / std::fabs(t);
    for (int k = 0; k < 40; ++k) panel(-1 + k * w, -1 + (k + 1) * w);
    panel(-1 + 40 * w, 1);
    return r;
}

inline Block overlap_block(const Shell& a, const Shell& b, std::array<double, 3> dir, double R) {
    static const Rule lag = gauss_laguerre(24);
    const Rule leg = eta_rule(R / 2 * (a.zeta - b.zeta));
    constexpr int nphi = 12;

    const double dn = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    const double e[3] = {dir[0] / dn, dir[1] / dn, dir[2] / dn};
    // Any orthonormal pair perpendicular to the bond.
    double u[3];
    if (std::fabs(e[2]) < 0.9) {
        u[0] = -e[1]; u[1] = e[0]; u[2] = 0;
    } else {
        u[0] = 0; u[1] = -e[2]; u[2] = e[1];
    }
    const double un = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u) c /= un;
    const double v[3] = {e[1] * u[2] - e[2] * u[1], e[2] * u[0] - e[0] * u[2],
                         e[0] * u[1] - e[1] * u[0]};

    const double h = R / 2;
    const double p = h * (a.zeta + b.zeta);
    Block out;
    double va[5], vb[5];
    for (std::size_t ix = 0; ix < lag.x.size(); ++ix) {
        const double xi = 1 + lag.x[ix] / p;
        const double wx = lag.w[ix] * std::exp(lag.x[ix]) / p;
        for (std::size_t ie = 0; ie < leg.x.size(); ++ie) {
            const double eta = leg.x[ie];
            const double w = wx * leg.w[ie] * h * h * h * (xi * xi - eta * eta) * (2 * kPi / nphi);
            const double along = h * (1 + xi * eta);
            const double rho = h * std::sqrt((xi * xi - 1) * (1 - eta * eta));
            for (int k = 0; k < nphi; ++k) {
                const double phi = 2 * kPi * (k + 0.5) / nphi;
                const double c = rho * std::cos(phi), s = rho * std::sin(phi);
                double pt[3];
                for (int d = 0; d < 3; ++d) pt[d] = along * e[d] + c * u[d] + s * v[d];
                shell_values(a, pt[0], pt[1], pt[2], va);
                shell_values(b, pt[0] - R * e[0], pt[1] - R * e[1], pt[2] - R * e[2], vb);
                for (int i = 0; i < 2 * a.l + 1; ++i)
                    for (int j = 0; j < 2 * b.l + 1; ++j) out.s[i][j] += w * va[i] * vb[j];
            }
        }
    }
    return out;
}

}  // namespace kreno::integrals::testref
