#include "input/deck.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kreno::input {

namespace {

using recordio::Card;
using recordio::Format;
using recordio::In;

// Field names of each card, in template order, for the messages of a card
// that cannot be read.
constexpr const char* COUNT_FIELDS[] = {"NAT (number of atoms)"};
constexpr const char* ATOM_FIELDS[] = {"NSP (group number)", "X (fractional along a)", "Y (fractional along b)",
                                       "Z (fractional along c)"};
constexpr const char* HEADER_FIELDS[] = {"ANAME (group name)", "NAOB (number of shells)"};
constexpr const char* SHELL_FIELDS[] = {"n (principal quantum number)", "l (angular momentum)",
                                        "Z (Slater exponent, 1/bohr)", "H (diagonal energy, Ry)"};
constexpr const char* ZETA_FIELDS[] = {"NZD (number of terms)", "zeta 1", "c 1", "zeta 2", "c 2", "zeta 3", "c 3"};
constexpr const char* NOCC_FIELDS[] = {"NOCC (number of occupation values)"};
constexpr const char* ELECTRON_FIELDS[] = {"electron count", "columns 6-10 (not used)"};
constexpr const char* PARAMETER_FIELDS[] = {"CONSK (Wolfsberg-Helmholz K)", "CON (gradient factor)",
                                            "IRES (0: weighted formula)"};
constexpr const char* SWITCH_FIELDS[] = {"ISTOP (non-zero: no gradients)", "MOB (first MO listed)",
                                         "MOE (last MO listed)"};
constexpr const char* CELL_FIELDS[] = {"a (angstrom)", "b (angstrom)", "c (angstrom)",
                                       "alpha (degrees)", "beta (degrees)", "gamma (degrees)"};
constexpr const char* UNIT_FIELDS[] = {"R11", "R12", "R13", "R21", "R22", "R23", "R31", "R32", "R33",
                                       "T1 (translation along a)", "T2 (translation along b)",
                                       "T3 (translation along c)"};

// A group as a deck's author knows it: by the name on its header card.
std::string group_name(const Model& m, int j) {
    const Word& w = m.orbl.ANAME(j);
    std::string s(w.data(), w.size());
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return "group \"" + s + "\"";
}

// A header card whose name is blank or a number is most likely the card
// after the last group block, read as the header of a group that has none.
bool looks_like_missing_block(const Model& m, int j) {
    const Word& w = m.orbl.ANAME(j);
    for (char c : w)
        if (c != ' ' && c != '.' && c != '-' && c != '+' && (c < '0' || c > '9')) return false;
    return true;
}

[[noreturn]] void refuse(Model& m, const std::string& what) {
    throw DeckError(m.io.where(m.inout.LIN) + ": " + what);
}

std::string group_label(const Model& m, int j) {
    const Word& w = m.orbl.ANAME(j);
    return "group " + std::to_string(j) + " (" + std::string(w.data(), w.size()) + ")";
}

std::string number(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Atom-count card, then atom cards until a card with group 0 or until one
// card more than the count: a full count needs no terminator.
void read_atoms(Model& m) {
    static const Format count_card("(I4)");
    static const Format atom_card("(I4,1X,3F10.0)");
    const int lin = m.inout.LIN;
    Atom& a = m.atom;
    m.io.read(lin, count_card, {&a.NAT}, Card{"atom-count card", COUNT_FIELDS, ""});
    if (a.NAT <= 0) a.NAT = MXATOM;
    m.par.NGROUP = 0;
    a.NATOM = 0;
    m.notes.atom_card.clear();
    for (int i = 1; i <= a.NAT + 1; ++i) {
        int nsp = 0;
        float x = 0, y = 0, z = 0;
        m.io.read(lin, atom_card, {&nsp, &x, &y, &z},
                  Card{"atom card " + std::to_string(i), ATOM_FIELDS,
                       i == 1 ? ""
                              : "the atom list ends with a blank card (group 0), or after as many atom cards as "
                                "the atom-count card gives: is that blank card missing?"});
        if (nsp == 0) break;
        m.notes.atom_card.push_back(m.io.where(lin));
        if (nsp < 0 || nsp > MXGROUP)
            refuse(m, "atom card " + std::to_string(i) + ": group number " + std::to_string(nsp) +
                          ": group numbers run from 1 to " + std::to_string(MXGROUP));
        if (i > MXATOM)
            refuse(m, "atom card " + std::to_string(i) + ": " + std::to_string(i) + " atoms: the limit is " +
                          std::to_string(MXATOM) + " atoms per cell");
        a.NSP(i) = nsp;
        a.X(i) = x;
        a.Y(i) = y;
        a.Z(i) = z;
        if (nsp > m.par.NGROUP) m.par.NGROUP = nsp;
        ++a.NATOM;
    }
    a.NAT = a.NATOM;
}

// The overlap integrals handle s, p and d Slater functions with n up to
// MAX_N.
void check_integrable(Model& m, int j, int k, int n, int l) {
    if (n <= MAX_N && l >= 0 && l <= 2 && l < n) return;
    refuse(m, "shell card " + std::to_string(k) + " of " + group_label(m, j) + ": n=" + std::to_string(n) +
                  " l=" + std::to_string(l) + " cannot be integrated (need 1 <= n <= " +
                  std::to_string(MAX_N) + " and 0 <= l <= 2, l < n)");
}

// Zeta card of a multi-zeta shell; returns its set number. The terms are
// taken while the running product of coefficient and exponent stays
// positive and not negligible; a count that disagrees with the card's NZD is
// only reported, NZD stays as given.
int read_zeta_set(Model& m, const std::string& shell) {
    static const Format zeta_card("(I4,1X,6F10.0)");
    static const Format warning(
        "(1H0,'***** WARNING *****',/,' NZD IS DEFFERENT FROM',        ' THE NUMBER OF ZETA (NZD=',I1,'  IJ=',I1,')')");
    Orbl& o = m.orbl;
    if (o.NZS >= MXZSET)
        refuse(m, std::to_string(o.NZS + 1) + " multi-zeta sets: the limit is " +
                      std::to_string(MXZSET) + " sets per job");
    const int s = ++o.NZS;
    int nzd = 0;
    float t[6] = {};
    m.io.read(m.inout.LIN, zeta_card, {&nzd, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]},
              Card{"zeta card of " + shell, ZETA_FIELDS,
                   shell + " has a blank or non-positive Z, so a zeta card (NZD, then exponent and coefficient "
                           "pairs) follows it"});
    if (nzd > MXZTERM)
        refuse(m, "zeta card: NZD=" + std::to_string(nzd) + ": the limit is " + std::to_string(MXZTERM) +
                      " terms per multi-zeta set");
    o.NZD(s) = nzd;
    float p = 1.0f;
    int ij = 1;
    for (; ij <= MXZTERM; ++ij) {
        o.ZM(ij, s) = t[2 * ij - 2];
        o.CM(ij, s) = t[2 * ij - 1];
        p = p * (o.CM(ij, s) * o.ZM(ij, s));
        if (p < 1.0e-5f) break;
    }
    for (int r = ij + 1; r <= MXZTERM; ++r) {
        o.ZM(r, s) = 0.0f;
        o.CM(r, s) = 0.0f;
    }
    if (ij - 1 != nzd) m.io.write(6, warning, {nzd, ij});
    return s;
}

// One group block: header, shell cards (each multi-zeta shell followed by
// its zeta card), terminator. With a count in the header, count + 1 valid
// shell cards end the block without terminator; the last one is consumed
// but is not a shell of the group.
void read_group(Model& m, int j) {
    static const Format header_card("(A4,3I4)");
    static const Format shell_card("(2I4,2X,3F10.0)");
    const int lin = m.inout.LIN;
    Orbl& o = m.orbl;
    const std::string blocks = "the atom cards use group numbers up to " + std::to_string(m.par.NGROUP) + ", so " +
                               std::to_string(m.par.NGROUP) +
                               " group blocks follow the atom list, each ended by a blank card";
    m.io.read(lin, header_card, {&o.ANAME(j), &o.NAOB(j)},
              Card{"header card of group " + std::to_string(j), HEADER_FIELDS, blocks});
    const std::string hint =
        looks_like_missing_block(m, j)
            ? "the header card of group " + std::to_string(j) + " reads \"" + std::string(o.ANAME(j).data(), 4) +
                  "\": is a group number used on an atom card without its group block? " + blocks
            : "the shells of " + group_name(m, j) + " end with a blank card: is it missing?";
    const int given = o.NAOB(j);
    if (given > MXSHELL)
        refuse(m, "header card of " + group_label(m, j) + ": " + std::to_string(given) + " shells: the limit is " +
                      std::to_string(MXSHELL) + " shells per group");
    if (given < 0) return;
    const int bound = given == 0 ? 20 : given;
    int used_cards = 0;
    for (int k = 1; k <= bound + 1; ++k) {
        int n = 0, l = 0;
        float z = 0, h = 0;
        const std::string shell = "shell card " + std::to_string(k) + " of " + group_name(m, j);
        m.io.read(lin, shell_card, {&n, &l, &z, &h}, Card{shell, SHELL_FIELDS, hint});
        if (n > MXN || n <= 0) break;
        const bool used = given == 0 || k <= given;
        if (used) {
            if (k > MXSHELL)
                refuse(m, "shell card " + std::to_string(k) + " of " + group_label(m, j) +
                              ": the limit is " + std::to_string(MXSHELL) + " shells per group");
            check_integrable(m, j, k, n, l);
            ++used_cards;
        }
        const bool stored = k <= MXSHELL;
        if (stored) {
            o.NQ(k, j) = n;
            o.LQ(k, j) = l;
            o.ZQ(k, j) = z;
            o.HQ(k, j) = h;
            o.KZQ(k, j) = 0;
        }
        if (z > 0.0f) continue;
        const int s = read_zeta_set(m, shell);
        if (stored) o.KZQ(k, j) = s;
    }
    if (given == 0) {
        o.NAOB(j) = used_cards;
    } else if (used_cards < given) {
        // The missing shells would be whatever an earlier job left behind.
        refuse(m, group_label(m, j) + ": the header gives " + std::to_string(given) +
                      " shells but the block ends after " + std::to_string(used_cards));
    }
}

void check_function_count(Model& m) {
    int norb = 0;
    for (int a = 1; a <= m.atom.NAT; ++a) {
        const int g = m.atom.NSP(a);
        for (int k = 1; k <= m.orbl.NAOB(g); ++k) norb += 2 * m.orbl.LQ(k, g) + 1;
    }
    if (norb > MXORB)
        refuse(m, std::to_string(norb) + " basis functions: the limit is " +
                      std::to_string(MXORB) + " per cell");
}

// Either NOCC occupation values, or one electron card whose count begin()
// distributes (total-electron mode: the second occupation is zero).
void read_occupations(Model& m) {
    static const Format count_card("(I4)");
    static const Format occupation_cards("(18F4.0)");
    static const Format electron_card("(F5.0,I5)");
    const int lin = m.inout.LIN;
    Par& p = m.par;
    m.io.read(lin, count_card, {&m.orbl.NOCC},
              Card{"occupation-count card", NOCC_FIELDS,
                   "the occupation-count card follows the blank card that ends the last group block; "
                   "when that blank card is missing, the occupation-count card is taken in its place and the "
                   "next card is read here"});
    for (int i = 1; i <= MXOCC; ++i) p.OCC(i) = 0.0f;
    const int nocc = m.orbl.NOCC;
    if (nocc > 0) {
        if (nocc > MXOCC)
            refuse(m, "occupation-count card: " + std::to_string(nocc) + " occupation values: the limit is " +
                          std::to_string(MXOCC));
        std::vector<In> list;
        list.reserve(static_cast<std::size_t>(nocc));
        for (int i = 1; i <= nocc; ++i) list.emplace_back(&p.OCC(i));
        m.io.read(lin, occupation_cards, list,
                  Card{"occupation cards", {},
                       std::to_string(nocc) + " occupation values follow, 18 per card in fields of 4 columns"});
    } else {
        int unused = 0;
        m.io.read(lin, electron_card, {&p.OCC(1), &unused},
                  Card{"electron card", ELECTRON_FIELDS,
                       "an occupation count of 0 or blank is followed by one electron card: the total number of "
                       "electrons in columns 1-5"});
        p.OCC(2) = 0.0f;
    }
    // 2 electrons per band: 400 or more would fill bands past OCC.
    const float tel = p.OCC(1);
    if (p.OCC(2) == 0.0f && !(tel >= 0.0f && tel < 2.0f * MXOCC))
        refuse(m, std::string(nocc > 0 ? "occupation cards: " : "electron card: ") + number(tel) +
                      " electrons: the total electron count must be at least 0 and below " +
                      std::to_string(2 * MXOCC));
}

void read_parameters(Model& m) {
    static const Format parameter_card("(2F10.0,I5)");
    static const Format switch_card("(4I4)");
    Par& p = m.par;
    m.io.read(m.inout.LIN, parameter_card, {&p.CONSK, &p.CON, &p.IRES}, Card{"parameter card", PARAMETER_FIELDS, ""});
    m.io.read(m.inout.LIN, switch_card, {&p.ISTOP, &p.MOB, &p.MOE}, Card{"switch card", SWITCH_FIELDS, ""});
}

// Cell constants to the upper-triangular fractional-to-Cartesian matrix,
// in single precision with the program's own degree factor.
void read_cell(Model& m) {
    static const Format cell_card("(7F10.0)");
    float a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
    m.io.read(m.inout.LIN, cell_card, {&a, &b, &c, &alpha, &beta, &gamma}, Card{"cell card", CELL_FIELDS, ""});
    if (b == 0.0f) b = a;
    if (c == 0.0f) c = a;
    if (alpha == 0.0f) alpha = 90.0f;
    if (beta == 0.0f) beta = 90.0f;
    if (gamma == 0.0f) gamma = 90.0f;
    constexpr float rad = 0.01745328f;
    const float ca = cosf(alpha * rad);
    const float cb = cosf(beta * rad);
    const float cg = cosf(gamma * rad);
    const float sa = sqrtf(1.0f - ca * ca);
    const float sb = sqrtf(1.0f - cb * cb);
    const float sg = sqrtf(1.0f - cg * cg);
    const float cas = (cb * cg - ca) / (sb * sg);
    const float cbs = (cg * ca - cb) / (sg * sa);
    const float sbs = sqrtf(1.0f - cbs * cbs);
    Vec<float, 6>& t = m.trans.TRM;
    t(1) = a;
    t(2) = b * cg;
    t(3) = c * cb;
    t(4) = b * sg;
    t(5) = -c * sb * cas;
    t(6) = c * sa * sbs;
    // A cell has positive lengths, and angles each below the sum of the
    // other two and together below 360 degrees; otherwise the matrix is not
    // finite or flat, and every energy would be NaN or meaningless.
    bool finite = true;
    for (int i = 1; i <= 6; ++i) finite = finite && std::isfinite(t(i));
    const std::string card = "cell card: a=" + number(a) + " b=" + number(b) + " c=" + number(c) + " alpha=" +
                             number(alpha) + " beta=" + number(beta) + " gamma=" + number(gamma) + ": ";
    const std::string doc = std::string(" (see ") + recordio::DECK_FORMAT_DOC + ", cell card)";
    if (!(a > 0.0f && b > 0.0f && c > 0.0f))
        refuse(m, card + "the cell lengths must be positive (blank b or c means equal to a)" + doc);
    if (!finite || !(sg * sa * sbs > 1.0e-5f))
        refuse(m, card + "these angles do not form a cell: each must be below the sum of the other two, and the "
                         "three together below 360 degrees" + doc);
}

// True when the next card of the deck reads 10 or more in its first unit
// field (columns 1–6), so that it ends the unit list.
bool unit_terminator_follows(Model& m) {
    const std::optional<std::string> card = m.io.peek(m.inout.LIN);
    if (!card) return false;
    std::string field = card->substr(0, 6);
    field.resize(6, ' ');
    try {
        return recordio::read_real(field, 0) >= 10.0f;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// The overlap tolerance of the converged lattice sum from columns 13-18 of
// the terminator card (blank: the default). Below 1e-10 the added overlaps
// are far under what single-precision matrices of elements near 1 can hold,
// and the radii grow without bound; above 0.01 the sum is hardly converged.
float sum_tolerance(const Model& m, float tol) {
    if (tol == 0.0f) return STOLD;
    if (!(tol >= 1e-10f && tol <= 0.01f))
        throw DeckError(m.io.where(m.inout.LIN) + ": columns 13-18 of the card that ends the unit list: the " +
                        "overlap tolerance of the converged lattice sum must lie between 1E-10 and 0.01 (blank: " +
                        "1E-8), not " + number(tol));
    return tol;
}

// Up to 8 unit cards; a card with R11 >= 10 ends the list, and a 1 in its
// second field (columns 7–12) asks for the lattice sum to be completed (any
// other value: not). After eight unit cards a terminator is taken only when
// the next card reads 10 or more in columns 1–6; any other card, a k-point
// sentinel between 1 and 10 included, is left for the k-point list.
void read_units(Model& m) {
    static const Format unit_card("(12F6.0)");
    Trans& tr = m.trans;
    tr.UNT.grow(MXUNIT + 1);
    tr.LSUM = 0;
    int u = 1;
    m.notes.unit_card.clear();
    for (; u <= MXUNIT + 1; ++u) {
        if (u == MXUNIT + 1 && !unit_terminator_follows(m)) break;
        std::vector<In> list;
        list.reserve(12);
        for (int i = 1; i <= 12; ++i) list.emplace_back(&tr.UNT(i, u));
        m.io.read(m.inout.LIN, unit_card, list,
                  Card{u <= MXUNIT ? "unit card " + std::to_string(u) : std::string("unit terminator card"),
                       UNIT_FIELDS,
                       "twelve fields of 6 columns: R11 R12 R13 R21 R22 R23 R31 R32 R33 T1 T2 T3; the unit list "
                       "ends with a card whose first value is 10 or more (99. by custom), and a 1 in its columns "
                       "7-12 completes the lattice sum to 12 bohr, a 2 converges it"});
        if (tr.UNT(1, u) >= 10.0f) {
            tr.LSUM = tr.UNT(2, u) == 1.0f ? 1 : tr.UNT(2, u) == 2.0f ? 2 : 0;
            if (tr.LSUM == 2) tr.STOL = sum_tolerance(m, tr.UNT(3, u));
            break;
        }
        m.notes.unit_card.push_back(m.io.where(m.inout.LIN));
    }
    tr.NUNIT = tr.NUNITD = u - 1;
}

}  // namespace

void check_nonempty(Model& m) {
    const std::string at = m.io.name(m.inout.LIN) + ": ";
    if (m.atom.NAT <= 0) throw DeckError(at + "the job has no atoms: its atom list is empty");
    for (int a = 1; a <= m.atom.NAT; ++a) {
        const int g = m.atom.NSP(a);
        if (m.orbl.NAOB(g) <= 0)
            throw DeckError(at + group_label(m, g) + " has no shells (shell count " +
                            std::to_string(m.orbl.NAOB(g)) + "), but atom " + std::to_string(a) +
                            " belongs to it: give the group at least one shell card");
    }
    if (m.trans.NUNIT <= 0)
        throw DeckError(at + "the job has no unit cards: the first unit card (the home unit) is needed");
}

void aread(Model& m) {
    read_atoms(m);
    m.orbl.NZS = 0;
    for (int j = 1; j <= m.par.NGROUP; ++j) read_group(m, j);
    check_function_count(m);
    read_occupations(m);
    read_parameters(m);
    read_cell(m);
    read_units(m);
}

}  // namespace kreno::input
