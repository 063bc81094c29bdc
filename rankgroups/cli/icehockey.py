"""Fit groups and rankings to the 2009-10 US college ice hockey season.

Run from the repository root as ``python -m rankgroups.cli.icehockey``.  The data
directory (holding games.csv and conferences.csv) is taken from ``--data``,
else from the environment variable RANKGROUPS_ICEHOCKEY_DATA, else from
data/icehockey under the current directory or one of its parents.  The fit
is `rankgroups.fit` on the games table, each game's home team (the
opponent, unless the game was on neutral ground) playing first with
``home="first"``; the report on standard output gives the home-ice
advantage with its interval, ranks the teams by their mean score, lists the
groups of the consensus partition and compares them with the conferences.  Warnings of the fit (convergence,
time limit) go to standard error as "warning: ..." lines.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Mapping
from pathlib import Path

import pandas as pd

from rankgroups.cli.main import (
    group_lines,
    non_negative_int,
    positive_float,
    positive_int,
    score_scale_line,
    with_warnings_printed,
)
from rankgroups.evaluation.labelings import adjusted_rand_index, contingency_table

DATA_ENV = "RANKGROUPS_ICEHOCKEY_DATA"
DATA_SUBDIR = Path("data") / "icehockey"
DATA_FILES = ("games.csv", "conferences.csv")
# 1 when the opponent (the second team of a row) played on home ice, 0 on
# neutral ground.
HOME_ICE = "home.ice"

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


def load_season(data_dir: Path) -> tuple[pd.DataFrame, dict[str, str]]:
    """Read the games and the conference of every team.

    Returns the games table and the conference of every team that plays.
    """
    games = _read_csv(data_dir / "games.csv", ("visitor", "opponent", "result", HOME_ICE))
    table = _read_csv(data_dir / "conferences.csv", ("team", "conference"))
    conferences = dict(zip(table["team"], table["conference"]))
    teams = sorted(set(games["visitor"]) | set(games["opponent"]))
    missing = [team for team in teams if team not in conferences]
    if missing:
        raise ValueError(f"{data_dir / 'conferences.csv'}: no conference for {', '.join(missing)}")
    return games, {team: conferences[team] for team in teams}


def rungs_text(result) -> str:
    """The tempering ladder and the start of a fit, for the report's settings line."""
    ladders = [ladder for ladder in result.native.ladders if ladder]
    start = result.native.start_partition
    where = (f"starting from the searched partition of {len(set(start))} groups"
             if start is not None else "starting from the given partition")
    if not ladders or len(ladders[0]) < 2:
        return where
    bottom = min(ladder[0] for ladder in ladders)
    rates = [r for chain in result.native.exchange_rates for r in chain if r == r]
    rate = f", exchanges {min(rates):.0%}-{max(rates):.0%}" if rates else ""
    # The pairs below the rungs that sampled report no exchanges (NaN).
    first = result.native.exchange_rates[0]
    kept = len(first) + 1 - next((j for j, r in enumerate(first) if r == r), len(first))
    sampling = f" (the top {kept} sampling)" if rates and kept < len(ladders[0]) else ""
    return f"{where}, {len(ladders[0])} tempering rungs down to beta {bottom:.2f}{sampling}{rate}"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m rankgroups.cli.icehockey",
        description="Fit groups and rankings to the 2009-10 US college ice hockey season.",
    )
    parser.add_argument(
        "--data", metavar="DIR", help=f"directory with games.csv and conferences.csv "
        f"(default: ${DATA_ENV}, else {DATA_SUBDIR} under the current directory or a parent)"
    )
    # With these the team scores converge (every split R-hat at most 1.01,
    # bulk ESS above 400) in about 10-15 s on two cores.
    parser.add_argument("--chains", type=positive_int, default=4,
                        help="independent chains, run concurrently (default: 4)")
    parser.add_argument("--samples", type=positive_int, default=1000,
                        help="samples recorded per chain (default: 1000)")
    parser.add_argument("--sweeps-per-sample", type=positive_int, default=8,
                        help="sweeps between two samples (default: 8)")
    parser.add_argument("--burn", type=non_negative_int, default=300,
                        help="burn-in iterations of --sweeps-per-sample sweeps (default: 300)")
    parser.add_argument("--seed", type=int, default=2010, help="random seed (default: 2010)")
    parser.add_argument("--timeout", type=positive_float, default=300.0,
                        help="time budget of the whole fit in seconds (default: 300)")
    parser.add_argument("--progress", dest="progress", action="store_true", default=None,
                        help="show a progress bar even when standard error is not a terminal")
    parser.add_argument("--no-progress", dest="progress", action="store_false",
                        help="never show the progress bar (default: only on a terminal)")
    return parser


def _quantity_name(row: str) -> str:
    """A team's name from its diagnostics row score[TEAM]."""
    return row[len("score["):-1] if row.startswith("score[") else row


def format_report(result, conferences: Mapping[str, str], games: pd.DataFrame,
                  settings: str) -> str:
    """The printed report for a fit `result` (a rankgroups.Fit)."""
    ratings = result.ratings
    teams = [str(team) for team in ratings.index]
    team_conferences = [conferences[t] for t in teams]
    num_ties = int((games["result"] == 0.5).sum())
    summary = result.summary()
    diagnostics = result.diagnostics()
    team_diagnostics = diagnostics[diagnostics.index.str.startswith("score[")]

    lines = [
        f"US college ice hockey 2009-10: {len(teams)} teams, {len(games)} games, {num_ties} ties",
        f"Fit: {settings}",
        f"Number of samples: {summary['num_samples']}",
        f"Minimum description length: {summary['mdl']:.3f} nats",
        f"Mean number of groups over the samples: {summary['mean_num_groups']:.2f}",
        f"Team scores: worst R-hat {team_diagnostics['r_hat'].max():.3f} "
        f"({_quantity_name(team_diagnostics['r_hat'].idxmax())}), smallest bulk ESS "
        f"{team_diagnostics['ess_bulk'].min():.0f} ({_quantity_name(team_diagnostics['ess_bulk'].idxmin())})",
        f"All quantities: worst R-hat {summary['max_r_hat']:.3f} ({summary['max_r_hat_of']}), "
        f"smallest bulk ESS {summary['min_ess_bulk']:.0f} ({summary['min_ess_bulk_of']})",
        f"Score scale: {score_scale_line(result)}",
        *([result.home_advantage_line()] if result.home_advantage is not None else []),
        "",
        HEADING_RANKING + " (standard deviation over the samples; games and wins-draws-losses)",
    ]
    width = max(len("team"), *(len(t) for t in teams))
    lines.append(f"{'rank':>4}  {'team':<{width}}  {'conference':<10}  {'group':>5}  "
                 f"{'score':>7}  {'sd':>6}  {'games':>5}  {'w-d-l':>8}")
    for team, conference, rank, group, mean, sd, played, won, drawn, lost in zip(
            teams, team_conferences, ratings["rank"], ratings["group"], ratings["mean"],
            ratings["sd"], ratings["games"], ratings["wins"], ratings["draws"], ratings["losses"]):
        lines.append(f"{rank:>4}  {team:<{width}}  {conference:<10}  "
                     f"{group:>5}  {mean:>7.3f}  {sd:>6.3f}  {played:>5}  "
                     f"{f'{won}-{drawn}-{lost}':>8}")

    lines += ["", HEADING_GROUPS + " (numbered by their mean score; groups gather teams that "
              "play each other alike, they are not tiers)"]
    lines += group_lines(result, noun="team")

    groups = ratings["group"].tolist()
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
        games, conferences = load_season(data_dir)
    except (FileNotFoundError, ValueError) as err:
        parser.error(str(err))

    from rankgroups.fitting.driver import fit

    try:
        # On this season the partition's posterior has two modes: about six
        # groups (the conferences) and about eleven.  Single chains cross
        # between them only rarely; the fit's default start (the greedy
        # search, which finds the six-group mode) and its tempering ladder
        # carry every chain between them.
        # The home team plays first: the opponent, at home unless the game
        # was on neutral ground, and the result turned to its side.
        by_host = pd.DataFrame({"host": games["opponent"], "guest": games["visitor"],
                                "host_result": 1.0 - games["result"],
                                "neutral": games[HOME_ICE] == 0})
        result = with_warnings_printed(lambda: fit(
            by_host, first="host", second="guest", result="host_result", home="first",
            neutral="neutral", chains=args.chains,
            samples=args.samples, burn=args.burn, seed=args.seed, timeout=args.timeout,
            progress=args.progress, sweeps_per_sample=args.sweeps_per_sample))
    except (ImportError, RuntimeError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    settings = (
        f"{args.chains} chain{'s' if args.chains > 1 else ''} x {args.samples} samples, "
        f"{args.sweeps_per_sample} sweeps per sample, {args.burn} burn-in iterations, "
        f"seed {args.seed}, {rungs_text(result)}"
    )
    print(format_report(result, conferences, games, settings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
