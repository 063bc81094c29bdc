"""Time to build a sampler state from a large contest list.

Run: .venv/bin/python benchmarks/bench_construction.py [--nodes N] [--entries E]

Builds random win lists (E entries over N nodes, with some ties listed under
both nodes) and reports the seconds spent converting the Python lists and
building the state, and the peak memory of the process.
"""

import argparse
import resource
import time

import numpy as np

import MCMC_core


def synthetic_contests(num_nodes, num_entries, tie_fraction, seed):
    rng = np.random.default_rng(seed)
    wins = [dict() for _ in range(num_nodes)]
    ties = [dict() for _ in range(num_nodes)]
    num_ties = int(num_entries * tie_fraction) // 2
    i = rng.integers(0, num_nodes, num_entries)
    j = (i + rng.integers(1, num_nodes, num_entries)) % num_nodes
    for a, b in zip(i[: num_entries - 2 * num_ties].tolist(), j[: num_entries - 2 * num_ties].tolist()):
        wins[a][b] = wins[a].get(b, 0.0) + 1.0
    for a, b in zip(i[-num_ties:].tolist(), j[-num_ties:].tolist()):
        w = ties[a].get(b, 0.0) + 1.0
        ties[a][b] = w
        ties[b][a] = w
    return wins, ties


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--tie-fraction", type=float, default=0.1)
    args = parser.parse_args()

    t0 = time.perf_counter()
    wins, ties = synthetic_contests(args.nodes, args.entries, args.tie_fraction, seed=1)
    t1 = time.perf_counter()
    entries = sum(map(len, wins)) + sum(map(len, ties))
    state = MCMC_core.MCMC(wins, ties, [i % 10 for i in range(args.nodes)], scores=[0.0] * args.nodes,
                           num_groups=10)
    t2 = time.perf_counter()
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"nodes                 {args.nodes:>12,}")
    print(f"contest entries       {entries:>12,}")
    print(f"making the lists (s)  {t1 - t0:>12.2f}")
    print(f"building the state (s){t2 - t1:>12.2f}")
    print(f"peak memory (MB)      {peak_mb:>12.0f}")
    print(f"groups / H_A_b        {state.num_groups:>12} / {state.H_A_b:.1f}")


if __name__ == "__main__":
    main()
