#include "geometry/rotation.h"

#include <cmath>
#include <vector>

namespace kreno::geometry {

namespace {

using M3 = Mat<double, 3, 3>;

M3 product(const M3& A, const M3& B) {
    M3 C;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            for (int k = 1; k <= 3; ++k) C(r, c) += A(r, k) * B(k, c);
    return C;
}

M3 transpose(const M3& A) {
    M3 T;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) T(r, c) = A(c, r);
    return T;
}

// Cartesian axis of the p function of order m: −1 y, 0 z, +1 x.
constexpr int kAxis[3] = {2, 3, 1};

// Traceless quadratic form of the d function of order m (index m + 3):
// d(r) ∝ rᵀ·Q·r with the real-harmonic normalisation, so that every Q has
// the same Frobenius norm² = 3/2.
M3 quadratic_form(int m) {
    const double h = std::sqrt(3.0) / 2.0;
    M3 Q;
    switch (m) {
        case -2: Q(1, 2) = Q(2, 1) = h; break;              // √3·xy
        case -1: Q(2, 3) = Q(3, 2) = h; break;              // √3·yz
        case 0: Q(1, 1) = Q(2, 2) = -0.5; Q(3, 3) = 1.0; break;  // (3z² − r²)/2
        case 1: Q(1, 3) = Q(3, 1) = h; break;               // √3·xz
        default: Q(1, 1) = h; Q(2, 2) = -h; break;          // (√3/2)(x² − y²)
    }
    return Q;
}

double frobenius(const M3& A, const M3& B) {
    double s = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) s += A(r, c) * B(r, c);
    return s;
}

// Block entry D(k, m) of shell l (k, m orders); identity outside p and d.
double block(const ShellRotation& D, int l, int k, int m) {
    if (l == 1) return D.p(k + 2, m + 2);
    if (l == 2) return D.d(k + 3, m + 3);
    return k == m ? 1.0 : 0.0;
}

}  // namespace

Mat<double, 3, 3> cartesian_rotation(const Model& m, int u) {
    const auto& T = m.trans.TRM;
    M3 M, Mi, R;
    M(1, 1) = T(1); M(1, 2) = T(2); M(1, 3) = T(3);
    M(2, 2) = T(4); M(2, 3) = T(5);
    M(3, 3) = T(6);
    // Inverse of the upper triangle.
    Mi(1, 1) = 1.0 / M(1, 1);
    Mi(2, 2) = 1.0 / M(2, 2);
    Mi(3, 3) = 1.0 / M(3, 3);
    Mi(1, 2) = -M(1, 2) * Mi(2, 2) * Mi(1, 1);
    Mi(2, 3) = -M(2, 3) * Mi(3, 3) * Mi(2, 2);
    Mi(1, 3) = -(M(1, 2) * Mi(2, 3) + M(1, 3) * Mi(3, 3)) * Mi(1, 1);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) R(r, c) = m.trans.UNT(3 * (r - 1) + c, u);
    return product(product(M, R), Mi);
}

ShellRotation orbital_rotation(const Model& m, int u) {
    const M3 Rc = cartesian_rotation(m, u);
    ShellRotation D;
    // p: the image of the function along axis a is Σ_b Rc(b, a)·(function b).
    for (int k = -1; k <= 1; ++k)
        for (int n = -1; n <= 1; ++n) D.p(k + 2, n + 2) = Rc(kAxis[k + 1], kAxis[n + 1]);
    // d: the image of rᵀQr is rᵀ(Rc·Q·Rcᵀ)r, projected on the five forms.
    const M3 RcT = transpose(Rc);
    for (int n = -2; n <= 2; ++n) {
        const M3 image = product(product(Rc, quadratic_form(n)), RcT);
        for (int k = -2; k <= 2; ++k)
            D.d(k + 3, n + 3) = frobenius(quadratic_form(k), image) / 1.5;
    }
    return D;
}

bool plain_translation(const Model& m, int u) {
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            if (m.trans.UNT(3 * (r - 1) + c, u) != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

void carry_orbitals(Model& m, int NUNIT) {
    if (NUNIT < 1) return;
    const Symorb& o = m.symorb;
    const int norb = o.NORB;
    const bool home_plain = plain_translation(m, 1);
    const ShellRotation D1 = orbital_rotation(m, 1);
    std::vector<double> work(static_cast<std::size_t>(norb) * norb);
    auto& S = m.snf.SMAT;
    for (int u = 1; u <= NUNIT; ++u) {
        if (home_plain && plain_translation(m, u)) continue;
        const ShellRotation Du = orbital_rotation(m, u);
        // S_u(i, j) = Σ_k Σ_l D_1(k, i)·S⁰(k, l)·D_u(l, j), k over the shell
        // of i and l over the shell of j (shells are contiguous, m ascending).
        for (int j = 1; j <= norb; ++j) {
            const int lj = o.LQN(j), mj = o.MQN(j), j0 = j - mj;
            for (int i = 1; i <= norb; ++i) {
                const int li = o.LQN(i), mi = o.MQN(i), i0 = i - mi;
                double s = 0;
                for (int k = -li; k <= li; ++k) {
                    const double dk = block(D1, li, k, mi);
                    if (dk == 0.0) continue;
                    double t = 0;
                    for (int l = -lj; l <= lj; ++l)
                        t += static_cast<double>(S(i0 + k, j0 + l, u)) * block(Du, lj, l, mj);
                    s += dk * t;
                }
                work[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * norb] = s;
            }
        }
        for (int j = 1; j <= norb; ++j)
            for (int i = 1; i <= norb; ++i)
                S(i, j, u) = static_cast<float>(
                    work[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * norb]);
    }
}

}  // namespace kreno::geometry
