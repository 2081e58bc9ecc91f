// _kreno: the compiled half of the Python package kreno (src/python/kreno
// holds the other). Decks, the band loop of kreno, kreno-dos's zone
// averages and fat bands, and kreno-deck's decks from structures, run in
// memory by the programs' own libraries: no file is read but the deck and
// the tables the programs read, none is written. The computation runs
// without the GIL; between k-points (and between slices of a mesh) the
// caller's thread takes the GIL back for a moment to let Ctrl-C through.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/apps.h"
#include "bands/bwrite.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "crystal/deckfile.h"
#include "crystal/ehparams.h"
#include "crystal/makedeck.h"
#include "crystal/reciprocal.h"
#include "crystal/structure.h"
#include "driver/driver.h"
#include "model/cpus.h"
#include "model/model.h"
#include "plot/bandplot.h"
#include "recordio/record.h"
#include "zone/pipeline.h"
#include "zone/share.h"

namespace py = pybind11;

namespace kreno::python {

namespace {

using tools::ToolError;

// Raised in Python as kreno.DeckError (a ValueError) and kreno.SolverError
// (a RuntimeError), with the programs' messages.
struct DeckFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct SolverFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Python's error indicator is set (KeyboardInterrupt): unwind to the caller.
struct Interrupted {};

// Between k-points: a signal waiting for Python's handler (Ctrl-C) ends the
// computation. Called without the GIL, on the thread that released it.
void check_signals() {
    py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

// A message of the programs without their name in front and the line end.
std::string bare(std::string said, const std::string& program) {
    while (!said.empty() && said.back() == '\n') said.pop_back();
    const std::string head = program + ": ";
    for (std::size_t at = said.find(head); at != std::string::npos; at = said.find(head, at))
        said.erase(at, head.size());
    return said;
}

// Runs `work` without the GIL and turns the programs' errors into the
// module's; a pending KeyboardInterrupt comes out as itself.
template <class F>
auto unlocked(F&& work) {
    try {
        py::gil_scoped_release free;
        return work();
    } catch (const Interrupted&) {
        throw py::error_already_set();
    } catch (const ToolError& e) {
        throw DeckFault(e.what());
    } catch (const recordio::IoError& e) {
        throw DeckFault(e.what());
    } catch (const std::bad_alloc&) {
        throw SolverFault("not enough memory");
    }
}

py::array_t<double> matrix(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    py::array_t<double> a({rows, cols});
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

py::array_t<double> array1(const std::vector<double>& v) {
    py::array_t<double> a(v.size());
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// ---------------------------------------------------------------------------
// Decks.

struct DeckText {
    std::string text, name;
    tools::Deck deck;  // as the tools read it
};

DeckText deck_of_text(std::string text, std::string name) {
    return unlocked([&] {
        DeckText d{std::move(text), std::move(name), {}};
        d.deck = tools::read_deck_text(d.text, d.name);
        return d;
    });
}

const tools::DeckJob& job_of(const DeckText& d, int job) {
    if (job < 1 || job > static_cast<int>(d.deck.jobs.size()))
        throw DeckFault(d.name + ": the deck has " + std::to_string(d.deck.jobs.size()) + " job(s), not " +
                        std::to_string(job));
    return d.deck.jobs[static_cast<std::size_t>(job - 1)];
}

py::list labels_of(const std::vector<tools::KCard>& cards) {
    py::list out;
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (!cards[i].label.empty()) out.append(py::make_tuple(i, cards[i].label));
    return out;
}

py::dict job_dict(const tools::DeckJob& j) {
    py::dict d;
    d["number"] = j.number;
    d["title"] = j.title;
    const tools::Mat3 m = tools::cell_matrix(j.trm);  // columns: a, b, c
    std::vector<double> cell(9);
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 3; ++i) cell[static_cast<std::size_t>(3 * v + i)] = m[i][v];
    d["cell"] = matrix(cell, 3, 3);
    const tools::Cell c = tools::cell_constants(m);
    d["cell_parameters"] = py::make_tuple(c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    py::list groups, elements;
    std::vector<double> pos;
    for (std::size_t a = 0; a < j.atoms.size(); ++a) {
        const std::string& name = j.group_names.at(static_cast<std::size_t>(j.groups[a] - 1));
        groups.append(name);
        elements.append(tools::group_element(name));
        pos.insert(pos.end(), j.atoms[a].begin(), j.atoms[a].end());
    }
    d["groups"] = groups;
    d["elements"] = elements;
    d["positions"] = matrix(pos, j.atoms.size(), 3);
    d["bands"] = j.norb;
    d["occupations"] = array1(j.occ);
    std::vector<double> k;
    for (const tools::KCard& card : j.kpoints) k.insert(k.end(), card.k.begin(), card.k.end());
    d["kpoints"] = matrix(k, j.kpoints.size(), 3);
    d["labels"] = labels_of(j.kpoints);
    return d;
}

// A structure handed over from Python: cell vectors as rows (Å), element
// symbols, fractional coordinates, periodic directions.
DeckText deck_of_structure(const std::vector<std::array<double, 3>>& cell, const std::vector<std::string>& symbols,
                           const std::vector<std::array<double, 3>>& frac, std::array<bool, 3> pbc,
                           const std::string& name, const std::vector<std::string>& options, py::list notes) {
    if (cell.size() != 3) throw DeckFault(name + ": the cell needs three vectors");
    if (symbols.size() != frac.size()) throw DeckFault(name + ": one element symbol per position");
    std::ostringstream said;
    std::string text = unlocked([&] {
        tools::Structure s;
        s.source = name;
        s.format = "Python";
        for (int v = 0; v < 3; ++v)
            for (int i = 0; i < 3; ++i) s.lattice[i][v] = cell[static_cast<std::size_t>(v)][i];
        s.periodic = pbc;
        tools::complete_open_axes(s);
        for (std::size_t a = 0; a < symbols.size(); ++a) {
            const std::string e = tools::element_symbol(symbols[a]);
            if (e.empty() || e != symbols[a])
                throw ToolError(name + ":" + std::to_string(a + 1) + ": \"" + symbols[a] +
                                "\" is not the symbol of an element");
            s.sites.push_back({e, frac[a], static_cast<int>(a + 1), {}});
        }
        return tools::structure_deck(std::move(s), tools::deck_request(options), said);
    });
    for (const std::string& l : tools::split(said.str(), '\n'))
        if (!l.empty()) notes.append(bare(l, "kreno-deck"));
    return deck_of_text(std::move(text), name);
}

// ---------------------------------------------------------------------------
// The band loop of kreno.

py::dict bands(const DeckText& d, int job, int threads) {
    const tools::DeckJob& dj = job_of(d, job);
    auto m = std::make_unique<Model>();
    m->machine.cpus = threads;
    m->io.attach_text(5, d.text, d.name);
    // The report, energy file and listings stay in memory.
    for (int u = 1; u <= 99; ++u)
        if (u != 5) m->io.capture(u);
    driver::start_run(*m);
    std::vector<double> k, e, g;
    int N = 0;
    bool gradients = false;
    m->point_written = [&](const Model& mm, const On& on) {
        if (mm.notes.job == job) {
            N = mm.symorb.NORB;
            gradients = mm.par.ISTOP == 0;
            k.insert(k.end(), {mm.inout.XK, mm.inout.YK, mm.inout.ZK});
            for (int b = 1; b <= N; ++b) e.push_back(kreno::bands::electronvolts(on.EIGVL(b)));
            for (int b = 1; b <= N; ++b)
                for (int x = 1; x <= 3; ++x) g.push_back(on.DEDK(b, x));
        }
        check_signals();
    };
    unlocked([&] {
        try {
            for (int j = 1; j <= job; ++j) driver::run_job(*m);
        } catch (StopRun& s) {
            std::string said = driver::stop_message(*m, s);
            if (said.empty()) said = "job " + std::to_string(m->notes.job) + ": the run stopped";
            if (s.status == driver::EXIT_BAD_DECK) throw DeckFault(said);
            throw SolverFault(said);
        }
        return 0;
    });
    const std::size_t P = k.size() / 3, n = static_cast<std::size_t>(N);
    py::dict r;
    r["title"] = dj.title;
    r["job"] = job;
    r["k"] = matrix(k, P, 3);
    r["path_length"] = array1(tools::path_distances(dj.kpoints, tools::reciprocal(tools::cell_matrix(dj.trm))));
    r["energies"] = matrix(e, P, n);
    if (gradients) {
        py::array_t<double> a({P, n, std::size_t{3}});
        std::copy(g.begin(), g.end(), a.mutable_data());
        r["gradients"] = a;
    } else {
        r["gradients"] = py::none();
    }
    r["labels"] = labels_of(dj.kpoints);
    r["occupations"] = array1(dj.occ);
    return r;
}

// ---------------------------------------------------------------------------
// kreno-dos's stages.

// The points of a mesh solved a slice at a time by compute_points, each
// slice about a quarter of a second, with a look for Ctrl-C between slices.
// Every point is solved whole by one worker, so the slices change no bit.
tools::Sharing sliced_points() {
    tools::Sharing share;
    share.points = [](const Model& m, const tools::Mesh& mesh, const tools::Columns& cols, int threads,
                      tools::ZoneData& z, std::string& message) {
        const std::size_t K = mesh.k.size(), N = static_cast<std::size_t>(z.N), C = static_cast<std::size_t>(z.C);
        z.e = tools::Table(K * N);
        z.w = tools::Table(K * N * C);
        std::vector<int> all(K);
        std::iota(all.begin(), all.end(), 0);
        const std::size_t workers = static_cast<std::size_t>(threads > 0 ? threads : available_cpus());
        std::size_t slice = workers;
        for (std::size_t first = 0; first < K;) {
            const std::size_t count = std::min(slice, K - first);
            const auto start = std::chrono::steady_clock::now();
            try {
                tools::compute_points(m, mesh, std::span<const int>(all.data() + first, count), cols, threads,
                                      z.e.data() + first * N, z.w.data() + first * N * C, &message);
            } catch (const StopRun&) {
                return tools::DOS_FAILED;
            }
            first += count;
            check_signals();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (took < 0.1) slice *= 2;
            else if (took > 0.4 && slice > workers) slice /= 2;
        }
        return 0;
    };
    return share;
}

// kreno-dos's options, the deck job's model completed as the program
// completes it (its notices into `said`), and the threads to use.
struct Prepared {
    tools::DosOptions o;
    tools::ZoneModel model;
    int threads;
};
Prepared prepared(const DeckText& d, const std::vector<std::string>& options, std::ostream& said) {
    tools::DosOptions o = tools::dos_options(options);
    o.deck = d.name;
    tools::ZoneModel model = tools::read_model_text(d.text, d.name, o.job);
    tools::complete_model(model, o, said);
    const int threads = o.threads > 0 ? o.threads : available_cpus();
    return {std::move(o), std::move(model), threads};
}

py::dict zone(const DeckText& d, const std::vector<std::string>& options, py::list notes) {
    std::ostringstream said;
    py::dict r;
    unlocked([&] {
        auto [o, model, threads] = prepared(d, options, said);
        const tools::MeshPlan plan = tools::plan_mesh(model, o);
        tools::check_memory(plan, o);
        tools::Mesh mesh = tools::make_mesh(plan.n, o.shift);
        mesh.periodic = tools::periodic_axes(*model.m);
        tools::ZoneData states;
        const tools::Sharing share = sliced_points();
        std::ostringstream failed;
        if (tools::solve_states(model, mesh, o.threads, share, states, failed) != 0)
            throw SolverFault(bare(failed.str(), "kreno-dos"));
        const tools::ZoneIntegrals in = tools::integrate_zone(model, states, o, plan, threads, share);
        if (!in.finite()) throw SolverFault("the integration gave values that are not finite");
        const tools::ZoneTables t = tools::zone_tables(o, model, mesh, in, said);
        // The tables as numbers, as dos_row, coop_row and cohp_row write them.
        const std::size_t G = static_cast<std::size_t>(in.rows);
        std::vector<double> energy(G), total(G), integrated(G);
        for (int g = 0; g < in.rows; ++g) {
            energy[static_cast<std::size_t>(g)] = in.emin + g * in.step - t.zero;
            total[static_cast<std::size_t>(g)] = in.density(g, 0);
            integrated[static_cast<std::size_t>(g)] = in.integrated(g, 0);
        }
        std::vector<std::pair<std::string, std::vector<double>>> projections, coop, icoop, cohp, icohp;
        for (const tools::Projection& p : t.projections) {
            std::vector<double> v(G, 0.0);
            for (int g = 0; g < in.rows; ++g)
                for (int c : p.cols) v[static_cast<std::size_t>(g)] += in.density(g, c + 1);
            projections.emplace_back(p.name, std::move(v));
        }
        auto bond_columns = [&](const std::vector<tools::Projection>& names, const std::vector<int>& edge,
                                const std::vector<int>& row, auto& dens, auto& integ) {
            for (std::size_t k = 0; k < edge.size() && k < names.size(); ++k) {
                std::vector<double> a(G), b(G);
                for (int g = 0; g < in.rows; ++g) {
                    a[static_cast<std::size_t>(g)] = in.edge_density(g, edge[k]);
                    b[static_cast<std::size_t>(g)] = in.row_value(g, row[k]);
                }
                dens.emplace_back(names[k].name, std::move(a));
                integ.emplace_back(names[k].name, std::move(b));
            }
        };
        bond_columns(t.bonds, in.coop_edge, in.coop_row, coop, icoop);
        bond_columns(t.cohp, in.cohp_edge, in.cohp_row, cohp, icohp);
        py::gil_scoped_acquire hold;
        r["energy"] = array1(energy);
        r["total"] = array1(total);
        r["integrated"] = array1(integrated);
        auto dict_of = [&](const auto& named) {
            py::dict out;
            for (const auto& [name, v] : named) out[py::str(name)] = array1(v);
            return out;
        };
        r["projections"] = dict_of(projections);
        r["coop"] = dict_of(coop);
        r["icoop"] = dict_of(icoop);
        r["cohp"] = dict_of(cohp);
        r["icohp"] = dict_of(icohp);
        r["summary_json"] = t.summary;
        return 0;
    });
    for (const std::string& l : tools::split(said.str(), '\n'))
        if (!l.empty()) notes.append(bare(l, "kreno-dos"));
    return r;
}

py::dict fat_bands(const DeckText& d, const std::vector<std::string>& options, py::list notes) {
    std::ostringstream said;
    py::dict r;
    unlocked([&] {
        auto [o, model, threads] = prepared(d, options, said);
        const tools::PathBands p = tools::path_bands(model, d.deck, o, threads);
        const std::size_t P = p.k.size(), N = static_cast<std::size_t>(p.N), S = p.sets.size();
        std::vector<double> k, e(P * N);
        for (const auto& q : p.k) k.insert(k.end(), q.begin(), q.end());
        // The energies as the energy file has them: single precision.
        for (std::size_t s = 0; s < P * N; ++s) e[s] = static_cast<float>(p.e[s]);
        py::gil_scoped_acquire hold;
        r["k"] = matrix(k, P, 3);
        r["path_length"] = array1(p.x);
        r["energies"] = matrix(e, P, N);
        py::dict weights;
        for (std::size_t q = 0; q < S; ++q) {
            std::vector<double> w(P * N);
            for (std::size_t s = 0; s < P * N; ++s) w[s] = p.w[s * S + q];
            weights[py::str(p.sets[q].name)] = matrix(w, P, N);
        }
        r["weights"] = weights;
        py::list labels;
        for (std::size_t i = 0; i < P; ++i)
            if (!p.labels[i].empty()) labels.append(py::make_tuple(i, p.labels[i]));
        r["labels"] = labels;
        return 0;
    });
    for (const std::string& l : tools::split(said.str(), '\n'))
        if (!l.empty()) notes.append(bare(l, "kreno-dos"));
    return r;
}

}  // namespace

}  // namespace kreno::python

PYBIND11_MODULE(_kreno, mod) {
    using namespace kreno::python;
    mod.doc() = "KRENO's libraries for Python; import kreno, not this module";
    py::register_exception<DeckFault>(mod, "DeckError", PyExc_ValueError);
    py::register_exception<SolverFault>(mod, "SolverError", PyExc_RuntimeError);
    py::class_<DeckText>(mod, "DeckText")
        .def_property_readonly("data", [](const DeckText& d) { return py::bytes(d.text); })
        .def_readonly("name", &DeckText::name)
        .def("jobs", [](const DeckText& d) {
            py::list out;
            for (const kreno::tools::DeckJob& j : d.deck.jobs) out.append(job_dict(j));
            return out;
        });
    mod.def("deck_of_text", &deck_of_text, py::arg("text"), py::arg("name"));
    mod.def("deck_of_structure", &deck_of_structure, py::arg("cell"), py::arg("symbols"), py::arg("positions"),
            py::arg("pbc"), py::arg("name"), py::arg("options"), py::arg("notes"));
    mod.def("bands", &bands, py::arg("deck"), py::arg("job"), py::arg("threads"));
    mod.def("zone", &zone, py::arg("deck"), py::arg("options"), py::arg("notes"));
    mod.def("fat_bands", &fat_bands, py::arg("deck"), py::arg("options"), py::arg("notes"));
}
