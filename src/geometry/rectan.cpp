#include "geometry/rectan.h"

#include <cmath>
#include <string>

#include "model/finite.h"

namespace kreno::geometry {

void atom_coordinates(const Model& m, const float* U, int i, float& x, float& y, float& z) {
    const auto& T = m.trans.TRM;
    const Atom& a = m.atom;
    // Image in fractional coordinates, each sum left to right.
    const float p1 = U[0] * a.X(i) + U[1] * a.Y(i) + U[2] * a.Z(i) + U[9];
    const float p2 = U[3] * a.X(i) + U[4] * a.Y(i) + U[5] * a.Z(i) + U[10];
    const float p3 = U[6] * a.X(i) + U[7] * a.Y(i) + U[8] * a.Z(i) + U[11];
    // The transfer matrix is upper triangular.
    x = T(1) * p1 + T(2) * p2 + T(3) * p3;
    y = T(4) * p2 + T(5) * p3;
    z = T(6) * p3;
}

void unit_coordinates(const Model& m, const float* U, float* XR, float* YR, float* ZR) {
    for (int i = 1; i <= m.atom.NAT; ++i) atom_coordinates(m, U, i, XR[i - 1], YR[i - 1], ZR[i - 1]);
}

void rectan(Model& m, int u, float* XR, float* YR, float* ZR) {
    static const recordio::Format header(
        "(//,' RECTANGULAR COODINATES OF THE',I3,'TH UNIT',/,5X,      "
        "'ATOM  NSP',6X,'X',9X,'Y',9X,'Z')");
    static const recordio::Format atom_line("(3X,2I5,3X,3F10.5)");

    const Atom& a = m.atom;
    unit_coordinates(m, &m.trans.UNT(1, u), XR, YR, ZR);
    for (int i = 1; i <= a.NAT; ++i)
        if (!std::isfinite(XR[i - 1]) || !std::isfinite(YR[i - 1]) || !std::isfinite(ZR[i - 1]))
            stop_non_finite(m, "the coordinates of atom " + std::to_string(i) + " in unit " + std::to_string(u) +
                                   " are not finite; check the cell and unit cards");

    const int lcod = m.inout.LCOD;
    if (lcod < 1 || lcod > 20) return;
    m.io.write(lcod, header, {u});
    for (int i = 1; i <= a.NAT; ++i)
        m.io.write(lcod, atom_line, {i, a.NSP(i), XR[i - 1], YR[i - 1], ZR[i - 1]});
}

}  // namespace kreno::geometry
