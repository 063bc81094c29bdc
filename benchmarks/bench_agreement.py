"""Do the chains of a default fit agree?  For each data set and many seeds,
a default `rankgroups.fit` and the diagnostics that decide it:

- the spread of the chains' mean description lengths (nats), which must stay
  within 3, beside the Monte Carlo error of one chain's mean (its standard
  deviation over the root of its effective sample size), which shows how
  much of the spread noise alone explains;
- split R-hat (at most 1.01) and bulk ESS (at least 400) of the description
  length, of the number of groups and of every score (relative to the
  average player of its connected component);
- the time of the fit.

A fit "agrees" when all of these hold.  Beside the verdict, whether the
front end names a chain stuck in another mode (its rule: a chain mean 3
nats above the best one and 4 standard errors of the difference away),
which judges the spread against the noise that a chain's mean carries: on
data of a thousand players the description length's own spread within a
chain is tens of nats, and four exact, independent chain means of 1,000
draws each already spread beyond 3 nats in about one fit in seven.  The data sets: the shipped ice
hockey season; a made-up league of 32 teams in 4 divisions of 8 (rivals meet
three times, others once, goals with draws); five made-up leagues of 18-20
teams that never meet (a double round robin each); a planted block model of
1,000 players in 10 groups (20 games a player, 80 % within the group).
Seeds are spaced by 10, so that no two fits share a chain (a chain's
generators follow from the fit's seed plus the chain's index).

    .venv/bin/python benchmarks/bench_agreement.py                    # all, 30 seeds each
    .venv/bin/python benchmarks/bench_agreement.py --data divisions --seeds 5
    .venv/bin/python benchmarks/bench_agreement.py --quick            # a smoke run
    .venv/bin/python benchmarks/bench_agreement.py --table runs/*.json  # the table of saved fits

One line per fit as it finishes, then the table.  --json FILE keeps the
per-fit figures; --table reads such files back (one fit or many each) and
prints the table of all of them, so that a long table can be run a few seeds
at a time.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

import rankgroups
from rankgroups.results.convergence import _ess_plain, ess_bulk, rhat, split_chains
from rankgroups.results.stuck_chains import stuck_chains_message

ROOT = Path(__file__).resolve().parents[1]
MAX_SPREAD = 3.0
MAX_R_HAT = 1.01
MIN_ESS = 400.0


# --- data sets ---------------------------------------------------------------

def goals_game(rng, home, away, strength, home_goals=1.4, away_goals=1.1):
    """Poisson goals of a game between two teams of the given strengths."""
    edge = strength[home] - strength[away]
    return rng.poisson(home_goals * math.exp(edge / 2)), rng.poisson(away_goals * math.exp(-edge / 2))


def divisions_league(seed: int = 1, divisions: int = 4, size: int = 8, rival_games: int = 3) -> dict:
    rng = np.random.default_rng(seed)
    n = divisions * size
    strength = rng.normal(0.0, 0.4, n)
    rows = []
    for i in range(n):
        for j in range(i + 1, n):
            for g in range(rival_games if i // size == j // size else 1):
                home, away = (i, j) if g % 2 == 0 else (j, i)
                rows.append((f"T{home:02d}", f"T{away:02d}", *goals_game(rng, home, away, strength)))
    games = pd.DataFrame(rows, columns=["home", "away", "home_goals", "away_goals"])
    return dict(data=games, first="home", second="away", first_score="home_goals",
                second_score="away_goals")


def separate_leagues(seed: int = 0, sizes=(18, 20, 20, 18, 20)) -> dict:
    rng = np.random.default_rng(seed)
    rows = []
    for league, size in enumerate(sizes):
        strength = rng.normal(0.0, 0.4, size)
        for i in range(size):
            for j in range(size):
                if i != j:
                    rows.append((f"L{league}T{i:02d}", f"L{league}T{j:02d}", *goals_game(rng, i, j, strength)))
    games = pd.DataFrame(rows, columns=["home", "away", "home_goals", "away_goals"])
    return dict(data=games, first="home", second="away", first_score="home_goals",
                second_score="away_goals")


def planted(seed: int = 0, n: int = 1000, groups: int = 10, games_per_player: int = 20,
            inside: float = 0.8) -> dict:
    """Players of `groups` groups with their own mean strength; a game's
    opponent is from the same group with probability `inside`; Davidson
    outcomes with ties."""
    rng = np.random.default_rng(seed)
    group = np.arange(n) % groups
    strength = rng.normal(0.0, 0.8, groups)[group] + rng.normal(0.0, 0.5, n)
    m = n * games_per_player // 2
    first = rng.integers(0, n, m)
    same = rng.random(m) < inside
    second = np.where(same, rng.integers(0, n // groups, m) * groups + group[first], rng.integers(0, n, m))
    keep = first != second
    first, second = first[keep], second[keep]
    d = strength[first] - strength[second]
    win, loss, tie = np.exp(d / 2), np.exp(-d / 2), 0.6
    u = rng.random(len(first)) * (win + loss + tie)
    result = np.where(u < win, 1.0, np.where(u < win + tie, 0.5, 0.0))
    games = pd.DataFrame({"first": [f"P{k:04d}" for k in first], "second": [f"P{k:04d}" for k in second],
                          "result": result})
    return dict(data=games, first="first", second="second", result="result")


def ice_hockey() -> dict:
    games = pd.read_csv(ROOT / "data" / "icehockey" / "games.csv")
    return dict(data=games, first="visitor", second="opponent", first_score="v_goals",
                second_score="o_goals")


DATA = {
    "icehockey": ice_hockey,
    "divisions": divisions_league,
    "leagues": separate_leagues,
    "planted": planted,
}


# --- one fit -------------------------------------------------------------------

def by_chain(frame: pd.DataFrame, values: np.ndarray) -> np.ndarray:
    chains = frame["chain"].to_numpy()
    ids = np.unique(chains)
    length = min(int(np.sum(chains == c)) for c in ids)
    return np.stack([values[chains == c][:length] for c in ids])


def judge(result) -> dict:
    """The agreement figures of one fit."""
    samples = result.samples
    dl = by_chain(samples, samples["description_length"].to_numpy(dtype=float))
    groups = by_chain(samples, samples["num_groups"].to_numpy(dtype=float))
    rows = {"description_length": dl, "num_groups": groups}
    for i, player in enumerate(result.players):
        rows[f"score[{player}]"] = by_chain(samples, result._relative[:, i])
    r_hats = {name: rhat(draws) for name, draws in rows.items()}
    esses = {name: ess_bulk(draws) for name, draws in rows.items()}
    finite_r = {k: v for k, v in r_hats.items() if v == v}  # a constant number of groups has none
    finite_e = {k: v for k, v in esses.items() if v == v}
    worst_r = max(finite_r, key=finite_r.get)
    worst_e = min(finite_e, key=finite_e.get)
    means = dl.mean(axis=1)
    spread = float(means.max() - means.min())
    # The Monte Carlo error of one chain's mean description length: its
    # standard deviation over the root of its own effective sample size.
    # Four chain means that differ by noise alone spread about 2.06 of it.
    # The bulk ESS ranks the draws first, so rare far excursions, which move
    # a mean, count for little in it; the plain ESS of the raw draws is the
    # one that belongs to a mean, and is kept beside it.
    mcse = float(np.sqrt(np.mean([dl[c].var(ddof=1) / ess_bulk(dl[c:c + 1]) for c in range(len(dl))])))
    mcse_plain = float(np.sqrt(np.mean([dl[c].var(ddof=1) / _ess_plain(split_chains(dl[c:c + 1]))
                                        for c in range(len(dl))])))
    figures = dict(spread=spread, dl_mcse=mcse, dl_mcse_plain=mcse_plain,
                   dl_sd=float(np.sqrt(dl.var(axis=1, ddof=1).mean())),
                   worst_r_hat=finite_r[worst_r], worst_r_hat_of=worst_r,
                   smallest_ess=finite_e[worst_e], smallest_ess_of=worst_e,
                   r_hat_dl=r_hats["description_length"], r_hat_groups=r_hats["num_groups"],
                   ess_dl=esses["description_length"], ess_groups=esses["num_groups"],
                   mean_groups=float(groups.mean()), mean_dl=float(dl.mean()))
    figures["stuck"] = stuck_chains_message(samples["chain"].to_numpy(), samples["description_length"].to_numpy(),
                                            samples["num_groups"].to_numpy()) is not None
    figures["agrees"] = bool(spread <= MAX_SPREAD and figures["worst_r_hat"] <= MAX_R_HAT
                             and figures["smallest_ess"] >= MIN_ESS)
    return figures


def run_one(name: str, league: dict, seed: int, options: dict) -> dict:
    started = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = rankgroups.fit(league["data"], **{k: v for k, v in league.items() if k != "data"},
                                seed=seed, progress=False, **options)
    figures = judge(result)
    figures.update(data=name, seed=seed, seconds=time.perf_counter() - started,
                   warned=any(issubclass(w.category, rankgroups.ConvergenceWarning) for w in caught))
    return figures


def table(rows: list[dict]) -> pd.DataFrame:
    frame = pd.DataFrame(rows)
    summary = frame.groupby("data", sort=False).agg(
        fits=("seed", "size"), agree=("agrees", "sum"), worst_spread=("spread", "max"),
        chain_mean_error=("dl_mcse", "median"), chain_mean_error_plain=("dl_mcse_plain", "median"),
        worst_r_hat=("worst_r_hat", "max"), worst_r_hat_groups=("r_hat_groups", "max"),
        smallest_ess=("smallest_ess", "min"), smallest_ess_groups=("ess_groups", "min"),
        stuck=("stuck", "sum"), warned=("warned", "sum"), seconds_median=("seconds", "median"), seconds_max=("seconds", "max"))
    return summary


def noise_check(rows: list[dict], chains: int = 4, draws: int = 200_000) -> pd.DataFrame:
    """How much of each fit's spread noise explains: the spread over the
    chain-mean error (plain ESS), against the range of `chains` independent
    standard normals, which is what that ratio is when chains differ by
    noise alone.  A fit beyond the range's 99th percentile is counted."""
    ranges = np.ptp(np.random.default_rng(0).standard_normal((draws, chains)), axis=1)
    p50, p99 = np.quantile(ranges, [0.5, 0.99])
    frame = pd.DataFrame(rows)
    frame["ratio"] = frame["spread"] / frame["dl_mcse_plain"]
    out = frame.groupby("data", sort=False)["ratio"].agg(ratio_median="median", ratio_max="max")
    out["beyond_p99"] = frame.groupby("data", sort=False)["ratio"].apply(lambda r: int(np.sum(r > p99)))
    out.attrs["reference"] = f"range of {chains} standard normals: median {p50:.2f}, 99th percentile {p99:.2f}"
    return out


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", nargs="+", choices=list(DATA), default=list(DATA))
    parser.add_argument("--seeds", type=int, default=30, help="fits per data set (default 30)")
    parser.add_argument("--first-seed", type=int, default=1000)
    parser.add_argument("--quick", action="store_true",
                        help="a smoke run: two seeds of the small data sets with short chains")
    parser.add_argument("--json", metavar="FILE", help="write every fit's figures to FILE")
    parser.add_argument("--table", nargs="+", metavar="FILE",
                        help="fit nothing: print the table of the fits saved in these --json files")
    args = parser.parse_args(argv)
    if args.table:
        rows = [row for name in args.table for row in json.loads(Path(name).read_text())]
        rows.sort(key=lambda r: (list(DATA).index(r["data"]) if r["data"] in DATA else len(DATA), r["seed"]))
        print(table(rows).to_string(float_format=lambda v: f"{v:.3f}"))
        check = noise_check(rows)
        print()
        print(f"spread / chain-mean error (plain ESS); {check.attrs['reference']}")
        print(check.to_string(float_format=lambda v: f"{v:.2f}"))
        return 0
    options = {}
    names = args.data
    if args.quick:
        names = [n for n in names if n != "planted"]
        args.seeds = min(args.seeds, 2)
        options = dict(samples=60, burn=20, chains=2)
    rows = []
    for name in names:
        league = DATA[name]()
        for k in range(args.seeds):
            seed = args.first_seed + 10 * k
            figures = run_one(name, league, seed, options)
            rows.append(figures)
            print(f"{name:10s} seed {seed:5d}  {figures['seconds']:6.1f} s  agrees {figures['agrees']!s:5s}  "
                  f"spread {figures['spread']:5.2f}  R-hat {figures['worst_r_hat']:.3f} "
                  f"({figures['worst_r_hat_of']})  ESS {figures['smallest_ess']:6.0f} "
                  f"({figures['smallest_ess_of']})  K {figures['mean_groups']:.2f}  "
                  f"DL sd {figures['dl_sd']:.1f}, chain-mean error {figures['dl_mcse']:.2f}"
                  f"{'  STUCK' if figures['stuck'] else ''}", flush=True)
    print()
    print(table(rows).to_string(float_format=lambda v: f"{v:.3f}"))
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=1, default=float))
    return 0


if __name__ == "__main__":
    sys.exit(main())
