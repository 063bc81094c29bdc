"""A sweep-heavy run to profile: the planted data set of bench_sweep.py, one
state of the chosen move set from a random partition with the planted number
of groups, and --sweeps sweeps at beta 1 (one MCMC_sweep call, so one closing
check).  Prints the seconds of the sweeps alone.

Run under a profiler, e.g.
    perf record -F 999 -o perf.data .venv/bin/python benchmarks/profile_sweeps.py --moves classic
    perf report -i perf.data --no-children --sort symbol
(the installed module is stripped; build one with symbols to see the C++
functions, see benchmarks/PROFILE.md).
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import MCMC_core  # noqa: E402
from bench_sweep import planted_contests  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--moves", choices=["classic", "posterior"], default="classic")
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--groups", type=int, default=10)
    parser.add_argument("--sweeps", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    wins, ties, _, _, _, _ = planted_contests(args.nodes, args.groups, 20, 0.7, 0.3, args.seed)
    start_partition = np.random.default_rng(args.seed + 1).integers(0, args.groups, args.nodes).tolist()
    state = MCMC_core.MCMC(wins, ties, start_partition, scores=[0.0] * args.nodes, num_groups=args.groups,
                           seed=args.seed, moves=args.moves)
    start = time.perf_counter()
    state.MCMC_sweep(1.0, args.sweeps)
    seconds = time.perf_counter() - start
    print(f"{args.moves}: {args.sweeps} sweeps of {args.nodes} proposals in {seconds:.2f} s "
          f"({1e3 * seconds / args.sweeps:.1f} ms per sweep), {state.num_groups} groups at the end")


if __name__ == "__main__":
    main()
