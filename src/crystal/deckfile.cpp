#include "crystal/deckfile.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "input/deck.h"
#include "input/orbitals.h"
#include "model/model.h"
#include "recordio/record.h"

namespace kreno::tools {

namespace {

using recordio::Format;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Line number of the record last read from a unit ("file:line").
int last_line(const recordio::Units& io, int unit) {
    const std::string w = io.where(unit);
    return std::stoi(w.substr(w.rfind(':') + 1));
}

}  // namespace

Deck read_deck_text(const std::string& text, const std::string& name, int cell_of_job) {
    auto m = std::make_unique<Model>();  // large: on the heap
    return read_deck_model(text, name, cell_of_job, *m);
}

Deck read_deck_model(const std::string& text, const std::string& name, int cell_of_job, Model& model) {
    static const Format TITLE_CARD("(5I4,5A4)");
    static const Format KCARD("(3F10.0)");
    static const Format CONTINUATION("(I4)");
    Deck deck;
    deck.name = name;
    deck.lines = split_lines(text);
    Model* m = &model;
    m->io.attach_text(5, text, name);
    m->io.capture(6);  // the reader's warnings are the program's business
    try {
        for (int n = 1;; ++n) {
            DeckJob job;
            job.number = n;
            Inout& io = m->inout;
            m->io.read(5, TITLE_CARD,
                       {&io.LIN, &io.LOUT, &io.LFIN, &io.LMO, &io.LCOD, &io.TITLE(1), &io.TITLE(2), &io.TITLE(3),
                        &io.TITLE(4), &io.TITLE(5)});
            job.first_line = last_line(m->io, 5);
            if (io.LIN <= 0 || io.LIN > 99) io.LIN = 5;
            if (io.LFIN <= 0 || io.LFIN > 99) io.LFIN = 6;
            if (io.LIN != 5)
                throw ToolError(m->io.where(5) + ": job " + std::to_string(n) + " reads its cards from unit " +
                                std::to_string(io.LIN) +
                                " (LIN on the title card); the tools read decks kept in one file (LIN 0 or 5)");
            for (int i = 1; i <= 5; ++i) job.title.append(io.TITLE(i).data(), 4);
            job.title = trim(job.title);
            job.lfin = io.LFIN;
            input::aread(*m);
            input::begin(*m);
            job.last_line = last_line(m->io, 5);
            for (int i = 0; i < 6; ++i) job.trm[i] = m->trans.TRM(i + 1);
            job.norb = m->symorb.NORB;
            for (int b = 1; b <= job.norb; ++b) job.occ.push_back(m->par.OCC(b));
            for (int a = 1; a <= m->atom.NAT; ++a) {
                job.atoms.push_back({m->atom.X(a), m->atom.Y(a), m->atom.Z(a)});
                job.groups.push_back(m->atom.NSP(a));
            }
            for (int g = 1; g <= m->par.NGROUP; ++g)
                job.group_names.push_back(trim(std::string(m->orbl.ANAME(g).data(), 4)));
            if (n == cell_of_job) {
                deck.jobs.push_back(std::move(job));
                return deck;
            }
            for (int p = 1; p <= MXKPT; ++p) {
                float k[3] = {0, 0, 0};
                m->io.read(5, KCARD, {&k[0], &k[1], &k[2]});
                if (k[0] > 1.0f) break;
                KCard card;
                card.k = {k[0], k[1], k[2]};
                card.line = last_line(m->io, 5);
                const std::string& raw = deck.lines.at(static_cast<std::size_t>(card.line - 1));
                if (raw.size() > 30) card.label = trim(raw.substr(30));
                job.kpoints.push_back(std::move(card));
            }
            deck.jobs.push_back(std::move(job));
            int kcont = 0;
            m->io.read(5, CONTINUATION, {&kcont});
            if (kcont <= 1000) break;
        }
    } catch (const recordio::IoError& e) {
        throw ToolError(e.what());
    } catch (const StopRun&) {
        throw ToolError(m->io.where(5) + ": the deck reader stopped here");
    }
    if (cell_of_job > 0)
        throw ToolError(name + ": the deck has " + std::to_string(deck.jobs.size()) + " job(s), not " +
                        std::to_string(cell_of_job));
    return deck;
}

Deck read_deck(const std::string& path, int cell_of_job) {
    return read_deck_text(read_file(path), path, cell_of_job);
}

std::vector<std::vector<EnergyGroup>> read_energies(const std::string& text, const std::string& name,
                                                    const Deck& deck) {
    const std::vector<std::string> lines = split_lines(text);
    std::size_t line = 0;
    std::vector<std::vector<EnergyGroup>> out;
    for (const DeckJob& job : deck.jobs) {
        out.emplace_back();
        for (std::size_t p = 0; p < job.kpoints.size(); ++p) {
            const std::size_t want = 3 + static_cast<std::size_t>(job.norb);
            std::vector<double> v;
            const std::size_t first = line;
            while (v.size() < want) {
                if (line >= lines.size())
                    throw ToolError(name + ": ends in the middle of job " + std::to_string(job.number) +
                                    ", k-point " + std::to_string(p + 1) + " (expected " + std::to_string(want) +
                                    " values per k-point: kx ky kz and " + std::to_string(job.norb) +
                                    " bands); was the run cut short, or is it another deck's file?");
                const std::string& l = lines[line++];
                for (std::size_t c = 0; c < l.size() && v.size() < want; c += 10) {
                    const std::string field = trim(l.substr(c, 10));
                    if (field.empty()) continue;
                    std::size_t used = 0;
                    double x = 0;
                    try {
                        x = std::stod(field, &used);
                    } catch (const std::exception&) {
                        used = 0;
                    }
                    if (used != field.size() || !std::isfinite(x))
                        throw ToolError(name + ":" + std::to_string(line) + ": columns " + std::to_string(c + 1) +
                                        "-" + std::to_string(c + 10) + ": \"" + field + "\" is not a number");
                    v.push_back(x);
                }
            }
            EnergyGroup g;
            g.k = {v[0], v[1], v[2]};
            g.e.assign(v.begin() + 3, v.end());
            const Vec3& k = job.kpoints[p].k;
            for (int i = 0; i < 3; ++i)
                if (std::abs(k[i] - g.k[i]) > 1e-4)
                    throw ToolError(name + ":" + std::to_string(first + 1) + ": k-point (" + trim(lines[first].substr(0, 30)) +
                                    ") differs from the deck's card at line " + std::to_string(job.kpoints[p].line) +
                                    " of job " + std::to_string(job.number) + "; the files do not belong together");
            out.back().push_back(std::move(g));
        }
    }
    for (; line < lines.size(); ++line)
        if (!trim(lines[line]).empty())
            throw ToolError(name + ":" + std::to_string(line + 1) +
                            ": more k-points than the deck has; the files do not belong together");
    return out;
}

std::vector<std::vector<double>> read_band_occupations(const std::string& text) {
    // Band lines "(I5,2F15.5,7F10.5)": band, Ry, eV, electrons, ...
    const std::vector<std::string> lines = split_lines(text);
    std::vector<std::vector<double>> tables;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& h = lines[i];
        if (h.find("(RY)") == std::string::npos || h.find("(EV)") == std::string::npos ||
            h.find("ELECTRON") == std::string::npos)
            continue;
        std::vector<double> occ;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string& l = lines[j];
            if (l.size() < 45) break;
            try {
                std::size_t used = 0;
                if (std::stoi(l.substr(0, 5), &used) != static_cast<int>(occ.size()) + 1) break;
                occ.push_back(std::stod(l.substr(35, 10)));
            } catch (const std::exception&) {
                break;
            }
        }
        tables.push_back(std::move(occ));
    }
    return tables;
}

}  // namespace kreno::tools
