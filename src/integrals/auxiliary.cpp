#include "integrals/auxiliary.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kreno::integrals {

float fact(int N) {
    if (N <= 10) return FCT[N];
    int prod = 1;
    for (int i = 2; i <= N; ++i) prod *= i;
    return static_cast<float>(prod);
}

namespace {

// The double factorial as a single-precision running product; above 16!! the
// product is rounded step by step, so the table holds exactly these values.
constexpr float ffact_product(int N) {
    if (N <= 1) return 1.0f;
    float acc = 1.0f;
    for (int i = (N % 2 == 0) ? 2 : 1; i <= N; i += 2) acc = acc * static_cast<float>(i);
    return acc;
}

// Arguments up to 2(MXAUX − 1) + 1 occur in the B-integral expansion.
constexpr int MXFFACT = 2 * MXAUX;
constexpr auto kFfact = [] {
    std::array<float, MXFFACT + 1> t{};
    for (int n = 0; n <= MXFFACT; ++n) t[static_cast<std::size_t>(n)] = ffact_product(n);
    return t;
}();

}  // namespace

float ffact(int N) {
    if (N <= 1) return 1.0f;
    if (N <= MXFFACT) return kFfact[static_cast<std::size_t>(N)];
    return ffact_product(N);
}

int kc(int N, int K) {
    if (N <= 10) return IBIN[(N - 1) * N / 2 + K - 1];
    const int J = std::min(K - 1, N - K);
    if (J <= 0) return 1;
    int prod = 1;
    for (int i = N - J; i <= N - 1; ++i) prod *= i;
    return static_cast<int>(static_cast<float>(prod) / fact(J));
}

void famake(float P, int N, int K, AuxVec& AK, recordio::Units* report) {
    static const recordio::Format missed("(1H , 34H PROGRAMM OR DATA MISSED AT FAMAKE )");
    if (P < 1e-5f) {
        // P^N·A_k(P) → 0 for k < N−1 and → (N−1)! for k = N−1; beyond, infinite.
        if (K - 1 > N) {
            if (report) report->write(6, missed, {});
            return;
        }
        for (int i = 1; i <= K; ++i) AK(i) = 0.0f;
        AK(K) = fact(K - 1);
        return;
    }
    // Upward recurrence A_k = (e^(−P) + k·A_(k−1))/P, A_0 = e^(−P)/P, times P^N.
    const float E = std::exp(-P);
    const float RP = 1.0f / P;
    const float TT = ipow(P, N - 1) * E;
    AK(1) = TT;
    for (int i = 1; i <= K - 1; ++i) AK(i + 1) = (AK(i) * static_cast<float>(i)) * RP + TT;
}

namespace {

// Closed form B_k = (D_k e^T − C_k e^(−T)) / T^(k+1) with the truncated
// exponential series C, D; it cancels badly for |T| small against k.
void fb_closed(float T, int N, AuxVec& BK) {
    AuxVec C, D;
    C(1) = 1.0f;
    D(1) = 1.0f;
    float TP = 1.0f, TM = 1.0f;
    for (int i = 1; i <= N - 1; ++i) {
        TP = T * TP;
        TM = TM * (-T);
        C(i + 1) = C(i) * static_cast<float>(i) + TP;
        D(i + 1) = D(i) * static_cast<float>(i) + TM;
    }
    const float EP = std::exp(T);
    const float EM = std::exp(-T);
    float Q = 1.0f;
    for (int i = 1; i <= N; ++i) {
        Q = Q / T;
        BK(i) = (D(i) * EP - C(i) * EM) * Q;
    }
}

// e^(−Tx) = Σ_ν (2ν+1)(−1)^ν i_ν(T) P_ν(x) with the modified spherical Bessel
// functions i_ν, and ∫ x^k P_ν dx = 2·k!/((k−ν)!!(k+ν+1)!!).
void fb_bessel(float T, int N, AuxVec& BK) {
    AuxVec rho;  // rho(ν) = i_ν/i_(ν−1), ν = 1..N−1
    AuxVec bes;  // bes(ν+1) = i_ν(T)

    // rho(N−1) from the continued fraction 1/(b0 + 1/(b1 + ...)), b_j = (2N−1+2j)/T,
    // by forward convergents; delta is the difference of successive convergents.
    const float RT = 1.0f / T;
    float bj = static_cast<float>(2 * N - 1);
    const float b0 = RT * bj;
    bj = bj + 2.0f;
    const float b1 = RT * bj;
    float Pm2 = 1.0f, Qm2 = b0;
    float Pm1 = b1, Qm1 = 1.0f + b0 * b1;
    float delta = 1.0f / (Qm2 * Qm1);
    // The iteration cap only guards against non-finite input; any finite T
    // converges within a few dozen terms.
    for (int j = 2; j < 10000; ++j) {
        bj = bj + 2.0f;
        const float b = RT * bj;
        const float Pj = b * Pm1 + Pm2;
        const float Qj = b * Qm1 + Qm2;
        delta = (delta * Qm2) / Qj;
        Pm2 = Pm1;
        Qm2 = Qm1;
        Pm1 = Pj;
        Qm1 = Qj;
        if (std::fabs(delta) < 1e-9f) break;
    }
    rho(N - 1) = Pm1 / Qm1;

    // Downward recurrence of the ratios, stable for the minimal solution i_ν.
    for (int nu = N - 2; nu >= 1; --nu)
        rho(nu) = T / (rho(nu + 1) * T + static_cast<float>(2 * nu + 1));

    // i_0 = sinh(T)/T, written without cancellation.
    const float AT = std::fabs(T);
    bes(1) = std::exp(AT) / (T * rho(1) + (AT + 1.0f));
    for (int nu = 1; nu <= N - 1; ++nu) bes(nu + 1) = bes(nu) * rho(nu);

    for (int k = 0; k <= N - 1; ++k) {
        float sum = 0.0f;
        for (int nu = k % 2; nu <= k; nu += 2)
            sum = sum + ((bes(nu + 1) * static_cast<float>(2 * nu + 1)) * fact(k)) /
                            (ffact(k - nu) * ffact(k + nu + 1));
        BK(k + 1) = (k % 2) ? -(2.0f * sum) : 2.0f * sum;
    }
}

}  // namespace

void fbmake(float T, int N, AuxVec& BK, int IFLAG) {
    if (IFLAG == 0) {
        fb_closed(T, N, BK);
    } else if (std::fabs(T) < 1e-5f) {
        // B_k(0) = 2/(k+1) for even k, 0 for odd k.
        float s = 1.0f;
        for (int i = 1; i <= N; ++i) {
            s = -s;
            BK(i) = (1.0f - s) / static_cast<float>(i);
        }
    } else {
        fb_bessel(T, N, BK);
    }
}

}  // namespace kreno::integrals
