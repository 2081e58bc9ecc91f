// Unit geometry: images of the home cell through the unit's matrix and
// translation, then the transfer matrix; the coordinate listing.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "geometry/rectan.h"

namespace kreno::geometry {
namespace {

// A triclinic transfer matrix and two atoms at general positions.
std::unique_ptr<Model> cell() {
    auto m = std::make_unique<Model>();
    const float T[6] = {4.0f, -0.75f, 0.5f, 3.5f, 0.625f, 5.25f};
    for (int k = 1; k <= 6; ++k) m->trans.TRM(k) = T[k - 1];
    m->atom.NAT = 2;
    m->atom.X(1) = 0.125f; m->atom.Y(1) = 0.25f; m->atom.Z(1) = -0.375f; m->atom.NSP(1) = 1;
    m->atom.X(2) = 0.5f;   m->atom.Y(2) = -0.1f; m->atom.Z(2) = 0.3f;    m->atom.NSP(2) = 2;
    return m;
}

void set_unit(Model& m, int u, std::array<float, 9> R, std::array<float, 3> t) {
    for (int k = 1; k <= 9; ++k) m.trans.UNT(k, u) = R[k - 1];
    for (int k = 1; k <= 3; ++k) m.trans.UNT(9 + k, u) = t[k - 1];
}

constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Cartesian image in double: M·(R·x + t).
std::array<double, 3> image(const Model& m, int a, const std::array<float, 9>& R,
                            const std::array<float, 3>& t) {
    const double x[3] = {m.atom.X(a), m.atom.Y(a), m.atom.Z(a)};
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = R[3 * r] * x[0] + double(R[3 * r + 1]) * x[1] + double(R[3 * r + 2]) * x[2] + t[r];
    const auto& T = m.trans.TRM;
    return {T(1) * p[0] + double(T(2)) * p[1] + double(T(3)) * p[2],
            T(4) * p[1] + double(T(5)) * p[2], T(6) * p[2]};
}

TEST(Rectan, ImagesThroughMatrixTranslationAndTransferMatrix) {
    struct Case {
        const char* what;
        std::array<float, 9> R;
        std::array<float, 3> t;
    };
    const Case cases[] = {
        {"identity", kIdentity, {0, 0, 0}},
        {"translation a", kIdentity, {1, 0, 0}},
        {"translation b", kIdentity, {0, 1, 0}},
        {"translation c", kIdentity, {0, 0, 1}},
        {"screw about c", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0.5f}},
        {"general", {0, -1, 0, 1, -1, 0, 0, 0, -1}, {0.5f, -1, 2}},
    };
    for (const Case& c : cases) {
        auto m = cell();
        set_unit(*m, 3, c.R, c.t);
        float XR[MXATOM], YR[MXATOM], ZR[MXATOM];
        rectan(*m, 3, XR, YR, ZR);
        for (int a = 1; a <= 2; ++a) {
            const auto want = image(*m, a, c.R, c.t);
            EXPECT_NEAR(XR[a - 1], want[0], 4e-6) << c.what << " atom " << a;
            EXPECT_NEAR(YR[a - 1], want[1], 4e-6) << c.what << " atom " << a;
            EXPECT_NEAR(ZR[a - 1], want[2], 4e-6) << c.what << " atom " << a;
        }
    }
}

TEST(Rectan, LatticeTranslationsShiftByTheColumnsOfTheTransferMatrix) {
    auto m = cell();
    set_unit(*m, 1, kIdentity, {0, 0, 0});
    float X0[MXATOM], Y0[MXATOM], Z0[MXATOM];
    rectan(*m, 1, X0, Y0, Z0);
    const auto& T = m->trans.TRM;
    const std::array<float, 3> shifts[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::array<double, 3> columns[3] = {{T(1), 0, 0}, {T(2), T(4), 0}, {T(3), T(5), T(6)}};
    for (int k = 0; k < 3; ++k) {
        set_unit(*m, 2, kIdentity, shifts[k]);
        float X[MXATOM], Y[MXATOM], Z[MXATOM];
        rectan(*m, 2, X, Y, Z);
        for (int a = 0; a < 2; ++a) {
            EXPECT_NEAR(X[a] - X0[a], columns[k][0], 2e-6);
            EXPECT_NEAR(Y[a] - Y0[a], columns[k][1], 2e-6);
            EXPECT_NEAR(Z[a] - Z0[a], columns[k][2], 2e-6);
        }
    }
}

TEST(Rectan, ScrewMatrixNegatesFirstTwoFractionalCoordinates) {
    auto m = cell();
    m->trans.TRM = {};  // unit cube, so Cartesian = fractional
    m->trans.TRM(1) = m->trans.TRM(4) = m->trans.TRM(6) = 1.0f;
    set_unit(*m, 1, {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0});
    float X[MXATOM], Y[MXATOM], Z[MXATOM];
    rectan(*m, 1, X, Y, Z);
    EXPECT_EQ(X[0], -0.125f);
    EXPECT_EQ(Y[0], -0.25f);
    EXPECT_EQ(Z[0], -0.375f);
}

TEST(Rectan, EntriesBeyondNatAreLeftAlone) {
    auto m = cell();
    set_unit(*m, 1, kIdentity, {0, 0, 0});
    float X[MXATOM], Y[MXATOM], Z[MXATOM];
    X[2] = Y[2] = Z[2] = 7.0f;
    rectan(*m, 1, X, Y, Z);
    EXPECT_EQ(X[2], 7.0f);
    EXPECT_EQ(Z[2], 7.0f);
}

TEST(Rectan, ListingOnlyForLcodOneToTwenty) {
    // Unit 2 is the home cell shifted by c/2; atom 1 at fractional
    // (0.1, 0.2, 0.8): x = 4·0.1 − 0.75·0.2 + 0.5·0.8, y = 3.5·0.2 + 0.625·0.8,
    // z = 5.25·0.8.
    const std::string block =
        "\n\n RECTANGULAR COODINATES OF THE  2TH UNIT\n"
        "     ATOM  NSP      X         Y         Z\n"
        "       1    1      0.65000   1.20000   4.20000\n"
        "       2    2      2.47500   0.15000   4.20000\n";
    for (int lcod : {0, 1, 20, 21, -3}) {
        auto m = cell();
        m->atom.X(1) = 0.1f; m->atom.Y(1) = 0.2f; m->atom.Z(1) = 0.3f;
        set_unit(*m, 2, kIdentity, {0, 0, 0.5f});
        m->inout.LCOD = lcod;
        m->io.capture(lcod);
        float X[MXATOM], Y[MXATOM], Z[MXATOM];
        rectan(*m, 2, X, Y, Z);
        EXPECT_EQ(m->io.captured(lcod), lcod >= 1 && lcod <= 20 ? block : "") << "LCOD=" << lcod;
        EXPECT_NEAR(X[0], 0.65, 1e-6);  // coordinates are computed either way
    }
}

TEST(Rectan, NoAtomsListsOnlyTheHeader) {
    auto m = cell();
    m->atom.NAT = 0;
    set_unit(*m, 1, kIdentity, {0, 0, 0});
    m->inout.LCOD = 9;
    m->io.capture(9);
    float X[MXATOM] = {}, Y[MXATOM] = {}, Z[MXATOM] = {};
    rectan(*m, 1, X, Y, Z);
    EXPECT_EQ(m->io.captured(9),
              "\n\n RECTANGULAR COODINATES OF THE  1TH UNIT\n"
              "     ATOM  NSP      X         Y         Z\n");
    EXPECT_EQ(X[0], 0.0f);
}

}  // namespace
}  // namespace kreno::geometry
