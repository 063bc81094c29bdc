"""Peak memory of fit_backend by number of chains and tempering rungs.

Run: .venv/bin/python benchmarks/bench_fit_memory.py [--nodes 10000] [--moves classic]
                                                     [--layouts 1x1 1x4 2x1 2x4]

The planted data set of bench_sweep.py (N players, 10 planted groups, about 20
contests each).  Every layout (chains x tempering rungs) runs in a subprocess
of its own, which draws the data, notes its resident memory, runs one short
fit (a few samples of one sweep each, no burn-in, so that the recorded
samples take little room) and notes its peak resident memory (VmHWM).  The
fit's own memory is the peak minus the resident memory before the call; it
holds the contest data (one graph per fit, shared by all its states), each
state's own bookkeeping and the samples.  The ratio of a layout's figure to
the one-chain, one-rung fit shows what every further state costs.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path


def run_layout(args, chains, rungs):
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import MCMC_core
    from bench_scale import memory_mb
    from bench_sweep import planted_contests

    wins, ties, planted, _, contests, _ = planted_contests(args.nodes, 10, 20, 0.7, 0.3, seed=1)
    before, _ = memory_mb()
    start = time.perf_counter()
    result = MCMC_core.fit_backend(
        wins, ties, planted.tolist(), initial_scores=[0.0] * args.nodes, num_chains=chains,
        num_tempering_chains=rungs, samples_per_chain=args.samples, sweeps_per_sample=1, burn_sweeps=0,
        seed=1, timeout=600.0, moves=args.moves)
    seconds = time.perf_counter() - start
    after, peak = memory_mb()
    assert result.num_samples == chains * args.samples
    print(json.dumps(dict(before=before, after=after, peak=peak, seconds=seconds, contests=contests,
                          load=os.getloadavg()[0])), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--moves", choices=["classic", "posterior"], default="classic")
    parser.add_argument("--samples", type=int, default=5, help="samples per chain (one sweep each)")
    parser.add_argument("--layouts", nargs="+", default=["1x1", "1x4", "2x1", "2x4"],
                        help="chains x tempering rungs")
    parser.add_argument("--layout", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.layout:
        run_layout(args, *map(int, args.layout.split("x")))
        return 0

    print(f"fit_backend, {args.nodes:,} players, moves {args.moves}, {args.samples} samples of one sweep per chain")
    print(f"{'chains x rungs':<16}{'before MB':>10}{'peak MB':>10}{'fit MB':>10}{'x 1x1':>8}{'seconds':>9}  load")
    base = None
    for layout in args.layouts:
        command = [sys.executable, os.path.abspath(__file__), "--layout", layout, "--nodes", str(args.nodes),
                   "--moves", args.moves, "--samples", str(args.samples)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=1800)
        if done.returncode != 0:
            print(f"{layout:<16} failed: {done.stderr.strip().splitlines()[-1]}")
            continue
        r = json.loads(done.stdout.strip().splitlines()[-1])
        own = r["peak"] - r["before"]
        base = own if layout == "1x1" else base
        ratio = f"{own / base:8.2f}" if base else f"{'':>8}"
        print(f"{layout:<16}{r['before']:>10,.0f}{r['peak']:>10,.0f}{own:>10,.0f}{ratio}{r['seconds']:>9.1f}"
              f"  {r['load']:.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
