"""Cost of looking for a stop (time budget, Ctrl-C) inside sweeps.

MCMC.MCMC_sweep from Python looks for a stop between proposals: a decrement
per proposal, a clock reading every few hundred to few thousand proposals
and Python's signal handlers every 10 ms.  This times the same sweeps with
and without the stop (the test-only binding's sweep_without_stop), each
time on a fresh copy of one state with the generator seeded alike, so both
do the same proposals, and reports the ratio.  Small data
makes proposals cheapest and the relative cost of the look largest.

Needs a test build (MCMC_core._testing).  Run:
    python benchmarks/bench_stop_check.py [--nodes 6] [--sweeps 20000] [--repeats 7]
"""

import argparse
import time

import numpy as np

import MCMC_core

native = MCMC_core._testing


def contests(nodes, per_node, seed):
    gen = np.random.default_rng(seed)
    wins = [dict() for _ in range(nodes)]
    for i in range(nodes):
        for j in gen.choice(nodes, size=min(per_node, nodes - 1) + 1, replace=False):
            if j != i:
                wins[i][int(j)] = wins[i].get(int(j), 0.0) + 1.0
    return wins, [dict() for _ in range(nodes)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=6)
    parser.add_argument("--per-node", type=int, default=3)
    parser.add_argument("--sweeps", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--moves", default="classic")
    args = parser.parse_args()
    wins, ties = contests(args.nodes, args.per_node, 1)
    partition = [i % 3 for i in range(args.nodes)]
    make = lambda: MCMC_core.MCMC(wins, ties, partition, scores=[0.0] * args.nodes, num_groups=3, seed=2,
                                  moves=args.moves)
    base = make()
    base.MCMC_sweep(1.0, 50)
    best = {"with": float("inf"), "without": float("inf")}
    for k in range(args.repeats):
        ends = []
        for key, sweep in (("with", lambda s: s.MCMC_sweep(1.0, args.sweeps)),
                           ("without", lambda s: native.sweep_without_stop(s, 1.0, args.sweeps))):
            state = native.copy_state(base)
            native.seed_state(state, k)
            t = time.perf_counter()
            sweep(state)
            best[key] = min(best[key], time.perf_counter() - t)
            ends.append((state.partition, state.scores, state.H_A_b))
        assert ends[0] == ends[1], "the stop changed the sweeps"
    proposals = args.sweeps * args.nodes
    for key in ("without", "with"):
        print(f"{key:>7} stop: {best[key]:.4f} s, {best[key] / proposals * 1e9:.1f} ns per proposal")
    print(f"ratio with/without: {best['with'] / best['without']:.3f}")


if __name__ == "__main__":
    main()
