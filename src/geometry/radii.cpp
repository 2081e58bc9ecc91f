#include "geometry/radii.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "integrals/overlap.h"

namespace kreno::geometry {

namespace {

std::unique_ptr<integrals::OverlapContext> context(const Model& m) {
    auto ctx = std::make_unique<integrals::OverlapContext>();
    ctx->kkik = &m.kkik;
    ctx->report = nullptr;
    return ctx;
}

// Shells (group, k) of the groups that the job's atoms use.
template <class F>
void for_each_used_shell(const Model& m, F f) {
    bool used[MXGROUP + 1] = {};
    for (int a = 1; a <= m.atom.NAT; ++a)
        if (m.atom.NSP(a) >= 1 && m.atom.NSP(a) <= MXGROUP) used[m.atom.NSP(a)] = true;
    for (int g = 1; g <= MXGROUP; ++g)
        if (used[g])
            for (int k = 1; k <= m.orbl.NAOB(g) && k <= MXSHELL; ++k) f(g, k);
}

std::string shell_name(const Model& m, int g, int k) {
    const Word& w = m.orbl.ANAME(g);
    std::string name(w.data(), w.size());
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) name = "group " + std::to_string(g);
    const int l = m.orbl.LQ(k, g);
    return name + " " + std::to_string(m.orbl.NQ(k, g)) + (l >= 0 && l <= 2 ? "spd"[l] : '?');
}

// The overlap left at the cut-off that is named as a likely cause: a 12-bohr
// sum leaves out a few hundred pairs per atom, which below 1e-6 each add up
// to less than 1e-3, too little to turn a sound S(k) indefinite.
constexpr float TRUNCATION_LEFT = 1e-6f;

}  // namespace

ShellTerms shell_terms(const Model& m, int g, int k) {
    ShellTerms s;
    s.n = m.orbl.NQ(k, g);
    s.l = m.orbl.LQ(k, g);
    auto keep = [&s](float z, float c) {
        if (c != 0.0f && z > 0.0f && s.terms < MXZTERM) {
            s.z[s.terms] = z;
            s.c[s.terms] = c;
            ++s.terms;
        }
    };
    if (m.orbl.ZQ(k, g) > 0.0f) {
        keep(m.orbl.ZQ(k, g), 1.0f);
    } else {
        const int set = m.orbl.KZQ(k, g);
        if (set >= 1 && set <= MXZSET)
            for (int t = 1; t <= m.orbl.NZD(set) && t <= MXZTERM; ++t) keep(m.orbl.ZM(t, set), m.orbl.CM(t, set));
    }
    return s;
}

float block_envelope(integrals::OverlapContext& ctx, const ShellTerms& a, const ShellTerms& b, float R) {
    // Along z the block is diagonal: m = 0 (σ), +1 (π, x), +2 (δ, x² − y²).
    float most = 0.0f;
    for (int mq = 0; mq <= std::min(a.l, b.l); ++mq) {
        float sum = 0.0f;
        for (int p = 0; p < a.terms; ++p)
            for (int q = 0; q < b.terms; ++q) {
                float s = 0.0f;
                integrals::dover(ctx, a.n, a.l, mq, a.z[p], b.n, b.l, mq, b.z[q], 0.0f, 0.0f, 1.0f, R, s);
                sum = sum + s * (a.c[p] * b.c[q]);
            }
        // A value the integrals cannot form counts as reaching: the pair is
        // then integrated, and the run's finiteness checks see it.
        if (!std::isfinite(sum)) return INFINITY;
        most = std::max(most, std::fabs(sum));
    }
    return most;
}

float shell_radius(integrals::OverlapContext& ctx, const ShellTerms& a, const ShellTerms& b, float tol) {
    float last = 0.0f;  // last sample above tol
    int step = 1;
    for (;; ++step) {
        const float R = RADIUS_STEP * static_cast<float>(step);
        if (R > RADIUS_CAP) return RADIUS_CAP;
        if (block_envelope(ctx, a, b, R) > tol) last = R;
        else if (R > last + RADIUS_QUIET) break;
    }
    if (last == 0.0f) return 0.0f;
    // The crossing between the last sample above and the next one below.
    float lo = last, hi = last + RADIUS_STEP;
    for (int it = 0; it < 20; ++it) {
        const float mid = 0.5f * (lo + hi);
        if (block_envelope(ctx, a, b, mid) > tol) lo = mid;
        else hi = mid;
    }
    return hi + RADIUS_MARGIN;
}

void pair_radii(Model& m) {
    Trans& tr = m.trans;
    tr.RSH = {};
    tr.RMAX = 0.0f;
    if (tr.LSUM != 2) return;
    auto ctx = context(m);
    struct Used {
        int g, k;
        ShellTerms t;
    };
    std::vector<Used> shells;
    for_each_used_shell(m, [&](int g, int k) { shells.push_back({g, k, shell_terms(m, g, k)}); });
    for (std::size_t x = 0; x < shells.size(); ++x)
        for (std::size_t y = x; y < shells.size(); ++y) {
            const float r = shell_radius(*ctx, shells[x].t, shells[y].t, tr.STOL);
            const int s = (shells[x].g - 1) * MXSHELL + shells[x].k;
            const int t = (shells[y].g - 1) * MXSHELL + shells[y].k;
            tr.RSH(s, t) = tr.RSH(t, s) = r;
            tr.RMAX = std::max(tr.RMAX, r);
        }
}

float atom_pair_reach(const Model& m, int a, int b) {
    float reach = CUTOFF;
    if (m.trans.LSUM != 2) return reach;
    const int ga = m.atom.NSP(a), gb = m.atom.NSP(b);
    for (int k = 1; k <= m.orbl.NAOB(ga) && k <= MXSHELL; ++k)
        for (int q = 1; q <= m.orbl.NAOB(gb) && q <= MXSHELL; ++q)
            reach = std::max(reach, m.trans.RSH((ga - 1) * MXSHELL + k, (gb - 1) * MXSHELL + q));
    return reach;
}

std::optional<std::string> truncation_hint(const Model& m) {
    if (m.trans.LSUM == 2) return std::nullopt;
    auto ctx = context(m);
    struct Used {
        int g, k;
        ShellTerms t;
    };
    std::vector<Used> shells;
    for_each_used_shell(m, [&](int g, int k) { shells.push_back({g, k, shell_terms(m, g, k)}); });
    float worst = 0.0f;
    std::string pair;
    for (std::size_t x = 0; x < shells.size(); ++x)
        for (std::size_t y = x; y < shells.size(); ++y) {
            const float s = block_envelope(*ctx, shells[x].t, shells[y].t, CUTOFF);
            if (s > worst) {
                worst = s;
                pair = shell_name(m, shells[x].g, shells[x].k) + " and " + shell_name(m, shells[y].g, shells[y].k);
            }
        }
    if (!(worst > TRUNCATION_LEFT)) return std::nullopt;
    char text[512];
    std::snprintf(text, sizeof text,
                  "the overlap matrix S(k) is not positive definite (EIGVL OF S.LE.0): the lattice sum stops at the "
                  "12-bohr cut-off, where the overlap of %s is still %.2g; ask for the converged lattice sum with a "
                  "2 in columns 7-12 of the card that ends the unit list (other causes: a unit listed twice, atoms "
                  "too close together, or an incomplete unit list)",
                  pair.c_str(), static_cast<double>(worst));
    return std::string(text);
}

}  // namespace kreno::geometry
