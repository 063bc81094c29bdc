"""Sampling throughput of two chains run one after the other against the same
two chains run side by side.

Run: .venv/bin/python benchmarks/bench_fit_threads.py [--nodes N] [--entries E] [--samples S]

With one tempering rung, chain 1 of a fit with seed s does exactly the work of
chain 0 of a one-chain fit with seed s + 1.  So the benchmark times the
one-chain fits with seeds 0 and 1 (t0, t1) and the two-chain fit with seed 0
(t2): the same samples, once in sequence and once concurrently.  The chains
share only read-only settings and one counter, so on two idle cores t2 should
come close to max(t0, t1), and the speed-up (t0 + t1) / t2 close to its
ceiling (t0 + t1) / max(t0, t1), which is 2 when both chains take equally
long.  Each fit is timed several times and the fastest run is kept, to keep
out other load on the machine.

Chains of different seeds wander into states of different cost, so the
comparison above is bounded by the slower chain.  The second measurement is
the throughput itself: fits with one and with two chains each run for the
same time budget (--budget seconds per chain, with room for far more samples
than they can take), and the samples recorded per second are compared.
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


def fastest_fit(wins, ties, args, num_chains, seed):
    """Seconds of the fastest of args.repeats equal fits, and its sample count."""
    n = len(wins)
    best = float("inf")
    for _ in range(args.repeats):
        start = time.perf_counter()
        result = MCMC_core.fit_backend(
            wins, ties, [i % 4 for i in range(n)], initial_scores=[0.0] * n,
            num_chains=num_chains, samples_per_chain=args.samples,
            sweeps_per_sample=args.sweeps, burn_sweeps=0, seed=seed, timeout=600.0,
        )
        best = min(best, time.perf_counter() - start)
    assert result.num_samples == num_chains * args.samples
    return best


def throughput(wins, ties, num_chains, args):
    """Samples recorded per second by a fit that runs until its time budget."""
    n = len(wins)
    start = time.perf_counter()
    result = MCMC_core.fit_backend(
        wins, ties, [i % 4 for i in range(n)], initial_scores=[0.0] * n,
        num_chains=num_chains, samples_per_chain=10**6, sweeps_per_sample=args.sweeps,
        burn_sweeps=0, seed=3, timeout=args.budget,
    )
    return result.num_samples / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=300)
    parser.add_argument("--entries", type=int, default=3000)
    parser.add_argument("--samples", type=int, default=200, help="samples per chain")
    parser.add_argument("--sweeps", type=int, default=10, help="sweeps per sample")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--budget", type=float, default=8.0, help="seconds per chain for the throughput")
    args = parser.parse_args()

    wins, ties = synthetic_contests(args.nodes, args.entries, seed=1)
    t0 = fastest_fit(wins, ties, args, 1, seed=0)
    t1 = fastest_fit(wins, ties, args, 1, seed=1)
    t2 = fastest_fit(wins, ties, args, 2, seed=0)
    print(f"nodes, entries              {args.nodes:>9,} {args.entries:>9,}")
    print(f"samples per chain           {args.samples:>9,}  ({args.sweeps} sweeps each)")
    print(f"chain 0 alone        s      {t0:>9.3f}   {args.samples / t0:8.1f} samples/s")
    print(f"chain 1 alone        s      {t1:>9.3f}   {args.samples / t1:8.1f} samples/s")
    print(f"both side by side    s      {t2:>9.3f}   {2 * args.samples / t2:8.1f} samples/s")
    print(f"speed-up (t0 + t1) / t2     {(t0 + t1) / t2:>9.2f}")
    print(f"ceiling (t0 + t1) / max     {(t0 + t1) / max(t0, t1):>9.2f}")
    one = max(throughput(wins, ties, 1, args) for _ in range(args.repeats))
    two = max(throughput(wins, ties, 2, args) for _ in range(args.repeats))
    print(f"throughput, one chain       {one:>9.1f} samples/s  ({args.budget:g} s budget)")
    print(f"throughput, two chains      {two:>9.1f} samples/s")
    print(f"throughput ratio            {two / one:>9.2f}")


if __name__ == "__main__":
    main()
