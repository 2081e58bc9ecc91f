// The tables of kreno-dos: the named columns, the comment lines that head
// each file, the rows, and the JSON summary.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/error.h"
#include "common/files.h"
#include "common/sci6.h"
#include "common/text.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

#ifndef KRENO_VERSION
#define KRENO_VERSION "0.1"
#endif

namespace kreno::tools {

namespace {

using json = nlohmann::ordered_json;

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

std::string group_name(const Model& m, int g) { return trim(std::string(m.orbl.ANAME(g).data(), 4), " "); }

std::string suffix(const std::string& s) { return s.empty() ? std::string() : "_" + s; }

std::string method_text(const Mesh& mesh, const ZoneIntegrals& r, bool chosen) {
    if (r.method == Method::linear)
        return std::string("linear (") + (mesh.dimension() == 1   ? "segments"
                                          : mesh.dimension() == 2 ? "triangles"
                                                                  : "tetrahedra") + ")";
    if (!chosen) return "gauss";
    return std::string("gauss (the default on a ") + (mesh.dimension() == 2 ? "layer" : mesh.dimension() == 1 ? "chain" : "molecule") +
           "; width from the mesh; --method linear for the interpolation)";
}

// The comment lines every file starts with.
std::string head(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const ZoneIntegrals& r,
                 const char* what) {
    const Fermi& f = r.fermi;
    const std::string mesh_text = std::to_string(mesh.n[0]) + " " + std::to_string(mesh.n[1]) + " " +
                                  std::to_string(mesh.n[2]) + (o.shift ? " shifted" : " not shifted") + ", " +
                                  std::to_string(mesh.k.size()) + " irreducible of " + std::to_string(mesh.points()) +
                                  " points";
    std::ostringstream h;
    h << "# kreno-dos " << KRENO_VERSION << ": " << what << "\n# deck: " << o.deck << "\n# job: " << o.job
      << "\n# title: " << zm.title << "\n# mesh: " << mesh_text << "\n# method: " << method_text(mesh, r, !o.method)
      << "\n# width_ev: " << (r.method == Method::gauss ? num(r.width, "%g") : "none")
      << "\n# energy_resolution_ev: " << num(r.resolution, "%g") << "\n# electrons: " << num(zm.electrons, "%.6g")
      << "\n# energy_zero_ev: " << num(r.zero, "%.6f") << "\n# fermi_level_ev: " << num(f.level - r.zero, "%.6f")
      << "\n# gap_ev: " << (f.gap ? num(f.cbm - f.vbm, "%.6f") : "none") << "\n";
    return h.str();
}

// Per atom: its group, populations and charge.
json atoms_json(const std::map<std::string, double>& valence, const Model& m, const Columns& cols,
                const std::vector<double>& pop) {
    json atoms = json::array();
    if (!cols.projections) return atoms;
    for (int a = 1; a <= m.atom.NAT; ++a) {
        json at;
        const int g = m.atom.NSP(a);
        at["number"] = a;
        at["group"] = g;
        at["group_name"] = group_name(m, g);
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
        const auto v = valence.find(upper(group_name(m, g)));
        at["charge"] = v != valence.end() ? json(v->second - gross) : json(nullptr);
        atoms.push_back(at);
    }
    return atoms;
}

double sum_of(const std::vector<double>& pop, const std::vector<int>& cols) {
    double v = 0;
    for (int c : cols) v += pop[static_cast<std::size_t>(c)];
    return v;
}

std::vector<int> bond_cols(const Columns& cols, const BondGroup& g, bool cohp) {
    std::vector<int> c;
    for (int k : g.members)
        c.push_back(cohp ? cols.cohp_column(static_cast<std::size_t>(k)) : cols.bond_column(static_cast<std::size_t>(k)));
    return c;
}

json kjson(const std::array<float, 3>& k) {
    auto card = [](float v) { return std::round(static_cast<double>(v) * 1e5) / 1e5 + 0.0; };  // as on the card
    return json::array({card(k[0]), card(k[1]), card(k[2])});
}

std::string summary(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const ZoneIntegrals& r) {
    const Fermi& f = r.fermi;
    const Columns& cols = zm.cols;
    json j;
    j["program"] = "kreno-dos";
    j["version"] = KRENO_VERSION;
    j["deck"] = o.deck;
    j["job"] = o.job;
    j["title"] = zm.title;
    j["mesh"] = {mesh.n[0], mesh.n[1], mesh.n[2]};
    j["shift"] = o.shift;
    j["k_points"] = mesh.k.size();
    j["mesh_points"] = mesh.points();
    j["method"] = r.method == Method::linear ? "linear" : "gauss";
    j["method_default"] = !o.method.has_value();
    j["width_ev"] = r.method == Method::gauss ? json(r.width) : json(nullptr);
    j["energy_resolution_ev"] = r.resolution;
    j["electrons"] = zm.electrons;
    j["energy_zero_ev"] = r.zero;
    j["fermi_level_ev"] = f.level;
    j["metal"] = !f.gap;
    j["dos_at_fermi_level"] = f.gap ? json(nullptr) : json(r.dos_at_fermi);
    j["gap_ev"] = f.gap ? json(f.cbm - f.vbm) : json(nullptr);
    j["vbm_ev"] = f.gap ? json(f.vbm) : json(nullptr);
    j["cbm_ev"] = f.gap ? json(f.cbm) : json(nullptr);
    j["vbm_k"] = f.gap ? kjson(mesh.k[static_cast<std::size_t>(f.vbm_point)]) : json(nullptr);
    j["cbm_k"] = f.gap ? kjson(mesh.k[static_cast<std::size_t>(f.cbm_point)]) : json(nullptr);
    json special = json::array();
    bool all = true;
    for (const auto& [label, k, on] : special_points(zm, mesh)) {
        special.push_back({{"label", label}, {"k", {k[0], k[1], k[2]}}, {"sampled", on}});
        all = all && on;
    }
    j["special_points"] = special;
    j["special_points_sampled"] = special.empty() ? json(nullptr) : json(all);
    j["band_energy_ev"] = r.band_energy;
    j["atoms"] = atoms_json(zm.valence, *zm.m, cols, r.populations);
    json sets = json::array();
    for (const Projection& p : zm.sets) sets.push_back({{"name", p.name}, {"population", sum_of(r.populations, p.cols)}});
    j["projections"] = sets;
    json bonds = json::array();
    for (std::size_t k = 0; k < cols.bonds.size(); ++k) {
        const Bond& b = cols.bonds[k];
        bonds.push_back({{"atoms", {b.a, b.b}},
                         {"elements", {atom_element(*zm.m, b.a), atom_element(*zm.m, b.b)}},
                         {"translation", {b.t[0], b.t[1], b.t[2]}},
                         {"unit", b.u},
                         {"distance_angstrom", b.distance},
                         {"overlap_population", r.populations[static_cast<std::size_t>(cols.bond_column(k))]},
                         {"icoop_ef", r.populations[static_cast<std::size_t>(cols.bond_column(k))]},
                         {"icohp_ef_ev", cols.cohp ? json(r.populations[static_cast<std::size_t>(cols.cohp_column(k))])
                                                   : json(nullptr)}});
    }
    j["bonds"] = bonds;
    json groups = json::array();
    for (const BondGroup& g : zm.bond_groups)
        groups.push_back({{"name", g.name},
                          {"label", g.label},
                          {"members", g.members.size()},
                          {"distance_angstrom", g.distance},
                          {"icoop_ef", sum_of(r.populations, bond_cols(cols, g, false))},
                          {"icohp_ef_ev", cols.cohp ? json(sum_of(r.populations, bond_cols(cols, g, true))) : json(nullptr)}});
    j["bond_groups"] = groups;
    // A title typed in another encoding than UTF-8 shows U+FFFD for the
    // bytes JSON cannot carry.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::vector<Projection> projections(const Model& m, const Columns& cols) {
    std::vector<Projection> proj;
    if (!cols.projections) return proj;
    const int NAT = m.atom.NAT;
    for (int a = 1; a <= NAT; ++a) {
        Projection p{"atom" + std::to_string(a) + suffix(group_name(m, m.atom.NSP(a))), {}};
        for (std::size_t s = 0; s < cols.shells.size(); ++s)
            if (cols.shells[s][0] == a) p.cols.push_back(static_cast<int>(s));
        proj.push_back(p);
    }
    for (std::size_t s = 0; s < cols.shells.size(); ++s) {
        const int a = cols.shells[s][0];
        proj.push_back({"atom" + std::to_string(a) + suffix(group_name(m, m.atom.NSP(a))) + "_" + "spd"[cols.shells[s][1]],
                        {static_cast<int>(s)}});
    }
    for (int g = 1; g <= m.par.NGROUP; ++g) {
        Projection p{"group" + std::to_string(g) + suffix(group_name(m, g)), {}};
        for (std::size_t s = 0; s < cols.shells.size(); ++s)
            if (m.atom.NSP(cols.shells[s][0]) == g) p.cols.push_back(static_cast<int>(s));
        if (!p.cols.empty()) proj.push_back(p);
    }
    return proj;
}

ZoneTables zone_tables(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const ZoneIntegrals& r,
                       std::ostream&) {
    const Model& m = *zm.m;
    ZoneTables t;
    t.title = zm.title;
    t.zero = r.zero;
    t.projections = projections(m, zm.cols);
    t.sets_from = t.projections.size();
    for (const Projection& p : zm.sets) t.projections.push_back(p);
    for (const BondGroup& g : zm.bond_groups) {
        t.bonds.push_back({g.name, bond_cols(zm.cols, g, false)});
        if (zm.cols.cohp) t.cohp.push_back({g.name, bond_cols(zm.cols, g, true)});
        t.bond_labels.push_back(g.label);
    }
    t.dos_head = head(o, zm, mesh, r, "density of states") +
                 "# columns: energy in eV; DOS in states per eV per cell, spin included, averaged over each step; "
                 "integrated: electrons per cell below the energy\n# energy_ev total integrated";
    for (const Projection& p : t.projections) t.dos_head += " " + p.name;
    t.dos_head += "\n";
    if (o.with_bonds()) {
        std::string bonds = "# bonds:";
        for (const BondGroup& g : zm.bond_groups) bonds += " " + g.name + (g.members.size() > 1 ? "(x" + std::to_string(g.members.size()) + ")" : "");
        bonds += "\n";
        t.coop_head = head(o, zm, mesh, r, "crystal-orbital overlap populations") + bonds +
                      "# columns: energy in eV; COOP in overlap population per eV per cell, spin included, averaged "
                      "over each step (positive bonding, negative antibonding); icoop: its integral below the energy\n"
                      "# energy_ev";
        for (const Projection& b : t.bonds) t.coop_head += " coop_" + b.name + " icoop_" + b.name;
        t.coop_head += "\n";
        if (zm.cols.cohp) {
            t.cohp_head = head(o, zm, mesh, r, "crystal-orbital Hamilton populations") + bonds +
                          "# columns: energy in eV; COHP in eV per eV per cell, spin included, averaged over each step "
                          "(negative bonding, positive antibonding: pictures draw -COHP); icohp: its integral below "
                          "the energy, in eV\n# energy_ev";
            for (const Projection& b : t.cohp) t.cohp_head += " cohp_" + b.name + " icohp_" + b.name;
            t.cohp_head += "\n";
        }
    }
    t.summary = summary(o, zm, mesh, r);
    return t;
}

void dos_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line) {
    put(line, r.emin + g * r.step - t.zero, std::chars_format::fixed, 5, true);
    put(line, r.density(g, 0), std::chars_format::scientific, 6);
    put(line, r.integrated(g, 0), std::chars_format::scientific, 6);
    for (const Projection& p : t.projections) {
        double v = 0;
        for (int c : p.cols) v += r.density(g, c + 1);
        put(line, v, std::chars_format::scientific, 6);
    }
    line.push_back('\n');
}

namespace {

void bond_row(const std::vector<int>& edge, const std::vector<int>& row, const ZoneTables& t, const ZoneIntegrals& r,
              int g, std::string& line) {
    put(line, r.emin + g * r.step - t.zero, std::chars_format::fixed, 5, true);
    for (std::size_t k = 0; k < edge.size(); ++k) {
        put(line, r.edge_density(g, edge[k]), std::chars_format::scientific, 6);
        put(line, r.row_value(g, row[k]), std::chars_format::scientific, 6);
    }
    line.push_back('\n');
}

}  // namespace

void coop_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line) {
    bond_row(r.coop_edge, r.coop_row, t, r, g, line);
}
void cohp_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line) {
    bond_row(r.cohp_edge, r.cohp_row, t, r, g, line);
}

bool write_zone_tables(const DosOptions& o, const ZoneTables& t, const ZoneIntegrals& r, int threads,
                       std::ostream& out, std::ostream& err) {
    auto dos = [&](int g, std::string& line) { dos_row(t, r, g, line); };
    auto coop = [&](int g, std::string& line) { coop_row(t, r, g, line); };
    auto cohp = [&](int g, std::string& line) { cohp_row(t, r, g, line); };
    bool ok = write_table(o.prefix + ".dos", t.dos_head, r.rows, threads, dos, out, err, "kreno-dos");
    ok = write_file(o.prefix + ".json", t.summary, out, err, "kreno-dos") && ok;
    if (o.with_bonds()) ok = write_table(o.prefix + ".coop", t.coop_head, r.rows, threads, coop, out, err, "kreno-dos") && ok;
    if (o.with_bonds() && o.cohp)
        ok = write_table(o.prefix + ".cohp", t.cohp_head, r.rows, threads, cohp, out, err, "kreno-dos") && ok;
    return ok;
}

std::vector<std::string> dos_outputs(const DosOptions& o) {
    std::vector<std::string> outputs;
    if (o.with_zone()) {
        outputs = {o.prefix + ".dos", o.prefix + ".json"};
        if (o.with_bonds()) outputs.push_back(o.prefix + ".coop");
        if (o.with_bonds() && o.cohp) outputs.push_back(o.prefix + ".cohp");
        if (o.svg) outputs.push_back(o.prefix + "-dos.svg");
        if (o.svg && o.with_bonds()) outputs.push_back(o.prefix + "-coop.svg");
        if (o.svg && o.with_bonds() && o.cohp) outputs.push_back(o.prefix + "-cohp.svg");
    }
    if (o.path) outputs.push_back(o.prefix + ".bands");
    return outputs;
}

void check_replaceable(const std::string& path, const std::string& deck) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    if (fs::equivalent(path, deck, ec)) throw ToolError(path + ": is the deck; refusing to overwrite input (choose another -o)");
    std::ifstream in(path, std::ios::binary);
    std::string head(256, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.find("kreno-dos") == std::string::npos)
        throw ToolError(path + ": exists and was not written by kreno-dos; refusing to replace it (choose another -o)");
}

}  // namespace kreno::tools

namespace kreno::tools {

namespace {

std::string k_text(const std::array<float, 3>& k) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g, %g, %g)", std::round(k[0] * 1e5) / 1e5 + 0.0, std::round(k[1] * 1e5) / 1e5 + 0.0,
                  std::round(k[2] * 1e5) / 1e5 + 0.0);
    return buf;
}

}  // namespace

std::string summary_text(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const MeshPlan& plan,
                         const ZoneIntegrals& r, const ZoneTables& t) {
    std::ostringstream s;
    char buf[256];
    const Fermi& f = r.fermi;
    s << "kreno-dos: " << zm.title << " (" << o.deck << ", job " << o.job << ")\n";
    std::snprintf(buf, sizeof buf, "  %-14s %d x %d x %d, %zu irreducible of %d points", "mesh", mesh.n[0], mesh.n[1],
                  mesh.n[2], mesh.k.size(), mesh.points());
    s << buf;
    if (plan.by_density) {
        std::snprintf(buf, sizeof buf, " (by density %g 1/A", o.kspacing.value_or(DEFAULT_KSPACING));
        s << buf;
        if (plan.multiple != std::array<int, 3>{1, 1, 1})
            s << "; divisions multiples of " << plan.multiple[0] << " " << plan.multiple[1] << " " << plan.multiple[2]
              << " to hold the special points";
        s << ")";
    }
    s << "\n  " << std::left;
    std::snprintf(buf, sizeof buf, "%-14s ", "method");
    s << buf << method_text(mesh, r, plan.method_default);
    if (r.method == Method::gauss) s << ", width " << num(r.width, "%.3g") << " eV";
    s << "\n";
    std::snprintf(buf, sizeof buf, "  %-14s %.6g\n", "electrons", zm.electrons);
    s << buf;
    std::snprintf(buf, sizeof buf, "  %-14s %.4f eV%s\n", "Fermi level", f.level,
                  r.zero != 0 ? " (the tables' energy zero)" : "");
    s << buf;
    const std::vector<SpecialOnMesh> special = special_points(zm, mesh);
    std::string missed;
    for (const SpecialOnMesh& p : special)
        if (!p.sampled) missed += (missed.empty() ? "" : ", ") + p.label;
    if (f.gap) {
        std::snprintf(buf, sizeof buf, "  %-14s %.4f eV: VBM %.4f eV at k = %s, CBM %.4f eV at k = %s\n", "gap",
                      f.cbm - f.vbm, f.vbm, k_text(mesh.k[static_cast<std::size_t>(f.vbm_point)]).c_str(), f.cbm,
                      k_text(mesh.k[static_cast<std::size_t>(f.cbm_point)]).c_str());
        s << buf;
        if (special.empty())
            s << "                 (the special points of the cell are not known: the gap is the mesh's)\n";
        else if (missed.empty())
            s << "                 every special point of the standard path is on the mesh\n";
        else
            s << "                 the special points " << missed
              << " are not on the mesh: the true gap may be smaller (use --kspacing, or a mesh whose divisions put them "
                 "on it)\n";
    } else {
        std::snprintf(buf, sizeof buf, "  %-14s N(E_F) = %.4f states/eV/cell (no gap above the energy resolution, %g eV)\n",
                      "metal", r.dos_at_fermi, r.resolution);
        s << buf;
        if (!missed.empty()) s << "                 (not on the mesh: " << missed << ")\n";
    }
    std::snprintf(buf, sizeof buf, "  %-14s %.4f eV\n", "band energy", r.band_energy);
    s << buf;
    for (const Projection& p : zm.sets) {
        double v = 0;
        for (int c : p.cols) v += r.populations[static_cast<std::size_t>(c)];
        std::snprintf(buf, sizeof buf, "  %-14s %-12s %.4f electrons\n", "projection", p.name.c_str(), v);
        s << buf;
    }
    if (!zm.bond_groups.empty()) {
        std::snprintf(buf, sizeof buf, "  %-34s %10s %14s\n", "bond", "ICOOP(E_F)", "ICOHP(E_F) eV");
        s << buf;
        for (std::size_t k = 0; k < zm.bond_groups.size(); ++k) {
            double ic = 0, ih = 0;
            for (int c : t.bonds[k].cols) ic += r.populations[static_cast<std::size_t>(c)];
            if (k < t.cohp.size())
                for (int c : t.cohp[k].cols) ih += r.populations[static_cast<std::size_t>(c)];
            // The label's bytes beyond its width on screen: "–", "Å" and "×" take two or three.
            const std::string& label = zm.bond_groups[k].label;
            int extra = 0;
            for (unsigned char c : label) extra += (c & 0xC0) == 0x80;
            std::snprintf(buf, sizeof buf, "  %-*s %10.4f ", 34 + extra, label.c_str(), ic);
            s << buf;
            if (k < t.cohp.size()) std::snprintf(buf, sizeof buf, "%14.4f\n", ih);
            else std::snprintf(buf, sizeof buf, "%14s\n", "-");
            s << buf;
        }
    }
    return s.str();
}

}  // namespace kreno::tools
