"""The analysts' example of the README runs as written."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def readme_example():
    text = (ROOT / "README.md").read_text()
    section = text[text.index("### An example"):]
    return re.search(r"```python\n(.*?)```", section, re.DOTALL).group(1)


def test_example_is_ten_lines():
    assert len([line for line in readme_example().splitlines() if line.strip()]) == 10


@pytest.mark.slow
def test_example_runs(tmp_path):
    # The example reads data/icehockey/games.csv from the current directory
    # and writes ratings.png there.
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "icehockey").symlink_to(ROOT / "data" / "icehockey")
    env = dict(os.environ, MPLBACKEND="Agg")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", readme_example()], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    # The example's chains agree: with its seed the fit gives no warning.
    assert "ConvergenceWarning" not in done.stderr, done.stderr
    assert "hdi_low" in done.stdout and "members" in done.stdout and "p_tie" in done.stdout
    assert "ari_consensus_mdl" in done.stdout
    assert (tmp_path / "ratings.png").read_bytes()[:4] == b"\x89PNG"
