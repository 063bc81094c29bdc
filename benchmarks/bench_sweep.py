"""Speed of the sampler's moves and sweeps on a synthetic planted data set.

Builds contests among N players in B planted groups (most contests within a
group), draws every outcome from Bradley-Terry-Davidson scores (group level
plus individual spread, some ties, each tie listed under both players), and
reports, single-threaded:

- proposals per second of each move kind, calling one proposal at a time
  through the test-only binding (the per-call cost of the binding itself is
  measured and shown apart), for the classic moves;
- proposals per second of each move kind of the chosen move set (--moves
  classic or posterior), in batches of proposals per binding call
  (_testing.propose(state, kind, count)), so that the binding's cost is
  negligible, each kind from a copy of the same starting state;
- the cost of one full recomputation of each parameter's terms;
- milliseconds per sweep, with the closing check per MCMC_sweep call, and
  the microseconds per proposal within a sweep (a sweep makes N proposals in
  either move set, so this figure of the two runs compares the move sets per
  proposal);
- peak resident memory.

Needs a test build (MCMC_core._testing).  Run:
    python benchmarks/bench_sweep.py [--moves classic|posterior] [--nodes 10000 --groups 10 ...]
"""

import argparse
import resource
import time

import numpy as np

import MCMC_core

try:
    native = MCMC_core._testing
except AttributeError:
    raise SystemExit("MCMC_core was built without the test-only binding (MCMC_core._testing)")


# Wall-clock by default; --clock cpu counts this thread's CPU time instead,
# which a loaded machine inflates far less (it still shares caches).
clock = time.perf_counter


def planted_contests(nodes, groups, contests_per_node, within, tie_propensity, seed):
    """Contest lists of a planted partition.  Returns wins, ties, the planted
    groups and the true scores."""
    gen = np.random.default_rng(seed)
    planted = gen.integers(0, groups, nodes)
    members = [np.flatnonzero(planted == r) for r in range(groups)]
    scores = gen.normal(0.0, 1.0, groups)[planted] + gen.normal(0.0, 0.7, nodes)

    count = nodes * contests_per_node // 2
    first = gen.integers(0, nodes, count)
    same = gen.random(count) < within
    second = gen.integers(0, nodes, count)
    for k in np.flatnonzero(same):
        group = members[planted[first[k]]]
        second[k] = group[gen.integers(0, len(group))]
    keep = first != second
    first, second = first[keep], second[keep]

    # Davidson's ties: weights pi_i, pi_j and nu sqrt(pi_i pi_j)
    strength_i, strength_j = np.exp(scores[first]), np.exp(scores[second])
    tie = tie_propensity * np.sqrt(strength_i * strength_j)
    u = gen.random(len(first)) * (strength_i + strength_j + tie)
    first_wins, tied = u < strength_i, u >= strength_i + strength_j

    wins = [{} for _ in range(nodes)]
    ties = [{} for _ in range(nodes)]
    for i, j, w, t in zip(first.tolist(), second.tolist(), first_wins.tolist(), tied.tolist()):
        if t:
            ties[i][j] = ties[i].get(j, 0.0) + 1.0
            ties[j][i] = ties[i][j]
        else:
            winner, loser = (i, j) if w else (j, i)
            wins[winner][loser] = wins[winner].get(loser, 0.0) + 1.0
    return wins, ties, planted, scores, len(first), int(tied.sum())


def peak_memory_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0  # kilobytes on Linux


def rate(call, most, seconds):
    """Calls per second of call(), over `most` calls or, for slow calls, as
    many as fit in about `seconds` (at least one)."""
    done, elapsed = 0, 0.0
    batch = 1
    start = clock()
    while done < most and elapsed < seconds:
        for _ in range(min(batch, most - done)):
            call()
        done += min(batch, most - done)
        batch *= 2
        elapsed = clock() - start
    return done / elapsed


def batched_rate(state, kind, most, seconds):
    """Proposals per second of one move kind, `count` proposals per binding
    call (count doubling from 1), over `most` proposals or about `seconds`."""
    done, elapsed = 0, 0.0
    batch = 1
    start = clock()
    while done < most and elapsed < seconds:
        count = min(batch, most - done)
        native.propose(state, kind, count)
        done += count
        batch *= 2
        elapsed = clock() - start
    return done / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--groups", type=int, default=10)
    parser.add_argument("--contests-per-node", type=int, default=20)
    parser.add_argument("--within", type=float, default=0.7, help="share of contests drawn within a group")
    parser.add_argument("--ties-parameter", type=float, default=0.3, help="Davidson's nu of the planted outcomes")
    parser.add_argument("--proposals", type=int, default=200000, help="most proposals timed per move kind")
    parser.add_argument("--seconds", type=float, default=3.0, help="time budget of each row")
    parser.add_argument("--sweeps", type=int, default=5, help="most sweep calls timed per row")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--moves", choices=["classic", "posterior"], default="classic",
                        help="move set of the state whose kinds and sweeps are timed")
    parser.add_argument("--clock", choices=["wall", "cpu"], default="wall",
                        help="time rows by the wall clock or by this thread's CPU time")
    args = parser.parse_args()
    global clock
    clock = time.perf_counter if args.clock == "wall" else time.thread_time

    start = clock()
    wins, ties, planted, _, contests, tied = planted_contests(
        args.nodes, args.groups, args.contests_per_node, args.within, args.ties_parameter, args.seed)
    data_seconds = clock() - start
    data_memory = peak_memory_mb()

    # a random starting partition with the planted number of groups
    start_partition = np.random.default_rng(args.seed + 1).integers(0, args.groups, args.nodes).tolist()
    start = clock()
    state = MCMC_core.MCMC(wins, ties, start_partition, scores=[0.0] * args.nodes, num_groups=args.groups,
                           seed=args.seed, moves=args.moves)
    build_seconds = clock() - start

    start_state = native.copy_state(state)
    rows = []
    overhead = rate(lambda: native.set_beta(state, 1.0), args.proposals, args.seconds)
    rows.append(("binding call alone (set_beta)", overhead))
    native.set_beta(state, 1.0)
    if args.moves == "classic":
        for name, propose in [("single-site move", native.propose_single_site_move),
                              ("score move", native.propose_score_move),
                              ("parameter move (random parameter)", native.propose_parameter_move)]:
            rows.append((name, rate(lambda: propose(state), args.proposals, args.seconds)))

    # every kind of the move set, many proposals per binding call, each kind
    # on its own copy of the starting state (a long run of merge-splits
    # changes the number of groups, on which the other kinds' costs depend)
    kinds = {"classic": ["single_site_move", "score_move", "parameter_move"],
             "posterior": ["node_move", "merge_split", "gibbs_split_merge", "block_split_merge", "score_walk",
                           "score_newton", "group_shift", "level_shift", "parameter_move", "depth_rescale",
                           "spread_rescale", "group_depth_rescale"]}[args.moves]
    batched = []
    for kind in kinds:
        copy = native.copy_state(start_state)
        native.set_beta(copy, 1.0)
        batched.append((kind, batched_rate(copy, kind, args.proposals, args.seconds),
                        start_state.num_groups, copy.num_groups))
    groups_after_moves = state.num_groups

    recompute = []
    for name in ["variation_in", "variation_out", "degree_correction", "density_in", "density_out",
                 "individual_depth", "group_depth", "ties_parameter"]:
        value = getattr(state, name)
        recompute.append((name, rate(lambda: state.change_parameter(name, value), 2000, args.seconds / 3)))

    sweep_rows = []
    for label, sweeps in [("closing check alone (MCMC_sweep(1, 0))", 0), ("MCMC_sweep(1, 1), per sweep", 1),
                          ("MCMC_sweep(1, 10), per sweep", 10)]:
        per_call = 1.0 / rate(lambda: state.MCMC_sweep(1.0, sweeps), max(1, args.sweeps), args.seconds)
        sweep_rows.append((label, per_call * 1e3 / max(1, sweeps)))

    print(f"move set: {args.moves}; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"data: {args.nodes} nodes, {args.groups} planted groups, {contests} contests ({tied} ties), "
          f"{data_seconds:.1f} s to draw; state built in {build_seconds:.2f} s")
    print(f"groups: {args.groups} at the start, {groups_after_moves} after the timed moves, "
          f"{state.num_groups} at the end")
    print()
    print(f"{'proposals, one call each':<42}{'per second':>14}{'us each':>10}")
    for name, per_second in rows:
        print(f"{name:<42}{per_second:>14,.0f}{1e6 / per_second:>10.2f}")
    print()
    print(f"{args.moves + ' moves, batches per call':<42}{'per second':>14}{'us each':>10}  groups before -> after")
    for name, per_second, before, after in batched:
        print(f"{name:<42}{per_second:>14,.0f}{1e6 / per_second:>10.2f}  {before} -> {after}")
    print()
    print(f"{'change_parameter (full recomputation)':<42}{'per second':>14}{'us each':>10}")
    for name, per_second in recompute:
        print(f"{name:<42}{per_second:>14,.0f}{1e6 / per_second:>10.2f}")
    print()
    print(f"{'sweeps (' + str(args.nodes) + ' proposals each)':<42}{'ms':>14}")
    for name, ms in sweep_rows:
        print(f"{name:<42}{ms:>14.2f}")
    print(f"{args.moves + ' moves, us per proposal in a sweep':<42}{1e3 * sweep_rows[-1][1] / args.nodes:>14.3f}"
          f"  (MCMC_sweep(1, 10), {args.nodes} proposals per sweep)")
    print()
    print(f"peak resident memory: {data_memory:.0f} MB after drawing the data, {peak_memory_mb():.0f} MB at the end")


if __name__ == "__main__":
    main()
