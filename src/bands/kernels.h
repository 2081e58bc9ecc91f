// The O(N^3) loops of the eigensolvers, in scalar and vector (AVX2 and
// AVX-512) forms that give identical bits: every output element is one sum
// taken in ascending index order, each term is the textbook complex product, and the vector form
// only computes several independent elements side by side (no fused
// multiply-add, no reassociation). Matrices are column-major, 0-based, with
// leading dimension ld.
#pragma once

#include <complex>
#include <system_error>
#include <thread>

namespace kreno::bands::kernels {

using cplx = std::complex<double>;

// Instruction sets, each including the ones before it. Kernels without an
// AVX-512 form use their AVX2 form under avx512.
enum class Isa { scalar, avx2, avx512 };

// The widest set the processor has (avx512 needs AVX-512 F and DQ).
Isa best_isa();

// How a solver call runs its kernels: the instruction set and the number of
// threads (1 or 2) over which independent output elements are shared.
struct Exec {
    Isa isa = best_isa();
    int threads = 1;
};

// Two threads when the process may run on two processors or more.
int default_threads();

// Runs body() compiled for the instruction set isa: body (a lambda marked
// always_inline, over loops written once for any width) is inlined into a
// function with that set's target, where the vectoriser takes its widest
// registers. Each element of such loops is its own sum, so the width
// changes no bit.
#if defined(__x86_64__) || defined(__i386__)
template <class Body>
__attribute__((target("avx2"))) void run_avx2(Body& body) {
    body();
}
template <class Body>
__attribute__((target("avx2,avx512f,avx512dq"))) void run_avx512(Body& body) {
    body();
}
#endif
template <class Body>
void on_isa(Isa isa, Body&& body) {
#if defined(__x86_64__) || defined(__i386__)
    if (isa == Isa::avx512) return run_avx512(body);
    if (isa == Isa::avx2) return run_avx2(body);
#endif
    (void)isa;
    body();
}

// Runs f(lo, hi) over [0, n): with two threads, [0, mid) on a helper thread
// and [mid, n) on the caller's (mid rounded down to a multiple of 4, so that
// register blocks line up; split halves n). Each output element is computed
// whole by one thread, so the split changes no result.
template <class F>
void split_at(int mid, int n, int threads, F&& f) {
    mid &= ~3;
    if (threads < 2 || mid == 0) {
        f(0, n);
        return;
    }
    std::thread helper;
    try {
        helper = std::thread([&f, mid] { f(0, mid); });
    } catch (const std::system_error&) {
        f(0, n);
        return;
    }
    f(mid, n);
    helper.join();
}
template <class F>
void split(int n, int threads, F&& f) {
    split_at(n / 2, n, threads, f);
}

// out(r, c) = sum_l X(r, l) Y(l, c) for rows 0..N-1, columns c0..c1-1.
void times(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, Isa isa);

// The same for the rows r <= c of each column c only, for a product known
// to be Hermitian (a few rows below the diagonal may be written too). Each
// element is the same sum as in times.
void times_upper(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, Isa isa);

// out(r, c) = sum_l conj(X(l, r)) Y(l, c) for rows 0..N-1, columns c0..c1-1.
void xh_times(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, Isa isa);

// t[c - c0] = sum_a sum_b (conj(C(a, c)) S(a, b)) C(b, c), one running sum
// per column with a outer and b inner, for columns c0..c1-1. S is given by
// its transpose St (St(b, a) = S(a, b)), so that the rows of S are read as
// columns. Columns c0..c1-1 of scratch (leading dimension ld) may be
// overwritten.
void quad_forms(const cplx* St, const cplx* C, int ld, int N, int c0, int c1, cplx* t, cplx* scratch, Isa isa);

// Applies the Householder reflections left below the diagonal of A (order
// N >= 3, leading dimension N1; phases on the diagonal, e(1..N-1) 1-based)
// to the vectors i0..i1-1 (0-based columns) of V, last reflection first.
void reflect_back(const cplx* A, int N, int N1, const double* e, cplx* V, int i0, int i1, Isa isa);

// One step of the reduction on the trailing block m..N (1-based) of A, with
// u = A(m..N, k) the reflection vector and d the current diagonal (1-based):
// p(i) = h (sum_{j<i} A(i,j) u(j) + d(i) u(i) + sum_{j>i} conj(A(j,i)) u(j)),
// each p(i) summed in ascending j; pq holds p interleaved (re, im), 1-based.
void hemv_lower(const cplx* A, int N1, int N, int k, const double* d, double h, double* pq, Isa isa);

// A(i,j) := (A(i,j) - u(i) conj(q(j))) - q(i) conj(u(j)) for m <= j < i <= N,
// with u = A(.., k) and q interleaved in pq (1-based).
void her2_lower(cplx* A, int N1, int N, int k, const double* pq, Isa isa);

}  // namespace kreno::bands::kernels
