// The Γ-centred mesh of the zone and its irreducible points (k and -k).
#include <string>
#include <string_view>

#include "common/error.h"
#include "crystal/kpath.h"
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

}  // namespace kreno::tools
