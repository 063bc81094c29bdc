"""Peak memory and time of the FitResult summaries on many players.

    .venv/bin/python benchmarks/bench_summaries.py [--players 10000] [--samples 20]

Builds a FitResult from random samples (needs the test build that the two
commands of the README make) and measures, for coincidence_matrix and
consensus_partition, the wall time, the peak of traced Python allocations
(tracemalloc, which numpy reports its arrays to) and the rise of the
process's peak resident set (VmHWM, reset before each call through
/proc/self/clear_refs), each beside the size of the result.
"""

from __future__ import annotations

import argparse
import random
import time
import tracemalloc

import MCMC_core


def status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def reset_peak_rss() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def measure(name, call, result_bytes):
    rss_before = status_kib("VmRSS")
    can_reset = reset_peak_rss()
    tracemalloc.start()
    start = time.perf_counter()
    value = call()
    seconds = time.perf_counter() - start
    _, traced_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    rss_rise = (status_kib("VmHWM") - rss_before) * 1024
    mib = 1024 * 1024
    print(f"{name}: {seconds:.2f} s; result {result_bytes / mib:.1f} MiB; "
          f"traced peak {traced_peak / mib:.1f} MiB ({traced_peak / max(result_bytes, 1):.2f}x); "
          f"peak RSS rise {rss_rise / mib:.1f} MiB ({rss_rise / max(result_bytes, 1):.2f}x)"
          + ("" if can_reset else " (peak RSS could not be reset: rise over the whole run)"))
    return value


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--players", type=int, default=10_000)
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--groups", type=int, default=50)
    args = parser.parse_args()
    n, m = args.players, args.samples
    rng = random.Random(1)
    samples = [dict(partition=[rng.randrange(args.groups) for _ in range(n)], scores=[0.0] * n, H_A_b=0.0)
               for _ in range(m)]
    result = MCMC_core._testing.fit_result(n, samples)
    del samples
    print(f"{n} players, {m} samples, about {args.groups} groups each")
    matrix = measure("coincidence_matrix", result.coincidence_matrix, n * n * 8)
    del matrix
    measure("consensus_partition", result.consensus_partition, n * 28)


if __name__ == "__main__":
    main()
