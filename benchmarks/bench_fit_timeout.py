"""How long `rankgroups.fit(timeout=T)` takes in all, against T.

Run: .venv/bin/python benchmarks/bench_fit_timeout.py [--players 1000] [--games 300000] [--timeout 5]

A planted season: players in --groups groups, --games games between random
pairs (four in five inside a group), results drawn from Bradley-Terry scores
with ties.  The fit runs with its defaults (four chains of 1000 samples, 500
burn-in iterations: far more than the budget allows) and the given timeout,
and the script prints the wall time of the whole call beside the budget, the
samples recorded (or the error when there are none), and the time of the
summaries the caller reads next
(`Fit.ratings`, which needs the consensus partition; `Fit.summary()`).  Run it
with PYTHONPATH pointing at another tree to time that tree's front end and
module.
"""

from __future__ import annotations

import argparse
import time
import warnings

import numpy as np
import pandas as pd


def planted_games(players: int, games: int, groups: int, seed: int) -> pd.DataFrame:
    gen = np.random.default_rng(seed)
    group = np.arange(players) % groups
    scores = gen.normal(0.0, 1.0, groups)[group] + gen.normal(0.0, 0.5, players)
    first = gen.integers(0, players, games)
    inside = gen.random(games) < 0.8
    members = [np.flatnonzero(group == g) for g in range(groups)]
    second = gen.integers(0, players, games)
    second[inside] = [gen.choice(members[group[i]]) for i in first[inside]]
    keep = first != second
    first, second = first[keep], second[keep]
    strength_1, strength_2 = np.exp(scores[first]), np.exp(scores[second])
    tie = 0.3 * np.sqrt(strength_1 * strength_2)
    u = gen.random(len(first)) * (strength_1 + strength_2 + tie)
    result = np.where(u < strength_1, 1.0, np.where(u < strength_1 + strength_2, 0.0, 0.5))
    return pd.DataFrame({"first": [f"p{i}" for i in first], "second": [f"p{i}" for i in second],
                         "result": result})


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--players", type=int, default=1000)
    parser.add_argument("--games", type=int, default=300_000)
    parser.add_argument("--groups", type=int, default=20)
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--burn", type=int, default=None, help="burn-in iterations (fit's default if left out)")
    args = parser.parse_args()

    import rankgroups

    games = planted_games(args.players, args.games, args.groups, args.seed)
    print(f"{args.players} players, {len(games)} games, timeout {args.timeout:g} s; "
          f"load {open('/proc/loadavg').read().split()[0]}")
    options = {} if args.burn is None else {"burn": args.burn}
    start = time.perf_counter()
    fit = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            fit = rankgroups.fit(games, first="first", second="second", result="result",
                                 timeout=args.timeout, seed=args.seed, progress=False, **options)
        except RuntimeError as error:
            print(f"  RuntimeError: {error}")
    total = time.perf_counter() - start
    print(f"fit: {total:.2f} s for a budget of {args.timeout:g} s "
          f"({total - args.timeout:+.2f} s); {0 if fit is None else len(fit.samples)} samples")
    for w in caught:
        print(f"  warning: {str(w.message)[:160]}")
    if fit is None:
        return
    start = time.perf_counter()
    fit.ratings
    ratings = time.perf_counter() - start
    start = time.perf_counter()
    fit.summary()
    summary = time.perf_counter() - start
    print(f"then Fit.ratings {ratings:.2f} s, Fit.summary() {summary:.2f} s")


if __name__ == "__main__":
    main()
