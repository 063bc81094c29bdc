"""Mixing of the posterior moves on real-shaped leagues: effective samples of
the number of groups per second, crossings between the two modes of the ice
hockey season, and the effective samples of group_depth on leagues that
never meet.

    .venv/bin/python benchmarks/bench_mixing.py k-ess [--chains 4] [--warm 3000] [--sweeps 3000]
    .venv/bin/python benchmarks/bench_mixing.py crossings [--betas 1 0.8 0.5] [--sweeps 3000]
    .venv/bin/python benchmarks/bench_mixing.py group-depth [--seeds 1 2 3] [--sweeps 2000]
    .venv/bin/python benchmarks/bench_mixing.py leagues-fit [--seeds 1 2 3] [--rungs 1]
    .venv/bin/python benchmarks/bench_mixing.py default-fit [--seeds 1 2 3]

k-ess, crossings and group-depth run single chains at a fixed beta (no
tempering), one after the other on one core: every team apart (k-ess), in
its conference (crossings, warm sweeps with the partition held) or each
league a group (group-depth), all scores 0, warm sweeps that adapt the steps, then
recorded sweeps of 1.  `--rounds kind=count,...` replaces the sweep by rounds
of the named move kinds (count proposals each per round, fractions drawn),
to compare mixtures of kinds within one build; without it the sweep is the
move table's.  Results in PROFILE.md.
"""

import argparse
import os
import sys
import time
import warnings

import numpy as np
import pandas as pd

import MCMC_core

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def icehockey():
    import rankgroups
    import rankgroups.games.reading

    games = pd.read_csv(os.path.join(ROOT, "data", "icehockey", "games.csv"))
    contests = rankgroups.games.reading.read_games(games, first="visitor", second="opponent", first_score="v_goals",
                                           second_score="o_goals", result=None, weight=None).contests
    conferences = pd.read_csv(os.path.join(ROOT, "data", "icehockey", "conferences.csv"))
    conference_of = dict(zip(conferences.team, conferences.conference))
    names = sorted(set(conference_of[p] for p in contests.players))
    by_conference = [names.index(conference_of[p]) for p in contests.players]
    return contests, by_conference


def several_leagues(seed=0, leagues=5, teams=(18, 20, 20, 18, 20)):
    """Leagues that never meet: a double round robin in each, goals Poisson."""
    rng = np.random.default_rng(seed)
    rows = []
    for league in range(leagues):
        k = teams[league % len(teams)]
        strength = rng.normal(0, 0.4, k)
        for i in range(k):
            for j in range(k):
                if i != j:
                    home = 1.5 * np.exp(strength[i] - strength[j])
                    away = 1.1 * np.exp(strength[j] - strength[i])
                    rows.append((f"L{league}T{i:02d}", f"L{league}T{j:02d}", rng.poisson(home), rng.poisson(away)))
    return pd.DataFrame(rows, columns=["home", "away", "hg", "ag"])


PARTITION_KINDS = {"node_move", "merge_split", "gibbs_split_merge", "block_split_merge"}


def parse_rounds(text):
    if not text:
        return None
    rounds = {}
    for part in text.split(","):
        kind, count = part.split("=")
        rounds[kind] = float(count)
    return rounds


class Chain:
    """One state swept either by its move table or by rounds of chosen kinds."""

    def __init__(self, contests, partition, seed, rounds):
        n = len(contests.players)
        self.state = MCMC_core.MCMC(contests.wins, contests.ties, partition, scores=[0.0] * n,
                                    num_groups=max(partition) + 1, moves="posterior", seed=seed)
        self.rounds = rounds
        self.rng = np.random.default_rng(seed)

    def sweep(self, beta, count, adapt=False):
        if self.rounds is None:
            self.state.MCMC_sweep(beta, count, adapt=adapt)
            return
        nt = MCMC_core._testing
        nt.set_beta(self.state, beta)
        nt.set_adapting(self.state, adapt)
        held = nt.bookkeeping(self.state)["partition_fixed"]
        for _ in range(count):
            for kind, mean in self.rounds.items():
                if held and kind in PARTITION_KINDS:
                    continue
                whole = int(mean)
                nt.propose(self.state, kind, whole + int(self.rng.random() < mean - whole))
        nt.set_adapting(self.state, False)
        nt.check_state_bookkeeping(self.state, True)


def bulk_ess(chains):
    import arviz as az

    return float(az.ess(np.asarray(chains, dtype=float), method="bulk"))


def k_ess(args):
    contests, _ = icehockey()
    n = len(contests.players)
    rounds = parse_rounds(args.rounds)
    traces, seconds = [], 0.0
    for c in range(args.chains):
        chain = Chain(contests, list(range(n)), args.seed + c, rounds)
        chain.sweep(1.0, args.warm, adapt=True)
        ks = []
        start = time.perf_counter()
        for _ in range(args.sweeps):
            chain.sweep(1.0, 1)
            ks.append(chain.state.num_groups)
        seconds += time.perf_counter() - start
        traces.append(ks)
    ess = bulk_ess(traces)
    ks = np.concatenate(traces)
    print(f"k-ess rounds={args.rounds or 'table'} chains={args.chains} sweeps={args.sweeps}: "
          f"K mean {ks.mean():.2f} range {ks.min()}-{ks.max()}, bulk ESS(K) {ess:.0f}, "
          f"{seconds:.1f} s recorded ({seconds / (args.chains * args.sweeps) * 1e3:.3f} ms/sweep), "
          f"ESS/s {ess / seconds:.1f}")


def crossings(args):
    """Passages between the six-group mode (K <= 7) and the eleven-group mode
    (K >= 9), counted each time the chain reaches one after last being in the
    other."""
    contests, by_conference = icehockey()
    rounds = parse_rounds(args.rounds)
    for beta in args.betas:
        passages, seconds, high = 0, 0.0, 0
        for c in range(args.chains):
            chain = Chain(contests, by_conference, args.seed + c, rounds)
            # the scores and parameters settle on the conferences first, so
            # that the chain starts in the six-group mode of the joint posterior
            MCMC_core._testing.set_flag(chain.state, "partition_fixed", True)
            chain.sweep(beta, args.warm, adapt=True)
            MCMC_core._testing.set_flag(chain.state, "partition_fixed", False)
            side = "low" if chain.state.num_groups <= 7 else "high" if chain.state.num_groups >= 9 else None
            start = time.perf_counter()
            for _ in range(args.sweeps):
                chain.sweep(beta, 1)
                k = chain.state.num_groups
                now = "low" if k <= 7 else "high" if k >= 9 else None
                if now and side and now != side:
                    passages += 1
                side = now or side
                high += k >= 9
            seconds += time.perf_counter() - start
        total = args.chains * args.sweeps
        print(f"crossings rounds={args.rounds or 'table'} beta={beta}: {passages} passages in {total} sweeps "
              f"= {1000 * passages / total:.2f} per 1000 sweeps; share of sweeps at K >= 9 {high / total:.2f}; "
              f"{seconds / total * 1e3:.3f} ms/sweep")


def leagues_contests(seed):
    import rankgroups
    import rankgroups.games.reading

    games = several_leagues(seed)
    contests = rankgroups.games.reading.read_games(games, first="home", second="away", first_score="hg", second_score="ag",
                                           result=None, weight=None).contests
    league_of = [int(str(p)[1]) for p in contests.players]
    return games, contests, league_of


def group_depth(args):
    """Chains on five leagues that never meet, started with each league a
    group: effective samples of group_depth."""
    rounds = parse_rounds(args.rounds)
    for seed in args.seeds:
        _, contests, league_of = leagues_contests(seed)
        traces, seconds = [], 0.0
        for c in range(args.chains):
            chain = Chain(contests, league_of, seed * 100 + c, rounds)
            chain.sweep(1.0, args.warm, adapt=True)
            depths = []
            start = time.perf_counter()
            for _ in range(args.sweeps):
                chain.sweep(1.0, 1)
                depths.append(chain.state.group_depth)
            seconds += time.perf_counter() - start
            traces.append(depths)
        print(f"group-depth rounds={args.rounds or 'table'} seed={seed}: bulk ESS(group_depth) {bulk_ess(traces):.0f} "
              f"in {args.chains} x {args.sweeps} sweeps, {seconds / (args.chains * args.sweeps) * 1e3:.3f} ms/sweep")


def leagues_fit(args):
    """A default fit of five leagues that never meet (untempered with --rungs 1)."""
    import rankgroups

    for seed in args.seeds:
        games, _, _ = leagues_contests(seed)
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fit = rankgroups.fit(games, first="home", second="away", first_score="hg", second_score="ag", seed=seed,
                                 progress=False, num_tempering_chains=args.rungs)
        seconds = time.perf_counter() - start
        d = fit.diagnostics()
        print(f"leagues-fit seed={seed} rungs={args.rungs}: bulk ESS(group_depth) {d.loc['group_depth', 'ess_bulk']:.0f}, "
              f"R-hat {d.loc['group_depth', 'r_hat']:.3f}; bulk ESS(num_groups) {d.loc['num_groups', 'ess_bulk']:.0f}; "
              f"{seconds:.1f} s")


def default_fit(args):
    import rankgroups

    games = pd.read_csv(os.path.join(ROOT, "data", "icehockey", "games.csv"))
    for seed in args.seeds:
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fit = rankgroups.fit(games, first="visitor", second="opponent", first_score="v_goals",
                                 second_score="o_goals", seed=seed, progress=False)
        seconds = time.perf_counter() - start
        d = fit.diagnostics()
        print(f"default-fit seed={seed}: R-hat(K) {d.loc['num_groups', 'r_hat']:.3f}, "
              f"bulk ESS(K) {d.loc['num_groups', 'ess_bulk']:.0f}; worst R-hat {d['r_hat'].max():.3f}, "
              f"smallest bulk ESS {d['ess_bulk'].min():.0f}; {seconds:.1f} s")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("k-ess")
    p.add_argument("--chains", type=int, default=4)
    p.add_argument("--warm", type=int, default=3000)
    p.add_argument("--sweeps", type=int, default=3000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rounds", default="")
    p.set_defaults(run=k_ess)
    p = sub.add_parser("crossings")
    p.add_argument("--betas", type=float, nargs="+", default=[1.0, 0.8, 0.5])
    p.add_argument("--chains", type=int, default=2)
    p.add_argument("--warm", type=int, default=500)
    p.add_argument("--sweeps", type=int, default=3000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rounds", default="")
    p.set_defaults(run=crossings)
    p = sub.add_parser("group-depth")
    p.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    p.add_argument("--chains", type=int, default=4)
    p.add_argument("--warm", type=int, default=2000)
    p.add_argument("--sweeps", type=int, default=2000)
    p.add_argument("--rounds", default="")
    p.set_defaults(run=group_depth)
    p = sub.add_parser("leagues-fit")
    p.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    p.add_argument("--rungs", type=int, default=1)
    p.set_defaults(run=leagues_fit)
    p = sub.add_parser("default-fit")
    p.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    p.set_defaults(run=default_fit)
    args = parser.parse_args(argv)
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
