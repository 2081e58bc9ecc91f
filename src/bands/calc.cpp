#include "bands/calc.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "bands/bwrite.h"
#include "bands/gradient.h"
#include "bands/solut.h"
#include "model/clock.h"
#include "model/finite.h"
#include "model/progress.h"

namespace kreno::bands {

namespace {

constexpr const char* KPOINT_FIELDS[] = {"XK (k along a)", "YK (k along b)", "ZK (k along c)"};

// The usual reason a k-point card cannot be read.
std::string kpoint_hint(const Model& m, int p) {
    if (p == 1 && m.trans.NUNIT == MXUNIT)
        return "a job has at most 8 unit cards and after the 8th the next card is read as the first k-point "
               "card: is there a 9th unit card?";
    return "three fields of 10 columns; the k-point list ends with a card whose first value is above 1 (2.0 by "
           "custom), and then comes the continuation card";
}

// pi as the phases have always used it: the nearest single-precision value.
constexpr float PI_SP = 3.14159274f;

// After the 100th point: an end card (a decimal number above 1 in columns
// 1-10, where a continuation card holds an integer) still belongs to the
// list and is consumed.
void consume_end_card(Model& m) {
    const std::optional<std::string> card = m.io.peek(m.inout.LIN);
    if (!card) return;
    std::string field = card->substr(0, 10);
    if (field.find_first_of(".EeDd") == std::string::npos) return;
    float x = 0.0f;
    try {
        x = recordio::read_real(field, 0);
    } catch (const std::invalid_argument&) {
        return;
    }
    if (x > 1.0f) m.io.skip(m.inout.LIN);
}

void check_phases(Model& m, const Phases& ph) {
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        if (!std::isfinite(ph.COSP(u)) || !std::isfinite(ph.SINP(u)))
            stop_non_finite(m, "the phase of unit " + std::to_string(u) +
                                      " is not finite (k = " + shown(m.inout.XK) + " " + shown(m.inout.YK) + " " +
                                      shown(m.inout.ZK) + ")");
}

// S(k) and H(k): finite real-space matrices can still sum beyond range.
void check_bloch_sums(Model& m, int N) {
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= j; ++i) {
            const cplx s = m.on.SK(i, j), h = m.on.HK(i, j);
            if (std::isfinite(s.real()) && std::isfinite(s.imag()) && std::isfinite(h.real()) &&
                std::isfinite(h.imag()))
                continue;
            const bool bad_s = !std::isfinite(s.real()) || !std::isfinite(s.imag());
            stop_non_finite(m, std::string(bad_s ? "S(k)" : "H(k)") + "(" + std::to_string(i) + "," +
                                   std::to_string(j) + ") is not finite");
        }
}

// Band energies and coefficients after solut, gradients after their step.
void check_bands(Model& m, int N) {
    for (int b = 1; b <= N; ++b) {
        if (!std::isfinite(m.on.EIGVL(b)))
            stop_non_finite(m, "the energy of band " + std::to_string(b) +
                                      " is not finite (" + shown(m.on.EIGVL(b)) + ")");
        if (!std::isfinite(electronvolts(m.on.EIGVL(b))))
            stop_non_finite(m, "the energy of band " + std::to_string(b) + " (" +
                                      shown(m.on.EIGVL(b)) + " Ry) is beyond single precision in eV");
        for (int i = 1; i <= N; ++i)
            if (!std::isfinite(m.on.CMO(i, b).real()) || !std::isfinite(m.on.CMO(i, b).imag()))
                stop_non_finite(m, "coefficient " + std::to_string(i) + " of band " +
                                          std::to_string(b) + " is not finite");
    }
}

void check_gradients(Model& m, int N) {
    for (int K = 1; K <= 3; ++K)
        for (int b = 1; b <= N; ++b)
            if (!std::isfinite(m.on.DEDK(b, K)))
                stop_non_finite(m, "the gradient of band " + std::to_string(b) +
                                          " along " + "xyz"[K - 1] + " is not finite (" + shown(m.on.DEDK(b, K)) + ")");
}

}  // namespace

Phases phases(const Inout& inout, const Trans& trans) {
    Phases ph;
    ph.COSP.resize(trans.NUNIT);
    ph.SINP.resize(trans.NUNIT);
    for (int u = 1; u <= trans.NUNIT; ++u) {
        const float T1 = trans.UNT(10, u), T2 = trans.UNT(11, u), T3 = trans.UNT(12, u);
        const float theta = ((T1 * inout.XK + T2 * inout.YK) + T3 * inout.ZK) * PI_SP;
        ph.COSP(u) = std::cos(theta);
        ph.SINP(u) = std::sin(theta);
    }
    return ph;
}

void bloch_sums(const Snf& snf, int N, int NUNIT, const Phases& ph, On& on) {
    const auto& SMAT = snf.SMAT;
    const auto& HMAT = snf.HMAT;
    // Column j outer so that SMAT(i, j, u) runs down a column; every element
    // is still its own sum over u in ascending order.
    for (int j = 1; j <= N; ++j) {
        for (int i = 1; i <= j; ++i) {
            float SR = SMAT(i, j, 1), HR = HMAT(i, j, 1), SI = 0.0f, HI = 0.0f;
            for (int u = 2; u <= NUNIT; ++u) {
                const float c = ph.COSP(u), s = ph.SINP(u);
                const float sij = SMAT(i, j, u), sji = SMAT(j, i, u);
                const float hij = HMAT(i, j, u), hji = HMAT(j, i, u);
                SR = SR + c * (sij + sji);
                HR = HR + c * (hij + hji);
                SI = SI + s * (sij - sji);
                HI = HI + s * (hij - hji);
            }
            on.SK(i, j) = cplx(SR, SI);
            on.SK(j, i) = cplx(SR, -SI);
            on.HK(i, j) = cplx(HR, HI);
            on.HK(j, i) = cplx(HR, -HI);
        }
    }
}

void calc(Model& m) {
    static const recordio::Format KPOINT_CARD("(3F10.0)");
    static const recordio::Format POINT_HEADER(
        "(//,' *****',I3,'TH POINT *****  ( K(X), K(Y), K(Z) ) = (',  2(F7.3,','),F7.3,')')");
    static const recordio::Format END_OF_POINT("(/,' END OF ONE POINT C-TIME=',F10.5)");

    Inout& io = m.inout;
    const int N = m.symorb.NORB;
    GradientWork work;
    for (int p = 1; p <= MXKPT; ++p) {
        m.io.read(io.LIN, KPOINT_CARD, {&io.XK, &io.YK, &io.ZK},
                  recordio::Card{"k-point card " + std::to_string(p), KPOINT_FIELDS, kpoint_hint(m, p)});
        if (io.XK > 1.0f) return;
        m.notes.kpoint = p;
        progress_point(m.notes);
        m.io.write(io.LFIN, POINT_HEADER, {p, io.XK, io.YK, io.ZK});
        // A blank LMO (unit 0, standard error) gets no copy: the terminal
        // shows the progress line instead.
        if (io.LMO != io.LFIN && io.LMO != 0) m.io.write(io.LMO, POINT_HEADER, {p, io.XK, io.YK, io.ZK});

        const Phases ph = phases(io, m.trans);
        check_phases(m, ph);
        bloch_sums(m.snf, N, m.trans.NUNIT, ph, m.on);
        check_bloch_sums(m, N);
        solut(m.on, N, m.io);
        check_bands(m, N);
        if (m.par.ISTOP == 0) {
            band_gradient(m, work);
            check_gradients(m, N);
        }
        bwrite(m);
        m.io.write(6, END_OF_POINT, {cpu_seconds()});
    }
    consume_end_card(m);
}

}  // namespace kreno::bands
