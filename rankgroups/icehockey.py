"""Fit groups and rankings to the 2009-10 US college ice hockey season.

Run from the repository root as ``python -m rankgroups.icehockey``.  The data
directory (holding games.csv and conferences.csv) is taken from ``--data``,
else from the environment variable RANKGROUPS_ICEHOCKEY_DATA, else from
data/icehockey under the current directory or one of its parents.  The report
on standard output ranks the teams by their mean score, lists the groups of
the consensus partition and compares them with the conferences.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Mapping
from pathlib import Path

import pandas as pd

from rankgroups.compare import adjusted_rand_index, contingency_table
from rankgroups.contests import ContestLists, results_to_lists

DATA_ENV = "RANKGROUPS_ICEHOCKEY_DATA"
DATA_SUBDIR = Path("data") / "icehockey"
DATA_FILES = ("games.csv", "conferences.csv")

# Section headings of the report, in the order they are printed.
HEADING_RANKING = "Ranking by mean score"
HEADING_GROUPS = "Groups of the consensus partition"
HEADING_TABLE = "Consensus groups against conferences"


def _is_data_dir(path: Path) -> bool:
    return all((path / name).is_file() for name in DATA_FILES)


def find_data_dir(
    explicit: str | os.PathLike | None = None,
    *,
    cwd: Path | None = None,
    environ: Mapping[str, str] = os.environ,
) -> Path:
    """Locate the directory with games.csv and conferences.csv.

    An explicit directory, or else the environment variable, is used as
    given and never silently replaced by a search.  Without either, look for
    data/icehockey in ``cwd`` and its parents: the package is usually
    installed into a virtual environment, away from the repository's data.
    Raises FileNotFoundError saying what was tried.
    """
    if explicit is not None:
        path = Path(explicit)
        if not _is_data_dir(path):
            raise FileNotFoundError(f"--data {path}: expected {' and '.join(DATA_FILES)} there")
        return path
    if environ.get(DATA_ENV):
        path = Path(environ[DATA_ENV])
        if not _is_data_dir(path):
            raise FileNotFoundError(f"{DATA_ENV}={path}: expected {' and '.join(DATA_FILES)} there")
        return path
    start = (cwd or Path.cwd()).resolve()
    for directory in (start, *start.parents):
        if _is_data_dir(directory / DATA_SUBDIR):
            return directory / DATA_SUBDIR
    raise FileNotFoundError(
        f"no {DATA_SUBDIR} with {' and '.join(DATA_FILES)} in {start} or its parents; "
        f"run from the repository root, or pass --data DIR, or set {DATA_ENV}"
    )


def _read_csv(path: Path, columns: tuple[str, ...]) -> pd.DataFrame:
    frame = pd.read_csv(path)
    missing = [c for c in columns if c not in frame.columns]
    if missing:
        raise ValueError(f"{path}: missing column(s) {', '.join(missing)}")
    return frame


def load_season(data_dir: Path) -> tuple[ContestLists, dict[str, str], pd.DataFrame]:
    """Read the games and conferences and convert the games to contest lists.

    Teams are numbered in alphabetical order.  Returns the contest lists, the
    conference of every team and the games table.
    """
    games = _read_csv(data_dir / "games.csv", ("visitor", "opponent", "result"))
    table = _read_csv(data_dir / "conferences.csv", ("team", "conference"))
    conferences = dict(zip(table["team"], table["conference"]))
    teams = sorted(set(games["visitor"]) | set(games["opponent"]))
    missing = [team for team in teams if team not in conferences]
    if missing:
        raise ValueError(f"{data_dir / 'conferences.csv'}: no conference for {', '.join(missing)}")
    contests = results_to_lists(
        games["visitor"], games["opponent"], games["result"], players=teams
    )
    return contests, {team: conferences[team] for team in teams}, games


def _positive_int(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got {value}")
    return value


def _non_negative_int(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative, got {value}")
    return value


def _positive_float(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be positive, got {value}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m rankgroups.icehockey",
        description="Fit groups and rankings to the 2009-10 US college ice hockey season.",
    )
    parser.add_argument(
        "--data", metavar="DIR", help=f"directory with games.csv and conferences.csv "
        f"(default: ${DATA_ENV}, else {DATA_SUBDIR} under the current directory or a parent)"
    )
    parser.add_argument("--chains", type=_positive_int, default=2,
                        help="independent chains, run concurrently (default: 2)")
    parser.add_argument("--samples", type=_positive_int, default=200,
                        help="samples recorded per chain (default: 200)")
    parser.add_argument("--sweeps-per-sample", type=_positive_int, default=10,
                        help="sweeps between two samples (default: 10)")
    parser.add_argument("--burn", type=_non_negative_int, default=100,
                        help="burn-in iterations of --sweeps-per-sample sweeps (default: 100)")
    parser.add_argument("--seed", type=int, default=2010, help="random seed (default: 2010)")
    parser.add_argument("--timeout", type=_positive_float, default=300.0,
                        help="time budget of each chain in seconds (default: 300)")
    parser.add_argument("--no-progress", dest="progress", action="store_false",
                        help="do not show the progress line on standard error")
    return parser


def _group_numbers(partition: list[int], ranking: list[int]) -> dict[int, int]:
    """Number the groups 1, 2, ... in the order of their best-ranked member."""
    numbers: dict[int, int] = {}
    for node in ranking:
        numbers.setdefault(partition[node], len(numbers) + 1)
    return numbers


def _wrap_names(head: str, names: list[str], width: int = 100) -> list[str]:
    """`head` and the comma-separated names on lines of at most `width`
    characters where possible, never breaking a name (names contain spaces)."""
    items = [name + "," for name in names[:-1]] + names[-1:]
    lines = [head]
    for item in items:
        last = lines[-1]
        if last == head:
            lines[-1] = head + item
        elif len(last) + 1 + len(item) > width:
            lines.append("    " + item)
        else:
            lines[-1] = last + " " + item
    return lines


def format_report(contests: ContestLists, conferences: Mapping[str, str],
                  games: pd.DataFrame, result, settings: str) -> str:
    """The printed report for a fit `result` (an MCMC_core.FitResult)."""
    teams = [str(team) for team in contests.players]
    means, stds = result.score_means(), result.score_stds()
    ranking = sorted(range(len(teams)), key=lambda i: (-means[i], teams[i]))
    consensus = result.consensus_partition()
    group_of = _group_numbers(consensus, ranking)
    groups = [group_of[consensus[i]] for i in range(len(teams))]
    team_conferences = [conferences[t] for t in teams]
    num_ties = int((games["result"] == 0.5).sum())
    summary = result.summary()

    lines = [
        f"US college ice hockey 2009-10: {len(teams)} teams, {len(games)} games, {num_ties} ties",
        f"Fit: {settings}",
        f"Number of samples: {result.num_samples}",
        f"Minimum description length: {result.mdl_value:.3f} nats",
        f"Mean number of groups over the samples: {summary['mean_num_groups']:.2f}",
        "",
        HEADING_RANKING + " (standard deviation over the samples)",
    ]
    width = max(len("team"), *(len(t) for t in teams))
    lines.append(f"{'rank':>4}  {'team':<{width}}  {'conference':<10}  {'group':>5}  "
                 f"{'score':>7}  {'sd':>6}")
    for rank, i in enumerate(ranking, start=1):
        lines.append(f"{rank:>4}  {teams[i]:<{width}}  {team_conferences[i]:<10}  "
                     f"{groups[i]:>5}  {means[i]:>7.3f}  {stds[i]:>6.3f}")

    lines += ["", HEADING_GROUPS + " (numbered by their best-ranked team)"]
    for number in sorted(set(groups)):
        members = [teams[i] for i in ranking if groups[i] == number]
        size = f"{len(members)} team{'s' if len(members) > 1 else ''}"
        lines += _wrap_names(f"Group {number} ({size}): ", members)

    lines += ["", HEADING_TABLE]
    table = contingency_table(groups, team_conferences, name_a="group", name_b="conference")
    lines.append(table.to_string())
    ari = adjusted_rand_index(groups, team_conferences)
    lines += ["", f"Adjusted Rand index, consensus groups vs conferences: {ari:.4f}"]
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        data_dir = find_data_dir(args.data)
        contests, conferences, games = load_season(data_dir)
    except (FileNotFoundError, ValueError) as err:
        parser.error(str(err))

    try:
        from rankgroups import fit_backend
    except ImportError as err:
        print(f"error: {err}", file=sys.stderr)
        return 1

    num_teams = len(contests.players)
    result = fit_backend(
        contests.wins,
        contests.ties,
        initial_partition=[0] * num_teams,
        initial_scores=[0.0] * num_teams,
        num_chains=args.chains,
        samples_per_chain=args.samples,
        sweeps_per_sample=args.sweeps_per_sample,
        burn_sweeps=args.burn,
        seed=args.seed,
        timeout=args.timeout,
        show_progress=args.progress,
    )
    if result.num_samples == 0:
        print(f"error: no sample was recorded within the time budget of {args.timeout} s "
              "per chain; raise --timeout", file=sys.stderr)
        return 1
    settings = (
        f"{args.chains} chain{'s' if args.chains > 1 else ''} x {args.samples} samples, "
        f"{args.sweeps_per_sample} sweeps per sample, {args.burn} burn-in iterations, "
        f"seed {args.seed}"
    )
    print(format_report(contests, conferences, games, result, settings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
