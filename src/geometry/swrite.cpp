#include "geometry/swrite.h"

#include <vector>

namespace kreno::geometry {

namespace {

// Column j of a unit's matrix: the labelled first line holds twelve values,
// continuation lines twelve more each, indented to line up under it.
void column(Model& m, const DynCube<float>& A, int j, int u) {
    static const recordio::Format first("(' (',4I2,') ',12F10.5)");
    static const recordio::Format rest("(12X,12F10.5)");
    const Symorb& o = m.symorb;
    const int lout = m.inout.LOUT;
    std::vector<recordio::Out> line{o.IAT(j), o.NQN(j), o.LQN(j), o.MQN(j)};
    const int head = o.NORB < 12 ? o.NORB : 12;
    for (int k = 1; k <= head; ++k) line.emplace_back(A(k, j, u));
    m.io.write(lout, first, line);
    if (o.NORB <= 12) return;
    std::vector<recordio::Out> tail;
    for (int k = 13; k <= o.NORB; ++k) tail.emplace_back(A(k, j, u));
    m.io.write(lout, rest, tail);
}

}  // namespace

void swrite(Model& m) {
    static const recordio::Format title("(//,' S AND H MATRICES (',I2,'TH UNIT)',/)");
    // Units from the 100th on, only in jobs that complete the lattice sum.
    static const recordio::Format wide_title("(//,' S AND H MATRICES (',I3,'TH UNIT)',/)");
    static const recordio::Format s_title("(/,'  S MATRIX')");
    static const recordio::Format h_title("(/,'  H MATRIX')");
    const int lout = m.inout.LOUT;
    for (int u = 1; u <= m.trans.NUNIT; ++u) {
        m.io.write(lout, u < 100 ? title : wide_title, {u});
        m.io.write(lout, s_title);
        for (int j = 1; j <= m.symorb.NORB; ++j) column(m, m.snf.SMAT, j, u);
        if (lout > 10) continue;
        m.io.write(lout, h_title);
        for (int j = 1; j <= m.symorb.NORB; ++j) column(m, m.snf.HMAT, j, u);
    }
}

}  // namespace kreno::geometry
