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

What two cores give is the machine's to say, not the sampler's: on a
virtual machine two busy cores may run slower than one (a shared physical
core, a shared clock).  So the same one-chain fit is also run in two
separate processes at once (the work of the two-chain fit's chains 0 and 1),
which share nothing at all; their summed throughput is the ceiling that the
two chains in one process can reach.
"""

import argparse
import multiprocessing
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


def throughput(wins, ties, num_chains, args, seed=3):
    """Samples recorded per second by a fit that runs until its time budget."""
    n = len(wins)
    start = time.perf_counter()
    result = MCMC_core.fit_backend(
        wins, ties, [i % 4 for i in range(n)], initial_scores=[0.0] * n,
        num_chains=num_chains, samples_per_chain=10**6, sweeps_per_sample=args.sweeps,
        burn_sweeps=0, seed=seed, timeout=args.budget,
    )
    return result.num_samples / (time.perf_counter() - start)


def one_chain_in_a_process(nodes, entries, sweeps, budget, seed):
    """One-chain throughput in a process of its own, on the same data."""
    wins, ties = synthetic_contests(nodes, entries, seed=1)
    return throughput(wins, ties, 1, argparse.Namespace(sweeps=sweeps, budget=budget), seed)


def two_processes(args):
    """Summed throughput of two one-chain fits in two processes at once:
    seeds 3 and 4, the work of chains 0 and 1 of the two-chain fit of seed 3."""
    context = multiprocessing.get_context("spawn")
    tasks = [(args.nodes, args.entries, args.sweeps, args.budget, seed) for seed in (3, 4)]
    with context.Pool(2) as pool:
        return sum(pool.starmap(one_chain_in_a_process, tasks))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=300)
    parser.add_argument("--entries", type=int, default=3000)
    parser.add_argument("--samples", type=int, default=200, help="samples per chain")
    parser.add_argument("--sweeps", type=int, default=10, help="sweeps per sample")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--budget", type=float, default=8.0, help="seconds per chain for the throughput")
    parser.add_argument("--no-reference", action="store_true",
                        help="skip the two-process reference of what the machine's two cores give")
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
    if not args.no_reference:
        # Each process times its own fit, data built beforehand, as above.
        apart = max(two_processes(args) for _ in range(args.repeats))
        print(f"two processes, one chain each {apart:>7.1f} samples/s  (the machine's two cores)")
        print(f"machine ratio               {apart / one:>9.2f}")
        print(f"two chains / machine        {two / apart:>9.2f}")


if __name__ == "__main__":
    main()
