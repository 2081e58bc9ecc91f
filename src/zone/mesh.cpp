// The Γ-centred mesh of the zone and its irreducible points (k and -k).
#include <cmath>
#include <numeric>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crystal/kpath.h"
#include "crystal/reciprocal.h"
#include "recordio/record.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

// A mesh component as the deck's "(3F10.0)" reader gives it from the card
// kreno-kpath would write: the same point gives the program's bits.
float card_value(double v) {
    const std::string card = kpoint_card(PathPoint{{v, 0, 0}, ""});
    return recordio::read_real(std::string_view(card).substr(0, 10), 0);
}

}  // namespace

Mesh make_mesh(std::array<int, 3> n, bool shift) {
    for (int i = 0; i < 3; ++i)
        if (n[i] < 1) throw ToolError("--mesh: every dimension must be 1 or more");
    Mesh mesh;
    mesh.n = n;
    mesh.shift = shift;
    const int total = mesh.points();
    mesh.irreducible.assign(static_cast<std::size_t>(total), -1);
    // The components an axis takes, num / n_i for num in -n_i .. n_i, read
    // once each from their cards.
    std::array<std::vector<float>, 3> value;
    for (int i = 0; i < 3; ++i)
        for (int num = -n[i]; num <= n[i]; ++num) value[i].push_back(card_value(static_cast<double>(num) / n[i]));
    for (int l = 0; l < total; ++l) {
        const std::array<int, 3> j = {l % n[0], (l / n[0]) % n[1], l / (n[0] * n[1])};
        std::array<int, 3> jp{};
        std::array<float, 3> k{};
        for (int i = 0; i < 3; ++i) {
            const bool half = shift && n[i] > 1;
            jp[i] = half ? n[i] - 1 - j[i] : (n[i] - j[i]) % n[i];
            int num = 2 * j[i] + (half ? 1 : 0);  // k_i = num / n_i, folded into (-1, 1]
            if (num > n[i]) num -= 2 * n[i];
            k[i] = value[i][static_cast<std::size_t>(num + n[i])];
        }
        const int partner = jp[0] + n[0] * (jp[1] + n[1] * jp[2]);
        if (partner < l) {
            const int r = mesh.irreducible[static_cast<std::size_t>(partner)];
            mesh.irreducible[static_cast<std::size_t>(l)] = r;
            mesh.weight[static_cast<std::size_t>(r)] += 1;
        } else {
            mesh.irreducible[static_cast<std::size_t>(l)] = static_cast<int>(mesh.k.size());
            mesh.k.push_back(k);
            mesh.weight.push_back(1);
        }
    }
    return mesh;
}

std::array<bool, 3> periodic_axes(const Model& m) {
    std::array<bool, 3> p{false, false, false};
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        for (int i = 0; i < 3; ++i)
            if (std::abs(m.trans.UNT(10 + i, u)) > 1e-6) p[static_cast<std::size_t>(i)] = true;
    return p;
}

std::array<int, 3> mesh_by_spacing(const std::array<double, 6>& trm, std::array<bool, 3> periodic, double dk,
                                   std::array<int, 3> multiple) {
    const Mat3 b = reciprocal(cell_matrix(trm));
    std::array<int, 3> n{1, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!periodic[i]) continue;
        const double len = std::sqrt(b[0][i] * b[0][i] + b[1][i] * b[1][i] + b[2][i] * b[2][i]);
        const double want = std::ceil(2 * M_PI * len / dk - 1e-9);
        if (!(want < 1e6)) throw ToolError("--kspacing: a spacing that fine asks for more than a million divisions");
        n[i] = std::max(1, static_cast<int>(want));
        const int m = std::max(1, multiple[i]);
        n[i] = (n[i] + m - 1) / m * m;
    }
    return n;
}

std::array<int, 3> special_multiples(const std::vector<std::array<double, 3>>& points, std::array<bool, 3> periodic,
                                     int most) {
    std::array<int, 3> mult{1, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!periodic[i]) continue;
        int m = 1;
        for (const auto& k : points) {
            // k_i N / 2 whole: N a multiple of the denominator of k_i / 2.
            const double half = k[i] / 2;
            int q = 0;
            for (int d = 1; d <= 24 && q == 0; ++d)
                if (std::abs(half * d - std::round(half * d)) < 1e-6) q = d;
            if (q == 0 || q > 24) continue;
            const int l = std::lcm(m, q);
            if (l <= most) m = l;
        }
        mult[i] = m;
    }
    return mult;
}

bool on_mesh(const Mesh& mesh, const std::array<double, 3>& k) {
    for (std::size_t i = 0; i < 3; ++i) {
        const int n = mesh.n[i];
        // The mesh's components are (2 j + s) / n, s = 1 when shifted.
        const double j = k[i] * n / 2 - (mesh.shift && n > 1 ? 0.5 : 0.0);
        if (std::abs(j - std::round(j)) > 1e-4 * std::max(1, n)) return false;
    }
    return true;
}

}  // namespace kreno::tools
