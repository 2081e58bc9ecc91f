"""Seeds of the companions' fuzz targets (tests/fuzz/fuzz_support.h says the
input format: one command-line word per line, then "@@ NAME" and each
file): the example decks with their energy files and reports, kreno-dos's
tables of them made with the programs of a normal build, the regression
decks and the structure files of the tests.

    python3 tests/fuzz/seeds.py BUILD OUT    writes OUT/seeds-{dos,plot,kpath,structure}
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def case(args, files):
    out = b"".join(a.encode() + b"\n" for a in args)
    for name, text in files.items():
        out += b"@@ " + name.encode() + b"\n" + text
    return out


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def kreno_dos_tables(build, deck):
    """dos.dos, dos.json, dos.coop, dos.cohp, dos.bands of a coarse run (none
    without a kreno-dos in BUILD)."""
    if not os.path.exists(os.path.join(build, "kreno-dos")):
        return {}
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(deck, os.path.join(tmp, "kreno.dat"))
        for extra in (["--bonds", "2.6"], []):
            cmd = [os.path.join(build, "kreno-dos"), "--kspacing", "0.5", "--window", "-14", "6", "--step", "0.5",
                   "--path", "--threads", "1", "-o", "dos"] + extra
            if subprocess.run(cmd, cwd=tmp, capture_output=True).returncode == 0:
                break
        return {n: read(os.path.join(tmp, n)) for n in sorted(os.listdir(tmp)) if n.startswith("dos.")}


def main(build, out):
    examples = sorted(glob.glob(os.path.join(ROOT, "examples", "*", "kreno.dat")))
    regression = sorted(glob.glob(os.path.join(ROOT, "tests", "driver", "decks", "*.dat")))
    dos_args = [[], ["--mesh", "3", "3", "3", "--svg", "--bonds", "2.6", "--path", "--window", "-15", "5", "--step", "0.1"],
                ["--method", "gauss", "--width", "0.2", "--project", "1:s", "--zero", "fermi", "--coop", "1-2"]]
    # "-o cards.svg": cards under a picture's name are still cards (a
    # fuzz check once took every *.svg for SVG).
    kpath_args = [["--deck", "kreno.dat", "--path", "auto", "--total", "40", "-o", "cards.svg"],
                  ["--deck", "kreno.dat", "--path", "G 0 0 0, X 1 0 0 | M 1 1 0, G 0 0 0", "--per-segment", "5",
                   "--whole-deck", "-o", "whole.dat"],
                  ["--deck", "kreno.dat", "--path", "auto", "--total", "150", "--split"],
                  ["--cell", "5.43", "5.43", "5.43", "60", "60", "60", "--path", "auto", "--total", "30"]]
    for i, deck in enumerate(examples + regression):
        name = os.path.basename(os.path.dirname(deck)) if deck in examples else os.path.basename(deck)[:-4]
        text = read(deck)
        write(os.path.join(out, "seeds-dos"), name, case(dos_args[i % 3], {"kreno.dat": text}))
        write(os.path.join(out, "seeds-kpath"), name, case(kpath_args[i % 4], {"kreno.dat": text}))
    for deck in examples:
        folder = os.path.dirname(deck)
        name = os.path.basename(folder)
        files = {"kreno.dat": read(deck), "en1.dat": read(os.path.join(folder, "expected", "en1.dat"))}
        report = os.path.join(folder, "expected", "kreno.out")
        if os.path.getsize(report) < 10000:
            files["kreno.out"] = read(report)
        files.update(kreno_dos_tables(build, deck))
        for k, args in enumerate([[], ["--dos", "dos.dos", "--zero", "fermi", "--k-scale"],
                                  ["--fat", "dos.bands", "--fat-style", "panels", "--json", "dos.json"],
                                  ["--columns", "--window", "-10", "5"]]):
            write(os.path.join(out, "seeds-plot"), "%s-%d" % (name, k), case(args, files))
    params = b"".join(l + b"\n" for l in read(os.path.join(ROOT, "data", "eh-parameters.tsv")).split(b"\n")
                      if l.startswith(b"Si\t") or l.startswith(b"O\t"))
    cards = b"       0.0       0.0       0.0 G\n       0.5       0.0       0.0\n       1.0       0.0       0.0 X\n"
    deck_args = [[], ["--keep-cell"], ["--total", "20", "--cutoff-12"], ["--kpoints", "cards.txt", "-o", "out.dat"],
                 ["--parameters", "params.tsv", "--charge", "1", "--plain"], ["--bulk", "--per-segment", "4", "-o", "deck.svg"]]
    structures = sorted(glob.glob(os.path.join(ROOT, "examples", "structures", "*")) +
                        glob.glob(os.path.join(ROOT, "tests", "crystal", "structures", "*")))
    for i, s in enumerate(structures):
        ext = {".cif": "cif", ".xyz": "xyz"}.get(os.path.splitext(s)[1], "vasp")
        files = {"in." + ext: read(s)}
        args = ["in." + ext] + deck_args[i % len(deck_args)]
        if "params.tsv" in args:
            files["params.tsv"] = params
        if "cards.txt" in args:
            files["cards.txt"] = cards
        write(os.path.join(out, "seeds-structure"), os.path.basename(s), case(args, files))


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2])
