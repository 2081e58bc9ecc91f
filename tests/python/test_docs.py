# The examples of docs/python.md run as printed, one block after another in
# one namespace, and draw their figures.
import pathlib
import re

import pytest

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def test_examples_run_as_printed(tmp_path, monkeypatch):
    pytest.importorskip("ase", reason="python3-ase is not installed (.ci/deps installs it)")
    pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed (.ci/deps installs it)")
    blocks = re.findall(r"```python\n(.*?)```", DOC.read_text(), re.S)
    assert len(blocks) == 2
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for code in blocks:
        exec(compile(code, str(DOC), "exec"), namespace)
    assert (tmp_path / "si-bands-dos.png").stat().st_size > 10000
    assert (tmp_path / "mos2-python.png").stat().st_size > 10000
