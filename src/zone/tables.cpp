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

std::string bond_name(const Bond& b) {
    return std::to_string(b.a) + "-" + std::to_string(b.b) + "@" + std::to_string(b.t[0]) + "," +
           std::to_string(b.t[1]) + "," + std::to_string(b.t[2]);
}

std::string group_name(const Model& m, int g) { return trim(std::string(m.orbl.ANAME(g).data(), 4), " "); }

std::string suffix(const std::string& s) { return s.empty() ? std::string() : "_" + s; }

// The comment lines every file starts with.
std::string head(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const ZoneIntegrals& r,
                 const char* what) {
    const Fermi& f = r.fermi;
    const std::string mesh_text = std::to_string(mesh.n[0]) + " " + std::to_string(mesh.n[1]) + " " +
                                  std::to_string(mesh.n[2]) + (o.shift ? " shifted" : " not shifted") + ", " +
                                  std::to_string(mesh.k.size()) + " irreducible of " + std::to_string(mesh.points()) +
                                  " points";
    const std::string method_text = o.method == Method::linear
                                        ? std::string("linear (") + (mesh.dimension() == 1   ? "segments"
                                                                     : mesh.dimension() == 2 ? "triangles"
                                                                                             : "tetrahedra") + ")"
                                        : "gauss";
    std::ostringstream h;
    h << "# kreno-dos " << KRENO_VERSION << ": " << what << "\n# deck: " << o.deck << "\n# job: " << o.job
      << "\n# title: " << zm.title << "\n# mesh: " << mesh_text << "\n# method: " << method_text
      << "\n# width_ev: " << (o.width ? num(*o.width, "%g") : "none") << "\n# electrons: " << num(zm.electrons, "%.6g")
      << "\n# fermi_level_ev: " << num(f.level, "%.6f") << "\n# gap_ev: "
      << (f.gap ? num(f.cbm - f.vbm, "%.6f") : "none") << "\n";
    return h.str();
}

// Per atom: its group, populations and charge.
json atoms_json(const DosOptions& o, const Model& m, const Columns& cols, const std::vector<double>& pop) {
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
        const auto v = o.valence.find(upper(group_name(m, g)));
        at["charge"] = v != o.valence.end() ? json(v->second - gross) : json(nullptr);
        atoms.push_back(at);
    }
    return atoms;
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
    j["method"] = o.method == Method::linear ? "linear" : "gauss";
    j["width_ev"] = o.width ? json(*o.width) : json(nullptr);
    j["electrons"] = zm.electrons;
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
    j["band_energy_ev"] = r.band_energy;
    j["atoms"] = atoms_json(o, *zm.m, cols, r.populations);
    json bonds = json::array();
    for (std::size_t k = 0; k < cols.bonds.size(); ++k) {
        const Bond& b = cols.bonds[k];
        bonds.push_back({{"atoms", {b.a, b.b}},
                         {"translation", {b.t[0], b.t[1], b.t[2]}},
                         {"unit", b.u},
                         {"distance_angstrom", b.distance},
                         {"overlap_population", r.populations[static_cast<std::size_t>(cols.bond_column(k))]}});
    }
    j["bonds"] = bonds;
    return j.dump(2) + "\n";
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
                       std::ostream& err) {
    const Model& m = *zm.m;
    ZoneTables t;
    t.title = zm.title;
    t.projections = projections(m, zm.cols);
    for (std::size_t k = 0; k < zm.cols.bonds.size(); ++k)
        t.bonds.push_back({bond_name(zm.cols.bonds[k]), {zm.cols.bond_column(k)}});
    t.dos_head = head(o, zm, mesh, r, "density of states") +
                 "# columns: energy in eV; DOS in states per eV per cell, spin included, averaged over each step; "
                 "integrated: electrons per cell below the energy\n# energy_ev total integrated";
    for (const Projection& p : t.projections) t.dos_head += " " + p.name;
    t.dos_head += "\n";
    if (o.with_bonds()) {
        t.coop_head = head(o, zm, mesh, r, "crystal-orbital overlap populations") +
                      "# columns: energy in eV; COOP in overlap population per eV per cell, spin included, averaged "
                      "over each step (positive bonding, negative antibonding); icoop: its integral below the energy\n"
                      "# energy_ev";
        for (const Projection& b : t.bonds) t.coop_head += " coop_" + b.name + " icoop_" + b.name;
        t.coop_head += "\n";
    }
    t.summary = summary(o, zm, mesh, r);
    for (const auto& [name, v] : o.valence) {
        bool known = false;
        for (int g = 1; g <= m.par.NGROUP; ++g) known = known || upper(group_name(m, g)) == name;
        if (!known) err << "kreno-dos: --valence: no group is named " << name << "\n";
    }
    return t;
}

void dos_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line) {
    put(line, r.emin + g * r.step, std::chars_format::fixed, 5, true);
    put(line, r.density(g, 0), std::chars_format::scientific, 6);
    put(line, r.integrated(g, 0), std::chars_format::scientific, 6);
    for (const Projection& p : t.projections) {
        double v = 0;
        for (int c : p.cols) v += r.density(g, c + 1);
        put(line, v, std::chars_format::scientific, 6);
    }
    line.push_back('\n');
}

void coop_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line) {
    put(line, r.emin + g * r.step, std::chars_format::fixed, 5, true);
    for (const Projection& b : t.bonds) {
        const int c = b.cols[0] + 1;
        put(line, r.density(g, c), std::chars_format::scientific, 6);
        put(line, r.integrated(g, c), std::chars_format::scientific, 6);
    }
    line.push_back('\n');
}

bool write_zone_tables(const DosOptions& o, const ZoneTables& t, const ZoneIntegrals& r, int threads,
                       std::ostream& out, std::ostream& err) {
    auto dos = [&](int g, std::string& line) { dos_row(t, r, g, line); };
    auto coop = [&](int g, std::string& line) { coop_row(t, r, g, line); };
    bool ok = write_table(o.prefix + ".dos", t.dos_head, r.rows, threads, dos, out, err, "kreno-dos");
    ok = write_file(o.prefix + ".json", t.summary, out, err, "kreno-dos") && ok;
    if (o.with_bonds()) ok = write_table(o.prefix + ".coop", t.coop_head, r.rows, threads, coop, out, err, "kreno-dos") && ok;
    return ok;
}

std::vector<std::string> dos_outputs(const DosOptions& o) {
    std::vector<std::string> outputs = {o.prefix + ".dos", o.prefix + ".json"};
    if (o.with_bonds()) outputs.push_back(o.prefix + ".coop");
    if (o.svg) outputs.push_back(o.prefix + "-dos.svg");
    if (o.svg && o.with_bonds()) outputs.push_back(o.prefix + "-coop.svg");
    return outputs;
}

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

}  // namespace kreno::tools
