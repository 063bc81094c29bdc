"""Effective samples per second of the scores, against NUTS on the same density.

The shipped ice hockey season with the partition held at the six conferences
and every parameter held: the target is the posterior of the 58 scaled scores
x, with density proportional to exp(-H_Adir_G_A_s_nu(d x) - H_s_G_b_depths(x)).
The script first checks that the JAX potential used by NUTS equals that
description length up to a constant, then alternates runs, one core each:
this library's posterior moves and classic moves (one chain, scores only),
and NumPyro's NUTS with a diagonal and with a dense mass matrix.  Every
figure counts warm-up (tuning) and sampling; NUTS's compilation is excluded
by timing a second, already compiled run.  ESS is ArviZ's rank-normalised
bulk ESS of each team's score; the table shows its minimum and median over
teams per second of the process's CPU time (both samplers run on one thread
pinned to one core, so CPU time is what they cost; unlike wall time it does
not grow when other processes share the core), with the wall time beside it.

Needs the test build of MCMC_core (the test binding holds density_in) and
the benchmark extras: pip install numpyro jax arviz.
Run: .venv/bin/python benchmarks/bench_score_mixing.py [--rounds 3]
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

os.environ.setdefault("XLA_FLAGS", "--xla_cpu_multi_thread_eigen=false intra_op_parallelism_threads=1")
os.sched_setaffinity(0, {0})  # one core for everything, both samplers alike

import numpy as np
import pandas as pd

import MCMC_core
from rankgroups.games.contest_lists import results_to_lists

ROOT = Path(__file__).resolve().parents[1]
DEPTH, GROUP_DEPTH, NU = 0.9, 0.6, 0.3  # held parameters, near their posterior values


def load():
    games = pd.read_csv(ROOT / "data" / "icehockey" / "games.csv")
    conferences = pd.read_csv(ROOT / "data" / "icehockey" / "conferences.csv")
    teams = sorted(set(games["visitor"]) | set(games["opponent"]))
    lists = results_to_lists(games["visitor"], games["opponent"], games["result"], players=teams)
    conference_of = dict(zip(conferences["team"], conferences["conference"]))
    names = sorted(set(conference_of[t] for t in teams))
    partition = [names.index(conference_of[t]) for t in teams]
    return lists, partition


def state(lists, partition, moves, scores=None, seed=1):
    n = len(partition)
    s = MCMC_core.MCMC(
        lists.wins, lists.ties, partition, partition_fixed=True, scores=scores or [0.0] * n,
        num_groups=max(partition) + 1, individual_depth=DEPTH, individual_depth_fixed=True,
        group_depth=GROUP_DEPTH, group_depth_fixed=True, ties_parameter=NU, ties_parameter_fixed=True,
        variation_in_fixed=True, variation_out_fixed=True, degree_correction_fixed=True, seed=seed,
        moves=moves)
    MCMC_core._testing.set_free_parameters(s, [])
    return s


def potential(lists, partition):
    """The negative log density of the scaled scores for JAX, up to a constant."""
    import jax.numpy as jnp

    n = len(partition)
    pairs = {}
    for i in range(n):
        for j, w in lists.wins[i].items():
            if i != j:
                key = (min(i, j), max(i, j))
                entry = pairs.setdefault(key, [0.0, 0.0, 0.0])
                entry[0 if i < j else 1] += w
        for j, t in lists.ties[i].items():
            if j > i:
                pairs.setdefault((i, j), [0.0, 0.0, 0.0])[2] += t
    first = jnp.array([k[0] for k in pairs])
    second = jnp.array([k[1] for k in pairs])
    w_first, w_second, w_tie = (jnp.array([v[c] for v in pairs.values()]) for c in range(3))
    groups = jnp.array(partition)
    counts = jnp.bincount(groups, length=max(partition) + 1)
    ratio = (GROUP_DEPTH / DEPTH) ** 2
    t = 1.0 + counts * ratio
    log_nu = np.log(NU)

    def U(x):
        s = DEPTH * x
        a, b = s[first], s[second]
        tie = log_nu + 0.5 * (a + b)
        norm = jnp.logaddexp(jnp.logaddexp(a, b), tie)
        outcomes = -(w_first * (a - norm) + w_second * (b - norm) + w_tie * (tie - norm)).sum()
        sums = jnp.zeros(len(counts)).at[groups].add(x)
        prior = (x * x).sum() + (0.5 * jnp.log(t) - ratio * sums * sums / t).sum()
        return outcomes + prior

    return U


def check_densities_agree(lists, partition, U):
    rng = np.random.default_rng(0)
    offsets = []
    for _ in range(5):
        x = rng.normal(0.0, 0.7, len(partition))
        s = state(lists, partition, "posterior", scores=list(DEPTH * x))
        offsets.append(s.H_Adir_G_A_s_nu + s.H_s_G_b_depths - float(U(x)))
    spread = max(offsets) - min(offsets)
    assert spread < 1e-9 * abs(offsets[0]) + 1e-9, f"densities differ: offsets {offsets}"
    return spread


def ess_figures(draws, cpu_seconds, wall_seconds):
    import arviz as az

    ess = np.array([float(az.ess(draws[None, :, k], method="bulk")) for k in range(draws.shape[1])])
    return ess.min() / cpu_seconds, np.median(ess) / cpu_seconds, len(draws), cpu_seconds, wall_seconds


class Clock:
    def __enter__(self):
        self.cpu, self.wall = time.process_time(), time.perf_counter()
        return self

    def __exit__(self, *exc):
        self.cpu, self.wall = time.process_time() - self.cpu, time.perf_counter() - self.wall


def run_ours(lists, partition, moves, warmup, samples, thin, seed):
    s = state(lists, partition, moves, seed=seed)
    draws = np.empty((samples, len(partition)))
    with Clock() as clock:
        s.MCMC_sweep(1.0, warmup, adapt=True)
        for k in range(samples):
            s.MCMC_sweep(1.0, thin)
            draws[k] = s.scores
    return ess_figures(draws / DEPTH, clock.cpu, clock.wall)


def run_nuts(U, n, dense, warmup, samples, seed):
    import jax
    from numpyro.infer import MCMC, NUTS

    mcmc = MCMC(NUTS(potential_fn=U, dense_mass=dense), num_warmup=warmup, num_samples=samples,
                progress_bar=False)
    init = np.zeros(n)
    mcmc.run(jax.random.PRNGKey(seed + 1000), init_params=init)  # compiles
    with Clock() as clock:
        mcmc.run(jax.random.PRNGKey(seed), init_params=init)
        draws = np.asarray(mcmc.get_samples())
    return ess_figures(draws, clock.cpu, clock.wall)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--samples", type=int, default=4000)
    parser.add_argument("--no-nuts", action="store_true")
    parser.add_argument("--no-classic", action="store_true")
    args = parser.parse_args(argv)

    lists, partition = load()
    n = len(partition)
    samplers = {
        "posterior moves": lambda seed: run_ours(lists, partition, "posterior", 2000, args.samples, 5, seed),
    }
    if not args.no_classic:
        samplers["classic moves"] = lambda seed: run_ours(lists, partition, "classic", 2000, args.samples, 5, seed)
    if not args.no_nuts:
        import jax

        jax.config.update("jax_enable_x64", True)
        U = jax.jit(potential(lists, partition))
        print(f"densities agree up to a constant (spread {check_densities_agree(lists, partition, U):.1e})")
        samplers["NUTS, diagonal mass"] = lambda seed: run_nuts(U, n, False, 1000, args.samples, seed)
        samplers["NUTS, dense mass"] = lambda seed: run_nuts(U, n, True, 1000, args.samples, seed)

    rows = []
    for r in range(args.rounds):
        for name, run in samplers.items():
            low, median, draws, cpu, wall = run(r)
            rows.append((name, r, low, median, draws, cpu, wall))
            print(f"{name:22s} round {r}: min ESS/s {low:9.1f}  median ESS/s {median:9.1f}  "
                  f"({draws} draws, {cpu:.2f} s CPU, {wall:.2f} s wall)", flush=True)
    table = pd.DataFrame(rows, columns=["sampler", "round", "min ESS/s", "median ESS/s", "draws",
                                        "CPU s", "wall s"])
    print("\nMedians over the rounds (ESS per CPU second):")
    print(table.groupby("sampler", sort=False)[["min ESS/s", "median ESS/s", "CPU s", "wall s"]].median()
          .round(1).to_string())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
