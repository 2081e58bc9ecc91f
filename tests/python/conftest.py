# What the tests of the Python module share: the examples, the programs the
# module is compared with (ctest names them in the environment), and the
# hydrogen chain of tests/driver/h_chain.h.
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("KRENO_EXAMPLES", ROOT / "examples"))
SILICON = EXAMPLES / "silicon" / "kreno.dat"

# A hydrogen 1s chain, 2 Å apart along a, one electron per cell.
H_CHAIN = (
    "   0   0   0   0   0H CHAIN             \n"
    "   1\n"
    "   1        0.0       0.0       0.0\n"
    "   0\n"
    "H      1\n"
    "   1   0         1.3  -0.99957\n"
    "   0\n"
    "   0\n"
    "  1.0    0\n"
    "      1.75       1.0    0\n"
    "   0   0   0\n"
    "       2.0       0.0       0.0       0.0       0.0       0.0\n"
    "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n"
    "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n"
    "  99.0\n"
    "       0.0       0.0       0.0\n"
    "       1.0       0.0       0.0\n"
    "       2.0\n"
    "   0\n")


def program(name):
    """The path of a program of this build, from the environment ctest sets."""
    path = os.environ.get(name.upper().replace("-", "_"))
    if not path:
        pytest.skip(f"{name.upper().replace('-', '_')} is not set: run these tests through ctest")
    return path


def run(name, args, cwd):
    """Runs a program; its exit status, standard output and standard error."""
    r = subprocess.run([program(name), *map(str, args)], cwd=cwd, capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr
