"""The main job, ``python -m rankgroups.cli.icehockey``: finding the data, command
line errors, and a short real fit whose printed report is checked for
completeness and internal consistency."""

import math
import os
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pandas as pd
import pytest

from rankgroups.evaluation.labelings import adjusted_rand_index
from rankgroups.cli.icehockey import (
    DATA_ENV,
    HEADING_GROUPS,
    HEADING_RANKING,
    HEADING_TABLE,
    find_data_dir,
)

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "data" / "icehockey"
CHAINS, SAMPLES = 2, 20


def run_job(args, cwd=ROOT, env_update=None, prelude=None, timeout=900):
    env = {k: v for k, v in os.environ.items() if k != DATA_ENV}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT), env.get("PYTHONPATH")]))
    env.update(env_update or {})
    if prelude is None:
        command = [sys.executable, "-m", "rankgroups.cli.icehockey", *args]
    else:
        code = f"{prelude}\nimport sys\nfrom rankgroups.cli.icehockey import main\nsys.exit(main({args!r}))"
        command = [sys.executable, "-c", code]
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


def make_data_dir(path):
    path.mkdir(parents=True)
    for name in ("games.csv", "conferences.csv"):
        (path / name).write_text("")
    return path


class TestFindDataDir:
    def test_searches_cwd_and_parents(self, tmp_path):
        data = make_data_dir(tmp_path / "data" / "icehockey")
        nested = tmp_path / "a" / "b"
        nested.mkdir(parents=True)
        assert find_data_dir(cwd=nested, environ={}) == data

    def test_explicit_directory_comes_first(self, tmp_path):
        explicit = make_data_dir(tmp_path / "mine")
        other = make_data_dir(tmp_path / "other")
        assert find_data_dir(explicit, cwd=tmp_path, environ={DATA_ENV: str(other)}) == explicit

    def test_environment_variable_before_search(self, tmp_path):
        make_data_dir(tmp_path / "data" / "icehockey")
        other = make_data_dir(tmp_path / "other")
        assert find_data_dir(cwd=tmp_path, environ={DATA_ENV: str(other)}) == other

    @pytest.mark.parametrize(
        "use_env, message",
        [(False, r"--data .*missing: expected games.csv and conferences.csv"),
         (True, DATA_ENV + r"=.*missing: expected games.csv and conferences.csv")],
        ids=["explicit", "environment"],
    )
    def test_given_directory_is_never_replaced_by_search(self, tmp_path, use_env, message):
        make_data_dir(tmp_path / "data" / "icehockey")
        missing = str(tmp_path / "missing")
        explicit, environ = (None, {DATA_ENV: missing}) if use_env else (missing, {})
        with pytest.raises(FileNotFoundError, match=message):
            find_data_dir(explicit, cwd=tmp_path, environ=environ)

    def test_nothing_found(self, tmp_path):
        with pytest.raises(FileNotFoundError, match=r"no data/icehockey .* run from the repository root"):
            find_data_dir(cwd=tmp_path, environ={})


@pytest.mark.parametrize(
    "args, in_tmp, env_update, message",
    [
        (["--data", "/nonexistent/icehockey"], False, {}, "--data /nonexistent/icehockey"),
        ([], False, {DATA_ENV: "/nonexistent"}, DATA_ENV),
        ([], True, {}, "run from the repository root, or pass --data DIR"),
        (["--chains", "0"], False, {}, "--chains: must be at least 1"),
        (["--timeout", "-1"], False, {}, "--timeout: must be positive"),
    ],
    ids=["bad --data", "bad environment", "not found from cwd", "no chains", "bad timeout"],
)
def test_usage_errors(tmp_path, args, in_tmp, env_update, message):
    done = run_job(args, cwd=tmp_path if in_tmp else ROOT, env_update=env_update, timeout=120)
    assert done.returncode == 2
    assert message in done.stderr
    assert done.stdout == ""


def test_missing_extension_is_reported_clearly():
    done = run_job([], prelude="import sys; sys.modules['MCMC_core'] = None", timeout=120)
    assert done.returncode == 1
    assert "error: the sampler of rankgroups is the native extension module MCMC_core" in done.stderr
    assert "Traceback" not in done.stderr


# --- the real fit -----------------------------------------------------------

def parse_report(text):
    """Split the report into its header, ranking rows, groups, table and index."""
    lines = text.splitlines()
    header = dict(line.split(": ", 1) for line in lines[: lines.index("")][1:])

    start = next(k for k, line in enumerate(lines) if line.startswith(HEADING_RANKING)) + 2
    ranking = []
    for line in lines[start: lines.index("", start)]:
        rank, rest = line.split(maxsplit=1)
        team, conference, group, score, sd, played, record = rest.rsplit(maxsplit=6)
        won, drawn, lost = map(int, record.split("-"))
        assert int(played) == won + drawn + lost
        ranking.append((int(rank), team, conference, int(group), float(score), float(sd),
                        won, drawn, lost))

    start = next(k for k, line in enumerate(lines) if line.startswith(HEADING_GROUPS)) + 1
    groups = {}
    for line in lines[start: lines.index("", start)]:
        if line.startswith("    "):
            groups[number][1].extend(line.strip().split(", "))
        else:
            head, names = line.split(": ", 1)
            number, size = int(head.split()[1]), int(head.split("(")[1].split()[0])
            groups[number] = (size, names.split(", "))
    groups = {n: (size, [name.rstrip(",") for name in names]) for n, (size, names) in groups.items()}

    start = lines.index(HEADING_TABLE) + 1
    columns = lines[start].split()[1:]
    table = {}
    for line in lines[start + 2: lines.index("", start)]:
        group, *counts = line.split()
        table[int(group)] = dict(zip(columns, map(int, counts)))
    ari = float(lines[-1].rsplit(": ", 1)[1])
    return header, ranking, groups, table, ari


@pytest.fixture(scope="module")
def job():
    done = run_job(["--chains", str(CHAINS), "--samples", str(SAMPLES), "--burn", "10",
                    "--seed", "5", "--timeout", "600", "--progress"])
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="module")
def conferences():
    table = pd.read_csv(DATA / "conferences.csv")
    return dict(zip(table["team"], table["conference"]))


def test_seed_fixes_the_report():
    # One chain: every draw comes from generators seeded by --seed alone.
    def report(seed):
        done = run_job(["--chains", "1", "--samples", "10", "--burn", "5", "--seed", str(seed),
                        "--no-progress"])
        assert done.returncode == 0, done.stderr
        # No progress display; the fit's warnings (ten samples do not
        # converge) are one line each.
        assert all(line.startswith("warning: ") for line in done.stderr.splitlines())
        # Without the settings line, which names the seed.
        return [line for line in done.stdout.splitlines() if not line.startswith("Fit: ")]

    first = report(11)
    assert report(11) == first
    assert report(12) != first


@pytest.mark.slow
def test_the_default_job_gives_no_warning():
    # The whole job with its own settings: its chains agree.
    done = run_job(["--no-progress"])
    assert done.returncode == 0, done.stderr
    assert not [line for line in done.stderr.splitlines() if line.startswith("warning: ")], done.stderr


def test_no_progress_bar_off_a_terminal_unless_asked():
    done = run_job(["--chains", "1", "--samples", "5", "--burn", "1", "--seed", "5"])
    assert done.returncode == 0, done.stderr
    assert "Sampling" not in done.stderr


def test_progress_reaches_all_samples(job):
    total = CHAINS * SAMPLES
    # A progress bar (redrawn in place), then the fit's warnings.
    progress = [line for line in job.stderr.splitlines() if not line.startswith("warning: ")]
    assert progress[-1].startswith("Sampling: 100%") and f" {total}/{total} " in progress[-1]


def conferences_keys():
    return set(pd.read_csv(DATA / "conferences.csv")["team"])


def test_report_header(job):
    header, *_ = parse_report(job.stdout)
    assert header["Number of samples"] == str(CHAINS * SAMPLES)
    mdl = float(header["Minimum description length"].removesuffix(" nats"))
    assert math.isfinite(mdl) and mdl > 0
    assert 1 <= float(header["Mean number of groups over the samples"]) <= 58
    for line, names in (("Team scores", conferences_keys()), ("All quantities", None)):
        found = re.fullmatch(r"worst R-hat (\S+) \((.+)\), smallest bulk ESS (\S+) \((.+)\)", header[line])
        assert found, header[line]
        worst, worst_of, smallest, smallest_of = found.groups()
        assert float(worst) >= 1 and 0 < float(smallest) <= CHAINS * SAMPLES * 2
        if names is not None:
            assert worst_of in names and smallest_of in names


def test_settings_line_names_the_ladder_and_the_rungs_that_sampled(job):
    from rankgroups.fitting import defaults

    (line,) = [line for line in job.stdout.splitlines() if line.startswith("Fit: ")]
    pattern = (rf", {defaults.DEFAULT_RUNGS} tempering rungs down to beta [01]\.\d\d "
               rf"\(the top {defaults.DEFAULT_SAMPLING_RUNGS} sampling\), exchanges \d+%-\d+%$")
    assert re.search(pattern, line), line


def test_ranking_lists_every_team_once(job, conferences):
    _, ranking, *_ = parse_report(job.stdout)
    assert [row[0] for row in ranking] == list(range(1, 59))
    assert sorted(row[1] for row in ranking) == sorted(conferences)
    assert all(conferences[team] == conference for _, team, conference, *_ in ranking)
    scores = [row[4] for row in ranking]
    assert scores == sorted(scores, reverse=True)
    assert scores[0] > scores[-1]  # the sampler moved the scores away from their start
    assert all(row[5] >= 0 for row in ranking)


def test_ranking_shows_every_teams_record(job):
    """Games and wins-draws-losses beside the scores: every game counted once
    for each of its two teams (1,083 games, 125 of them ties)."""
    header, ranking, *_ = parse_report(job.stdout)
    won, drawn, lost = (sum(row[k] for row in ranking) for k in (6, 7, 8))
    assert (won, drawn, lost) == (1083 - 125, 2 * 125, 1083 - 125)
    assert re.fullmatch(r"A score point: a player 1 point above its opponent wins \d+%, ties "
                        r"\d+% and loses \d+% of their games \(73% of the games not tied\); "
                        r"equal players win \d+% and tie \d+% \(ties parameter \d\.\d\d, "
                        r"posterior mean\)\.", header["Score scale"])


def test_groups_partition_the_teams(job, conferences):
    _, ranking, groups, *_ = parse_report(job.stdout)
    assert list(groups) == list(range(1, len(groups) + 1))
    members = [team for _, names in groups.values() for team in names]
    assert sorted(members) == sorted(conferences)
    assert all(size == len(names) for size, names in groups.values())
    group_of = {team: group for _, team, _, group, *_ in ranking}
    assert all(group_of[team] == n for n, (_, names) in groups.items() for team in names)
    # Groups are numbered in decreasing order of their members' mean score.
    mean_score = {n: sum(row[4] for row in ranking if row[3] == n) / size
                  for n, (size, _) in groups.items()}
    assert [mean_score[n] for n in groups] == sorted(mean_score.values(), reverse=True)


def test_table_and_index_match_the_ranking(job, conferences):
    _, ranking, groups, table, ari = parse_report(job.stdout)
    counts = Counter((group, conference) for _, _, conference, group, *_ in ranking)
    assert table == {g: {c: counts[g, c] for c in sorted(set(conferences.values()))}
                     for g in groups}
    labels = [(group, conference) for _, _, conference, group, *_ in ranking]
    expected = adjusted_rand_index(*zip(*labels))
    assert ari == pytest.approx(expected, abs=5e-5)
