// The bonding toolbox of kreno-dos: COHP against the closed form of a
// two-band chain and the band-energy sum rule, projections by name, bonds
// summed by element, fat bands against the program's energy file, meshes
// by density that hold the special points, and the summary.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <regex>

#include "apps/apps.h"
#include "common/text.h"
#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "recordio/record.h"
#include "support/companions.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

namespace kreno::tools {
namespace {

using namespace testing;
using cplx = std::complex<double>;

struct Zone {
    std::unique_ptr<Model> m = std::make_unique<Model>();
    Deck deck;
    Mesh mesh;
    Columns cols;
    ZoneData z;
    Integrator in;
};

// Job 1 with its real-space matrices, the columns `cols` asks for (its
// bonds set by the caller through `bonds`), every mesh point solved.
std::unique_ptr<Zone> solve(const std::string& text, std::array<int, 3> n, Columns cols,
                            const std::function<std::vector<Bond>(const Model&)>& bonds, int threads = 0) {
    auto s = std::make_unique<Zone>();
    s->deck = read_deck_model(text, "test.dat", 1, *s->m);
    real_space(*s->m, 1);
    s->cols = cols;
    s->cols.bonds = bonds(*s->m);
    layout(*s->m, s->cols);
    s->mesh = make_mesh(n, false);
    s->z.mesh = &s->mesh;
    s->z.N = s->m->symorb.NORB;
    s->z.C = s->cols.count();
    const std::size_t K = s->mesh.k.size();
    s->z.e.resize(K * s->z.N);
    s->z.w.resize(K * s->z.N * s->z.C);
    std::vector<int> all(K);
    std::iota(all.begin(), all.end(), 0);
    compute_points(*s->m, s->mesh, all, s->cols, threads, s->z.e.data(), s->z.w.data());
    s->in.method = Method::linear;
    s->in.z = &s->z;
    s->in.cells = simplices(s->mesh, reciprocal(cell_matrix(s->deck.jobs.back().trm)));
    return s;
}

// ---------------------------------------------------------------------------
// COHP of the dimer bond against the closed form of the 2x2 problem.

// The lower band of the chain at k, from H(k) and S(k) of the model's two
// units solved by hand: energy (eV) and the dimer bond's COHP (eV).
struct TwoBand {
    const Model& m;
    std::pair<double, double> lower(double k) const {
        const cplx z = std::polar(1.0, M_PI * k);
        auto bloch = [&](const auto& X, int i, int j) {
            return static_cast<double>(X(i, j, 1)) + z * static_cast<double>(X(i, j, 2)) +
                   std::conj(z) * static_cast<double>(X(j, i, 2));
        };
        const auto& H = m.snf.HMAT;
        const auto& S = m.snf.SMAT;
        const cplx h11 = bloch(H, 1, 1), h22 = bloch(H, 2, 2), h12 = bloch(H, 1, 2);
        const cplx s11 = bloch(S, 1, 1), s22 = bloch(S, 2, 2), s12 = bloch(S, 1, 2);
        // det(H - e S) = a e^2 + b e + c.
        const double a = (s11 * s22).real() - std::norm(s12);
        const double b = -((h11 * s22).real() + (h22 * s11).real() - 2 * (h12 * std::conj(s12)).real());
        const double c = (h11 * h22).real() - std::norm(h12);
        const double e = (-b - std::sqrt(b * b - 4 * a * c)) / (2 * a);
        const cplx c1 = h12 - e * s12, c2 = -(h11 - e * s11);
        const double norm = (std::conj(c1) * s11 * c1 + std::conj(c1) * s12 * c2 + std::conj(c2) * std::conj(s12) * c1 +
                             std::conj(c2) * s22 * c2)
                                .real();
        const double cohp = 2 * (std::conj(c1) * c2).real() * static_cast<double>(H(1, 2, 1)) / norm;
        return {RY_TO_EV * e, RY_TO_EV * cohp};
    }
    // ICOHP below E of the lower band: the mean over the zone k in (-1, 1]
    // of twice the COHP where the band lies below E (midpoint rule).
    double icohp(double E, int M = 400000) const {
        double sum = 0;
        for (int i = 0; i < M; ++i) {
            const auto [e, w] = lower(-1 + (i + 0.5) * 2.0 / M);
            if (e < E) sum += w;
        }
        return 2 * sum / M;
    }
};

TEST(Cohp, DimerBondFollowsTheClosedFormOfTheTwoBandChain) {
    Columns cols;
    cols.cohp = true;
    double previous = 1e9;
    for (int n : {32, 64, 128}) {
        const auto zs = solve(DIMER_CHAIN, {n, 1, 1}, cols, [](const Model& m) {
            return std::vector<Bond>{find_bond(m, 1, 2, {0, 0, 0})};
        });
        const TwoBand tb{*zs->m};
        const std::size_t c = static_cast<std::size_t>(zs->cols.cohp_column(0));
        // The band's bottom (k = 0) and top (k = 1) bound the energies.
        const double bottom = tb.lower(0).first, top = tb.lower(1).first;
        ASSERT_LT(bottom, top);
        // Two electrons fill the lower band: ICOHP at E_F is the zone mean
        // of twice the bond's COHP, which a mesh of a periodic analytic
        // function gives to rounding.
        const Fermi f = fermi_level(zs->in, 2.0);
        ASSERT_TRUE(f.gap);
        const double at_ef = zs->in.integrate(f.level)[c];
        const double exact = tb.icohp(top + 1, 20000);
        EXPECT_NEAR(at_ef, exact, 1e-5 * std::abs(exact)) << n;
        EXPECT_LT(exact, 0) << "a bonding band has a negative ICOHP";
        // Inside the band: linear interpolation, errors falling as 1/n^2.
        double worst = 0;
        for (double t : {0.2, 0.5, 0.8}) {
            const double E = bottom + t * (top - bottom);
            worst = std::max(worst, std::abs(zs->in.integrate(E)[c] - tb.icohp(E)));
        }
        EXPECT_LT(worst, 4.0 * std::abs(exact) / (n * n)) << n;
        if (previous < 1e9) {
            EXPECT_LT(worst, previous / 3) << n;
        }
        previous = worst;
        // COHP at a metal's Fermi level (one electron: E_F mid-band) is the
        // slope of ICOHP there: 2 w(k*) / |e'(k*)| on the closed form.
        const Fermi half = fermi_level(zs->in, 1.0);
        double lo = 0, hi = 1;
        for (int it = 0; it < 80; ++it) ((tb.lower(0.5 * (lo + hi)).first < half.level) ? lo : hi) = 0.5 * (lo + hi);
        const double ks = 0.5 * (lo + hi), dk = 1e-6;
        const double slope = (tb.lower(ks + dk).first - tb.lower(ks - dk).first) / (2 * dk);
        const double density = 2 * tb.lower(ks).second / std::abs(slope);  // ICOHP(E) = integral over k in (-1, 1]
        const double h = 0.002;
        const double table = (zs->in.integrate(half.level + h / 2)[c] - zs->in.integrate(half.level - h / 2)[c]) / h;
        EXPECT_NEAR(table, density, 0.02 * std::abs(density) + 40.0 / (n * n)) << n;
    }
}

TEST(Cohp, EveryPairWithTheOnSiteTermsAddsUpToTheBandEnergyAtEveryEnergy) {
    struct Case {
        const char* name;
        std::string deck;
        std::array<int, 3> mesh;
    };
    for (const Case& c : {Case{"reo3", example("reo3"), {3, 3, 3}}, Case{"graphene", example("graphene"), {6, 6, 1}},
                          Case{"dimer chain", DIMER_CHAIN, {16, 1, 1}}}) {
        Columns cols;
        cols.projections = false;
        cols.onsite = true;
        const auto zs = solve(c.deck, c.mesh, cols, [](const Model& m) { return bonds_within(m, 1e4); });
        double lo = 1e9, hi = -1e9;
        for (double e : zs->z.e) lo = std::min(lo, e), hi = std::max(hi, e);
        for (int i = 0; i <= 40; ++i) {
            const double E = lo - 0.5 + i * (hi - lo + 1) / 40;
            double band_energy = 0;
            const std::vector<double> pop = zs->in.integrate(E, &band_energy);
            double sum = 0;
            for (std::size_t k = 0; k < zs->cols.bonds.size(); ++k) sum += pop[static_cast<std::size_t>(zs->cols.cohp_column(k))];
            for (int a = 1; a <= zs->cols.atoms; ++a) sum += pop[static_cast<std::size_t>(zs->cols.onsite_column(a))];
            ASSERT_NEAR(sum, band_energy, 2e-5 * (1 + std::abs(band_energy))) << c.name << " at " << E;
        }
    }
}

// ---------------------------------------------------------------------------
// The program: projections by name, bonds by element, fat bands, meshes.

struct DosRun {
    int status;
    std::string out, err;
};

DosRun dos(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int s = dos_main(args, out, err);
    return {s, out.str(), err.str()};
}

// The rows of a table and its column names.
struct DosTable {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    std::size_t col(const std::string& n) const {
        const auto it = std::find(names.begin(), names.end(), n);
        if (it == names.end()) throw std::runtime_error("no column " + n);
        return static_cast<std::size_t>(it - names.begin());
    }
};

DosTable read_table(const fs::path& p, const std::string& first) {
    DosTable t;
    for (const std::string& l : support::lines(slurp(p))) {
        if (l.rfind("# " + first + " ", 0) == 0) t.names = support::lines(std::regex_replace(l.substr(2), std::regex(" "), "\n") + "\n");
        if (l.empty() || l[0] == '#') continue;
        std::istringstream in(l);
        std::vector<double> r;
        for (double v; in >> v;) r.push_back(v);
        t.rows.push_back(r);
    }
    return t;
}

TEST(Projections, ByNameAddUpToTheTotalWhereTheyCoverEveryOrbital) {
    const fs::path dir = scratch("bonding-project");
    spit(dir / "kreno.dat", example("reo3"));
    const std::string prefix = (dir / "p").string();
    const DosRun r = dos({"--deck", (dir / "kreno.dat").string(), "--mesh", "4", "4", "4", "--project", "Re:sp,Re:d",
                       "--project", "O,Re:s,1:p,O:p", "-o", prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    const DosTable t = read_table(prefix + ".dos", "energy_ev");
    const std::size_t total = t.col("total"), sp = t.col("Re_sp"), d = t.col("Re_d"), o = t.col("O"), s = t.col("Re_s"),
                      p1 = t.col("Re1_p"), op = t.col("O_p"), os = t.col("atom2_O_s");
    ASSERT_GT(t.rows.size(), 100u);
    for (const auto& row : t.rows) {
        const double scale = 1e-5 * (1 + std::abs(row[total]));
        ASSERT_NEAR(row[sp] + row[d] + row[o], row[total], scale) << row[0];  // Re s, p, d and every O: every orbital
        ASSERT_NEAR(row[s] + row[p1], row[sp], scale) << row[0];              // atom 1 is the Re
        ASSERT_NEAR(row[op] + row[os] + row[t.col("atom3_O_s")] + row[t.col("atom4_O_s")], row[o], scale) << row[0];
    }
    // Their populations add up to the electrons, in the summary and the JSON.
    const std::string json = slurp(prefix + ".json");
    const std::regex pop("\"name\": \"(Re_sp|Re_d|O)\",\\s*\"population\": ([-0-9.e]+)");
    double electrons = 0;
    int n = 0;
    for (std::sregex_iterator it(json.begin(), json.end(), pop), end; it != end; ++it, ++n) electrons += std::stod((*it)[2]);
    EXPECT_EQ(n, 3);
    EXPECT_NEAR(electrons, 25, 1e-6);
    EXPECT_NE(r.out.find("projection     Re_d"), std::string::npos) << r.out;
}

TEST(Bonds, ByElementEqualTheSumOfTheirMembers) {
    const fs::path dir = scratch("bonding-elements");
    spit(dir / "kreno.dat", example("reo3"));
    const std::string one = (dir / "one").string(), by = (dir / "by").string();
    // Six Re-O bonds at 1.875 A and twelve O-O at 2.65 A.
    ASSERT_EQ(dos({"--deck", (dir / "kreno.dat").string(), "--mesh", "3", "3", "3", "--bonds", "2.7",
                   "--bonds-one-by-one", "-o", one})
                  .status,
              0);
    // More than a handful: summed by element pair and distance by default.
    const DosRun r = dos({"--deck", (dir / "kreno.dat").string(), "--mesh", "3", "3", "3", "--bonds", "2.7", "-o", by});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Re\u2013O 1\\.8[78] \u00C5 \\(\u00D76\\)"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("O\u2013O 2\\.65 \u00C5 \\(\u00D712\\)"))) << r.out;
    for (const char* kind : {"coop", "cohp"}) {
        const DosTable a = read_table(one + "." + kind, "energy_ev"), b = read_table(by + "." + kind, "energy_ev");
        ASSERT_EQ(a.names.size(), 1u + 2 * 18) << kind;
        ASSERT_EQ(b.names.size(), 1u + 2 * 2) << kind;
        ASSERT_EQ(b.names[1].substr(5), "Re-O_1.88") << kind;
        ASSERT_EQ(a.rows.size(), b.rows.size());
        for (std::size_t i = 0; i < a.rows.size(); ++i) {
            // Columns of bonds from atom 1, the Re, make the first group.
            double d[2] = {0, 0}, integral[2] = {0, 0};
            for (std::size_t c = 1; c < a.names.size(); c += 2) {
                const int g = a.names[c].find("Re1") != std::string::npos ? 0 : 1;
                d[g] += a.rows[i][c], integral[g] += a.rows[i][c + 1];
            }
            for (int g = 0; g < 2; ++g) {
                ASSERT_NEAR(b.rows[i][1 + 2 * g], d[g], 1e-5 * (1 + std::abs(d[g]))) << kind << " row " << i;
                ASSERT_NEAR(b.rows[i][2 + 2 * g], integral[g], 1e-5 * (1 + std::abs(integral[g]))) << kind << " row " << i;
            }
        }
    }
}

// Fat bands: energies as the program writes them, weights that add to 1.
TEST(FatBands, EnergiesAreTheEnergyFilesAndWeightsAddUpToOne) {
    const fs::path dir = scratch("bonding-fat");
    // A path of 150 points over two jobs, as kreno-kpath --split writes it.
    ASSERT_EQ(shell("'" KRENO_KPATH "' --deck '" KRENO_EXAMPLES "/silicon/kreno.dat' --path 'L 1 1 1, G 0 0 0, X 1 0 1' "
                    "--total 150 --split -o " + quoted(dir / "kreno.dat")),
              0);
    ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' > /dev/null 2>&1"), 0);
    for (const char* threads : {"1", "2"}) {
        const std::string prefix = (dir / (std::string("fat") + threads)).string();
        const DosRun r = dos({"--deck", (dir / "kreno.dat").string(), "--path-only", "--project", "Si:s,Si:p", "--threads", threads,
                           "-o", prefix});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(slurp(dir / "fat1.bands"), slurp(dir / "fat2.bands")) << "the table depends on the thread count";
    const Deck deck = read_deck((dir / "kreno.dat").string());
    ASSERT_EQ(deck.jobs.size(), 2u);
    // en1.dat's fields, job by job; a part's repeated first point once.
    std::vector<std::string> fields;
    for (const std::string& line : support::lines(slurp(dir / "en1.dat")))
        for (std::size_t col = 0; col + 10 <= line.size(); col += 10) fields.push_back(line.substr(col, 10));
    const std::size_t N = 8, group = 3 + N;
    ASSERT_EQ(fields.size(), group * (deck.jobs[0].kpoints.size() + deck.jobs[1].kpoints.size()));
    std::vector<std::string> expected;
    for (std::size_t g = 0; g * group < fields.size(); ++g) {
        if (g == deck.jobs[0].kpoints.size()) continue;  // the second job's first point repeats the first's last
        for (std::size_t b = 0; b < N; ++b) expected.push_back(trim(fields[g * group + 3 + b], " "));
    }
    const DosTable t = read_table(dir / "fat1.bands", "k_index");
    ASSERT_EQ(t.names, (std::vector<std::string>{"k_index", "path_length_inv_A", "band", "energy_ev", "weight_Si_s", "weight_Si_p"}));
    ASSERT_EQ(t.rows.size(), expected.size());
    std::size_t i = 0;
    double last_x = -1;
    for (const std::string& line : support::lines(slurp(dir / "fat1.bands"))) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> w = words(line);
        EXPECT_EQ(w[3], expected[i]) << "row " << i;  // the energy file's digits
        const double s = std::stod(w[4]), p = std::stod(w[5]);
        EXPECT_NEAR(s + p, 1.0, 2e-6) << "row " << i;
        EXPECT_GE(std::stod(w[1]), last_x);
        last_x = std::stod(w[1]);
        ++i;
    }
    EXPECT_EQ(t.rows.back()[0], 150.0);
    EXPECT_NE(slurp(dir / "fat1.bands").find(":L:0.000000"), std::string::npos);
}

// Fat bands against a mesh computed with them: the weights at a band state
// are the mesh's shell weights, summed.
TEST(FatBands, WeightsAreTheMullikenSumsOfTheSetsAtEveryState) {
    const fs::path dir = scratch("bonding-fat-weights");
    ASSERT_EQ(shell("'" KRENO_KPATH "' --deck '" KRENO_EXAMPLES "/reo3/kreno.dat' --path 'G 0 0 0, R 1 1 1' "
                    "--total 9 --whole-deck -o " + quoted(dir / "kreno.dat")),
              0);
    const std::string prefix = (dir / "f").string();
    const DosRun r = dos({"--deck", (dir / "kreno.dat").string(), "--path", "--project", "Re:d,O:p", "--mesh", "2", "2", "2",
                       "-o", prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    // Brute force: every state of the path, every shell of the model.
    ZoneModel zm = read_model((dir / "kreno.dat").string(), 1);
    DosOptions o;
    o.deck = (dir / "kreno.dat").string();
    std::ostringstream quiet;
    complete_model(zm, o, quiet);
    const Deck deck = read_deck(o.deck);
    Mesh path;
    for (const KCard& c : deck.jobs[0].kpoints) {
        path.k.push_back({static_cast<float>(c.k[0]), static_cast<float>(c.k[1]), static_cast<float>(c.k[2])});
        path.weight.push_back(1);
    }
    const int N = zm.m->symorb.NORB, C = zm.cols.count();
    std::vector<double> e(path.k.size() * N), w(path.k.size() * N * C);
    std::vector<int> all(path.k.size());
    std::iota(all.begin(), all.end(), 0);
    compute_points(*zm.m, path, all, zm.cols, 1, e.data(), w.data());
    const DosTable t = read_table(prefix + ".bands", "k_index");
    ASSERT_EQ(t.rows.size(), path.k.size() * static_cast<std::size_t>(N));
    for (std::size_t s = 0; s < t.rows.size(); ++s) {
        double d = 0, p = 0;
        for (std::size_t c = 0; c < zm.cols.shells.size(); ++c) {
            const auto [atom, l] = zm.cols.shells[c];
            const double v = w[s * C + c];
            if (atom == 1 && l == 2) d += v;
            if (atom > 1 && l == 1) p += v;
        }
        EXPECT_NEAR(t.rows[s][4], d, 1e-6) << s;
        EXPECT_NEAR(t.rows[s][5], p, 1e-6) << s;
    }
    // With a mesh in the same run, the Fermi level is in the table's head.
    EXPECT_NE(slurp(prefix + ".bands").find("# fermi_level_ev: -"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Meshes by density and honest gaps.

TEST(Mesh, ByDensityFollowsTheReciprocalVectorsAndHoldsTheSpecialPoints) {
    // Cubic 4 Å: |b| = 1/4, 2 pi |b| / 0.3 = 5.24 -> 6 along each periodic axis.
    const std::array<double, 6> cubic = {4, 0, 0, 4, 0, 4};
    EXPECT_EQ(mesh_by_spacing(cubic, {true, true, true}, 0.3), (std::array<int, 3>{6, 6, 6}));
    EXPECT_EQ(mesh_by_spacing(cubic, {true, true, false}, 0.3), (std::array<int, 3>{6, 6, 1}));
    EXPECT_EQ(mesh_by_spacing(cubic, {true, true, true}, 0.3, {4, 3, 1}), (std::array<int, 3>{8, 6, 6}));
    // K = (2/3, 2/3) of a hexagonal net asks for multiples of 3; X = 1 for
    // even divisions; an irrational component for nothing.
    EXPECT_EQ(special_multiples({{0, 0, 0}, {2.0 / 3, 2.0 / 3, 0}}, {true, true, false}), (std::array<int, 3>{3, 3, 1}));
    EXPECT_EQ(special_multiples({{1, 0.5, 0}, {std::sqrt(0.3), 0, 0}}, {true, true, true}), (std::array<int, 3>{2, 4, 1}));
    Mesh m = make_mesh({6, 6, 1}, false);
    EXPECT_TRUE(on_mesh(m, {2.0 / 3, 2.0 / 3, 0}));
    EXPECT_TRUE(on_mesh(m, {-1.0 / 3, 1, 0}));
    m = make_mesh({8, 8, 1}, false);
    EXPECT_FALSE(on_mesh(m, {2.0 / 3, 2.0 / 3, 0}));
    // Every point the mesh makes is on it, and the count without making it.
    for (const auto& [n, shift] : {std::pair{std::array<int, 3>{5, 4, 1}, false}, std::pair{std::array<int, 3>{4, 3, 2}, true},
                                   std::pair{std::array<int, 3>{6, 6, 6}, false}}) {
        const Mesh mesh = make_mesh(n, shift);
        EXPECT_EQ(irreducible_points(n, shift), mesh.k.size());
        for (const auto& k : mesh.k) EXPECT_TRUE(on_mesh(mesh, {k[0], k[1], k[2]}));
    }
}

TEST(Mesh, GrapheneLayerByDefaultHoldsKAndIsAMetal) {
    const fs::path dir = scratch("bonding-graphene");
    spit(dir / "kreno.dat", example("graphene"));
    const std::string prefix = (dir / "g").string();
    const DosRun r = dos({"--deck", (dir / "kreno.dat").string(), "-o", prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = slurp(prefix + ".json");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json, m, std::regex("\"mesh\": \\[\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")));
    EXPECT_EQ(std::stoi(m[1]) % 3, 0);
    EXPECT_EQ(std::stoi(m[2]) % 3, 0);
    EXPECT_EQ(m[3], "1");
    EXPECT_TRUE(std::regex_search(json, std::regex("\"label\": \"K\",\\s*\"k\": \\[[^\\]]*\\],\\s*\"sampled\": true")))
        << json;
    EXPECT_NE(json.find("\"metal\": true"), std::string::npos);
    EXPECT_NE(json.find("\"method\": \"gauss\""), std::string::npos);  // the default on a layer
    EXPECT_NE(r.out.find("metal"), std::string::npos) << r.out;
    EXPECT_NE(slurp(prefix + ".dos").find("# method: gauss (the default on a layer"), std::string::npos);
    // On an 8 x 8 mesh K is missed: a gap, and the summary says why it may
    // be too large.
    const DosRun missed = dos({"--deck", (dir / "kreno.dat").string(), "--mesh", "8", "8", "1", "-o", (dir / "m").string()});
    ASSERT_EQ(missed.status, 0) << missed.err;
    EXPECT_NE(missed.out.find("gap "), std::string::npos) << missed.out;
    EXPECT_NE(missed.out.find("K are not on the mesh"), std::string::npos) << missed.out;
}

TEST(Mesh, AGapNoLargerThanTheResolutionIsAMetal) {
    Columns cols;
    const auto zs = solve(DIMER_CHAIN, {16, 1, 1}, cols, [](const Model&) { return std::vector<Bond>{}; });
    const Fermi f = fermi_level(zs->in, 2.0);
    ASSERT_TRUE(f.gap);
    const double gap = f.cbm - f.vbm;
    // Told that the integration resolves no less than the gap, the same
    // states are a metal whose level still holds the count.
    for (double resolution : {gap, 2 * gap}) {
        const Fermi m = fermi_level(zs->in, 2.0, resolution);
        EXPECT_FALSE(m.gap) << resolution;
        EXPECT_NEAR(zs->in.electrons(m.level), 2.0, 1e-9) << resolution;
        EXPECT_GE(m.level, f.vbm);
        EXPECT_LE(m.level, f.cbm);
    }
    EXPECT_TRUE(fermi_level(zs->in, 2.0, 0.999 * gap).gap);
}

TEST(Summary, SaysFermiLevelGapBandEnergyAndEveryBond) {
    const fs::path dir = scratch("bonding-summary");
    spit(dir / "kreno.dat", example("silicon"));
    const DosRun r = dos({"--deck", (dir / "kreno.dat").string(), "--coop", "1-2", "-o", (dir / "s").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* says : {"mesh 16 x 16 x 16", "about ", "Fermi level", "gap            4.83", "VBM", "CBM",
                             "every special point of the standard path is on the mesh", "band energy",
                             "Si1\u2013Si2 2.35 \u00C5", "ICOHP(E_F) eV"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
    const std::string json = slurp(dir / "s.json");
    for (const char* key : {"\"icoop_ef\"", "\"icohp_ef_ev\"", "\"special_points_sampled\": true", "\"metal\": false"})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    // Charges from the parameter table's valence counts (Si: 4): a neutral
    // cell of two Si.
    const std::regex charge("\"charge\": ([-0-9.e]+)");
    double total = 0;
    int n = 0;
    for (std::sregex_iterator it(json.begin(), json.end(), charge), end; it != end; ++it, ++n) total += std::stod((*it)[1]);
    EXPECT_EQ(n, 2);
    EXPECT_NEAR(total, 0, 1e-9);
}

TEST(Summary, ZeroAtTheFermiLevelShiftsEveryTableAndSaysSo) {
    const fs::path dir = scratch("bonding-zero");
    spit(dir / "kreno.dat", example("reo3"));
    const std::string a = (dir / "a").string(), z = (dir / "z").string();
    for (const std::string& prefix : {a, z}) {
        std::vector<std::string> args = {"--deck", (dir / "kreno.dat").string(), "--mesh", "4", "4", "4", "--coop", "1-2",
                                         "--path", "-o", prefix};
        if (prefix == z) args.insert(args.end(), {"--zero", "fermi"});
        ASSERT_EQ(dos(args).status, 0) << prefix;
    }
    std::smatch m;
    const std::string head = slurp(a + ".dos");
    ASSERT_TRUE(std::regex_search(head, m, std::regex("# fermi_level_ev: ([-0-9.]+)")));
    const double ef = std::stod(m[1]);
    for (const char* ext : {".dos", ".coop", ".cohp"}) {
        const std::string text = slurp(z + ext);
        EXPECT_NE(text.find("# fermi_level_ev: 0.000000"), std::string::npos) << ext;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("# energy_zero_ev: ([-0-9.]+)"))) << ext;
        EXPECT_NEAR(std::stod(m[1]), ef, 1e-6) << ext;
        const DosTable t = read_table(z + ext, "energy_ev"), u = read_table(a + ext, "energy_ev");
        ASSERT_EQ(t.rows.size(), u.rows.size()) << ext;
        for (std::size_t i = 0; i < t.rows.size(); i += 97) {
            EXPECT_NEAR(t.rows[i][0], u.rows[i][0] - ef, 2e-5) << ext;
            EXPECT_EQ(t.rows[i][1], u.rows[i][1]) << ext;
        }
    }
    const DosTable b = read_table(z + ".bands", "k_index"), c = read_table(a + ".bands", "k_index");
    ASSERT_EQ(b.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < b.rows.size(); ++i) EXPECT_NEAR(b.rows[i][3], c.rows[i][3] - ef, 2e-5) << i;
}

}  // namespace
}  // namespace kreno::tools

namespace kreno::tools {
namespace {

using namespace testing;

// The progress line is for a person at a terminal: under a pseudo-terminal
// it appears on standard error, redirected to a file it does not. The line
// is first drawn half a second into the points, so the terminal run has
// 16 400 of them (about a second on one processor of a 2027 Zen 5; 7000
// at 24^3 were done in under half a second there, as were 16^3 on a quiet
// machine before).
TEST(Summary, ProgressOnATerminalOnly) {
    if (shell("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    const fs::path dir = scratch("bonding-progress");
    spit(dir / "kreno.dat", slurp(fs::path(KRENO_EXAMPLES) / "reo3" / "kreno.dat"));
    const std::string tty_run = "'" KRENO_DOS "' --mesh 32 32 32 --threads 1 -o p";
    ASSERT_EQ(shell("cd " + quoted(dir) + " && script -qec \"" + tty_run + " > out.txt\" /dev/null > tty.txt"), 0);
    EXPECT_NE(slurp(dir / "tty.txt").find(" points/s, "), std::string::npos) << slurp(dir / "tty.txt");
    const std::string run = "'" KRENO_DOS "' --mesh 16 16 16 --threads 1 -o p";
    ASSERT_EQ(shell("cd " + quoted(dir) + " && " + run + " > out.txt 2> err.txt"), 0);
    EXPECT_EQ(slurp(dir / "err.txt"), "");
}

}  // namespace
}  // namespace kreno::tools
