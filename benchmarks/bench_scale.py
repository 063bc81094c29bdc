"""Time and peak memory of the sampler at a million players.

Run: .venv/bin/python benchmarks/bench_scale.py [--players 100000 300000 1000000]
                                                [--time-limit 300] [--memory-limit-mb 12000]

A planted data set: P players in B planted groups (player i in group i mod B),
about --opponents contests drawn per player (so each player takes part in
about twice as many), a share --within of them inside the player's group, every
outcome drawn from Bradley-Terry-Davidson scores (group level plus individual
spread, ties with --ties-parameter).  Repeated pairs add up into one weight.
At the default 1,000,000 players and 10 opponents that is 10,000,000 contests
and about 11,000,000 entries in the win and tie lists (a tie is listed under
both players).

Each phase runs in a subprocess of its own, so that its peak resident memory
(VmHWM) is its own, under a wall-clock limit and a resident-memory limit; a
phase over either is killed and reported as such, with what it finished
before.  Every subprocess draws the data again (the drawing is not part of the
phase's time).  Phases:

- lists: drawing the contests with numpy, and converting them to the per-player
  dicts that MCMC_core.MCMC takes (the conversion is timed alone);
- construct: MCMC(...) from those lists, classic moves, planted partition
  (this time includes the conversion of the dicts to the C++ lists); the
  resident memory after dropping the Python lists is the state's own share;
- sweep <moves> <start>: builds the state (moves "classic" or "posterior",
  starting from the planted partition, from one group, or, when asked for,
  "apart": every player in a group of its own, as many groups as players,
  which is where the block pieces' cost in the number of groups shows), then times
  MCMC_sweep(1.0, 0) (only the closing bookkeeping check) and
  MCMC_sweep(1.0, 1) (one sweep of P proposals plus that check).

A phase that breaks at one size is not run at the larger sizes.  Every row
shows the load average of the machine (1 minute) when it finished: other
work on a shared machine slows the figures.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import time

import numpy as np

PHASES = ["lists", "construct", "sweep classic planted", "sweep classic one",
          "sweep posterior planted", "sweep posterior one", "sweep classic apart",
          "sweep posterior apart"]
# Not run unless asked for: every player in a group of its own.
DEFAULT_PHASES = PHASES[:6]


# ---------------------------------------------------------------- the data


def draw_contests(players, groups, opponents, within, ties_parameter, seed):
    """Planted contests as numpy arrays: (first, second, outcome, planted,
    scores); outcome 0 first wins, 1 second wins, 2 tie."""
    gen = np.random.default_rng(seed)
    planted = np.arange(players) % groups
    sizes = np.bincount(planted, minlength=groups)
    scores = gen.normal(0.0, 1.0, groups)[planted] + gen.normal(0.0, 0.7, players)

    count = players * opponents
    first = gen.integers(0, players, count)
    inside = gen.random(count) < within
    # a random member of first's group: members of group r are r, r + B, r + 2B, ...
    group = planted[first[inside]]
    partner = group + groups * gen.integers(0, sizes[group])
    second = gen.integers(0, players, count)
    second[inside] = partner
    keep = first != second
    first, second = first[keep], second[keep]

    # Davidson's ties: weights pi_i, pi_j and nu sqrt(pi_i pi_j)
    strength_i, strength_j = np.exp(scores[first]), np.exp(scores[second])
    tie = ties_parameter * np.sqrt(strength_i * strength_j)
    u = gen.random(len(first)) * (strength_i + strength_j + tie)
    outcome = np.where(u < strength_i, 0, np.where(u < strength_i + strength_j, 1, 2)).astype(np.int8)
    return first, second, outcome, planted, scores


def to_lists(players, first, second, outcome):
    """Per-player dicts: wins[i][j] weight of i's wins over j, ties[i][j]
    weight of ties between i and j (under both players)."""

    def dicts(a, b):
        key = a.astype(np.int64) * players + b
        key, weight = np.unique(key, return_counts=True)
        owner, opponent = np.divmod(key, players)
        bounds = np.searchsorted(owner, np.arange(players + 1)).tolist()
        opponent, weight = opponent.tolist(), weight.astype(np.float64).tolist()
        return [dict(zip(opponent[s:e], weight[s:e])) for s, e in zip(bounds[:-1], bounds[1:])]

    first_wins, second_wins, tied = outcome == 0, outcome == 1, outcome == 2
    winner = np.concatenate([first[first_wins], second[second_wins]])
    loser = np.concatenate([second[first_wins], first[second_wins]])
    wins = dicts(winner, loser)
    ties = dicts(np.concatenate([first[tied], second[tied]]), np.concatenate([second[tied], first[tied]]))
    return wins, ties


# ---------------------------------------------------------------- one phase (child)


def memory_mb():
    """(resident, peak resident) of this process in MB, from /proc."""
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                name, value = line.split(":")
                fields[name] = int(value.split()[0]) / 1024.0
    return fields["VmRSS"], fields["VmHWM"]


def report(**figures):
    rss, hwm = memory_mb()
    figures.update(rss_mb=rss, peak_mb=hwm, load=os.getloadavg()[0])
    print(json.dumps(figures), flush=True)


def run_phase(args):
    import MCMC_core

    start = time.perf_counter()
    first, second, outcome, planted, scores = draw_contests(
        args.players, args.groups, args.opponents, args.within, args.ties_parameter, args.seed)
    drawn = time.perf_counter()
    wins, ties = to_lists(args.players, first, second, outcome)
    listed = time.perf_counter()
    entries = sum(map(len, wins)) + sum(map(len, ties))
    contests, tied = len(outcome), int((outcome == 2).sum())
    del first, second, outcome
    gc.collect()
    report(step="lists", draw_s=drawn - start, convert_s=listed - drawn, contests=contests, tied=tied,
           entries=entries)
    if args.phase == "lists":
        return

    parts = args.phase.split()
    moves = parts[1] if parts[0] == "sweep" else "classic"
    start_from = parts[2] if parts[0] == "sweep" else "planted"
    partition = {"one": lambda: [0] * args.players, "apart": lambda: list(range(args.players)),
                 "planted": planted.tolist}[start_from]()
    start = time.perf_counter()
    state = MCMC_core.MCMC(wins, ties, partition, scores=scores.tolist(),
                           num_groups=max(partition) + 1, seed=args.seed, moves=moves)
    built = time.perf_counter() - start
    report(step="construct", seconds=built, groups=state.num_groups)
    del wins, ties, partition
    gc.collect()
    report(step="lists dropped")
    if parts[0] != "sweep":
        return

    start = time.perf_counter()
    state.MCMC_sweep(1.0, 0)
    report(step="check", seconds=time.perf_counter() - start)
    start = time.perf_counter()
    state.MCMC_sweep(1.0, 1)
    report(step="sweep", seconds=time.perf_counter() - start, groups=state.num_groups)


# ---------------------------------------------------------------- the driver (parent)


def child_status(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def run_child(args, players, phase):
    """Runs one phase in a subprocess; returns (steps reported, failure or None)."""
    command = [sys.executable, os.path.abspath(__file__), "--phase", phase, "--players", str(players),
               "--groups", str(args.groups), "--opponents", str(args.opponents), "--within", str(args.within),
               "--ties-parameter", str(args.ties_parameter), "--seed", str(args.seed)]
    out_path = f"/tmp/bench_scale_{os.getpid()}.out"
    with open(out_path, "w") as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.PIPE, text=True)
        start = time.perf_counter()
        failure, rss_seen = None, 0.0
        while child.poll() is None:
            rss_seen = max(rss_seen, child_status(child.pid))
            elapsed = time.perf_counter() - start
            if elapsed > args.time_limit:
                failure = f"killed after {args.time_limit:g} s (time limit)"
            elif rss_seen > args.memory_limit_mb:
                failure = f"killed at {rss_seen:,.0f} MB resident (memory limit)"
            if failure:
                child.kill()
                break
            time.sleep(0.1)
        child.wait()
        stderr = child.stderr.read()
    with open(out_path) as f:
        steps = [json.loads(line) for line in f if line.startswith("{")]
    os.remove(out_path)
    if failure is None and child.returncode != 0:
        last = stderr.strip().splitlines()[-1] if stderr.strip() else "no message"
        failure = f"exit code {child.returncode}: {last}"
    return steps, failure


def print_phase(players, phase, steps, failure):
    by_step = {s["step"]: s for s in steps}
    peak = max((s["peak_mb"] for s in steps), default=float("nan"))
    load = steps[-1]["load"] if steps else os.getloadavg()[0]
    cells = []
    lists = by_step.get("lists")
    if phase == "lists" and lists:
        cells.append(f"{lists['contests']:,} contests ({lists['tied']:,} ties), {lists['entries']:,} list "
                     f"entries; draw {lists['draw_s']:.1f} s, convert to dicts {lists['convert_s']:.1f} s")
    if "construct" in by_step:
        c = by_step["construct"]
        before = lists["rss_mb"] if lists else float("nan")
        cells.append(f"construct {c['seconds']:.1f} s ({before:,.0f} -> {c['rss_mb']:,.0f} MB)")
        if "lists dropped" in by_step and phase == "construct":
            cells.append(f"{by_step['lists dropped']['rss_mb']:,.0f} MB without the lists")
    if "check" in by_step:
        cells.append(f"check alone {by_step['check']['seconds']:.2f} s")
    if "sweep" in by_step:
        s = by_step["sweep"]
        cells.append(f"sweep {s['seconds']:.2f} s ({1e6 * s['seconds'] / players:.2f} us/proposal, "
                     f"{s['groups']} groups after)")
    if failure:
        cells.append(f"BROKE: {failure}")
    print(f"{players:>10,}  {phase:<24} peak {peak:>8,.0f} MB  load {load:4.1f}  " + "; ".join(cells), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--players", type=int, nargs="+", default=[1_000_000],
                        help="one or more sizes, run in the order given")
    parser.add_argument("--groups", type=int, default=100)
    parser.add_argument("--opponents", type=int, default=10, help="contests drawn per player")
    parser.add_argument("--within", type=float, default=0.8, help="share of contests within the group")
    parser.add_argument("--ties-parameter", type=float, default=0.3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--time-limit", type=float, default=300.0, help="seconds per phase (subprocess)")
    parser.add_argument("--memory-limit-mb", type=float, default=12000.0, help="resident MB per phase")
    parser.add_argument("--phases", nargs="+", default=DEFAULT_PHASES, choices=PHASES, metavar="PHASE",
                        help="a subset of: " + ", ".join(repr(p) for p in PHASES))
    parser.add_argument("--phase", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.phase:
        args.players = args.players[0]
        run_phase(args)
        return 0

    print(f"planted data: {args.groups} groups, {args.opponents} contests drawn per player, "
          f"{args.within:g} within groups, ties parameter {args.ties_parameter:g}; "
          f"limits {args.time_limit:g} s and {args.memory_limit_mb:,.0f} MB per phase")
    print(f"load average at the start: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    broken = {}
    for players in args.players:
        for phase in args.phases:
            if phase in broken:
                print(f"{players:>10,}  {phase:<24} not run: broke at {broken[phase]:,} players", flush=True)
                continue
            steps, failure = run_child(args, players, phase)
            print_phase(players, phase, steps, failure)
            if failure:
                broken[phase] = players
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
