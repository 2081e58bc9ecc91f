# Decks: read, written back, their jobs; made from ASE and pymatgen
# structures as kreno-deck makes them from a POSCAR of the same structure.
import numpy as np
import pytest

import kreno
from conftest import SILICON, run


def test_read_jobs_and_write_back(tmp_path):
    deck = kreno.Deck.read(SILICON)
    (job,) = deck.jobs
    assert job.title == "SILICON DIAMOND"
    assert job.elements == ["Si", "Si"] and job.groups == ["SI", "SI"]
    assert job.atoms == [("Si", (0.0, 0.0, 0.0)), ("Si", (0.25, 0.25, 0.25))]
    assert job.cell_parameters == pytest.approx((3.84, 3.84, 3.84, 60, 60, 60))
    # Rows a, b, c of 3.84 Å at 60° to one another.
    assert np.allclose(np.linalg.norm(job.cell, axis=1), 3.84)
    assert np.allclose(job.cell @ job.cell.T, 3.84**2 * np.array([[1, .5, .5], [.5, 1, .5], [.5, .5, 1]]))
    assert job.bands == 8 and job.occupations.sum() == 8
    assert job.kpoints.shape == (80, 3) and tuple(job.kpoints[0]) == (1, 1, 1)
    assert [label for _, label in job.labels] == ["L", "G", "X", "W", "K", "G"]
    deck.write(tmp_path / "copy.dat")
    assert (tmp_path / "copy.dat").read_bytes() == SILICON.read_bytes()


# (keyword arguments of from_ase / from_pymatgen, the same as kreno-deck options)
OPTIONS = [
    ({}, []),
    (dict(total=40, gradients=True, charge=1), ["--total", 40, "--gradients", "--charge", 1]),
    (dict(converged=False, keep_cell=True, plain=True), ["--cutoff-12", "--keep-cell", "--plain"]),
]


def kreno_deck(tmp_path, atoms, options):
    import ase.io
    ase.io.write(tmp_path / "POSCAR", atoms, format="vasp", direct=True)
    status, out, err = run("kreno-deck", ["POSCAR", *options], cwd=tmp_path)
    assert status == 0, err
    return out


@pytest.mark.parametrize("kwargs,options", OPTIONS)
def test_from_ase_and_pymatgen_equal_kreno_deck(kwargs, options, tmp_path):
    ase_build = pytest.importorskip("ase.build", reason="python3-ase is not installed (.ci/deps installs it)")
    atoms = ase_build.bulk("Si", "diamond", a=5.43)
    expected = kreno_deck(tmp_path, atoms, options)
    deck = kreno.Deck.from_ase(atoms, name="POSCAR", **kwargs)
    assert deck.text == expected
    assert any("lattice FCC" in n for n in deck.notes)
    core = pytest.importorskip("pymatgen.core", reason="python3-pymatgen is not installed (.ci/deps installs it)")
    structure = core.Structure(core.Lattice(atoms.cell[:]), atoms.get_chemical_symbols(),
                               atoms.get_scaled_positions())
    assert kreno.Deck.from_pymatgen(structure, name="POSCAR", **kwargs).text == expected


def test_from_ase_layer_runs():
    ase_build = pytest.importorskip("ase.build", reason="python3-ase is not installed (.ci/deps installs it)")
    layer = ase_build.mx2("MoS2", a=3.18, thickness=3.19, vacuum=10)
    deck = kreno.Deck.from_ase(layer, total=30)
    (job,) = deck.jobs
    assert sorted(job.elements) == ["Mo", "S", "S"]
    assert job.title.startswith("Mo S2") and len(job.kpoints) == 30
    # The non-periodic c: the deck's own vacuum, perpendicular to the layer.
    assert job.cell_parameters[3] == pytest.approx(90) and job.cell_parameters[4] == pytest.approx(90)
    assert kreno.bands(deck).energies.shape == (30, 9 + 2 * 4)
