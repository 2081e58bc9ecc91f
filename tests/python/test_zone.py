# kreno.zone and kreno.fat_bands against kreno-dos run with the same
# options on the same deck: its JSON summary, its .dos and .coop tables and
# its .bands table, as printed.
import json

import numpy as np
import pytest

import kreno
from conftest import SILICON, run

# (keyword arguments, the same as kreno-dos options)
CASES = [
    (dict(mesh=(12, 12, 12)), ["--mesh", 12, 12, 12]),
    (dict(mesh=(6, 6, 6), bonds=2.4, project=["Si:p", "1:s"], method="gauss", width=0.2, window=(-20, 5),
          step=0.02, coop=["1-2@0,0,0"]),
     ["--mesh", 6, 6, 6, "--bonds", 2.4, "--project", "Si:p,1:s", "--method", "gauss", "--width", 0.2,
      "--window", -20, 5, "--step", 0.02, "--coop", "1-2@0,0,0"]),
]


def sci(v):
    return f"{0.0 if v == 0 else v:.6e}"


def table(path):
    lines = [l for l in path.read_text().splitlines() if not l.startswith("#")]
    return [l.split() for l in lines]


@pytest.mark.parametrize("kwargs,options", CASES)
def test_zone_equals_kreno_dos(kwargs, options, tmp_path):
    status, _, err = run("kreno-dos", ["--deck", SILICON, *options, "-o", tmp_path / "si"], cwd=tmp_path)
    assert status == 0, err
    z = kreno.zone(kreno.Deck.read(str(SILICON)), **kwargs)
    assert z.summary == json.loads((tmp_path / "si.json").read_text())
    assert z.fermi_level == z.summary["fermi_level_ev"] and z.gap == z.summary["gap_ev"]
    rows = table(tmp_path / "si.dos")
    mine = [[f"{0.0 if e == 0 else e:.5f}", sci(t), sci(i), *(sci(p[g]) for p in z.projections.values())]
            for g, (e, t, i) in enumerate(zip(z.energy, z.total, z.integrated))]
    assert mine == rows
    if "bonds" in kwargs:
        coop = [[f"{0.0 if e == 0 else e:.5f}", *(x for b in z.coop for x in (sci(z.coop[b][g]), sci(z.icoop[b][g])))]
                for g, e in enumerate(z.energy)]
        assert coop == table(tmp_path / "si.coop")
        assert list(z.coop) == list(z.cohp) and len(z.coop) == len(z.summary["bond_groups"])


def test_fat_bands_equal_kreno_dos_path(tmp_path):
    status, _, err = run("kreno-dos", ["--deck", SILICON, "--path-only", "--project", "Si:s,Si:p", "-o",
                                       tmp_path / "si"], cwd=tmp_path)
    assert status == 0, err
    f = kreno.fat_bands(str(SILICON), project=["Si:s", "Si:p"])
    rows = table(tmp_path / "si.bands")
    nk, nb = f.energies.shape
    mine = [[str(p + 1), f"{f.path_length[p]:.6f}", str(b + 1), f"{f.energies[p, b]:.5f}",
             *(f"{0.0 if abs(w[p, b]) < 5e-7 else w[p, b]:.6f}" for w in f.weights.values())]
            for p in range(nk) for b in range(nb)]
    assert mine == rows
    # s and p cover every orbital of silicon: the weights add up to 1.
    assert np.allclose(f.weights["Si_s"] + f.weights["Si_p"], 1, atol=1e-6)
    assert np.array_equal(f.energies, kreno.bands(str(SILICON)).energies)
