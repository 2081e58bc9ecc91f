#include "input/orbitals.h"

namespace kreno::input {

namespace {

// One function per atom, shell and m; all functions of an atom contiguous.
void build_list(Model& m) {
    Symorb& s = m.symorb;
    const Orbl& o = m.orbl;
    int i = 1;
    for (int a = 1; a <= m.atom.NAT; ++a) {
        const int g = m.atom.NSP(a);
        for (int k = 1; k <= o.NAOB(g); ++k) {
            const int l = o.LQ(k, g);
            // A non-positive exponent marks a shell expanded in its zeta set.
            const bool multi = o.ZQ(k, g) <= 0.0f;
            for (int mq = -l; mq <= l; ++mq) {
                s.NQN(i) = o.NQ(k, g);
                s.LQN(i) = l;
                s.MQN(i) = mq;
                s.IAT(i) = a;
                s.KZ(i) = o.KZQ(k, g);
                s.ISH(i) = (g - 1) * MXSHELL + k;
                s.ZETA(i) = multi ? 0.0f : o.ZQ(k, g);
                s.HII(i) = o.HQ(k, g);
                ++i;
            }
        }
    }
    s.NORB = i - 1;
}

void complete_print_range(Model& m) {
    Par& p = m.par;
    if (p.MOB <= 0) {
        p.MOB = 1;
        p.MOE = m.symorb.NORB;
    } else if (p.MOE < p.MOB) {
        p.MOE = p.MOB;
    }
}

// A zero second occupation means OCC(1) is the electron count: fill the
// lowest bands with pairs and put the remainder into the next one.
void fill_occupations(Model& m) {
    Vec<float, MXOCC>& occ = m.par.OCC;
    if (occ(2) != 0.0f) return;
    const float tel = occ(1);
    const int nh = static_cast<int>(tel / 2.0f);
    for (int i = 1; i <= nh; ++i) occ(i) = 2.0f;
    occ(nh + 1) = tel - 2.0f * static_cast<float>(nh);
    for (int i = nh + 2; i <= m.symorb.NORB; ++i) occ(i) = 0.0f;
}

}  // namespace

void begin(Model& m) {
    build_list(m);
    complete_print_range(m);
    fill_occupations(m);
}

}  // namespace kreno::input
