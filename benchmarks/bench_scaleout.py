"""Chains and fits on a Dask cluster against the same work on this process.

Run: .venv/bin/python benchmarks/bench_scaleout.py [--samples 300] [--steps 24] [--repeats 3]
                                                  [--parts chains,backtest]

1. 8 chains of one fit of the ice hockey season (the default start search
   and tempering) on the threads of this process, and as 8 tasks (and the
   search as one) on a local cluster of two worker processes with one thread
   each: the samples must be identical; the time of each and the overhead
   per task, (cluster - threads) / tasks.
2. A backtest of the season in `--steps` steps (a cut every 1,083 / (steps
   + 1) games, rounded up), serially in this process and on the same cluster: the
   predictions must be identical; the times and the speed-up.  Each step's
   fit runs one chain, so that the serial run uses one core and the
   cluster's two workers can give up to two; a fit of several chains
   already spreads them over the cores of one process.

Best of `--repeats` runs of each.  On a 2-core machine shared with other
work, the figures move with the load (printed).
"""

from __future__ import annotations

import argparse
import os
import pickle
import time
import warnings

import pandas as pd


def best_of(repeats, run):
    times, value = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        value = run()
        times.append(time.perf_counter() - start)
    return min(times), value


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=300)
    parser.add_argument("--burn", type=int, default=150)
    parser.add_argument("--steps", type=int, default=24)
    parser.add_argument("--step-samples", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--parts", default="chains,backtest",
                        help="which comparisons to run: chains, backtest or both")
    args = parser.parse_args(argv)

    import distributed

    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    games = pd.read_csv(os.path.join(root, "data", "icehockey", "games.csv"))
    columns = dict(first="visitor", second="opponent", first_score="v_goals",
                   second_score="o_goals")
    fit_options = dict(columns, chains=8, samples=args.samples, burn=args.burn, seed=7,
                       progress=False)
    warnings.simplefilter("ignore")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: __import__("rankgroups"))  # imports outside the timing
        parts = set(args.parts.split(","))
        if "chains" in parts:
            compare_chains(args, client, games, fit_options)
        if "backtest" in parts:
            compare_backtests(args, client, games, columns)
    return 0


def compare_chains(args, client, games, fit_options) -> None:
    import rankgroups

    local_time, local = best_of(args.repeats, lambda: rankgroups.fit(games, **fit_options))
    cluster_time, remote = best_of(
        args.repeats, lambda: rankgroups.fit(games, executor=client, **fit_options))
    assert remote == local, "the cluster's samples differ from the local ones"
    size = len(pickle.dumps(local.native)) / 8 / 1e6
    tasks = 9  # the search and 8 chains
    print(f"load {os.getloadavg()[0]:.2f}")
    print(f"8 chains x {args.samples} samples (+{args.burn} burn-in, 6 rungs each), "
          f"58 teams: threads {local_time:.2f} s, two-worker cluster {cluster_time:.2f} s; "
          f"identical samples; overhead per task {(cluster_time - local_time) / tasks:+.3f} s "
          f"({tasks} tasks, {size:.2f} MB of samples sent back per chain)")


def compare_backtests(args, client, games, columns) -> None:
    import rankgroups

    step = -(-len(games) // (args.steps + 1))  # rounded up: exactly `steps` cuts
    backtest_options = dict(columns, every=step, chains=1, samples=args.step_samples,
                            burn=args.burn, seed=7)
    serial_time, serial = best_of(args.repeats, lambda: rankgroups.backtest(
        games, executor="serial", **backtest_options))
    remote_time, remote_bt = best_of(args.repeats, lambda: rankgroups.backtest(
        games, executor=client, **backtest_options))
    pd.testing.assert_frame_equal(serial.predictions, remote_bt.predictions)
    print(f"load {os.getloadavg()[0]:.2f}")
    print(f"backtest of {len(serial.steps)} steps (a cut every {step} games, 1 chain x "
          f"{args.step_samples} samples per fit): serial {serial_time:.2f} s, two-worker "
          f"cluster {remote_time:.2f} s, speed-up {serial_time / remote_time:.2f}x; "
          "identical predictions")


if __name__ == "__main__":
    raise SystemExit(main())
