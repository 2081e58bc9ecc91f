#include "bands/calc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#include "bands/bwrite.h"
#include "bands/gradient.h"
#include "bands/solut.h"
#include "bands/kernels.h"
#include "model/clock.h"
#include "model/cpus.h"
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

// A non-finite value met while a point is solved (on any thread); the point's
// turn to be written stops the run with it.
struct NonFinite {
    std::string what;
};

bool finite(const cplx& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

void check_phases(const Phases& ph, int NUNIT, const Inout& k) {
    for (int u = 1; u <= NUNIT; ++u)
        if (!std::isfinite(ph.COSP(u)) || !std::isfinite(ph.SINP(u)))
            throw NonFinite{"the phase of unit " + std::to_string(u) + " is not finite (k = " + shown(k.XK) + " " +
                            shown(k.YK) + " " + shown(k.ZK) + ")"};
}

// S(k) and H(k): finite real-space matrices can still sum beyond range.
void check_bloch_sums(const On& on, int N) {
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= j; ++i)
            if (!finite(on.SK(i, j)) || !finite(on.HK(i, j)))
                throw NonFinite{std::string(finite(on.SK(i, j)) ? "H(k)" : "S(k)") + "(" + std::to_string(i) + "," +
                                std::to_string(j) + ") is not finite"};
}

// Band energies (also in eV) and, when computed, coefficients after solut.
void check_bands(const On& on, int N, bool vectors) {
    for (int b = 1; b <= N; ++b) {
        if (!std::isfinite(on.EIGVL(b)))
            throw NonFinite{"the energy of band " + std::to_string(b) + " is not finite (" + shown(on.EIGVL(b)) + ")"};
        if (!std::isfinite(electronvolts(on.EIGVL(b))))
            throw NonFinite{"the energy of band " + std::to_string(b) + " (" + shown(on.EIGVL(b)) +
                            " Ry) is beyond single precision in eV"};
        for (int i = 1; vectors && i <= N; ++i)
            if (!finite(on.CMO(i, b)))
                throw NonFinite{"coefficient " + std::to_string(i) + " of band " + std::to_string(b) +
                                " is not finite"};
    }
}

void check_gradients(const On& on, int N) {
    for (int K = 1; K <= 3; ++K)
        for (int b = 1; b <= N; ++b)
            if (!std::isfinite(on.DEDK(b, K)))
                throw NonFinite{"the gradient of band " + std::to_string(b) + " along " + "xyz"[K - 1] +
                                " is not finite (" + shown(on.DEDK(b, K)) + ")"};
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
    // Columns in blocks of 16 with the rows outside: SMAT(j, i, u) of a block
    // is one cache line and the block's columns stay cached. Every element
    // is still its own sum over u in ascending order.
    constexpr int B = 16;
    for (int j0 = 1; j0 <= N; j0 += B) {
        const int j1 = std::min(j0 + B - 1, N);
        for (int i = 1; i <= j1; ++i)
        for (int j = std::max(i, j0); j <= j1; ++j) {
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

namespace {

// One k-point in flight: its card, its own result record and scratch, and
// what it has to say on unit 6, kept until its turn to be written.
struct Point {
    int p = 0;
    float XK = 0, YK = 0, ZK = 0;
    On* on = nullptr;  // the job's record for the first slot, own otherwise
    OnRecord own;
    GradientWork work;
    recordio::Units msgs;  // unit 6 captured
    BandReport report;     // rendered where the point was solved
    kernels::Exec exec;
    std::exception_ptr failure;
    bool done = false;
};

// The Bloch sums as bloch_sums forms them, from the job's unit pairs: a slice
// of packed elements at a time, each element its own sum over units in
// ascending order. Inlined into one function per instruction set: the
// elements are independent sums, so the width changes no bit.
[[gnu::always_inline]] inline void bloch_sums_body(const UnitPairs& pairs, const Phases& ph, On& on) {
    constexpr std::size_t kSliceLength = 256;
    const std::size_t P = pairs.P;
    float SR[kSliceLength], SI[kSliceLength], HR[kSliceLength], HI[kSliceLength];
    int i = 1, j = 1;  // element e0 of the packed upper triangle
    for (std::size_t e0 = 0; e0 < P; e0 += kSliceLength) {
        const std::size_t n = std::min(kSliceLength, P - e0);
        const float* one = pairs.unit(1) + e0;
        for (std::size_t e = 0; e < n; ++e) {
            SR[e] = one[e];
            HR[e] = one[2 * P + e];
            SI[e] = HI[e] = 0.0f;
        }
        for (int u = 2; u <= pairs.NUNIT; ++u) {
            const float c = ph.COSP(u), s = ph.SINP(u);
            const float* sij = pairs.unit(u) + e0;
            const float* sji = sij + P;
            const float* hij = sij + 2 * P;
            const float* hji = sij + 3 * P;
            add_unit_terms(n, sij, sji, hij, hji, c, s, SR, SI, HR, HI);
        }
        for (std::size_t e = 0; e < n; ++e) {
            on.SK(i, j) = cplx(SR[e], SI[e]);
            on.SK(j, i) = cplx(SR[e], -SI[e]);
            on.HK(i, j) = cplx(HR[e], HI[e]);
            on.HK(j, i) = cplx(HR[e], -HI[e]);
            if (++i > j) {
                ++j;
                i = 1;
            }
        }
    }
}

}  // namespace

void bloch_sums(const UnitPairs& pairs, const Phases& ph, On& on, kernels::Isa isa) {
    kernels::on_isa(isa, [&]() __attribute__((always_inline)) { bloch_sums_body(pairs, ph, on); });
}

namespace {

// Bloch sums, eigenproblem and band gradients of one point into its record,
// and its report rendered.
// Touches nothing shared but what it reads, so points run side by side.
void solve(const Model& m, const UnitPairs& pairs, Point& pt) {
    try {
        Inout at;
        at.XK = pt.XK;
        at.YK = pt.YK;
        at.ZK = pt.ZK;
        const int N = m.symorb.NORB;
        const Phases ph = phases(at, m.trans);
        check_phases(ph, m.trans.NUNIT, at);
        bloch_sums(pairs, ph, *pt.on, pt.exec.isa);
        check_bloch_sums(*pt.on, N);
        // Coefficients only where the gradient or the listing needs them.
        const bool vectors = m.par.ISTOP == 0 || lists_coefficients(m);
        solut(*pt.on, N, pt.msgs, pt.exec, vectors);
        check_bands(*pt.on, N, vectors);
        if (m.par.ISTOP == 0) {
            band_gradient(m, pairs, pt.XK, pt.YK, pt.ZK, *pt.on, pt.work, pt.exec.threads, pt.exec.isa);
            check_gradients(*pt.on, N);
        }
        pt.report = band_report(m, *pt.on, pt.XK, pt.YK, pt.ZK);
    } catch (...) {
        pt.failure = std::current_exception();
    }
}

// The record of in-flight slot s: the job's own for the first, a record of
// its own for each other.
std::unique_ptr<Point> new_point(Model& m, int s) {
    auto pt = std::make_unique<Point>();
    if (s == 0) {
        pt->on = &m.on;
    } else {
        pt->own = new_on(m.symorb.NORB);
        pt->on = pt->own.get();
        pt->on->DEDK = m.on.DEDK;  // kept as it is when the gradient is off
    }
    pt->msgs.capture(6);
    return pt;
}

// The parts of a point's record that hold its results, rows and columns 1..N.
void copy_point(const On& from, On& to, int N) {
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            to.SK(i, j) = from.SK(i, j);
            to.HK(i, j) = from.HK(i, j);
            to.CMO(i, j) = from.CMO(i, j);
            to.rf(i, j) = from.rf(i, j);
        }
    to.EIGVL = from.EIGVL;
    to.DEDK = from.DEDK;
    to.SMIN = from.SMIN;
}

// Persistent workers of one job: each takes the next posted point, solves it
// and marks it done.
class Crew {
public:
    Crew(const Model& m, const UnitPairs& pairs, int n) : m_(m), pairs_(pairs) {
        for (int t = 0; t < n; ++t) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            closing_ = true;
        }
        posted_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    int size() const { return static_cast<int>(threads_.size()); }
    void post(Point& pt) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            queue_.push_back(&pt);
        }
        posted_.notify_one();
    }
    void wait(Point& pt) {
        std::unique_lock<std::mutex> lock(mu_);
        finished_.wait(lock, [&] { return pt.done; });
    }

private:
    void work() {
        for (;;) {
            Point* pt = nullptr;
            {
                std::unique_lock<std::mutex> lock(mu_);
                posted_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                pt = queue_.front();
                queue_.pop_front();
            }
            solve(m_, pairs_, *pt);
            {
                std::lock_guard<std::mutex> lock(mu_);
                pt->done = true;
            }
            finished_.notify_all();
        }
    }
    const Model& m_;
    const UnitPairs& pairs_;
    std::mutex mu_;
    std::condition_variable posted_, finished_;
    std::deque<Point*> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// Below this smallest eigenvalue of S(k) the basis is nearly dependent: the
// Bloch sums carry single-precision rounding of about 1e-7 per element and
// unit, so after some hundred units an eigenvalue under 1e-5 is known to a
// few per cent at best. A band along such a combination c lies near
// (K − 1)·|Hii|/λ above zero (c^H H c with the Wolfsberg–Helmholz elements,
// over c^H S c = λ), hundreds of eV up already at λ = 1e-3: so a band above
// 1 keV is reported too, whatever λ is.
constexpr double NEAR_SINGULAR = 1e-5;
constexpr double FAR_ABOVE_EV = 1000.0;

// Once per job, at the first point whose S(k) is nearly singular or whose
// top band lies above 1 keV: a warning in the report (after the point's
// header) and on standard error.
void warn_near_singular(Model& m, const On& on) {
    const int N = m.symorb.NORB;
    if (m.notes.near_singular || N < 1) return;
    const double top = electronvolts(on.EIGVL(N));
    if (!(on.SMIN < NEAR_SINGULAR) && !(top > FAR_ABOVE_EV)) return;
    m.notes.near_singular = true;
    char text[600];
    std::snprintf(text, sizeof text,
                  "the smallest eigenvalue of the overlap matrix S(k) is %.2E and band %d lies at %.1f eV: the "
                  "basis is nearly linearly dependent at this k-point, and bands far above the others here come "
                  "from that dependence, not from the crystal%s",
                  on.SMIN, N, top,
                  m.trans.LSUM == 2 ? ""
                                    : "; a lattice sum cut at 12 bohr makes this likelier: a 2 in columns 7-12 of "
                                      "the card that ends the unit list converges it");
    const Inout& io = m.inout;
    m.io.write_text(6, std::string(" ***** WARNING ***** ") + text);
    m.io.flush();
    if (stderr_is_terminal()) std::fputs("\r\033[K", stderr);  // over the progress line
    std::fprintf(stderr, "kreno: warning: job %d, k-point %d (%g, %g, %g): %s\n", m.notes.job, m.notes.kpoint,
                 static_cast<double>(io.XK), static_cast<double>(io.YK), static_cast<double>(io.ZK), text);
}

// The records of one point, in the order a point has always written them:
// header (and its copy on LMO), the point's messages on unit 6, then the band
// report and the end-of-point line. A point that stopped the run stops it
// here, after its header and messages.
void write_point(Model& m, Point& pt) {
    static const recordio::Format POINT_HEADER(
        "(//,' *****',I3,'TH POINT *****  ( K(X), K(Y), K(Z) ) = (',  2(F7.3,','),F7.3,')')");
    static const recordio::Format END_OF_POINT("(/,' END OF ONE POINT C-TIME=',F10.5)");
    Inout& io = m.inout;
    io.XK = pt.XK;
    io.YK = pt.YK;
    io.ZK = pt.ZK;
    m.notes.kpoint = pt.p;
    progress_point(m.notes);
    m.io.write(io.LFIN, POINT_HEADER, {pt.p, pt.XK, pt.YK, pt.ZK});
    // A blank LMO (unit 0, standard error) gets no copy: the terminal shows
    // the progress line instead.
    if (io.LMO != io.LFIN && io.LMO != 0) m.io.write(io.LMO, POINT_HEADER, {pt.p, pt.XK, pt.YK, pt.ZK});
    const std::string said = pt.msgs.captured(6);
    for (std::size_t at = 0; at < said.size();) {
        const std::size_t end = said.find('\n', at);
        m.io.write_text(6, std::string_view(said).substr(at, end - at));
        at = end + 1;
    }
    pt.msgs.capture(6);
    if (!pt.failure) warn_near_singular(m, *pt.on);
    if (pt.failure) {
        try {
            std::rethrow_exception(pt.failure);
        } catch (const NonFinite& e) {
            stop_non_finite(m, e.what);
        }
    }
    write_band_report(m, pt.report);
    m.io.write(6, END_OF_POINT, {cpu_seconds()});
    if (m.point_written) m.point_written(m, *pt.on);
}

// Floating-point work of one point, roughly: the Bloch sums of two complex
// matrices over the units and the solver's reductions and
// back-transformations.
double point_work(int N, int NUNIT) {
    return 8.0 * N * N * static_cast<double>(NUNIT) + 10.0 * N * static_cast<double>(N) * N;
}

// Below this a point is small: handing it to a sleeping worker and back
// takes tens of microseconds (far more on a busy machine, where the worker
// waits to be scheduled), as long as a point of a few orbitals takes to
// solve. Small points go by SmallPoints, larger ones to the crew.
constexpr double SHARED_WORK = 2e6;

// Reads k-point card p (1-based) into k; IoError when it cannot be read.
void read_kpoint(Model& m, int p, std::array<float, 3>& k) {
    static const recordio::Format KPOINT_CARD("(3F10.0)");
    k = {0, 0, 0};
    m.io.read(m.inout.LIN, KPOINT_CARD, {&k[0], &k[1], &k[2]},
              recordio::Card{"k-point card " + std::to_string(p), KPOINT_FIELDS, kpoint_hint(m, p)});
}

// The job's k-point list, read ahead: the points up to the end card (or
// the 100th), the last card read (the end card when there is one) and the
// error of a card that could not be read.
struct Cards {
    std::vector<std::array<float, 3>> k;
    std::array<float, 3> last{};
    std::exception_ptr unread;
};

Cards read_cards(Model& m) {
    Cards c;
    c.last = {m.inout.XK, m.inout.YK, m.inout.ZK};
    while (static_cast<int>(c.k.size()) < MXKPT) {
        std::array<float, 3> k;
        try {
            read_kpoint(m, static_cast<int>(c.k.size()) + 1, k);
        } catch (const recordio::IoError&) {
            c.unread = std::current_exception();
            break;
        }
        c.last = k;
        if (k[0] > 1.0f) break;
        c.k.push_back(k);
    }
    return c;
}

// Records of points in flight when points are small: point p in slot
// p % SMALL_SLOTS, taken again once point p has been written.
constexpr int SMALL_SLOTS = 3;
// Below this many points a second thread costs more than it saves.
constexpr int SMALL_SHARED_POINTS = 4;

// Waits until a differs from old: spinning first, for about the time of a
// point, since the other thread is about to change it and a sleeping
// thread takes tens of microseconds to wake; then asleep.
void await_change(const std::atomic<int>& a, int old) {
    for (int i = 0; i < 2000; ++i) {
        if (a.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    a.wait(old, std::memory_order_acquire);
}

// Small points on two threads. Handing one point at a time to a sleeping
// worker costs as much as solving it, so neither thread sleeps while there
// is work: each claims the next unsolved point itself (a free slot
// permitting), and this thread also writes every point, in order, as soon
// as it is solved. A thread waits only for a point the other holds, or for
// a slot. Each point is solved whole by one thread, so the bits are those
// of the one-thread loop.
class SmallPoints {
public:
    SmallPoints(Model& m, const UnitPairs& pairs, const Cards& cards, kernels::Isa isa)
        : m_(m), pairs_(pairs), cards_(cards), total_(static_cast<int>(cards.k.size())) {
        for (int s = 0; s < std::min(SMALL_SLOTS, total_); ++s) {
            slots_.push_back(new_point(m, s));
            slots_.back()->exec = kernels::Exec{isa, 1};
        }
        done_ = std::make_unique<std::atomic<int>[]>(slots_.size());
        for (std::size_t s = 0; s < slots_.size(); ++s) done_[s].store(0);
    }
    ~SmallPoints() { stop(); }

    // Solves and writes every point; the record of the last point written,
    // or null.
    Point* run() {
        if (total_ >= SMALL_SHARED_POINTS) {
            try {
                pick_elsewhere();
                helper_ = std::thread([this] { help(); });
            } catch (const std::system_error&) {
            }
        }
        Point* latest = nullptr;
        for (int w = 0; w < total_;) {
            std::atomic<int>& done = done_[slot(w)];
            const int seen = done.load(std::memory_order_acquire);
            if (seen == w + 1) {
                latest = slots_[slot(w)].get();
                write_point(m_, *latest);
                written_.store(++w, std::memory_order_release);
                written_.notify_one();
            } else if (!claim_and_solve(w)) {
                await_change(done, seen);  // the other thread holds point w
            }
        }
        stop();
        return latest;
    }

private:
    std::size_t slot(int p) const { return static_cast<std::size_t>(p % SMALL_SLOTS); }

    // Claims the next point if its slot is free and solves it; false when
    // there is none to claim. `written` is the number of points written.
    bool claim_and_solve(int written) {
        int p = next_.load();
        for (;;) {
            if (p >= total_ || p >= written + SMALL_SLOTS) return false;
            if (next_.compare_exchange_weak(p, p + 1)) break;
        }
        Point& pt = *slots_[slot(p)];
        pt.p = p + 1;
        pt.XK = cards_.k[static_cast<std::size_t>(p)][0];
        pt.YK = cards_.k[static_cast<std::size_t>(p)][1];
        pt.ZK = cards_.k[static_cast<std::size_t>(p)][2];
        pt.failure = nullptr;
        solve(m_, pairs_, pt);
        done_[slot(p)].store(p + 1, std::memory_order_release);
        done_[slot(p)].notify_one();
        return true;
    }

    // A new thread tends to start on its parent's processor and wait there
    // for the load balancer, milliseconds on an otherwise idle machine: the
    // helper moves itself to another processor the process may use, then
    // takes the process's whole set again (a running thread stays put).
    void pick_elsewhere() {
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
        const int here = sched_getcpu();
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (c != here && CPU_ISSET(c, &allowed_)) {
                elsewhere_ = c;
                return;
            }
    }
    void move_elsewhere() {
        if (elsewhere_ < 0) return;
        cpu_set_t there;
        CPU_ZERO(&there);
        CPU_SET(elsewhere_, &there);
        if (sched_setaffinity(0, sizeof there, &there) == 0) sched_setaffinity(0, sizeof allowed_, &allowed_);
    }

    void help() {
        move_elsewhere();
        for (;;) {
            const int written = written_.load(std::memory_order_acquire);
            if (stopping_.load() || next_.load() >= total_) return;
            if (!claim_and_solve(written)) await_change(written_, written);  // no free slot
        }
    }

    // Ends the helper: after the last point, or when writing a point
    // stopped the run.
    void stop() {
        if (!helper_.joinable()) return;
        stopping_.store(true);
        next_.store(total_);
        written_.store(total_ + SMALL_SLOTS + 1, std::memory_order_release);
        written_.notify_all();
        helper_.join();
    }

    Model& m_;
    const UnitPairs& pairs_;
    const Cards& cards_;
    const int total_;
    std::vector<std::unique_ptr<Point>> slots_;
    std::unique_ptr<std::atomic<int>[]> done_;  // per slot: 1 + the point solved there last
    std::atomic<int> next_{0};                  // the next point to claim
    std::atomic<int> written_{0};               // points written
    std::atomic<bool> stopping_{false};
    cpu_set_t allowed_;
    int elsewhere_ = -1;  // the helper's first processor
    std::thread helper_;
};

// The k-point loop for small points with two processors or more.
void calc_small(Model& m, kernels::Isa isa) {
    Inout& io = m.inout;
    const Cards cards = read_cards(m);
    UnitPairs pairs;
    pack_unit_pairs(m.snf, m.symorb.NORB, m.trans.NUNIT, pairs);
    Point* latest = nullptr;
    if (!cards.k.empty()) {
        SmallPoints points(m, pairs, cards, isa);
        latest = points.run();
        // The job's record ends as the last point left it.
        if (latest && latest->on != &m.on) copy_point(*latest->on, m.on, m.symorb.NORB);
    }
    io.XK = cards.last[0], io.YK = cards.last[1], io.ZK = cards.last[2];
    if (static_cast<int>(cards.k.size()) == MXKPT && !cards.unread) consume_end_card(m);
    if (cards.unread) std::rethrow_exception(cards.unread);
}

}  // namespace

void calc(Model& m) {
    Inout& io = m.inout;
    // A count given by the caller holds; otherwise every processor the
    // process may run on. Small points go two at a time without handing
    // them over (calc_small).
    const int cpus = m.machine.cpus > 0 ? m.machine.cpus : available_cpus();
    const kernels::Isa isa = m.machine.vector ? kernels::best_isa() : kernels::Isa::scalar;
    fit_pages(m.on, m.symorb.NORB);
    if (point_work(m.symorb.NORB, m.trans.NUNIT) < SHARED_WORK && cpus >= 2) {
        calc_small(m, isa);
        return;
    }

    // As many points in flight as processors, each in its own record; the
    // job's record serves the first. With one processor a point is solved
    // as soon as its card is read, the loop of one point at a time.
    const int slots = std::max(1, std::min(cpus, MXKPT));
    std::vector<std::unique_ptr<Point>> pts;
    for (int s = 0; s < slots; ++s) pts.push_back(new_point(m, s));
    UnitPairs pairs;
    pack_unit_pairs(m.snf, m.symorb.NORB, m.trans.NUNIT, pairs);
    std::unique_ptr<Crew> crew;
    if (slots > 1) crew = std::make_unique<Crew>(m, pairs, slots);
    const bool side_by_side = crew && crew->size() > 0;

    // Cards are read ahead while earlier points are solved; the points are
    // written in deck order. A card that cannot be read ends the run only
    // after every point before it has been written.
    std::deque<Point*> flight;
    std::size_t next_slot = 0;
    std::exception_ptr unread;
    bool ended = false;
    float last[3] = {io.XK, io.YK, io.ZK};
    Point* latest = nullptr;
    int p = 0;
    while (true) {
        std::vector<Point*> fresh;
        while (!ended && static_cast<int>(flight.size()) < (side_by_side ? slots : 1)) {
            if (p == MXKPT) {
                ended = true;
                break;
            }
            std::array<float, 3> k;
            try {
                read_kpoint(m, p + 1, k);
            } catch (const recordio::IoError&) {
                unread = std::current_exception();
                ended = true;
                break;
            }
            last[0] = k[0], last[1] = k[1], last[2] = k[2];
            if (k[0] > 1.0f) {
                ended = true;
                break;
            }
            Point& pt = *pts[next_slot];
            next_slot = (next_slot + 1) % pts.size();
            pt.p = ++p;
            pt.XK = k[0], pt.YK = k[1], pt.ZK = k[2];
            pt.failure = nullptr;
            pt.done = false;
            flight.push_back(&pt);
            fresh.push_back(&pt);
        }
        // A point alone at the end of the list shares its kernels between
        // the processors instead.
        const bool alone = ended && flight.size() == 1;
        for (Point* pt : fresh) {
            pt->exec = kernels::Exec{isa, (alone || !side_by_side) && cpus >= 2 ? 2 : 1};
            if (side_by_side && !alone) {
                crew->post(*pt);
            } else {
                solve(m, pairs, *pt);
                pt->done = true;
            }
        }
        if (flight.empty()) break;
        Point& front = *flight.front();
        if (crew) crew->wait(front);
        flight.pop_front();
        latest = &front;
        write_point(m, front);
    }
    crew.reset();
    io.XK = last[0], io.YK = last[1], io.ZK = last[2];
    if (p == MXKPT && !unread) consume_end_card(m);
    // The job's record ends as the last point left it (its leading N x N
    // blocks: nothing beyond them is ever read).
    if (latest && latest->on != &m.on) copy_point(*latest->on, m.on, m.symorb.NORB);
    if (unread) std::rethrow_exception(unread);
}

}  // namespace kreno::bands
