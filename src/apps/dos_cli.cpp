// kreno-dos: the command line, and the files it writes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <system_error>

#include "apps/cli.h"
#include "common/args.h"
#include "common/error.h"
#include "common/sci6.h"
#include "common/text.h"
#include "common/workers.h"
#include "crystal/deckfile.h"
#include "geometry/radii.h"
#include "model/cpus.h"
#include "model/model.h"
#include "plot/dosplot.h"
#include "zone/dos.h"
#include "zone/dos_share.h"

#ifndef KRENO_VERSION
#define KRENO_VERSION "0.1"
#endif

namespace kreno::tools {

const char* const DOS_HELP = R"HELP(kreno-dos: Fermi level, density of states, Mulliken projections and COOP of a
KRENO model, averaged over a mesh of the Brillouin zone.

Usage:
  kreno-dos [--deck FILE] [--job N] --mesh N1 N2 N3 [--shift]
            [--electrons X] [--method linear | --method gauss --width W]
            [--window EMIN EMAX] [--step S] [--valence NAME=E,...]
            [--coop A-B[@T1,T2,T3]]... [--bonds R] [--no-projections]
            [--threads N] [-o PREFIX] [--svg]

The model:
  --deck FILE     the deck (default kreno.dat); its k-point cards are not used
  --job N         which job of the deck (default 1)

The mesh:
  --mesh N1 N2 N3 k = (2 j1/N1, 2 j2/N2, 2 j3/N3), j = 0..N-1, in the deck's
                  k convention (1 is the zone boundary), folded into (-1, 1];
                  k and -k are computed once. Use 1 along a direction without
                  periodicity (chains, layers).
  --shift         moves the mesh by half a step along every axis with N > 1

Electrons and energies:
  --electrons X   the electron count (default: the deck's electron card, or
                  the sum of its occupations); two per band state
  --method linear (default) bands interpolated linearly between mesh points:
                  segments, triangles or tetrahedra in the mesh's dimension,
                  integrated exactly; the Fermi level and every integrated
                  quantity use the same interpolation
  --method gauss --width W
                  Gaussians of standard deviation W eV at the mesh points
  --window EMIN EMAX  energy range of the tables in eV (default: every band
                  with 1 eV margin)
  --step S        energy step in eV (default 0.01)

Projections and bonds:
  Mulliken projections on every atom, every atom's s, p and d shells and
  every group, with the overlap matrix of each k-point; net and gross
  populations per atom. --no-projections leaves them out (less memory).
  --valence NAME=E,...  electrons of the neutral atom per group name, for
                  the atomic charges (e.g. RE=7,O=6)
  --coop A-B[@T1,T2,T3]  COOP of the bond from atom A to atom B translated by
                  the lattice vector T (atoms numbered as in the deck);
                  repeatable. The deck's units must hold that pair.
  --bonds R       COOP of every pair of atoms closer than R angstrom, each
                  pair of the model once

Output (-o PREFIX, default "dos"):
  PREFIX.dos      comment lines (#) with deck, job, mesh, method, electrons,
                  Fermi level; then "# energy_ev total integrated" and the
                  projection names; one row per energy. DOS columns are in
                  states per eV per cell, spin included, averaged over each
                  step; "integrated" is the electrons per cell below the
                  energy.
  PREFIX.coop     (with bonds) energy_ev, then per bond its COOP and its
                  integral
  PREFIX.json     summary: Fermi level, gap, band energy, populations,
                  charges, bond overlap populations
  --svg           PREFIX-dos.svg and PREFIX-coop.svg pictures
  Files that exist and were not written by kreno-dos are not replaced.

  --threads N     workers for the mesh points (default: every processor the
                  process may use); the results do not depend on it

Exit status: 0 done, 1 output not written, 2 bad options or input, 3 an
overlap matrix that is not positive definite at a mesh point.
)HELP";

namespace {

using json = nlohmann::ordered_json;

constexpr int EXIT_FAILED = 3;
constexpr std::size_t MAX_ROWS = 2'000'000;

std::string trim(std::string s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

int parse_int(const std::string& s, const std::string& what) {
    int x = 0;
    if (!to_number(s, x)) throw ToolError(what + ": \"" + s + "\" is not a whole number");
    return x;
}

double parse_number(const std::string& s, const std::string& what) {
    double x = 0;
    if (!to_number(s, x)) throw ToolError(what + ": \"" + s + "\" is not a number");
    return x;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t k = s.find(sep, start);
        out.push_back(s.substr(start, k == std::string::npos ? std::string::npos : k - start));
        if (k == std::string::npos) return out;
        start = k + 1;
    }
}

struct BondSpec {
    int a = 0, b = 0;
    std::array<int, 3> t{};
};

BondSpec parse_bond(const std::string& s) {
    const std::string what = "--coop " + s;
    const auto at = s.find('@');
    const std::vector<std::string> ab = split(s.substr(0, at), '-');
    if (ab.size() != 2) throw ToolError(what + ": write the bond as A-B or A-B@T1,T2,T3");
    BondSpec b{parse_int(ab[0], what), parse_int(ab[1], what), {}};
    if (at != std::string::npos) {
        const std::vector<std::string> t = split(s.substr(at + 1), ',');
        if (t.size() != 3) throw ToolError(what + ": the translation needs three whole numbers, T1,T2,T3");
        for (int i = 0; i < 3; ++i) b.t[static_cast<std::size_t>(i)] = parse_int(t[static_cast<std::size_t>(i)], what);
    }
    return b;
}

std::string bond_name(const Bond& b) {
    return std::to_string(b.a) + "-" + std::to_string(b.b) + "@" + std::to_string(b.t[0]) + "," +
           std::to_string(b.t[1]) + "," + std::to_string(b.t[2]);
}

std::string num(double v, const char* fmt = "%.6e") {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v == 0 ? 0.0 : v);  // no "-0"
    return buf;
}

// Table fields: %.6e and %.5f, without "-0".
void put(std::string& out, double v, std::chars_format f, int precision, bool first = false) {
    if (!first) out.push_back(' ');
    if (f == std::chars_format::scientific && precision == 6) return append_sci6(out, v == 0 ? 0.0 : v);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v, f, precision);
    out.append(buf, r.ptr);
}

// Writes a table: its header, then its rows, formatted by `threads` workers
// a block at a time into buffers that are reused, and written in order (a
// table of a wide window runs to tens of megabytes: it is never held whole).
// Says so on `err` when the file cannot be written.
template <class F>
bool write_table(const std::string& path, const std::string& head, int rows, int threads, F&& row, std::ostream& out,
                 std::ostream& err) {
    std::ofstream file;
    if (path != "-") file.open(path, std::ios::binary);
    std::ostream& to = path == "-" ? out : file;
    to << head;
    constexpr int BLOCK = 512;
    const int T = std::max(1, std::min(threads, (rows + BLOCK - 1) / BLOCK));
    const int rounds = (rows + T * BLOCK - 1) / (T * BLOCK);
    // Round r formats its T blocks into one set of buffers while one worker
    // writes the other set, round r - 1's, to the file.
    std::array<std::vector<std::string>, 2> sets;
    for (auto& set : sets) set.resize(static_cast<std::size_t>(T));
    for (int r = 0; r <= rounds && to; ++r) {
        std::vector<std::string>& now = sets[static_cast<std::size_t>(r % 2)];
        const std::vector<std::string>& before = sets[static_cast<std::size_t>((r + 1) % 2)];
        const int writes = r > 0 ? 1 : 0, tasks = (r < rounds ? T : 0) + writes;
        std::atomic<int> next{0};
        on_threads(std::min(T, tasks), [&] {
            for (int t = next++; t < tasks; t = next++) {
                if (t < writes) {
                    for (const std::string& p : before) to.write(p.data(), static_cast<std::streamsize>(p.size()));
                    continue;
                }
                // Formatted in a string of the worker's own: the blocks'
                // string objects share cache lines, and every append
                // writes its object's length.
                std::string p;
                p.swap(now[static_cast<std::size_t>(t - writes)]);
                p.clear();
                const int g0 = (r * T + t - writes) * BLOCK, g1 = std::min(rows, g0 + BLOCK);
                for (int g = g0; g < g1; ++g) row(g, p);
                p.swap(now[static_cast<std::size_t>(t - writes)]);
            }
        });
    }
    if (path != "-") file.close();
    if (!to) {
        err << "kreno-dos: " << path << ": cannot be written\n";
        return false;
    }
    return true;
}

// A file may be replaced only when it is missing or kreno-dos wrote it.
void check_replaceable(const std::string& path, const std::string& deck) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (fs::equivalent(path, deck, ec)) throw ToolError(path + ": is the deck; refusing to overwrite input");
    std::ifstream in(path, std::ios::binary);
    std::string head(256, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.find("kreno-dos") == std::string::npos)
        throw ToolError(path + ": exists and was not written by kreno-dos; refusing to replace it (choose another -o)");
}

struct Options {
    std::string deck = "kreno.dat", prefix = "dos";
    int job = 1;
    std::optional<std::array<int, 3>> mesh;
    bool shift = false, svg = false, projections = true;
    std::optional<double> electrons, emin, emax, bonds_r;
    double step = 0.01;
    Method method = Method::linear;
    std::optional<double> width;
    std::map<std::string, double> valence;
    std::vector<BondSpec> coop;
    int threads = 0;
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::optional<Options> parse(const std::vector<std::string>& argv, std::ostream& out) {
    Args a{argv};
    Options o;
    while (a.more()) {
        const std::string opt = a.next();
        if (opt == "--help" || opt == "-h") {
            out << DOS_HELP;
            return std::nullopt;
        } else if (opt == "--version") {
            out << "kreno-dos " << KRENO_VERSION << "\n";
            return std::nullopt;
        } else if (opt == "--deck") {
            o.deck = a.value(opt);
        } else if (opt == "--job") {
            o.job = a.count(opt);
        } else if (opt == "--mesh") {
            o.mesh = std::array<int, 3>{a.count(opt), a.count(opt), a.count(opt)};
        } else if (opt == "--shift") {
            o.shift = true;
        } else if (opt == "--electrons") {
            o.electrons = a.number(opt);
            if (*o.electrons < 0) throw ToolError("--electrons: the count cannot be negative");
        } else if (opt == "--method") {
            const std::string m = a.value(opt);
            if (m == "linear") o.method = Method::linear;
            else if (m == "gauss") o.method = Method::gauss;
            else throw ToolError("--method: \"" + m + "\" is neither linear nor gauss");
        } else if (opt == "--width") {
            o.width = a.number(opt);
            if (!(*o.width > 0)) throw ToolError("--width: must be above 0 eV");
        } else if (opt == "--window") {
            o.emin = a.number(opt);
            o.emax = a.number(opt);
            if (!(*o.emin < *o.emax)) throw ToolError("--window: EMIN must be below EMAX");
        } else if (opt == "--step") {
            o.step = a.number(opt);
            if (!(o.step > 0)) throw ToolError("--step: must be above 0 eV");
        } else if (opt == "--valence") {
            for (const std::string& item : split(a.value(opt), ',')) {
                const auto eq = item.find('=');
                if (eq == std::string::npos || eq == 0)
                    throw ToolError("--valence: \"" + item + "\" is not NAME=ELECTRONS");
                o.valence[upper(trim(item.substr(0, eq)))] = parse_number(item.substr(eq + 1), "--valence " + item);
            }
        } else if (opt == "--coop") {
            o.coop.push_back(parse_bond(a.value(opt)));
        } else if (opt == "--bonds") {
            o.bonds_r = a.number(opt);
            if (!(*o.bonds_r > 0)) throw ToolError("--bonds: the distance must be above 0 angstrom");
        } else if (opt == "--no-projections") {
            o.projections = false;
        } else if (opt == "--threads") {
            o.threads = a.count(opt);
        } else if (opt == "-o" || opt == "--output") {
            o.prefix = a.value(opt);
        } else if (opt == "--svg") {
            o.svg = true;
        } else {
            throw ToolError("unknown option \"" + opt + "\" (see --help)");
        }
    }
    if (!o.mesh) throw ToolError("--mesh N1 N2 N3 is missing (see --help)");
    if (o.method == Method::gauss && !o.width) throw ToolError("--method gauss needs --width W (eV)");
    if (o.method == Method::linear && o.width) throw ToolError("--width belongs to --method gauss");
    if (o.method == Method::linear && (*o.mesh)[0] * (*o.mesh)[1] * (*o.mesh)[2] == 1)
        throw ToolError("--method linear interpolates between mesh points and needs more than one; "
                        "use a larger mesh or --method gauss");
    return o;
}

// One named column of the tables: a sum of weight columns (or the total).
struct Projection {
    std::string name;
    std::vector<int> cols;
};

int run(const Options& o, std::ostream& out, std::ostream& err, const Sharing& share) {
    const std::string text = read_file(o.deck);
    auto m = std::make_unique<Model>();
    const Deck deck = read_deck_model(text, o.deck, o.job, *m);
    const std::string title = deck.jobs.back().title;
    const int N = m->symorb.NORB;
    if (N < 1) throw ToolError(o.deck + ": job " + std::to_string(o.job) + " has no basis functions");

    const bool with_bonds = !o.coop.empty() || o.bonds_r.has_value();
    std::vector<std::string> outputs = {o.prefix + ".dos", o.prefix + ".json"};
    if (with_bonds) outputs.push_back(o.prefix + ".coop");
    if (o.svg) outputs.push_back(o.prefix + "-dos.svg");
    if (o.svg && with_bonds) outputs.push_back(o.prefix + "-coop.svg");
    for (const std::string& p : outputs) check_replaceable(p, o.deck);

    double electrons = 0;
    for (int i = 1; i <= MXOCC; ++i) electrons += m->par.OCC(i);
    if (o.electrons) electrons = *o.electrons;

    // The real-space matrices as the program builds them; no listings.
    const std::string notice = real_space(*m, o.job);
    if (!notice.empty()) err << notice << "\n";
    for (const std::string& l : split(m->io.captured(6), '\n'))
        if (!trim(l).empty()) err << "kreno-dos: " << o.deck << ": job " << o.job << ": " << trim(l) << "\n";

    Columns cols;
    cols.projections = o.projections;
    for (const BondSpec& b : o.coop) cols.bonds.push_back(find_bond(*m, b.a, b.b, b.t));
    if (o.bonds_r)
        for (const Bond& b : bonds_within(*m, *o.bonds_r)) cols.bonds.push_back(b);
    layout(*m, cols);

    const Mesh mesh = make_mesh(*o.mesh, o.shift);
    ZoneData z;
    z.mesh = &mesh;
    z.N = N;
    z.C = cols.count();
    const std::size_t K = mesh.k.size();
    try {
        std::string message;
        int status = 0;
        if (share.points) {
            status = share.points(*m, mesh, cols, o.threads, z, message);
        } else {
            // Every entry is written by the worker of its point.
            z.e = Table(K * static_cast<std::size_t>(N));
            z.w = Table(K * static_cast<std::size_t>(N) * static_cast<std::size_t>(z.C));
            std::vector<int> all(K);
            std::iota(all.begin(), all.end(), 0);
            try {
                compute_points(*m, mesh, all, cols, o.threads, z.e.data(), z.w.data(), &message);
            } catch (const StopRun&) {
                status = EXIT_FAILED;
            }
        }
        if (status == POINTS_WRITTEN_ELSEWHERE) return TOOL_OK;
        if (status == EXIT_FAILED) {
            // A sum cut at 12 bohr while the overlaps there are large is
            // the likelier cause, as kreno says.
            const auto hint = geometry::truncation_hint(*m);
            err << "kreno-dos: the overlap matrix is not positive definite at a mesh point:" << message << "\n";
            if (hint) err << "kreno-dos: " << *hint << "\n";
            return EXIT_FAILED;
        }
        if (status != 0) {
            err << message;
            return status;
        }
    } catch (const std::bad_alloc&) {
        throw ToolError("not enough memory for " + std::to_string(K) + " points; use a smaller mesh or --no-projections");
    }

    Integrator in;
    const int threads = o.threads > 0 ? o.threads : available_cpus();
    in.threads = threads;
    in.slice = share.slice;
    in.slices = share.slices;
    in.combine = share.combine;
    in.method = o.method;
    if (o.width) in.width = *o.width;
    in.z = &z;
    if (o.method == Method::linear) in.cells = simplices(mesh, reciprocal(cell_matrix(deck.jobs.back().trm)), threads);
    const Fermi f = fermi_level(in, electrons);

    double lo = z.e[0], hi = z.e[0];
    for (double e : z.e) lo = std::min(lo, e), hi = std::max(hi, e);
    const double emin = o.emin.value_or(std::floor((lo - 1) / o.step) * o.step);
    const double emax = o.emax.value_or(std::ceil((hi + 1) / o.step) * o.step);
    const double span = (emax - emin) / o.step;
    if (span + 1 > static_cast<double>(MAX_ROWS))
        throw ToolError("the window holds more than " + std::to_string(MAX_ROWS) + " steps; use a larger --step");
    const int rows = static_cast<int>(std::floor(span + 1e-9)) + 1;
    // The tables need the shell and bond columns at the step edges (for the
    // density) and the total and the bonds at the energies (integrated).
    std::vector<int> at_edges, at_rows, where_edge(static_cast<std::size_t>(z.C) + 1, 0),
        where_row(static_cast<std::size_t>(z.C) + 1, 0);
    for (int c = 0; c < z.C; ++c) {
        const bool bond = c >= cols.bond_column(0);
        if (bond || c < static_cast<int>(cols.shells.size())) {
            at_edges.push_back(c);
            where_edge[static_cast<std::size_t>(c) + 1] = static_cast<int>(at_edges.size());
        }
        if (bond) {
            at_rows.push_back(c);
            where_row[static_cast<std::size_t>(c) + 1] = static_cast<int>(at_rows.size());
        }
    }
    const auto [Ie, Ir] = in.integrated_on(emin - o.step / 2, o.step, rows + 1, at_edges, rows, at_rows);
    const std::size_t We = at_edges.size() + 1, Wr = at_rows.size() + 1;
    // c = 0: the total; c > 0: weight column c - 1.
    auto integrated = [&](int g, int c) { return Ir[static_cast<std::size_t>(g) * Wr + where_row[static_cast<std::size_t>(c)]]; };
    auto density = [&](int g, int c) {
        const std::size_t k = static_cast<std::size_t>(where_edge[static_cast<std::size_t>(c)]);
        return (Ie[static_cast<std::size_t>(g + 1) * We + k] - Ie[static_cast<std::size_t>(g) * We + k]) / o.step;
    };
    double band_energy = 0;
    const std::vector<double> pop = in.integrate(f.level, &band_energy);
    if (!share.writes) return TOOL_OK;  // the integrals were its last part

    // The projection columns: atoms, their shells, groups.
    std::vector<Projection> proj;
    auto gname = [&](int g) { return trim(std::string(m->orbl.ANAME(g).data(), 4)); };
    auto label = [&](const std::string& s) { return s.empty() ? std::string() : "_" + s; };
    const int NAT = m->atom.NAT;
    if (cols.projections) {
        for (int a = 1; a <= NAT; ++a) {
            Projection p{"atom" + std::to_string(a) + label(gname(m->atom.NSP(a))), {}};
            for (std::size_t s = 0; s < cols.shells.size(); ++s)
                if (cols.shells[s][0] == a) p.cols.push_back(static_cast<int>(s));
            proj.push_back(p);
        }
        for (std::size_t s = 0; s < cols.shells.size(); ++s) {
            const int a = cols.shells[s][0];
            proj.push_back({"atom" + std::to_string(a) + label(gname(m->atom.NSP(a))) + "_" + "spd"[cols.shells[s][1]],
                            {static_cast<int>(s)}});
        }
        for (int g = 1; g <= m->par.NGROUP; ++g) {
            Projection p{"group" + std::to_string(g) + label(gname(g)), {}};
            for (std::size_t s = 0; s < cols.shells.size(); ++s)
                if (m->atom.NSP(cols.shells[s][0]) == g) p.cols.push_back(static_cast<int>(s));
            if (!p.cols.empty()) proj.push_back(p);
        }
    }

    // Everything that leaves must be finite.
    bool finite = std::isfinite(f.level) && std::isfinite(band_energy);
    for (double v : Ie) finite = finite && std::isfinite(v);
    for (double v : Ir) finite = finite && std::isfinite(v);
    for (double v : pop) finite = finite && std::isfinite(v);
    if (!finite) {
        err << "kreno-dos: the integration gave values that are not finite; no output written\n";
        return EXIT_FAILED;
    }

    const std::string mesh_text = std::to_string(mesh.n[0]) + " " + std::to_string(mesh.n[1]) + " " +
                                  std::to_string(mesh.n[2]) + (o.shift ? " shifted" : " not shifted") + ", " +
                                  std::to_string(K) + " irreducible of " + std::to_string(mesh.points()) + " points";
    const std::string method_text = o.method == Method::linear
                                        ? std::string("linear (") + (mesh.dimension() == 1   ? "segments"
                                                                     : mesh.dimension() == 2 ? "triangles"
                                                                                             : "tetrahedra") + ")"
                                        : "gauss";
    auto header = [&](const char* what) {
        std::ostringstream h;
        h << "# kreno-dos " << KRENO_VERSION << ": " << what << "\n# deck: " << o.deck << "\n# job: " << o.job
          << "\n# title: " << title << "\n# mesh: " << mesh_text << "\n# method: " << method_text
          << "\n# width_ev: " << (o.width ? num(*o.width, "%g") : "none") << "\n# electrons: " << num(electrons, "%.6g")
          << "\n# fermi_level_ev: " << num(f.level, "%.6f") << "\n# gap_ev: "
          << (f.gap ? num(f.cbm - f.vbm, "%.6f") : "none") << "\n";
        return h.str();
    };

    std::string dos = header("density of states") +
        "# columns: energy in eV; DOS in states per eV per cell, spin included, averaged over each step; "
           "integrated: electrons per cell below the energy\n# energy_ev total integrated";
    for (const Projection& p : proj) dos += " " + p.name;
    dos += "\n";
    DosPicture pic;
    pic.title = title;
    pic.fermi = f.level;
    pic.curves.push_back({"total", {}});
    std::vector<std::size_t> groups_shown;
    for (std::size_t p = 0; p < proj.size(); ++p)
        if (proj[p].name.rfind("group", 0) == 0) {
            groups_shown.push_back(p);
            pic.curves.push_back({proj[p].name, {}});
        }
    for (int g = 0; o.svg && g < rows; ++g) {  // the pictures' curves
        pic.e.push_back(emin + g * o.step);
        pic.curves[0].v.push_back(density(g, 0));
        for (std::size_t k = 0; k < groups_shown.size(); ++k) {
            double v = 0;
            for (int c : proj[groups_shown[k]].cols) v += density(g, c + 1);
            pic.curves[k + 1].v.push_back(v);
        }
    }
    auto dos_row = [&](int g, std::string& line) {
        put(line, emin + g * o.step, std::chars_format::fixed, 5, true);
        put(line, density(g, 0), std::chars_format::scientific, 6);
        put(line, integrated(g, 0), std::chars_format::scientific, 6);
        for (const Projection& p : proj) {
            double v = 0;
            for (int c : p.cols) v += density(g, c + 1);
            put(line, v, std::chars_format::scientific, 6);
        }
        line.push_back('\n');
    };

    std::string coop;
    DosPicture cpic;
    if (with_bonds) {
        coop = header("crystal-orbital overlap populations") +
               "# columns: energy in eV; COOP in overlap population per eV per cell, spin included, averaged over "
                "each step (positive bonding, negative antibonding); icoop: its integral below the energy\n"
                "# energy_ev";
        for (const Bond& b : cols.bonds) coop += " coop_" + bond_name(b) + " icoop_" + bond_name(b);
        coop += "\n";
        cpic.title = title;
        cpic.fermi = f.level;
        cpic.coop = true;
        for (const Bond& b : cols.bonds) cpic.curves.push_back({bond_name(b), {}});
        for (int g = 0; o.svg && g < rows; ++g) {
            cpic.e.push_back(emin + g * o.step);
            for (std::size_t k = 0; k < cols.bonds.size(); ++k) cpic.curves[k].v.push_back(density(g, cols.bond_column(k) + 1));
        }
    }
    auto coop_row = [&](int g, std::string& line) {
        put(line, emin + g * o.step, std::chars_format::fixed, 5, true);
        for (std::size_t k = 0; k < cols.bonds.size(); ++k) {
            const int c = cols.bond_column(k) + 1;
            put(line, density(g, c), std::chars_format::scientific, 6);
            put(line, integrated(g, c), std::chars_format::scientific, 6);
        }
        line.push_back('\n');
    };

    json j;
    j["program"] = "kreno-dos";
    j["version"] = KRENO_VERSION;
    j["deck"] = o.deck;
    j["job"] = o.job;
    j["title"] = title;
    j["mesh"] = {mesh.n[0], mesh.n[1], mesh.n[2]};
    j["shift"] = o.shift;
    j["k_points"] = K;
    j["mesh_points"] = mesh.points();
    j["method"] = o.method == Method::linear ? "linear" : "gauss";
    j["width_ev"] = o.width ? json(*o.width) : json(nullptr);
    j["electrons"] = electrons;
    j["fermi_level_ev"] = f.level;
    j["gap_ev"] = f.gap ? json(f.cbm - f.vbm) : json(nullptr);
    auto kjson = [&](int p) {
        const auto& k = mesh.k[static_cast<std::size_t>(p)];
        auto card = [](float v) { return std::round(static_cast<double>(v) * 1e5) / 1e5 + 0.0; };  // as on the card
        return json::array({card(k[0]), card(k[1]), card(k[2])});
    };
    j["vbm_ev"] = f.gap ? json(f.vbm) : json(nullptr);
    j["cbm_ev"] = f.gap ? json(f.cbm) : json(nullptr);
    j["vbm_k"] = f.gap ? kjson(f.vbm_point) : json(nullptr);
    j["cbm_k"] = f.gap ? kjson(f.cbm_point) : json(nullptr);
    j["band_energy_ev"] = band_energy;
    json atoms = json::array();
    if (cols.projections) {
        for (int a = 1; a <= NAT; ++a) {
            json at;
            const int g = m->atom.NSP(a);
            at["number"] = a;
            at["group"] = g;
            at["group_name"] = gname(g);
            double gross = 0;
            json shells = json::object();
            for (std::size_t s = 0; s < cols.shells.size(); ++s)
                if (cols.shells[s][0] == a) {
                    gross += pop[s];
                    shells[std::string(1, "spd"[cols.shells[s][1]])] = pop[s];
                }
            at["net_population"] = pop[static_cast<std::size_t>(cols.net_column(a))];
            at["gross_population"] = gross;
            at["shell_populations"] = shells;
            const auto v = o.valence.find(upper(gname(g)));
            at["charge"] = v != o.valence.end() ? json(v->second - gross) : json(nullptr);
            atoms.push_back(at);
        }
    }
    j["atoms"] = atoms;
    json bonds = json::array();
    for (std::size_t k = 0; k < cols.bonds.size(); ++k) {
        const Bond& b = cols.bonds[k];
        bonds.push_back({{"atoms", {b.a, b.b}},
                         {"translation", {b.t[0], b.t[1], b.t[2]}},
                         {"unit", b.u},
                         {"distance_angstrom", b.distance},
                         {"overlap_population", pop[static_cast<std::size_t>(cols.bond_column(k))]}});
    }
    j["bonds"] = bonds;
    for (const auto& [name, v] : o.valence) {
        bool known = false;
        for (int g = 1; g <= m->par.NGROUP; ++g) known = known || upper(gname(g)) == name;
        if (!known) err << "kreno-dos: --valence: no group is named " << name << "\n";
    }

    bool ok = write_table(o.prefix + ".dos", dos, rows, threads, dos_row, out, err);
    ok = write_file(o.prefix + ".json", j.dump(2) + "\n", out, err, "kreno-dos") && ok;
    if (with_bonds) ok = write_table(o.prefix + ".coop", coop, rows, threads, coop_row, out, err) && ok;
    if (o.svg) {
        ok = write_file(o.prefix + "-dos.svg", dos_svg(pic, o.emin, o.emax), out, err, "kreno-dos") && ok;
        if (with_bonds) ok = write_file(o.prefix + "-coop.svg", dos_svg(cpic, o.emin, o.emax), out, err, "kreno-dos") && ok;
    }
    return ok ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return dos_main(args, out, err, Sharing{});
}

int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Sharing& share) {
    try {
        const std::optional<Options> o = parse(args, out);
        if (!o) return TOOL_OK;
        return run(*o, out, err, share);
    } catch (const ToolError& e) {
        err << "kreno-dos: " << e.what() << "\n";
        return TOOL_BAD_INPUT;
    }
}

}  // namespace kreno::tools
