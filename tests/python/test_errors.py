# Bad input raises kreno.DeckError (a ValueError) or kreno.SolverError (a
# RuntimeError) with the message the program prints for the same deck and
# options, and leaves no file behind.
import os

import pytest

import kreno
from conftest import H_CHAIN, SILICON, run

# The chain with its unit listed twice and 1 Å apart: S(k) is not positive
# definite at k = (1, 0, 0).
NEXT = "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n"
OVERLAP = H_CHAIN.replace(NEXT, NEXT + NEXT).replace("       2.0       0.0       0.0       0.0       0.0       0.0\n",
                                                     "       1.0\n")
# Two atoms at one place: kreno refuses the deck before computing.
SAME_PLACE = H_CHAIN.replace("   1\n   1        0.0", "   2\n   1        0.0").replace(
    "   1        0.0       0.0       0.0\n", "   1        0.0       0.0       0.0\n   1     0.0001\n", 1)
# A field the reader cannot take.
UNREADABLE = H_CHAIN.replace("   1   0         1.3", "   1   0         x.3")


def said(err, program):
    """The program's messages on standard error, without its name."""
    return err.strip().replace(program + ": ", "").replace(" (kreno.out has the report)", "")


# (case, deck text, the call, the exception, the program and its options)
CASES = [
    ("unreadable deck", UNREADABLE, lambda d: kreno.Deck.read(d), kreno.DeckError, "kreno-dos", []),
    ("no such job", H_CHAIN, lambda d: kreno.bands(d, job=2), kreno.DeckError, "kreno-dos", ["--job", 2]),
    ("mesh and kspacing", H_CHAIN, lambda d: kreno.zone(d, mesh=(4, 1, 1), kspacing=0.1), kreno.DeckError,
     "kreno-dos", ["--mesh", 4, 1, 1, "--kspacing", 0.1]),
    ("method", H_CHAIN, lambda d: kreno.zone(d, method="cubic"), kreno.DeckError, "kreno-dos",
     ["--method", "cubic"]),
    ("bond", H_CHAIN, lambda d: kreno.zone(d, coop=[(1, 2)]), kreno.DeckError, "kreno-dos", ["--coop", "1-2"]),
    ("project", H_CHAIN, lambda d: kreno.zone(d, mesh=(8, 1, 1), project="Ge:p"), kreno.DeckError, "kreno-dos",
     ["--mesh", 8, 1, 1, "--project", "Ge:p"]),
    ("window", H_CHAIN, lambda d: kreno.zone(d, window=(1, -1)), kreno.DeckError, "kreno-dos",
     ["--window", 1, -1]),
    ("atoms at one place", SAME_PLACE, lambda d: kreno.bands(d), kreno.DeckError, "kreno", []),
    ("overlap in the band loop", OVERLAP, lambda d: kreno.bands(d), kreno.SolverError, "kreno", []),
    ("overlap on the mesh", OVERLAP, lambda d: kreno.zone(d, mesh=(2, 1, 1)), kreno.SolverError, "kreno-dos",
     ["--mesh", 2, 1, 1]),
]


@pytest.mark.parametrize("case,text,call,error,program,options", CASES, ids=[c[0] for c in CASES])
def test_bad_input_raises_the_programs_message(case, text, call, error, program, options, tmp_path, monkeypatch):
    folder = tmp_path / "program"
    folder.mkdir()
    (folder / "kreno.dat").write_text(text)
    status, _, err = run(program, options, cwd=folder)
    assert status in (2, 3), err
    empty = tmp_path / "module"
    empty.mkdir()
    monkeypatch.chdir(empty)
    with pytest.raises(error) as e:
        call(str(folder / "kreno.dat") if case == "unreadable deck" else kreno.Deck(text, "kreno.dat"))
    assert isinstance(e.value, ValueError if error is kreno.DeckError else RuntimeError)
    expected = said(err, program)
    if case == "unreadable deck":
        expected = expected.replace("kreno.dat", str(folder / "kreno.dat"))
    # Notices about the model may come first; the error is the last message.
    assert expected == str(e.value) or expected.endswith("\n" + str(e.value))
    assert os.listdir(empty) == []
