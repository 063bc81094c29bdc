"""A million players end to end: `rankgroups.fit` on a planted league, the
ratings table, the groups and `predict` for as many fixtures as players,
with the time of every phase and the peak memory.

Run: .venv/bin/python benchmarks/bench_million.py [--players 1000000] [--opponents 10]
                                                 [--chains 2] [--samples 20] [--burn 5]

The league is that of bench_scale.py (players in planted groups, about
`opponents` games drawn per player, outcomes from Bradley-Terry-Davidson
scores): 10^6 players and 10^7 games by default.  Above 20,000 players the
fit starts in one group, without the partition search and without
tempering (rankgroups/_defaults.py).  The settings are a benchmark's, not a
converged fit's: few chains and samples, one sweep per sample.

Phases (seconds, and the peak resident memory of the process after each):
reading the games (`rankgroups.games.reading.read_games`, names to numbers and the
contest lists), the native fit (`fit_backend`), the `Fit` (its arrays),
the summaries `ratings` (scores, intervals, R-hat and ESS of every player,
the consensus partition), `groups` and `group_table`, and `predict` of
`players` random fixtures.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_scale import draw_contests  # noqa: E402


def peak_mb() -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


class Phases:
    def __init__(self):
        self.last = time.perf_counter()

    def done(self, name: str) -> None:
        now = time.perf_counter()
        print(f"{name:<28} {now - self.last:9.1f} s   peak {peak_mb() / 1024:6.2f} GB", flush=True)
        self.last = now


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--players", type=int, default=1_000_000)
    parser.add_argument("--opponents", type=int, default=10)
    parser.add_argument("--groups", type=int, default=1000)
    parser.add_argument("--chains", type=int, default=2)
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--burn", type=int, default=5)
    parser.add_argument("--sweeps-per-sample", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=3600.0)
    args = parser.parse_args(argv)

    import rankgroups
    from rankgroups.fitting import driver as fitting
    from rankgroups.games import reading as games_module

    phases = Phases()
    first, second, outcome, _, _ = draw_contests(args.players, args.groups, args.opponents,
                                                 0.8, 0.3, seed=1)
    result = np.array([1.0, 0.0, 0.5])[outcome]
    names = np.array([f"p{i}" for i in range(args.players)], dtype=object)
    print(f"{args.players:,} players, {len(first):,} games; {args.chains} chains x "
          f"{args.samples} samples, {args.burn} burn-in, {args.sweeps_per_sample} sweep(s) "
          "per sample", flush=True)
    phases.done("drawing the league")

    # rankgroups.fit in its phases, timed where it passes from one to the next.
    original_read, original_backend = games_module.read_games, fitting.checked_fit_backend
    original_fit_init = fitting.Fit.__init__

    def read_games(*a, **k):
        value = original_read(*a, **k)
        phases.done("reading the games")
        return value

    def backend(*a, **k):
        value = original_backend(*a, **k)
        phases.done("sampling (fit_backend)")
        return value

    def fit_init(self, *a, **k):
        original_fit_init(self, *a, **k)
        phases.done("the Fit (arrays)")

    fitting.read_games, fitting.checked_fit_backend = read_games, backend
    fitting.Fit.__init__ = fit_init
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(first=names[first], second=names[second], result=result,
                             chains=args.chains, samples=args.samples, burn=args.burn,
                             sweeps_per_sample=args.sweeps_per_sample, seed=1,
                             timeout=args.timeout, progress=False, min_games=1)
    fitting.Fit.__init__ = original_fit_init
    phases.done("fit's checks and warnings")
    ratings = fit.ratings
    phases.done("ratings")
    groups = fit.groups
    table = fit.group_table
    phases.done("groups and group_table")
    gen = np.random.default_rng(2)
    a = gen.integers(0, args.players, args.players)
    b = (a + 1 + gen.integers(0, args.players - 1, args.players)) % args.players
    predictions = fit.predict(list(names[a]), list(names[b]))
    phases.done(f"predict {args.players:,} fixtures")
    print(f"{len(ratings):,} ratings, {groups.nunique():,} groups ({len(table):,} rows), "
          f"{len(predictions):,} predictions, {fit.native.num_samples} samples", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
