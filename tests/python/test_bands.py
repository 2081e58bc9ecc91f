# kreno.bands against the program's own output files: every example's
# en1.dat and the band tables of its kreno.out, as printed.
import re

import numpy as np
import pytest

import kreno
from conftest import EXAMPLES, SILICON

EXAMPLE_DECKS = sorted(p.parent.name for p in EXAMPLES.glob("*/kreno.dat") if (p.parent / "expected").is_dir())


def f10(v):
    return f"{v:10.5f}"


def band_tables(report):
    """Per k-point of the report: its band lines, (I5,2F15.5,7F10.5)."""
    tables, lines = [], report.splitlines()
    for i, head in enumerate(lines):
        if "(RY)" in head and "(EV)" in head and "ELECTRON" in head:
            rows = []
            for line in lines[i + 1:]:
                if not re.match(r"^\s*\d+\s", line[:5] + " ") or len(line) < 45:
                    break
                rows.append(line)
            tables.append(rows)
    return tables


@pytest.mark.parametrize("name", EXAMPLE_DECKS)
def test_bands_equal_the_programs_files_as_printed(name):
    deck = kreno.Deck.read(EXAMPLES / name / "kreno.dat")
    expected = (EXAMPLES / name / "expected" / "en1.dat").read_text().splitlines()
    tables = band_tables((EXAMPLES / name / "expected" / "kreno.out").read_text())
    records, rows = [], []
    for job in range(1, len(deck.jobs) + 1):
        b = kreno.bands(deck, job=job, threads=2)
        nk, nb = b.energies.shape
        assert nb == deck.jobs[job - 1].bands and nk == len(deck.jobs[job - 1].kpoints)
        for p in range(nk):
            records.append("".join(f10(v) for v in [*b.k[p], *b.energies[p]]))
            grad = b.gradients[p] if b.gradients is not None else np.zeros((nb, 3))
            rows.append(["".join(f10(x) for x in [b.occupations[i], *grad[i]]) for i in range(nb)])
    assert records == expected
    # Occupations and gradients as the report's columns 36-75 print them.
    assert rows == [[line[35:75] for line in t] for t in tables]


def test_labels_and_path_length_of_silicon():
    b = kreno.bands(SILICON)
    assert b.labels[0] == (0, "L") and b.labels[-1] == (len(b.k) - 1, "G")
    assert b.path_length[0] == 0 and np.all(np.diff(b.path_length) > 0)
    # |ΓL| = π√3 / a of the cubic cell, a = 3.84 √2 Å for this primitive cell.
    assert b.labels[1][1] == "G"
    assert b.path_length[b.labels[1][0]] == pytest.approx(np.pi * np.sqrt(3) / (3.84 * np.sqrt(2)), rel=1e-4)
