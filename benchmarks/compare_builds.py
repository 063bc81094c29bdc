"""Run one benchmark script against two builds of MCMC_core, alternately.

Each build is a directory holding an MCMC_core module (for example a CMake
build tree of an older commit and one of the current tree); it goes first on
PYTHONPATH, so the benchmark imports that module.  The rounds alternate
between the builds, so that a change of machine load falls on both alike, and
the table shows the median of every timed row per build and their ratio.

    python benchmarks/compare_builds.py --builds /tmp/old /tmp/new --rounds 3 \\
        -- benchmarks/bench_sweep.py --moves classic

Rows are the benchmark's own lines that end in figures: the time column
(microseconds each, or milliseconds for sweeps) is compared.
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys

ROW = re.compile(r"^(\S.*?)\s{2,}([\d,]+(?:\.\d+)?)(?:\s+(\d+(?:\.\d+)?))?(?:\s.*)?$")


def timed_rows(output: str) -> dict[str, float]:
    """Name -> the row's time figure (its second number when it has two)."""
    rows = {}
    for line in output.splitlines():
        m = ROW.match(line.rstrip())
        if not m:
            continue
        first, second = m.group(2), m.group(3)
        rows[m.group(1).strip()] = float(second) if second else float(first.replace(",", ""))
    return rows


def load() -> str:
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "?"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", nargs=2, required=True, metavar=("OLD", "NEW"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("command", nargs=argparse.REMAINDER, help="benchmark script and its arguments, after --")
    args = parser.parse_args()
    command = [c for c in args.command if c != "--"]
    if not command:
        parser.error("give the benchmark script after --")

    results: list[dict[str, list[float]]] = [{}, {}]
    order: list[str] = []
    loads = []
    for round_ in range(args.rounds):
        for index in (0, 1) if round_ % 2 == 0 else (1, 0):
            build = args.builds[index]
            env = dict(os.environ, PYTHONPATH=os.path.abspath(build) + os.pathsep + os.environ.get("PYTHONPATH", ""))
            loads.append(load())
            out = subprocess.run([sys.executable, *command], env=env, capture_output=True, text=True, check=True).stdout
            for name, value in timed_rows(out).items():
                if name not in order:
                    order.append(name)
                results[index].setdefault(name, []).append(value)
            print(f"round {round_ + 1}, {build}: done (load {loads[-1]})", file=sys.stderr)

    print(f"{' '.join(command)}: medians of {args.rounds} alternating rounds; load {min(loads)}-{max(loads)}")
    print(f"{'row':<46}{'old':>12}{'new':>12}{'new/old':>10}")
    for name in order:
        old, new = results[0].get(name), results[1].get(name)
        if not old or not new:
            continue
        o, n = statistics.median(old), statistics.median(new)
        print(f"{name[:45]:<46}{o:>12.3f}{n:>12.3f}{(n / o if o else float('nan')):>10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
