"""Cost of the whole outcome term (the recomputation behind a change of
individual_depth or ties_parameter) on the planted data of bench_sweep.py,
step by step:

- the record-by-record form: one exponential and one log1p per pair of
  players (the difference form of log_p_win / log_p_tie, as the per-node list
  walk computed it per list entry);
- the summed form: one exponential per player and one logarithm per eight
  pairs of weight 1 (what calculate_H_Adir_G_A_s_nu uses);
- the two change_parameter calls that need the term, as bench_sweep.py times
  them.

Scores are drawn as in a fitted state (the planted scores), since a state at
its all-zero start makes every pair cost the same.  Needs a test build
(MCMC_core._testing).  Run:
    python benchmarks/bench_outcome_term.py [--nodes 10000 --contests-per-node 20 ...]
"""

import argparse
import sys
import time
from pathlib import Path

import MCMC_core

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_sweep import planted_contests  # noqa: E402

try:
    native = MCMC_core._testing
except AttributeError:
    raise SystemExit("MCMC_core was built without the test-only binding (MCMC_core._testing)")


def best_seconds(call, repeats, rounds=5):
    """The best of `rounds` averages over `repeats` calls."""
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(repeats):
            call()
        best = min(best, (time.perf_counter() - start) / repeats)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--groups", type=int, default=10)
    parser.add_argument("--contests-per-node", type=int, default=20)
    parser.add_argument("--within", type=float, default=0.7)
    parser.add_argument("--ties-parameter", type=float, default=0.3)
    parser.add_argument("--repeats", type=int, default=50, help="calls per timed round")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    wins, ties, planted, scores, contests, tied = planted_contests(
        args.nodes, args.groups, args.contests_per_node, args.within, args.ties_parameter, args.seed)
    depth = max(1.0, float(max(abs(s) for s in scores)))
    state = MCMC_core.MCMC(wins, ties, planted.tolist(), scores=scores.tolist(), num_groups=args.groups,
                           individual_depth=depth, ties_parameter=args.ties_parameter, seed=args.seed)
    pairs = native.outcome_pairs(state)
    records, units, weighted = len(pairs["records"]), len(pairs["unit_pairs"]), len(pairs["weighted_pairs"])

    summed = native.outcome_term_of_state(state)
    by_records = native.outcome_term_of_state(state, by_records=True)
    rows = [
        ("record by record (exp + log1p per pair)", lambda: native.outcome_term_of_state(state, True)),
        ("summed form (calculate_H_Adir_G_A_s_nu)", lambda: native.outcome_term_of_state(state)),
        ("change_parameter individual_depth", lambda: state.change_parameter("individual_depth", depth)),
        ("change_parameter ties_parameter",
         lambda: state.change_parameter("ties_parameter", args.ties_parameter)),
        ("binding call alone (set_beta)", lambda: native.set_beta(state, 1.0)),
    ]
    print(f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"data: {args.nodes} players, {contests} contests ({tied} ties); {records} pair records "
          f"({units} of weight 1, {weighted} weighted)")
    print(f"outcome term: summed {summed:.10f}, by records {by_records:.10f}, "
          f"relative difference {abs(summed - by_records) / abs(by_records):.1e}")
    print()
    print(f"{'':<44}{'ms':>8}{'ns/contest':>12}{'ns/pair':>10}")
    for name, call in rows:
        seconds = best_seconds(call, args.repeats)
        print(f"{name:<44}{seconds * 1e3:>8.3f}{seconds * 1e9 / contests:>12.1f}{seconds * 1e9 / records:>10.1f}")


if __name__ == "__main__":
    main()
