// The shared records of a run: every phase of a job reads and writes these.
// They live for the whole run, are zero at start, and each job overwrites what
// its deck gives. Sizes are the program's limits.
#pragma once

#include <sys/mman.h>

#include <complex>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/arrays.h"
#include "recordio/record.h"

namespace kreno {

using recordio::Word;
using cplx = std::complex<double>;

// Limits of the data model.
inline constexpr int MXATOM = 60;    // atoms in the home cell
inline constexpr int MXGROUP = 10;   // groups (atom kinds)
inline constexpr int MXSHELL = 5;    // shells per group
inline constexpr int MXZSET = 15;    // multi-zeta sets per job
inline constexpr int MXZTERM = 3;    // terms per multi-zeta set
inline constexpr int MXUNIT = 8;     // unit cards in a deck (home unit and its images)
// Memory a job's real-space matrices may take: S and H (4 bytes an element
// each) and the packed pairs of the Bloch sums (as much again), 16 bytes per
// orbital pair and unit. The units a lattice sum adds are bounded by this,
// not by a count. Fuzzing builds (libFuzzer's FUZZING_BUILD_MODE_UNSAFE_FOR_
// PRODUCTION) allow 1 MB, a thousand units of a small cell, so that one
// input of a whole-program target runs in well under a second under the
// sanitizers; a larger sum is refused there like an oversized one here.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr double MXSHBYTES = 1024.0 * 1024;
#else
inline constexpr double MXSHBYTES = 2.0 * 1024 * 1024 * 1024;
#endif
inline double real_space_bytes(int norb, int nunit) { return 16.0 * norb * norb * nunit; }
inline constexpr int MXORB = 200;    // basis functions per job
inline constexpr int MXOCC = 200;    // occupation values
inline constexpr int MXKPT = 100;    // k-points per job
inline constexpr int MXDIM = 249;    // rows and columns of the matrix records
inline constexpr int MXN = 10;       // principal quantum number on a shell card

// Unit numbers, title and current k-point.
struct Inout {
    int LIN = 0, LOUT = 0, LFIN = 0, LMO = 0, LCOD = 0;
    Vec<Word, 5> TITLE;
    float XK = 0, YK = 0, ZK = 0;
};

// Occupations and run parameters.
struct Par {
    Vec<float, MXOCC> OCC;
    int NGROUP = 0;
    float CONSK = 0, CON = 0;
    int IRES = 0, ISTOP = 0, MOB = 0, MOE = 0;
};

// Atoms of the home cell, fractional coordinates.
struct Atom {
    Vec<float, MXATOM> X, Y, Z;
    Vec<int, MXATOM> NSP;
    int NATOM = 0, NAT = 0;
};

// Shells of each group (shell k = 1..5, group j = 1..10) and multi-zeta sets.
struct Orbl {
    Mat<int, MXSHELL, MXGROUP> NQ, LQ;
    Mat<float, MXSHELL, MXGROUP> HQ, ZQ;
    Mat<int, MXSHELL, MXGROUP> KZQ;
    Mat<float, MXZTERM, MXZSET> ZM, CM;
    Vec<int, MXZSET> NZD;
    int NZS = 0, NOCC = 0;
    Vec<Word, MXGROUP> ANAME;
    Vec<int, MXGROUP> NAOB;
};

// Transfer matrix (upper triangle T11 T12 T13 T22 T23 T33) and units
// (R11..R33 acting on fractional coordinates, then T1 T2 T3).
// NUNIT counts every unit of the job; the first NUNITD came from unit
// cards, the others are pure lattice translations added because LSUM is 1
// (the 12-bohr sum completed) or 2 (the sum converged to the overlap
// tolerance STOL), from the second and third fields of the card that ends
// the unit list.
inline constexpr int MXSHID = MXGROUP * MXSHELL;  // shell numbers (group − 1)·MXSHELL + k
inline constexpr float STOLD = 1e-8f;              // default overlap tolerance of the converged sum
struct Trans {
    Vec<float, 6> TRM;
    DynMat<float> UNT{12, MXUNIT + 1};  // room for the deck's units and the terminator card
    int NUNIT = 0;
    int NUNITD = 0;
    int LSUM = 0;
    float STOL = 0;  // LSUM = 2: no overlap block element beyond a pair's radius exceeds it
    // LSUM = 2: RSH(s, t), bohr, the distance beyond which no element of the
    // overlap block of shells s and t exceeds STOL (0: shell not in the job);
    // RMAX the largest; NPAIR the atom pairs (home atom, atom of a unit)
    // whose overlaps are integrated.
    Mat<float, MXSHID, MXSHID> RSH;
    float RMAX = 0;
    long long NPAIR = 0;
};

// Basis functions of the home unit, in matrix order.
struct Symorb {
    int NORB = 0;
    Vec<int, MXORB> NQN, LQN, MQN, IAT, KZ;
    Vec<int, MXORB> ISH;  // shell number (group − 1)·MXSHELL + k of the function
    Vec<float, MXORB> ZETA, HII;
};

// Real-space overlap and Hamiltonian: function i of the home unit against
// function j of unit u. Sized by the job (NORB x NORB x NUNIT) when the
// matrices are built; empty before.
struct Snf {
    DynCube<float> SMAT, HMAT;
    void fit(int norb, int nunit) {
        SMAT.resize(norb, norb, nunit);
        HMAT.resize(norb, norb, nunit);
    }
};

// k-space quantities of the current point.
struct On {
    Mat<cplx, MXDIM, MXDIM> SK, HK, CMO;
    Vec<double, MXDIM> EIGVL;
    Mat<float, MXDIM, 3> DEDK;
    Mat<cplx, MXDIM, MXDIM> rf;  // work matrix of the generalised eigensolver
    double SMIN = 0;             // smallest eigenvalue of S(k)
};

// A k-space record on pages that are zero until touched: On is arrays whose
// zero state is all bits zero, and a fresh anonymous mapping holds them
// before they are touched, so a job of few orbitals touches some ten
// kilobytes of each 1 MB matrix (its leading columns), not the whole
// record. (calloc gives such pages only for its first blocks: once one is
// freed, it serves the next from its heap and clears it all.) Small pages
// for such a job, since a huge page is cleared whole at its first touch;
// from HUGE_ORBITALS orbitals on, where the leading columns fill most of
// each matrix, 2 MB pages (fit_pages): some 400 page faults fewer per
// record at 128 orbitals. The mapping is whole 2 MB pages, aligned.
inline constexpr int HUGE_ORBITALS = 32;
inline constexpr std::size_t ON_BYTES = (sizeof(On) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
struct FreeOn {
    void operator()(On* p) const { ::munmap(p, ON_BYTES); }
};
static_assert(std::is_aggregate_v<On> && std::is_trivially_destructible_v<On> && std::is_trivially_copyable_v<On>);
using OnRecord = std::unique_ptr<On, FreeOn>;
// Pages of the record not yet touched on the page size that suits a job of
// N orbitals.
inline void fit_pages(On& on, int N) {
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    (void)::madvise(&on, ON_BYTES, N >= HUGE_ORBITALS ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // A small job's leading columns (4 kB each) in one call per matrix
    // instead of a fault per page (kernels before 5.14 refuse it: the
    // faults come then).
    if (N > 0 && N < HUGE_ORBITALS) {
        const auto populate = [](const void* first, const void* end) {
            constexpr std::uintptr_t page = 4096;
            const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(first) / page * page;
            const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(end) + page - 1) / page * page;
            (void)::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
        };
        for (auto* m : {&on.SK, &on.HK, &on.CMO, &on.rf}) populate(&(*m)(1, 1), &(*m)(MXDIM, N) + 1);
        populate(&on.EIGVL, &on.DEDK + 1);
    }
#endif
    (void)on, (void)N;
}
inline OnRecord new_on(int N = 0) {
    // HUGE_PAGE more than needed, then the ends beyond the aligned span
    // given back.
    void* m = ::mmap(nullptr, ON_BYTES + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = (base + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (start > base) ::munmap(m, start - base);
    if (const std::size_t tail = base + ON_BYTES + HUGE_PAGE - (start + ON_BYTES); tail > 0)
        ::munmap(reinterpret_cast<void*>(start + ON_BYTES), tail);
    On* on = reinterpret_cast<On*>(start);
    fit_pages(*on, N);
    return OnRecord(on);
}

// The Slater shells the overlap integrals take: principal quantum number up
// to MAX_N (their auxiliary integrals run to order 2n) and, in the
// one-centre table, l up to TABLE_L (f; a deck is refused for it).
inline constexpr int MAX_N = 6;
inline constexpr int TABLE_L = 3;

// One-centre coefficient table of the overlap integrals, built once per run.
struct Kkik {
    Cube<int, 4, 7, 7> INDX;
    Vec<int, 3000> ICOEF;
};

// Ends the run at once with the given exit status (after the report is
// flushed); thrown where a computation cannot go on.
struct StopRun {
    int status;
    std::string reason = {};  // for standard error: what stopped it and why that usually happens
    bool overlap = false;     // S(k) not positive definite: the reason may name a likelier cause
};

// What the driver and the deck checks keep about the current job beside the
// records: its number, the k-point being computed, where its atom and unit
// cards stood ("file:line", in deck order) and the warnings its checks raised.
struct JobNotes {
    int job = 0;
    int kpoint = 0;
    std::vector<std::string> atom_card, unit_card;
    std::vector<std::string> warnings;
    bool near_singular = false;  // the job's nearly singular S(k) has been reported
    int unrepresented = 0;  // energy records of the whole run written with asterisks
};

// How the band loop may use the machine; every choice gives the same bits.
struct Machine {
    int cpus = 0;        // processors for k-points in flight; 0: those the process may run on
    bool vector = true;  // false: the scalar code paths only
};

// Everything a run shares. Large: allocate once, on the heap.
struct Model {
    Inout inout;
    Par par;
    Atom atom;
    Orbl orbl;
    Trans trans;
    Symorb symorb;
    Snf snf;
    OnRecord on_record = new_on();
    On& on = *on_record;
    Kkik kkik;
    JobNotes notes;
    recordio::Units io;
    Machine machine;
    // Called after each k-point's results are written, in deck order, on the
    // thread that runs the job, for a caller that keeps the results or ends
    // the run early (by throwing); the programs leave it empty.
    std::function<void(const Model&, const On&)> point_written;
};

}  // namespace kreno
