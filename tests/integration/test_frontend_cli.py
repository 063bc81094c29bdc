"""The command line ``python -m rankgroups fit``, end to end in a subprocess."""

import os
import subprocess
import sys
from pathlib import Path

import pandas as pd

import rankgroups
import pytest

ROOT = Path(__file__).resolve().parents[2]
PLAYERS = ["Ärger FC", "B, the second", "Club C", "Dee", "Eagles", "Foxes"]


def run_cli(args, cwd, timeout=300):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT), env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "rankgroups", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="module")
def games_csv(tmp_path_factory):
    """A double round robin with goals, under column names with spaces,
    punctuation and non-ASCII letters; player names with commas."""
    rows = []
    for k, home in enumerate(PLAYERS):
        for m, away in enumerate(PLAYERS):
            if home != away:
                rows.append({"Heim (team)": home, "guest-team": away,
                             "goals: home": (k * 3 + m) % 4, "goals: guest": (k + m * 2) % 3,
                             "wt": 1.0 + (k == m + 1)})
    path = tmp_path_factory.mktemp("cli") / "my games.csv"
    pd.DataFrame(rows).to_csv(path, index=False)
    return path


def test_fit_writes_its_files(games_csv, tmp_path):
    out = tmp_path / "results"
    done = run_cli(["fit", str(games_csv), "--first", "Heim (team)", "--second", "guest-team",
                    "--scores", "goals: home", "goals: guest", "--weight", "wt", "--out", str(out),
                    "--chains", "2", "--samples", "60", "--burn", "10", "--seed", "3"],
                   cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "6 players, 30 games; 2 chains x 60 samples, seed 3" in done.stdout
    assert "Ratings (posterior mean score" in done.stdout and "Group 1 (" in done.stdout
    # Not a terminal: no progress display; the warnings are one line each.
    assert all(line.startswith("warning: ") for line in done.stderr.splitlines())
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["ratings.csv", "groups.csv", "samples.csv", "fit.rgfit", "ratings.png",
         "coincidence.png", "ppc.png", "settings.json", "COMPLETE"])
    # The saved fit holds the samples written as CSV.
    saved = rankgroups.load(out / "fit.rgfit")
    assert len(saved.samples) == len(pd.read_csv(out / "samples.csv")) == 120
    # Written beside the target and renamed into place: nothing else is left
    # there, not even the lock file.
    assert sorted(p.name for p in out.parent.iterdir() if p.name.startswith(".results")) == []
    ratings = pd.read_csv(out / "ratings.csv", index_col="player")
    assert sorted(ratings.index) == sorted(PLAYERS)
    assert list(ratings["rank"]) == [1, 2, 3, 4, 5, 6]
    groups = pd.read_csv(out / "groups.csv", index_col="group")
    assert groups["size"].sum() == 6
    samples = pd.read_csv(out / "samples.csv")
    assert len(samples) == 120
    assert {f"score[{p}]" for p in PLAYERS} <= set(samples.columns)
    average = samples[[f"score[{p}]" for p in PLAYERS]].mean(axis=1)
    assert ratings.loc["Dee", "mean"] == pytest.approx((samples["score[Dee]"] - average).mean(), rel=1e-6)
    for name in ("ratings.png", "coincidence.png", "ppc.png"):
        assert (out / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "args, message",
    [
        (["--first", "Heim", "--second", "guest-team", "--result", "goals: home"],
         "first='Heim' is not a column of the data; its columns are 'Heim (team)', 'guest-team'"),
        (["--first", "Heim (team)", "--second", "guest-team", "--scores", "goals: home", "away"],
         "second_score='away' is not a column"),
        (["--first", "Heim (team)", "--second", "guest-team", "--result", "goals: home"],
         "result (column 'goals: home'), line 3: '2' is not a result"),
        (["--first", "Heim (team)", "--second", "guest-team"],
         "one of the arguments --result --scores is required"),
    ],
    ids=["unknown player column", "unknown score column", "goals as results", "no outcome"],
)
def test_bad_columns_exit_2(games_csv, tmp_path, args, message):
    done = run_cli(["fit", str(games_csv), *args], cwd=tmp_path, timeout=120)
    assert done.returncode == 2
    assert message in done.stderr
    assert "Traceback" not in done.stderr and done.stdout == ""
    (line,) = done.stderr.splitlines()  # one line, no usage block
    assert line.startswith("error: ")


def test_missing_file_and_values_exit_2(tmp_path):
    missing = run_cli(["fit", "nowhere.csv", "--first", "a", "--second", "b", "--result", "r"],
                      cwd=tmp_path, timeout=120)
    assert missing.returncode == 2 and "cannot read nowhere.csv" in missing.stderr
    (tmp_path / "g.csv").write_text("a,b,r\nx,y,1\ny,z,\n")
    nan = run_cli(["fit", "g.csv", "--first", "a", "--second", "b", "--result", "r"],
                  cwd=tmp_path, timeout=120)
    assert nan.returncode == 2
    assert nan.stderr == "error: g.csv: result (column 'r') is missing in line 3; drop those " \
        "games or fill in their results\n"
