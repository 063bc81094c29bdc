"""Sampling throughput of one chain against two chains running side by side.

Run: .venv/bin/python benchmarks/bench_fit_threads.py [--nodes N] [--entries E] [--samples S]

Fits random contests with one chain and then with two, each chain recording
the same number of samples with no burn-in, and reports samples per second.
The chains share nothing but read-only settings and one counter, so on two
idle cores the two-chain throughput should approach twice the one-chain
figure; the ratio printed last says how close it comes.  Each setting is
timed several times and the best run is kept, to keep out other load; the
cores busy (process CPU time over wall time) show whether the chains really
ran side by side or were squeezed by other work on the machine.
"""

import argparse
import time

import numpy as np

import MCMC_core


def synthetic_contests(num_nodes, num_entries, seed):
    rng = np.random.default_rng(seed)
    wins = [dict() for _ in range(num_nodes)]
    ties = [dict() for _ in range(num_nodes)]
    i = rng.integers(0, num_nodes, num_entries)
    j = (i + rng.integers(1, num_nodes, num_entries)) % num_nodes
    for a, b in zip(i.tolist(), j.tolist()):
        wins[a][b] = wins[a].get(b, 0.0) + 1.0
    return wins, ties


def best_throughput(wins, ties, num_chains, samples, sweeps, repeats):
    """Best samples per second, and the cores busy during that run."""
    n = len(wins)
    best, cores = 0.0, 0.0
    for _ in range(repeats):
        start, cpu_start = time.perf_counter(), time.process_time()
        result = MCMC_core.fit_backend(
            wins, ties, [i % 4 for i in range(n)], initial_scores=[0.0] * n,
            num_chains=num_chains, samples_per_chain=samples, sweeps_per_sample=sweeps,
            burn_sweeps=0, timeout=600.0,
        )
        elapsed = time.perf_counter() - start
        if result.num_samples / elapsed > best:
            best = result.num_samples / elapsed
            cores = (time.process_time() - cpu_start) / elapsed
    return best, cores


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=300)
    parser.add_argument("--entries", type=int, default=3000)
    parser.add_argument("--samples", type=int, default=200, help="samples per chain")
    parser.add_argument("--sweeps", type=int, default=10, help="sweeps per sample")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    wins, ties = synthetic_contests(args.nodes, args.entries, seed=1)
    one, one_cores = best_throughput(wins, ties, 1, args.samples, args.sweeps, args.repeats)
    two, two_cores = best_throughput(wins, ties, 2, args.samples, args.sweeps, args.repeats)
    print(f"nodes, entries          {args.nodes:>10,} {args.entries:>10,}")
    print(f"samples per chain       {args.samples:>10,}  ({args.sweeps} sweeps each)")
    print(f"1 chain   samples/s     {one:>10.1f}   cores busy {one_cores:.2f}")
    print(f"2 chains  samples/s     {two:>10.1f}   cores busy {two_cores:.2f}")
    print(f"ratio 2 chains / 1      {two / one:>10.2f}   (2.00 = perfect use of two cores)")


if __name__ == "__main__":
    main()
