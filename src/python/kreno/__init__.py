"""KRENO from Python: extended-Hückel bands, densities of states, projections
and bond populations of periodic solids as numpy arrays.

Decks are read, written and made from ASE or pymatgen structures as
kreno-deck makes them; ``bands`` runs kreno's band loop on a job's k-point
cards, ``zone`` kreno-dos's averages over a mesh of the Brillouin zone,
``fat_bands`` its Mulliken weights along the cards. Everything runs in
memory: no file is written. docs/python.md describes every name.
"""

from __future__ import annotations

import json
import os
import warnings

import numpy as np

from . import _kreno
from ._kreno import DeckError, SolverError

__all__ = [
    "Deck", "Job", "Bands", "Zone", "FatBands", "DeckError", "SolverError",
    "bands", "zone", "fat_bands", "plot_bands", "plot_dos",
]


def _number(x):
    """A number as the programs' command lines read it, to the last bit."""
    return repr(float(x))


def _warn(notes):
    for n in notes:
        warnings.warn(n, stacklevel=3)


class Job:
    """One job of a deck, as the programs read it.

    number, title; cell (3x3, the cell vectors a, b, c as rows, Å, in the
    deck's frame); cell_parameters (a, b, c in Å, alpha, beta, gamma in
    degrees); elements and groups (per atom: the element its group names,
    and the group's name as the deck writes it); positions (natoms x 3,
    fractional); atoms (list of (element, (x, y, z))); bands (basis
    functions, so bands per k-point); occupations (electrons per band, as
    the deck gives them); kpoints (nk x 3, the cards' k in the deck's units:
    1 is the zone boundary); labels (list of (index, label) of the cards
    that carry one).
    """

    def __init__(self, d):
        self.number = d["number"]
        self.title = d["title"]
        self.cell = d["cell"]
        self.cell_parameters = d["cell_parameters"]
        self.groups = list(d["groups"])
        self.elements = list(d["elements"])
        self.positions = d["positions"]
        self.atoms = [(e, tuple(p)) for e, p in zip(self.elements, self.positions.tolist())]
        self.bands = d["bands"]
        self.occupations = d["occupations"]
        self.kpoints = d["kpoints"]
        self.labels = list(d["labels"])

    def __repr__(self):
        return (f"<kreno.Job {self.number} {self.title!r}: {len(self.atoms)} atoms, "
                f"{self.bands} bands, {len(self.kpoints)} k-points>")


class Deck:
    """A deck: its text, read with kreno's own reader (a deck kreno cannot
    read raises DeckError)."""

    def __init__(self, text, name="deck"):
        # Bytes go through as they are: a deck's columns count bytes.
        if isinstance(text, str):
            text = text.encode("utf-8", "surrogateescape")
        self._d = _kreno.deck_of_text(text, name)
        self._jobs = None
        self.notes = []  # what kreno-deck said making it (from_ase, from_pymatgen)

    @classmethod
    def read(cls, path):
        """The deck in the file at `path` (named by it in messages)."""
        with open(path, "rb") as f:
            return cls(f.read(), os.fspath(path))

    def write(self, path):
        """Writes the deck to `path`, byte for byte as read or made."""
        with open(path, "wb") as f:
            f.write(self._d.data)

    @property
    def text(self):
        return self._d.data.decode("utf-8", "surrogateescape")

    @property
    def name(self):
        return self._d.name

    @property
    def jobs(self):
        """The jobs, a list of Job."""
        if self._jobs is None:
            self._jobs = [Job(j) for j in self._d.jobs()]
        return self._jobs

    def __repr__(self):
        return f"<kreno.Deck {self.name!r}: {len(self.jobs)} job(s)>"

    @classmethod
    def _from_structure(cls, cell, symbols, positions, pbc, name, path, converged, options):
        args = []
        if path != "auto":
            args += ["--kpoints", os.fspath(path)]
        if not converged:
            args.append("--cutoff-12")
        for key, value in options.items():
            flag = "--" + key.replace("_", "-")
            if key == "vacuum":
                for axis in ([value] if isinstance(value, str) else value):
                    args += [flag, axis]
            elif key == "parameters":
                args += [flag, os.fspath(value)]
            elif value is True:
                args.append(flag)
            elif value is False or value is None:
                continue
            elif key in ("total", "per_segment"):
                args += [flag, str(int(value))]
            else:
                args += [flag, _number(value)]
        deck = cls.__new__(cls)
        deck._jobs = None
        deck.notes = []
        deck._d = _kreno.deck_of_structure(
            [list(map(float, v)) for v in np.asarray(cell, dtype=float)], [str(s) for s in symbols],
            [list(map(float, p)) for p in np.asarray(positions, dtype=float).reshape(-1, 3)],
            [bool(p) for p in pbc], name, args, deck.notes)
        return deck

    @classmethod
    def from_ase(cls, atoms, path="auto", converged=True, name="ase", **options):
        """The deck kreno-deck writes for an ase.Atoms (its cell, symbols,
        scaled positions and pbc); `name` stands where kreno-deck names the
        file. path: "auto" for the standard path of the cell, else a file of
        k-point cards. converged=False: the 12-bohr lattice sum
        (--cutoff-12). options: kreno-deck's, without the dashes: charge,
        plain, gradients, keep_cell, bulk, vacuum ("c" or ["b", "c"]),
        parameters, total, per_segment, symprec. What kreno-deck says on
        standard error (the primitive cell, the lattice, vacuum found) is
        kept in deck.notes."""
        return cls._from_structure(atoms.cell[:], atoms.get_chemical_symbols(),
                                   atoms.get_scaled_positions(wrap=False), atoms.pbc, name, path,
                                   converged, options)

    @classmethod
    def from_pymatgen(cls, structure, path="auto", converged=True, name="pymatgen", **options):
        """The same for a pymatgen Structure (fully occupied sites only)."""
        symbols = []
        for site in structure:
            if not site.is_ordered:
                raise DeckError(f"{name}: site {len(symbols) + 1} is partly occupied "
                                f"({site.species_string}); a deck holds one element per site")
            symbols.append(site.specie.symbol)
        pbc = getattr(structure.lattice, "pbc", (True, True, True))
        return cls._from_structure(structure.lattice.matrix, symbols, structure.frac_coords, pbc, name,
                                   path, converged, options)


def _deck(deck):
    if isinstance(deck, Deck):
        return deck
    if isinstance(deck, (str, os.PathLike)):
        return Deck.read(deck)
    raise TypeError("deck: a kreno.Deck or the path of a deck file")


class Bands:
    """Bands along a job's k-point cards, as kreno computes them.

    title, job; k (nk x 3, the cards' k in the deck's units); path_length
    (nk, Å⁻¹ along the cards, nothing added after a jump "K|U"); energies
    (nk x nbands, eV: kreno's single-precision values, which en1.dat prints
    in F10.5); gradients (nk x nbands x 3, the band gradients the report
    prints, or None when the deck does not ask for them); labels (list of
    (index, label)); occupations (electrons per band, from the deck).
    """

    def __init__(self, d):
        self.__dict__.update(d)

    def __repr__(self):
        return f"<kreno.Bands {self.title!r}: {self.energies.shape[0]} k-points, {self.energies.shape[1]} bands>"


def bands(deck, job=1, threads=0):
    """kreno's band loop on job `job` of `deck` (a Deck or a path): the
    same bits as en1.dat. The jobs before it are run too, as kreno runs
    them. threads: k-points solved side by side (0: every processor this
    process may use); the results do not depend on it. Raises DeckError
    where kreno refuses the deck, SolverError where it stops (an overlap
    matrix that is not positive definite, a value that is not finite)."""
    return Bands(_kreno.bands(_deck(deck)._d, int(job), int(threads)))


class Zone:
    """kreno-dos's averages over a mesh of the Brillouin zone.

    energy (the table's energies, eV); total (states per eV per cell, spin
    included, averaged over each step); integrated (electrons per cell below
    each energy); projections (dict name -> array: every atom, its shells
    and groups, then the `project` sets, names as in kreno-dos's table);
    coop and icoop (dict bond -> overlap population density and its
    integral), cohp and icohp (the same with H, eV, negative bonding);
    summary (the dict of kreno-dos's JSON file, the same keys);
    fermi_level, gap, vbm, cbm (eV; gap, vbm and cbm None for a metal);
    metal (bool).
    """

    def __init__(self, d):
        self.energy = d["energy"]
        self.total = d["total"]
        self.integrated = d["integrated"]
        self.projections = d["projections"]
        self.coop, self.icoop = d["coop"], d["icoop"]
        self.cohp, self.icohp = d["cohp"], d["icohp"]
        self.summary = json.loads(d["summary_json"])
        s = self.summary
        self.fermi_level = s["fermi_level_ev"]
        self.metal = s["metal"]
        self.gap, self.vbm, self.cbm = s["gap_ev"], s["vbm_ev"], s["cbm_ev"]

    def __repr__(self):
        what = "metal" if self.metal else f"gap {self.gap:.3f} eV"
        return f"<kreno.Zone E_F {self.fermi_level:.3f} eV, {what}, {len(self.energy)} energies>"


def _bond(b):
    if isinstance(b, str):
        return b
    a, c, *t = b
    text = f"{int(a)}-{int(c)}"
    if t:
        text += "@" + ",".join(str(int(x)) for x in t[0])
    return text


def _names(x):
    return [x] if isinstance(x, str) else list(x)


def _dos_args(job, threads, electrons, project, valence):
    args = ["--job", str(int(job))]
    if threads:
        args += ["--threads", str(int(threads))]
    if electrons is not None:
        args += ["--electrons", _number(electrons)]
    if project:
        args += ["--project", ",".join(_names(project))]
    if valence:
        args += ["--valence", ",".join(f"{k}={_number(v)}" for k, v in valence.items())]
    return args


def zone(deck, mesh=None, kspacing=None, bonds=None, coop=(), project=(), method=None, width=None,
         window=None, step=0.01, threads=0, job=1, electrons=None, shift=False, cohp=True,
         projections=True, valence=None):
    """kreno-dos on job `job` of `deck` without files: the same options
    (mesh=(n1, n2, n3) or kspacing; bonds=R; coop=["1-2@0,0,1", (1, 2),
    (1, 2, (0, 0, 1))]; project=["Mo:d", "S:p"]; method "linear" or
    "gauss" (None: linear in 3D, gauss on a layer or chain) with width;
    window=(emin, emax) or "all"; step; electrons; shift; cohp; projections;
    valence={"Mo": 6}), the same numbers and the same summary. Options
    kreno-dos refuses raise DeckError with its message."""
    args = _dos_args(job, threads, electrons, project, valence)
    if mesh is not None:
        args += ["--mesh"] + [str(int(n)) for n in mesh]
    if kspacing is not None:
        args += ["--kspacing", _number(kspacing)]
    if bonds is not None:
        args += ["--bonds", _number(bonds)]
    for b in ([coop] if isinstance(coop, str) else coop):
        args += ["--coop", _bond(b)]
    if method is not None:
        args += ["--method", str(method)]
    if width is not None:
        args += ["--width", _number(width)]
    if isinstance(window, str):
        args += ["--window", window]
    elif window is not None:
        args += ["--window", _number(window[0]), _number(window[1])]
    args += ["--step", _number(step)]
    if shift:
        args.append("--shift")
    if not cohp:
        args.append("--no-cohp")
    if not projections:
        args.append("--no-projections")
    notes = []
    z = Zone(_kreno.zone(_deck(deck)._d, args, notes))
    _warn(notes)
    return z


class FatBands:
    """Bands along a job's k-point cards with their Mulliken weights.

    k, path_length, energies, labels as in Bands; weights (dict set ->
    nk x nbands array: each band's gross weight on the set; sets that cover
    every orbital add up to 1)."""

    def __init__(self, d):
        self.__dict__.update(d)

    def __repr__(self):
        return f"<kreno.FatBands {self.energies.shape[0]} k-points, sets {', '.join(self.weights)}>"


def fat_bands(deck, project=(), job=1, threads=0, electrons=None, valence=None):
    """kreno-dos --path-only without files: every band's energy at the
    k-point cards of job `job` (and of the jobs after it that repeat it)
    and its weight on each `project` set (default: one set per element)."""
    args = ["--path-only"] + _dos_args(job, threads, electrons, project, valence)
    notes = []
    f = FatBands(_kreno.fat_bands(_deck(deck)._d, args, notes))
    _warn(notes)
    return f


# ---------------------------------------------------------------------------
# Pictures (matplotlib, imported only here).

def _label(text):
    return "Γ" if text.upper() in ("G", "GAMMA", "\\GAMMA") else text


def _axes(ax):
    if ax is None:
        import matplotlib.pyplot as plt
        ax = plt.gca()
    return ax


def plot_bands(bands, ax=None, zone=None, color="k", linewidth=1.0):
    """Draws `bands` (Bands or FatBands) against the path length on `ax`
    (default: the current axes), a line at each labelled point, the labels
    below; with `zone`, a dashed line at its Fermi level. Returns ax."""
    ax = _axes(ax)
    x = np.asarray(bands.path_length)
    e = np.asarray(bands.energies)
    # A jump ("K|U") ends a piece of the path: no line across it.
    ends = [i + 1 for i, label in bands.labels if "|" in label] + [len(x)]
    start = 0
    for end in sorted(set(ends)):
        if end > start:
            ax.plot(x[start:end], e[start:end], color=color, linewidth=linewidth)
        start = end
    # The card after a jump repeats the point the jump's label names.
    after_jump = {i + 1 for i, label in bands.labels if "|" in label}
    ticks = [x[i] for i, label in bands.labels if i not in after_jump]
    names = ["|".join(_label(p) for p in label.split("|")) for i, label in bands.labels if i not in after_jump]
    for t in ticks:
        ax.axvline(t, color="0.6", linewidth=0.6)
    ax.set_xticks(ticks)
    ax.set_xticklabels(names)
    ax.set_xlim(x[0], x[-1])
    ax.set_ylabel("energy (eV)")
    if zone is not None:
        ax.axhline(zone.fermi_level, color="tab:red", linestyle="--", linewidth=0.8, label="$E_F$")
    return ax


def plot_dos(zone, ax=None, projections=(), vertical=True):
    """Draws the density of states of `zone` (filled) and the named
    projections on `ax`, with the Fermi level dashed. vertical=True puts
    energy on the y axis, to sit beside plot_bands. Returns ax."""
    ax = _axes(ax)
    e = np.asarray(zone.energy)
    curves = [("total", np.asarray(zone.total))] + [(p, np.asarray(zone.projections[p]))
                                                    for p in _names(projections)]
    for i, (name, y) in enumerate(curves):
        if vertical:
            if i == 0:
                ax.fill_betweenx(e, 0, y, color="0.85", label=name)
            else:
                ax.plot(y, e, linewidth=1.0, label=name)
        else:
            if i == 0:
                ax.fill_between(e, 0, y, color="0.85", label=name)
            else:
                ax.plot(e, y, linewidth=1.0, label=name)
    line = ax.axhline if vertical else ax.axvline
    line(zone.fermi_level, color="tab:red", linestyle="--", linewidth=0.8)
    if vertical:
        ax.set_xlabel("DOS (states/eV/cell)")
        ax.set_xlim(left=0)
    else:
        ax.set_xlabel("energy (eV)")
        ax.set_ylabel("DOS (states/eV/cell)")
        ax.set_ylim(bottom=0)
    if len(curves) > 1:
        ax.legend(loc="best", fontsize="small")
    return ax
