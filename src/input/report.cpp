#include "input/report.h"

#include <cstdio>

namespace kreno::input {

namespace {

using recordio::Format;

void write_heading(Model& m) {
    static const Format banner(
        "(1H1,///,' PROGRAM KRENO *** MOLECULAR ORBITAL CALCULATION', ' BASED ON THE EXTENDED HUCKEL METHOD ',23('**'))");
    static const Format title_units(
        "(/,5X,5A4,20X,' INPUT AND OUTPUT FILE ( LIN=',I2,'  LOUT=',  I2,'  LFIN=',I2,'  LMO=',I2,'  LCOD=',I2,' )',/)");
    const Inout& io = m.inout;
    m.io.write(io.LFIN, banner);
    m.io.write(io.LFIN, title_units,
               {io.TITLE(1), io.TITLE(2), io.TITLE(3), io.TITLE(4), io.TITLE(5), io.LIN, io.LOUT,
                io.LFIN, io.LMO, io.LCOD});
}

void write_atoms(Model& m) {
    static const Format header("(' NUMBER OF ATOMS=',I4,/,6X,'NSP',4X,'X',9X,'Y',9X,'Z')");
    static const Format atom_line("(2I4,1X,3F10.5)");
    const Atom& a = m.atom;
    const int lfin = m.inout.LFIN;
    m.io.write(lfin, header, {a.NATOM});
    for (int i = 1; i <= a.NATOM; ++i)
        m.io.write(lfin, atom_line, {i, a.NSP(i), a.X(i), a.Y(i), a.Z(i)});
}

// Each multi-zeta shell shows the next set in reading order.
void write_groups(Model& m) {
    static const Format header(
        "(/,' ATOMS ARE DIVIDED INTO',I3,' GROUPS',                   /,' GROUP ATOM NAOB')");
    static const Format group_line("(I5,1X,A4,I5)");
    static const Format shell_line(
        "(10X,'(',2I2,' )  Z= ',F10.5,5X,'H= ',F10.5,                 5X)");
    static const Format zeta_line("(14X,'(',I2,' ZETA',6F10.5,' )')");
    Orbl& o = m.orbl;
    const int lfin = m.inout.LFIN;
    m.io.write(lfin, header, {m.par.NGROUP});
    o.NZS = 1;
    for (int j = 1; j <= m.par.NGROUP; ++j) {
        m.io.write(lfin, group_line, {j, o.ANAME(j), o.NAOB(j)});
        for (int k = 1; k <= o.NAOB(j); ++k) {
            m.io.write(lfin, shell_line, {o.NQ(k, j), o.LQ(k, j), o.ZQ(k, j), o.HQ(k, j)});
            if (o.ZQ(k, j) > 0.0f) continue;
            const int s = o.NZS;
            m.io.write(lfin, zeta_line,
                       {o.NZD(s), o.ZM(1, s), o.CM(1, s), o.ZM(2, s), o.CM(2, s), o.ZM(3, s),
                        o.CM(3, s)});
            ++o.NZS;
        }
    }
}

void write_parameters(Model& m) {
    static const Format parameters("(//,' CONSK= ',F10.5,'   CON= ',F10.5,'   IRES=',I2)");
    static const Format switches("(//,' ISTOP=',I3,'   MOB=',I3,'   MOE=',I3)");
    const Par& p = m.par;
    m.io.write(m.inout.LFIN, parameters, {p.CONSK, p.CON, p.IRES});
    m.io.write(m.inout.LFIN, switches, {p.ISTOP, p.MOB, p.MOE});
}

// The converged lattice sum in one line: tolerance, largest shell-pair
// radius, units added and atom pairs integrated.
void write_converged_sum(Model& m) {
    static const char* const CONVERGED_SUM =
        " LATTICE SUM CONVERGED TO OVERLAPS OF %.1E:  LARGEST PAIR RADIUS %.2f BOHR,  %d UNITS ADDED,  %lld ATOM "
        "PAIRS INTEGRATED";
    const Trans& t = m.trans;
    char line[200];
    std::snprintf(line, sizeof line, CONVERGED_SUM, static_cast<double>(t.STOL), static_cast<double>(t.RMAX),
                  t.NUNIT - t.NUNITD, t.NPAIR);
    m.io.write_text(m.inout.LFIN, "");
    m.io.write_text(m.inout.LFIN, line);
}

void write_cell_and_units(Model& m) {
    static const Format transfer(
        "(//,' TRANSFER MATRIX',/,3X,3F10.5,/,13X,2F10.5,/,23X,F10.5)");
    static const Format unit_count("(//,' NEXT UNITS ARE INCLUDED (NUNIT=',I3,' )')");
    static const Format unit_block(
        "(/,I3,'TH UNIT',3(/,5X,'(',3F10.5,' )',5X,'(',F10.5,' )'))");
    // Units added to complete the lattice sum follow the deck's, under a
    // line that counts them (also when there are none to add).
    static const Format added(
        "(/,' THE NEXT',I4,' UNITS ARE ADDED TO COMPLETE THE LATTICE SUM')");
    // A converged sum may add more units than three digits count: the
    // same lines with wider fields then.
    static const Format unit_count_wide("(//,' NEXT UNITS ARE INCLUDED (NUNIT=',I5,' )')");
    static const Format unit_block_wide(
        "(/,I5,'TH UNIT',3(/,5X,'(',3F10.5,' )',5X,'(',F10.5,' )'))");
    static const Format added_wide(
        "(/,' THE NEXT',I6,' UNITS ARE ADDED TO COMPLETE THE LATTICE SUM')");
    const Trans& t = m.trans;
    const int lfin = m.inout.LFIN;
    const bool wide = t.NUNIT > 999;
    const bool completed = t.LSUM == 1 || t.LSUM == 2;
    m.io.write(lfin, transfer, {t.TRM(1), t.TRM(2), t.TRM(3), t.TRM(4), t.TRM(5), t.TRM(6)});
    m.io.write(lfin, wide ? unit_count_wide : unit_count, {t.NUNIT});
    for (int u = 1; u <= t.NUNIT; ++u) {
        if (completed && u == t.NUNITD + 1) m.io.write(lfin, wide ? added_wide : added, {t.NUNIT - t.NUNITD});
        m.io.write(lfin, wide ? unit_block_wide : unit_block,
                   {u, t.UNT(1, u), t.UNT(2, u), t.UNT(3, u), t.UNT(10, u), t.UNT(4, u),
                    t.UNT(5, u), t.UNT(6, u), t.UNT(11, u), t.UNT(7, u), t.UNT(8, u),
                    t.UNT(9, u), t.UNT(12, u)});
    }
    if (completed && t.NUNIT == t.NUNITD) m.io.write(lfin, added, {0});
    if (t.LSUM == 2) write_converged_sum(m);
}

}  // namespace

void awrite(Model& m) {
    write_heading(m);
    write_atoms(m);
    write_groups(m);
    write_parameters(m);
    write_cell_and_units(m);
}

}  // namespace kreno::input
