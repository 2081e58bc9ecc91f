#!/usr/bin/python3
"""One-token mutations of the sources, each held against the test binary
that should catch it.

For every row of MUTATIONS: the exact snippet (which must occur once in its
file) is replaced; in a build folder of its own only the mutated file is
compiled into its library and the row's test binary is linked again (the
programs that some tests run are not rebuilt: the rows choose tests that
call the libraries); the binary runs with the row's filter; then the file is
put back byte for byte with its old time stamp, and its object and library
with theirs, so that the next row builds nothing else. That also happens on
an error, Ctrl-C or SIGTERM; a copy kept under the build folder restores
the source on the next run if the process was killed. The table printed at
the end says, per mutation, which test failed on it, or SURVIVED.

    /usr/bin/python3 tests/mutate.py                 # every row
    /usr/bin/python3 tests/mutate.py --only X1,X2    # some rows
    /usr/bin/python3 tests/mutate.py --list          # the table, nothing run
    BUILD=build-mutate JOBS=2 ...                     # folder and make jobs

docs/developing.md ("Mutation testing") gives the last table and why the
survivors it lists are harmless.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, os.environ.get("BUILD", "build-mutate"))
JOBS = os.environ.get("JOBS", "2")
TIMEOUT = 900  # seconds for one test binary

# id, file, original, replacement, test target, gtest filter
MUTATIONS = [
    # record I/O
    ("R1", "src/recordio/format.cpp", "if (!point) exp -= decimals;", "if (!point) exp += decimals;",
     "test_recordio", "*"),
    ("R2", "src/recordio/format.cpp", "if (eneg) exp = -exp;", "if (!eneg) exp = -exp;",
     "test_recordio", "*"),
    # overlaps
    ("O1", "src/integrals/overlap.cpp", "const float F = keep ? 1.0f : -1.0f;",
     "const float F = keep ? 1.0f : 1.0f;", "test_integrals", "Dover.*:Quadrature.*"),
    ("O2", "src/integrals/overlap.cpp", "const float Cs = -Pa(1) * Pb(1);",
     "const float Cs = Pa(1) * Pb(1);", "test_integrals", "Dover.*:Quadrature.*"),
    # Wolfsberg-Helmholz
    ("W1", "src/geometry/calcsh.cpp", "const float Kp = K - (K - 1.0f) * (D * D);",
     "const float Kp = K + (K - 1.0f) * (D * D);", "test_geometry", "Calcsh.*:BandLoop.*"),
    ("W2", "src/geometry/calcsh.cpp", "H(i, j, u) = 0.5f * (((Hi + Hj) * s) * K);",
     "H(i, j, u) = 0.5f * (((Hi - Hj) * s) * K);", "test_geometry", "Calcsh.*:BandLoop.*"),
    # Bloch sums, on the path the program runs (packed unit pairs)
    ("B1", "src/bands/calc.cpp", "SI[e] = SI[e] + s * (sij[e] - sji[e]);",
     "SI[e] = SI[e] + s * (sij[e] + sji[e]);", "test_geometry", "BandLoop.*"),
    ("B2", "src/bands/calc.cpp", "((T1 * inout.XK + T2 * inout.YK) + T3 * inout.ZK)",
     "((T1 * inout.XK + T2 * inout.ZK) + T3 * inout.YK)", "test_geometry", "BandLoop.*"),
    # solver
    ("S1", "src/bands/solut.cpp", "SCL[c - 1] = static_cast<float>(1.0 / std::sqrt(lambda));",
     "SCL[c - 1] = static_cast<float>(1.0 / lambda);", "test_bands", "Solut*"),
    ("S2", "src/bands/solut.cpp", "const float f = 1.0f / std::sqrt(mod);", "const float f = 1.0f / mod;",
     "test_bands", "Solut*"),
    ("T1", "src/bands/tridiag.cpp", "const double det = d[2] * d[1] - e[1] * e[1];",
     "const double det = d[2] * d[1] + e[1] * e[1];", "test_bands", "Tridiag*:Deigch*"),
    ("T2", "src/bands/tridiag.cpp", "q = (d[i] - x) - c[i - 1] / q;", "q = (d[i] - x) + c[i - 1] / q;",
     "test_bands", "Tridiag*:Deigch*"),
    # band gradient
    ("G1", "src/bands/gradient.cpp", "const double g = w.tH[K][b - 1] - E * w.tS[K][b - 1];",
     "const double g = w.tH[K][b - 1] + E * w.tS[K][b - 1];", "test_bands", "BandGradient*:Chain1s*"),
    ("G2", "src/bands/gradient.cpp", "im[u][K] = PI * T[K] * c;", "im[u][K] = -PI * T[K] * c;",
     "test_bands", "BandGradient*:Chain1s*"),
    # lattice completion
    ("L1", "src/geometry/lattice.cpp", "const double i12 = -a12 * i11 * i22,",
     "const double i12 = a12 * i11 * i22,", "test_geometry", "Lattice*"),
    ("L2", "src/geometry/lattice.cpp", "const double l = std::floor(c - norm * reach) - 1,",
     "const double l = std::floor(c - norm * reach) + 1,", "test_geometry", "Lattice*"),
    # zone integration
    ("Z1", "src/zone/integration.cpp", "omega[2] = v1 * f2 + v2 * (f2 + g2) + v3 * g2;",
     "omega[2] = v1 * f2 + v2 * (f2 + g2) + v3 * g3;", "test_zone", "Simplex*:SChain*:SCubic*"),
    ("Z2", "src/zone/integration.cpp", "return 0.5 * std::erfc(-x * SQRT1_2);",
     "return 0.5 * std::erfc(x * SQRT1_2);", "test_zone", "SumRules*:FermiLevel*:Integration*"),
    # Fermi level
    ("F1", "src/zone/integration.cpp", "f.level = 0.5 * (f.vbm + f.cbm);", "f.level = 0.5 * (f.vbm + f.vbm);",
     "test_zone", "FermiLevel*:Mesh*:Summary*:Program*"),
    ("F2", "src/zone/integration.cpp", "if (z.energy(k, n - 1) > z.energy(f.vbm_point, n - 1)) f.vbm_point = k;",
     "if (z.energy(k, n - 1) < z.energy(f.vbm_point, n - 1)) f.vbm_point = k;",
     "test_zone", "FermiLevel*:Mesh*:Summary*:Program*"),
    # projections and COOP
    ("P1", "src/zone/states.cpp", "= ci.real() * sc.real() + ci.imag() * sc.imag();",
     "= ci.real() * sc.real() - ci.imag() * sc.imag();", "test_zone", "Projections*:FatBands*:SumRules*"),
    ("C1", "src/zone/states.cpp", "op = 2 * (z * sum).real();", "op = (z * sum).real();",
     "test_zone", "Cohp*:DimerChain*:SumRules*:Bonds*"),
    ("C2", "src/zone/states.cpp", "const cplx z(ph.COSP(bd.u), ph.SINP(bd.u));",
     "const cplx z(ph.COSP(bd.u), -ph.SINP(bd.u));", "test_zone", "Cohp*:DimerChain*:SumRules*:Bonds*"),
    # CIF reader: every translation, every rotation of an operation negated
    ("X1", "src/crystal/cif.cpp", "op.t[static_cast<std::size_t>(row)] += sign * num;",
     "op.t[static_cast<std::size_t>(row)] -= sign * num;", "test_crystal", "Cif*:Structure*"),
    ("X2", "src/crystal/cif.cpp",
     "op.r[static_cast<std::size_t>(row)][static_cast<std::size_t>(s[i] - 'x')] += sign * num;",
     "op.r[static_cast<std::size_t>(row)][static_cast<std::size_t>(s[i] - 'x')] -= sign * num;",
     "test_crystal", "Cif*:Structure*"),
    # POSCAR reader
    ("V1", "src/crystal/structure.cpp", "for (int i = 0; i < 3; ++i) p[i] *= scale[static_cast<std::size_t>(i)];",
     "for (int i = 0; i < 3; ++i) p[i] /= scale[static_cast<std::size_t>(i)];", "test_crystal", "Structure*"),
    ("V2", "src/crystal/structure.cpp", "if (f < 0) f = std::cbrt(-f / std::abs(det3(s.lattice)));",
     "if (f < 0) f = std::sqrt(-f / std::abs(det3(s.lattice)));", "test_crystal", "Structure*"),
    # paths
    ("K1", "src/crystal/kpath.cpp", "if (lengths[s] / n[s] > lengths[best] / n[best]) best = s;",
     "if (lengths[s] / n[s] < lengths[best] / n[best]) best = s;", "test_crystal", "KPath*"),
    ("K2", "src/crystal/bravais.cpp", '{"K", {3. / 8, 3. / 8, 3. / 4}},', '{"K", {1. / 4, 3. / 8, 3. / 4}},',
     "test_crystal", "StandardPath*"),
    # plots
    ("Q1", "src/plot/bandplot.cpp", "return left + (x - xlo) / (xhi - xlo) * (right - left);",
     "return left + (x - xlo) / (xhi - xlo) * (right + left);", "test_plot", "*"),
    ("Q2", "src/plot/axis.cpp", "for (double f : {1.0, 2.0, 5.0})", "for (double f : {1.0, 2.5, 5.0})",
     "test_plot", "*"),
]

# Rows that survive because they change nothing observable, and why.
EQUIVALENT = {
    "L2": "the box's lower edge a cell further in loses no translation: a T left out has "
          "T_k <= c - b * norm(row) with b the bound's reach, so its pair lies more than b apart; b exceeds "
          "the reach actually tested by 0.05 A (6.4 A against 12 bohr) or 0.1 A (a converged pair's "
          "radius), and that is the margin against rounding; the -1 is a second one",
}

current = None  # (path, original bytes, time stamp, [(kept copy, built file)]) while a file is mutated


def backup_path(rel):
    return os.path.join(BUILD, "mutate-originals", rel)


def built_files(rel):
    """The object of src/LIB/FILE.cpp and its library, as CMake's Makefiles name them."""
    lib = rel.split("/")[1]
    return [os.path.join(BUILD, "CMakeFiles", f"kreno_{lib}.dir", rel + ".o"),
            os.path.join(BUILD, f"libkreno_{lib}.a")]


def restore():
    global current
    if current:
        path, data, stamp, kept = current
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(stamp, stamp))
        for copy, built in kept:
            shutil.copy2(copy, built)
        os.remove(backup_path(os.path.relpath(path, ROOT)))
        current = None


def restore_leftovers():
    """Files a killed run left mutated, put back from their copies."""
    top = os.path.join(BUILD, "mutate-originals")
    for d, _, files in os.walk(top):
        for name in files:
            kept = os.path.join(d, name)
            rel = os.path.relpath(kept, top)
            shutil.copyfile(kept, os.path.join(ROOT, rel))
            os.remove(kept)
            print(f"restored {rel} from an interrupted run", flush=True)


def on_signal(signum, _frame):
    restore()
    sys.exit(128 + signum)


def run(cmd, timeout=None):
    return subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True, timeout=timeout)


def build(target):
    return run(["cmake", "--build", BUILD, "-j", JOBS, "--target", target])


def build_fast(rel, target):
    """The mutated file's library, then the test binary linked anew; nothing else."""
    lib = "kreno_" + rel.split("/")[1]
    r = run(["make", "-C", BUILD, "--no-print-directory", f"{lib}/fast"])
    if r.returncode:
        return r
    if os.path.exists(os.path.join(BUILD, target)):
        os.remove(os.path.join(BUILD, target))
    return run(["make", "-C", BUILD, "--no-print-directory", f"{target}/fast"])


def test(target, filt):
    """(passed, names of failed tests)"""
    binary = os.path.join(BUILD, target)
    try:
        r = subprocess.run([binary, f"--gtest_filter={filt}", "--gtest_brief=1"], cwd=BUILD, capture_output=True,
                           text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return False, ["(timed out)"]
    failed = sorted(set(re.findall(r"\[  FAILED  \] ([\w/.]+)", r.stdout)))
    if r.returncode != 0 and not failed:
        failed = [f"(exit {r.returncode})"]
    return r.returncode == 0, failed


def main():
    args = sys.argv[1:]
    rows = MUTATIONS
    if "--only" in args:
        want = args[args.index("--only") + 1].split(",")
        rows = [m for m in MUTATIONS if m[0] in want]
    if "--list" in args:
        for m in rows:
            print(f"{m[0]:3} {m[1]}: {m[2]!r} -> {m[3]!r}  [{m[4]} {m[5]}]")
        return 0
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    os.makedirs(BUILD, exist_ok=True)
    restore_leftovers()
    # Every snippet once in its file, before anything is built.
    for m in rows:
        with open(os.path.join(ROOT, m[1]), encoding="utf-8") as f:
            n = f.read().count(m[2])
        if n != 1:
            print(f"{m[0]}: the snippet occurs {n} times in {m[1]}", file=sys.stderr)
            return 2
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        r = run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release"])
        if r.returncode:
            print(r.stdout + r.stderr, file=sys.stderr)
            return 2
    # The unmutated code passes what each row runs.
    for target, filt in sorted({(m[4], m[5]) for m in rows}):
        r = build(target)
        if r.returncode:
            print(r.stdout[-3000:] + r.stderr[-3000:], file=sys.stderr)
            return 2
        ok, failed = test(target, filt)
        if not ok:
            print(f"{target} --gtest_filter={filt} fails before any mutation: {failed}", file=sys.stderr)
            return 2
    global current
    results = []
    linked = set()
    try:
        for mid, rel, old, new, target, filt in rows:
            path = os.path.join(ROOT, rel)
            with open(path, "rb") as f:
                data = f.read()
            stamp = os.stat(path).st_mtime_ns
            copy = backup_path(rel)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(copy, "wb") as f:
                f.write(data)
            kept = []
            for built in built_files(rel):
                k = os.path.join(BUILD, "mutate-built", os.path.basename(built))
                os.makedirs(os.path.dirname(k), exist_ok=True)
                shutil.copy2(built, k)
                kept.append((k, built))
            current = (path, data, stamp, kept)
            with open(path, "wb") as f:
                f.write(data.replace(old.encode(), new.encode(), 1))
            start = time.time()
            linked.add(target)
            b = build_fast(rel, target)
            if b.returncode:
                verdict = "killed by the compiler"
            else:
                ok, failed = test(target, filt)
                verdict = "SURVIVED" if ok else ", ".join(failed[:3]) + (" ..." if len(failed) > 3 else "")
            restore()
            if verdict == "SURVIVED" and mid in EQUIVALENT:
                verdict = "survived: equivalent, see below"
            results.append((mid, rel, old, new, verdict))
            print(f"{mid:3} {time.time() - start:5.0f} s  {verdict}", flush=True)
    finally:
        restore()
        # Binaries linked with a mutant are linked again by the next build.
        for target in linked:
            if os.path.exists(os.path.join(BUILD, target)):
                os.remove(os.path.join(BUILD, target))
    print("\n| id | file | change | caught by |\n|---|---|---|---|")
    for mid, rel, old, new, verdict in results:
        print(f"| {mid} | {rel} | `{old}` → `{new}` | {verdict} |")
    survived = [r[0] for r in results if r[4] == "SURVIVED"]
    equivalent = [r[0] for r in results if r[4].startswith("survived: equivalent")]
    for mid in equivalent:
        print(f"\n{mid}: {EQUIVALENT[mid]}.")
    print(f"\n{len(results) - len(survived) - len(equivalent)} killed, {len(equivalent)} equivalent" +
          (f" ({', '.join(equivalent)})" if equivalent else "") + f", {len(survived)} unexplained survivors" +
          (f": {', '.join(survived)}" if survived else ""))
    return 1 if survived else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        restore()
        sys.exit(130)
