"""Which of the two partition modes of the ice hockey season holds more posterior mass.

The posterior move set samples the tempered target

    pi_beta(b, s, theta) ~ exp(-beta L - H_b - H_s_G_b_depths) ref(theta),
    L = H_A_G_b + H_Adir_G_A_s_nu,

over labelled partitions b, scaled scores s and free parameters theta.  At
beta = 0 it is the prior, which is normalised, so the mass that the
posterior gives a set of states is the integral of exp(-H) ref(theta) over
it.  At beta = 1 the season has two modes that chains hardly cross:

  (a) the six conferences (K = 6), low variation_out and density_out;
  (b) about eleven groups (K from 8 to 14), the conferences split further.

A mode is defined here by the number of groups: (a) K <= 7, (b) K >= 8.
Chains in (a) spend a few per cent of their sweeps at K = 7 (a conference
split in two), which counts to (a); chains in (b) reach K = 7 by a merge
now and then and split again within about a hundred sweeps, and such a
visit, in the confined chains below, is undone.

Two estimates of log(P(a) / P(b)):

1. Per-partition evidence times within-mode frequency.  For a set partition
   P with K groups, w(P) = K! * integral of exp(-E(b_P, s, theta)) over the
   scores and parameters, the K! counting every labelling of P.  A chain
   confined to a mode M visits P with frequency f_M(P) = w(P) / W_M, so
   W_M = w(P) / f_M(P) for any P in M, and, for a set S of partitions,
   W_M = sum_S w(P) / sum_S f_M(P).  w(P) comes from thermodynamic
   integration with P held: log w(P) = log K! - H_b(P)
   - integral_0^1 E_beta[L | P] d beta.  Held at one partition the integrand
   is smooth; in u = beta^(1/power) it is E_beta[L] power u^(power-1), which
   vanishes at u = 0 (so the heavy-tailed prior itself is never sampled) and
   is integrated by Simpson's rule on an even grid in u.  The quadrature
   error is the difference to Simpson's rule on every other point; the
   Monte Carlo error comes from batch means at every point.  The
   frequencies come from chains at beta = 1 confined to their mode (a sweep
   that leaves the mode is undone: the restriction of the sweep's kernel to
   the mode) with batch-means errors; the partitions of S are chosen on the
   first fifth of those chains and their frequencies counted on the rest,
   so that choosing the most frequent does not bias their frequency.  Two
   checks: log w(P) - log w(P') of two partitions of one mode must equal
   log f(P) - log f(P') (two independent routes to the same number); and on
   a four-player data set the sum of w(P) over all 15 set partitions must
   equal Z(1) from the same integration with the partition free.

2. Chains that cross.  Independent chains at beta = 1, half started in each
   mode, each followed sweep by sweep.  A chain is in the mode of the last
   core it visited: the core of (a) is the conference partition itself (the
   partition where chains in (a) spend about 95-99 % of their sweeps), that
   of (b) is K >= 10 (about four fifths of the sweeps of (b)).  The two-state
   model gives P(a) / P(b) = rate(b -> a) / rate(a -> b), each rate the
   number of transitions over the sweeps spent in the mode it leaves, with
   exact Poisson intervals; a direction never seen bounds the ratio.
   Transitions are rare (a few per million sweeps), so the run also counts,
   in the confined chains above, the first exits from each mode since its
   core was last visited, and follows each exit state by a few unconfined
   trials until they reach a core: rate(a -> b) = exits of (a) per sweep
   times the share of trials from them that reach the core of (b) first,
   and the other way round.  Exits from (b) reach K = 7 by merging two of
   its groups and nearly always fall back, so this route mainly bounds
   rate(b -> a) from above.

Needs the test build of MCMC_core (copies of states, the partition freed
after its integration, the generator's seed), which scripts/setup_env.sh
makes.

Run:  nice .venv/bin/python benchmarks/ice_hockey_modes.py [--quick] [--json out.json] [--seed 1]
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
from collections import Counter
from dataclasses import asdict, dataclass
from pathlib import Path

import numpy as np
import pandas as pd

import MCMC_core
from rankgroups.games.contest_lists import results_to_lists
from rankgroups.games.reading import read_games

ROOT = Path(__file__).resolve().parents[1]
# Standard normal quantile of a two-sided 95 % interval.
Z95 = 1.959963984540054


@dataclass
class Settings:
    """Sizes of every part of the run (sweeps of 58 proposals each, about
    0.2 ms on the season)."""

    ti_points: int = 64        # intervals of the grid in u (a multiple of 4)
    ti_power: float = 5.0      # beta = u ** power
    ti_burn: int = 400         # sweeps at each beta before recording (steps adapting)
    ti_sweeps: int = 6000      # recorded sweeps at each beta
    ti_partitions_b: int = 3   # partitions of mode (b) whose evidence is integrated
    freq_chains_b: int = 4     # confined chains in mode (b)
    freq_burn: int = 3000
    freq_sweeps: int = 150_000  # recorded sweeps per confined chain
    freq_factor_a: int = 2     # the chain in (a) runs this many times longer (its exits are rarer)
    cross_chains: int = 8      # chains of the crossing count, half from each mode
    cross_burn: int = 2000
    cross_sweeps: int = 600_000
    exits_kept: int = 40       # exit states of each mode whose fate is tried
    trials_per_exit: int = 5
    trial_sweeps: int = 5000   # sweeps a trial may take to reach a core
    small_ti_points: int = 32
    small_ti_burn: int = 400
    small_ti_sweeps: int = 20_000
    small_thin: int = 4        # sweeps between records on the four players
    batches: int = 50


QUICK = Settings(ti_points=8, ti_burn=20, ti_sweeps=100, ti_partitions_b=2, freq_chains_b=2,
                 freq_burn=100, freq_sweeps=600, cross_chains=2, cross_burn=50, cross_sweeps=400,
                 exits_kept=2, trials_per_exit=2, trial_sweeps=50,
                 small_ti_points=8, small_ti_burn=20, small_ti_sweeps=200, small_thin=1, batches=10)


# --- data ---------------------------------------------------------------------

def load_season(data_dir: Path):
    """The contest lists of the season and the conference partition (labels
    in order of first appearance)."""
    games = pd.read_csv(data_dir / "games.csv")
    contests = read_games(games, first="visitor", second="opponent", first_score="v_goals",
                          second_score="o_goals", result=None, weight=None).contests
    conference = pd.read_csv(data_dir / "conferences.csv").set_index("team")["conference"]
    return contests, canonical([conference[p] for p in contests.players])


def four_players():
    """A small league whose every set partition can be integrated: wins, ties
    and a pair that meets more often, so that partitions differ in evidence."""
    first = ["a", "a", "a", "b", "b", "c", "c", "d", "a", "b", "c", "d"]
    second = ["b", "b", "c", "a", "d", "d", "d", "c", "d", "c", "a", "b"]
    result = [1.0, 0.5, 1.0, 0.0, 1.0, 0.5, 1.0, 0.0, 1.0, 0.5, 0.0, 0.0]
    return results_to_lists(first, second, result)


def canonical(labels) -> tuple:
    """A set partition as labels renumbered by first appearance."""
    seen: dict = {}
    return tuple(seen.setdefault(x, len(seen)) for x in labels)


def set_partitions(n: int):
    """Every set partition of n players, as canonical label tuples."""
    def grow(prefix, groups):
        if len(prefix) == n:
            yield tuple(prefix)
            return
        for g in range(groups + 1):
            yield from grow(prefix + [g], max(groups, g + 1))
    yield from grow([], 0)


# --- statistics ----------------------------------------------------------------

def batch_means(x, batches: int) -> tuple[float, float]:
    """Mean of a chain's series and its standard error from batch means."""
    x = np.asarray(x, dtype=float)
    size = len(x) // batches
    if size < 1:
        return float(x.mean()), float("nan")
    means = x[: size * batches].reshape(batches, size).mean(axis=1)
    return float(x.mean()), float(means.std(ddof=1) / math.sqrt(batches))


def simpson_weights(points: int, h: float) -> np.ndarray:
    """Weights of Simpson's rule on points + 1 equally spaced nodes (points even)."""
    w = np.ones(points + 1)
    w[1:-1:2], w[2:-1:2] = 4.0, 2.0
    return w * h / 3.0


def poisson_interval(count: int, level: float = 0.95) -> tuple[float, float]:
    """Exact (Garwood) interval of a Poisson mean from one count."""
    from scipy.stats import chi2

    alpha = 1.0 - level
    lower = 0.0 if count == 0 else chi2.ppf(alpha / 2, 2 * count) / 2
    return float(lower), float(chi2.ppf(1 - alpha / 2, 2 * count + 2) / 2)


# --- states --------------------------------------------------------------------

def new_state(lists, partition, *, partition_fixed: bool, seed: int):
    n = len(partition)
    return MCMC_core.MCMC(lists.wins, lists.ties, list(partition), partition_fixed,
                          scores=[0.0] * n, num_groups=max(partition) + 1, seed=seed,
                          moves="posterior")


def likelihood_terms(state) -> float:
    return state.H_A_G_b + state.H_Adir_G_A_s_nu


# --- 1. evidence of one partition by thermodynamic integration ------------------

def integrate(lists, partition, *, partition_fixed: bool, settings: Settings, seed: int,
              thin: int = 1, start=None, upward: bool = False) -> dict:
    """log Z(1) - log Z(0) = -integral_0^1 E_beta[L] d beta along beta = u^power,
    from beta = 1 down (or from the smallest beta up), at a partition held
    (or free)."""
    n, p = settings.ti_points, settings.ti_power
    if n % 4:
        raise ValueError(f"ti_points must be a multiple of 4, got {n}")
    state = start if start is not None else new_state(lists, partition,
                                                      partition_fixed=partition_fixed, seed=seed)
    u = np.linspace(0.0, 1.0, n + 1)
    means, errors = np.zeros(n + 1), np.zeros(n + 1)
    order = range(1, n + 1) if upward else range(n, 0, -1)
    state.MCMC_sweep(u[order[0]] ** p, 4 * settings.ti_burn, adapt=True)
    for k in order:
        beta = u[k] ** p
        state.MCMC_sweep(beta, settings.ti_burn, adapt=True)
        values = np.empty(settings.ti_sweeps)
        for t in range(settings.ti_sweeps):
            state.MCMC_sweep(beta, thin)
            values[t] = likelihood_terms(state)
        means[k], errors[k] = batch_means(values, settings.batches)
    # d beta = power u^(power-1) du: the node u = 0 has weight 0.
    jacobian = p * u ** (p - 1)
    g, g_err = means * jacobian, errors * jacobian
    full = simpson_weights(n, 1.0 / n)
    half = simpson_weights(n // 2, 2.0 / n)
    value = -float(full @ g)
    coarse = -float(half @ g[::2])
    return {"log_ratio": value, "quadrature_error": abs(value - coarse),
            "mc_error": float(math.sqrt(np.sum((full * g_err) ** 2))),
            "betas": (u ** p).tolist(), "mean_L": means.tolist(), "se_L": errors.tolist()}


def partition_evidence(lists, partition, settings: Settings, seed: int, thin: int = 1) -> dict:
    """log w(P) = log K! - H_b(P) + log Z_P(1) - log Z_P(0), with its errors, and
    the state at beta = 1 afterwards."""
    state = new_state(lists, partition, partition_fixed=True, seed=seed)
    K = max(partition) + 1
    H_b = state.H_b
    ti = integrate(lists, partition, partition_fixed=True, settings=settings, seed=seed, thin=thin,
                   start=state)
    log_w = math.lgamma(K + 1) - H_b + ti["log_ratio"]
    error = math.hypot(ti["quadrature_error"], ti["mc_error"])
    state.MCMC_sweep(1.0, 4 * settings.ti_burn, adapt=True)
    return {"partition": list(partition), "K": K, "H_b": H_b, "log_w": log_w, "error": error,
            **{k: ti[k] for k in ("quadrature_error", "mc_error")}, "state": state}


# --- 1. frequencies within a mode ------------------------------------------------

def in_mode_a(state) -> bool:
    return state.num_groups <= 7


# The core of mode (b) for the exit trials: deep in the mode (K from 10 up
# holds about four fifths of its samples), so that a trial that reaches it
# has committed to (b).
CORE_B_GROUPS = 10


def in_core(mode: str, state, partition: tuple, conferences: tuple) -> bool:
    """The core of (a) is the conference partition itself, the only
    partition that chains in (a) visit for more than a sweep or two."""
    return partition == conferences if mode == "a" else state.num_groups >= CORE_B_GROUPS


def confined_chain(state, mode: str, conferences: tuple, settings: Settings) -> dict:
    """Sweeps at beta = 1 with every sweep that leaves the mode undone; the
    canonical partition after every recorded sweep, the number of sweeps
    undone and the first exits since the chain last was in the mode's core
    (each counted once, as a trajectory leaving the mode would cross once
    before it returns to the core), with the states they reached."""
    copy = MCMC_core._testing.copy_state
    inside = in_mode_a if mode == "a" else (lambda s: not in_mode_a(s))
    state.MCMC_sweep(1.0, settings.freq_burn, adapt=True)
    if not inside(state):
        raise RuntimeError(f"a chain meant for mode ({mode}) is not in it after its burn-in")
    previous = copy(state)
    undone, armed, exits, exit_states = 0, False, 0, []
    visits = []
    for _ in range(settings.freq_sweeps):
        state.MCMC_sweep(1.0, 1)
        if not inside(state):
            undone += 1
            if armed:
                exits += 1
                armed = False
                if len(exit_states) < settings.exits_kept:
                    exit_states.append(copy(state))
            state = copy(previous)
        else:
            previous = copy(state)
        visits.append(canonical(state.partition))
        armed = armed or in_core(mode, state, visits[-1], conferences)
    return {"visits": visits, "undone": undone, "exits": exits, "exit_states": exit_states,
            "state": state}


def exit_trials(exit_states: list, mode: str, conferences: tuple, settings: Settings, seed: int) -> dict:
    """Unconfined chains from states just outside a mode: how many reach the
    other mode's core before their own mode's core."""
    copy = MCMC_core._testing.copy_state
    other = "b" if mode == "a" else "a"
    counts = {"committed": 0, "returned": 0, "undecided": 0}
    lengths = []
    for i, start in enumerate(exit_states):
        for r in range(settings.trials_per_exit):
            state = copy(start)
            # A copy continues its original's generator: a seed of its own for each trial.
            MCMC_core._testing.seed_state(state, seed + 1000 * i + r)
            outcome = "undecided"
            for t in range(settings.trial_sweeps + 1):
                if t:
                    state.MCMC_sweep(1.0, 1)
                partition = canonical(state.partition)
                if in_core(other, state, partition, conferences):
                    outcome = "committed"
                    break
                if in_core(mode, state, partition, conferences):
                    outcome = "returned"
                    break
            counts[outcome] += 1
            lengths.append(t)
    return {**counts, "trials": len(lengths), "median_sweeps": float(np.median(lengths)) if lengths else None}


def frequencies(chains: list[list[tuple]], chosen: list[tuple], batches: int) -> dict:
    """Frequency of each chosen partition, and of them together, over the
    estimation part (after the first fifth) of every chain: mean of the chain
    means, error from each chain's batch means."""
    out = {}
    keys = [(c,) for c in chosen] + [tuple(chosen)]
    for key in keys:
        means, errors = [], []
        members = set(key)
        for visits in chains:
            x = [v in members for v in visits[len(visits) // 5:]]
            m, e = batch_means(x, batches)
            means.append(m)
            errors.append(e)
        mean = float(np.mean(means))
        error = float(math.sqrt(np.nansum(np.square(errors))) / len(chains))
        out[key] = {"f": mean, "se": error, "per_chain": means}
    return out


def chosen_partitions(chains: list[list[tuple]], count: int) -> list[tuple]:
    """The most frequent partitions over the first fifth of every chain."""
    counter = Counter()
    for visits in chains:
        counter.update(visits[: len(visits) // 5])
    return [p for p, _ in counter.most_common(count)]


def mode_mass(evidences: list[dict], f_set: dict) -> dict:
    """log W = log sum_S w(P) - log sum_S f(P), with errors by the delta method."""
    log_ws = np.array([e["log_w"] for e in evidences])
    errs = np.array([e["error"] for e in evidences])
    top = log_ws.max()
    weights = np.exp(log_ws - top)
    log_sum = top + math.log(weights.sum())
    share = weights / weights.sum()
    err_w = float(math.sqrt(np.sum((share * errs) ** 2)))
    f, se = f_set["f"], f_set["se"]
    err_f = se / f if f > 0 else float("inf")
    return {"log_W": log_sum - math.log(f) if f > 0 else float("nan"),
            "error": math.hypot(err_w, err_f), "error_evidence": err_w, "error_frequency": err_f,
            "f_set": f, "f_set_se": se}


# --- 1. check on four players ----------------------------------------------------

def small_check(settings: Settings, seed: int, lists=None) -> dict:
    """The sum of w(P) over all set partitions of a few players (by default
    `four_players`) against Z(1) from the integration with the partition
    free; and the prior's total mass over set partitions,
    sum K! exp(-H_b(P)), which must be 1."""
    lists = four_players() if lists is None else lists
    n = len(lists.players)
    small = Settings(**{**asdict(settings), "ti_points": settings.small_ti_points,
                        "ti_burn": settings.small_ti_burn, "ti_sweeps": settings.small_ti_sweeps})
    rows, prior_mass = [], 0.0
    for i, partition in enumerate(set_partitions(n)):
        e = partition_evidence(lists, partition, small, seed + i, thin=settings.small_thin)
        prior_mass += math.exp(math.lgamma(e["K"] + 1) - e["H_b"])
        rows.append({k: e[k] for k in ("partition", "K", "log_w", "error")})
    log_ws = np.array([r["log_w"] for r in rows])
    top = log_ws.max()
    share = np.exp(log_ws - top) / np.exp(log_ws - top).sum()
    log_sum = float(top + math.log(np.exp(log_ws - top).sum()))
    sum_error = float(math.sqrt(np.sum((share * np.array([r["error"] for r in rows])) ** 2)))
    free = integrate(lists, [0] * n, partition_fixed=False, settings=small, seed=seed + 100,
                     thin=settings.small_thin)
    free_error = math.hypot(free["quadrature_error"], free["mc_error"])
    difference = log_sum - free["log_ratio"]
    return {"prior_mass": prior_mass, "partitions": rows, "log_sum_w": log_sum,
            "log_sum_w_error": sum_error, "log_Z_free": free["log_ratio"],
            "log_Z_free_error": free_error, "difference": difference,
            "difference_error": math.hypot(sum_error, free_error)}


# --- 2. chains that cross ----------------------------------------------------------

def crossing_chains(conferences: tuple, start_a, start_b, settings: Settings, seed: int) -> dict:
    """Chains at beta = 1, half started in each mode, each in the mode of the
    last core it visited: the sweeps spent in each mode and the transitions."""
    copy = MCMC_core._testing.copy_state
    chains = []
    for c in range(settings.cross_chains):
        start = "a" if c % 2 == 0 else "b"
        state = copy(start_a if start == "a" else start_b)
        # A copy continues its original's generator: a seed of its own for each chain.
        MCMC_core._testing.seed_state(state, seed + c)
        state.MCMC_sweep(1.0, settings.cross_burn, adapt=True)
        mode, sweeps, transitions, first = start, {"a": 0, "b": 0}, {"a->b": 0, "b->a": 0}, None
        for t in range(settings.cross_sweeps):
            state.MCMC_sweep(1.0, 1)
            other = "b" if mode == "a" else "a"
            if in_core(other, state, canonical(state.partition), conferences):
                transitions[f"{mode}->{other}"] += 1
                mode = other
                first = t if first is None else first
            sweeps[mode] += 1
        chains.append({"start": start, "sweeps": sweeps, "transitions": transitions,
                       "first_crossing": first, "end_K": state.num_groups})
    return {"chains": chains,
            "sweeps": {m: sum(ch["sweeps"][m] for ch in chains) for m in "ab"},
            "transitions": {d: sum(ch["transitions"][d] for ch in chains) for d in ("a->b", "b->a")}}


def poisson_rate(count: int, sweeps: int, level: float) -> tuple[float, float, float]:
    if sweeps == 0:
        return float("nan"), 0.0, float("inf")
    lo, hi = poisson_interval(count, level)
    return count / sweeps, lo / sweeps, hi / sweeps


def commit_probability(trials: dict, level: float) -> tuple[float, float, float]:
    """Share of trials that committed; the interval counts undecided trials
    as returns for its lower end and as commits for its upper end."""
    from scipy.stats import beta

    n, k, u = trials["trials"], trials["committed"], trials["undecided"]
    if n == 0:
        return float("nan"), 0.0, 1.0
    alpha = 1.0 - level
    lo = 0.0 if k == 0 else float(beta.ppf(alpha / 2, k, n - k + 1))
    hi = 1.0 if k + u >= n else float(beta.ppf(1 - alpha / 2, k + u + 1, n - k - u))
    decided = k + trials["returned"]
    return (k / decided if decided else float("nan")), lo, hi


def ratio_of_rates(to_a: list, to_b: list) -> dict:
    """log P(a)/P(b) = log rate(b -> a) - log rate(a -> b), each rate a product
    of factors (estimate, low, high); the bounds take every factor's interval
    at its extreme, so with k factors each at level 1 - 0.05 / k they hold
    together at 95 % at least."""
    def log_product(factors, at):
        values = [f[at] for f in factors]
        if any(not (v > 0) or not math.isfinite(v) for v in values):
            return None
        return sum(math.log(v) for v in values)

    est_a, est_b = log_product(to_a, 0), log_product(to_b, 0)
    lo_a, hi_b = log_product(to_a, 1), log_product(to_b, 2)
    hi_a, lo_b = log_product(to_a, 2), log_product(to_b, 1)
    return {"log_ratio": est_a - est_b if est_a is not None and est_b is not None else None,
            "lower_95": lo_a - hi_b if lo_a is not None and hi_b is not None else None,
            "upper_95": hi_a - lo_b if hi_a is not None and lo_b is not None else None}


# --- the run ---------------------------------------------------------------------------

def share_of_a(log_ratio: float, error: float) -> tuple[float, float, float]:
    """P(a) = 1 / (1 + exp(-log_ratio)) and its 95 % interval."""
    def share(x):
        return 1.0 / (1.0 + math.exp(-x)) if x > -700 else 0.0
    return share(log_ratio), share(log_ratio - Z95 * error), share(log_ratio + Z95 * error)


def run(settings: Settings, data_dir: Path, seed: int, log) -> dict:
    started = time.perf_counter()
    lists, conferences = load_season(data_dir)
    n = len(conferences)
    report: dict = {"settings": asdict(settings), "seed": seed, "players": n}

    log("check on four players: all 15 set partitions against the free partition")
    report["small_check"] = small_check(settings, seed)
    sc = report["small_check"]
    log(f"  prior mass over set partitions {sc['prior_mass']:.12f} (must be 1)")
    log(f"  log sum_P w(P) = {sc['log_sum_w']:.3f} +- {sc['log_sum_w_error']:.3f}; "
        f"log Z(1) free = {sc['log_Z_free']:.3f} +- {sc['log_Z_free_error']:.3f}; "
        f"difference {sc['difference']:+.3f} +- {sc['difference_error']:.3f}")

    log("mode (a): evidence of the conference partition")
    ev_a = partition_evidence(lists, conferences, settings, seed + 1)
    log(f"  log w = {ev_a['log_w']:.3f} +- {ev_a['error']:.3f} (quadrature {ev_a['quadrature_error']:.3f},"
        f" Monte Carlo {ev_a['mc_error']:.3f})")
    # The integration's state at beta = 1, with the partition freed.
    MCMC_core._testing.set_flag(ev_a["state"], "partition_fixed", False)
    settings_a = Settings(**{**asdict(settings), "freq_sweeps": settings.freq_factor_a * settings.freq_sweeps})
    chain_a = confined_chain(ev_a["state"], "a", conferences, settings_a)
    f_a = frequencies([chain_a["visits"]], [conferences], settings.batches)
    distinct_a = len(set(chain_a["visits"]))
    log(f"  frequency of the conferences in (a): {f_a[(conferences,)]['f']:.5f} over "
        f"{settings_a.freq_sweeps} sweeps, {distinct_a} distinct partitions; {chain_a['undone']} sweeps "
        f"undone, {chain_a['exits']} first exits from the core")

    log("mode (b): confined chains from every team apart")
    b_runs = []
    for c in range(settings.freq_chains_b):
        state = new_state(lists, list(range(n)), partition_fixed=False, seed=seed + 10 + c)
        b_runs.append(confined_chain(state, "b", conferences, settings))
    b_chains = [r["visits"] for r in b_runs]
    b_undone = sum(r["undone"] for r in b_runs)
    b_exits = sum(r["exits"] for r in b_runs)
    chosen = chosen_partitions(b_chains, settings.ti_partitions_b)
    f_b = frequencies(b_chains, chosen, settings.batches)
    distinct_b = len(set().union(*map(set, b_chains)))
    log(f"  {distinct_b} distinct partitions; chosen frequencies "
        + ", ".join(f"{f_b[(c,)]['f']:.4f}+-{f_b[(c,)]['se']:.4f} (K={max(c) + 1})" for c in chosen)
        + f"; {b_undone} sweeps undone, {b_exits} first exits from the core")

    ev_b = []
    for i, partition in enumerate(chosen):
        e = partition_evidence(lists, list(partition), settings, seed + 20 + i)
        ev_b.append(e)
        log(f"  log w(P{i + 1}) = {e['log_w']:.3f} +- {e['error']:.3f} (K={e['K']})")

    # Two routes to the ratio of two partitions of (b).
    consistency = []
    for i in range(1, len(chosen)):
        fi, f0 = f_b[(chosen[i],)], f_b[(chosen[0],)]
        both = fi["f"] > 0 and f0["f"] > 0
        by_f = math.log(fi["f"] / f0["f"]) if both else float("nan")
        by_f_err = math.hypot(fi["se"] / fi["f"], f0["se"] / f0["f"]) if both else float("nan")
        by_w = ev_b[i]["log_w"] - ev_b[0]["log_w"]
        by_w_err = math.hypot(ev_b[i]["error"], ev_b[0]["error"])
        consistency.append({"pair": [1, i + 1], "by_frequency": by_f, "by_frequency_error": by_f_err,
                            "by_evidence": by_w, "by_evidence_error": by_w_err})
        log(f"  log f(P{i + 1})/f(P1) = {by_f:.3f} +- {by_f_err:.3f};  log w(P{i + 1})/w(P1) = "
            f"{by_w:.3f} +- {by_w_err:.3f}")

    # With every recorded sweep at the conferences the batch-means error of
    # f_a is 0; a frequency below 1 only makes W_a larger.
    mass_a = mode_mass([ev_a], f_a[(conferences,)])
    mass_b = mode_mass(ev_b, f_b[tuple(chosen)])
    log_ratio = mass_a["log_W"] - mass_b["log_W"]
    error = math.hypot(mass_a["error"], mass_b["error"])
    share, lo, hi = share_of_a(log_ratio, error)
    single = mode_mass(ev_b[:1], f_b[(chosen[0],)])
    keys = ("partition", "K", "H_b", "log_w", "error", "quadrature_error", "mc_error")
    report["evidence"] = {
        "mode_a": {**{k: ev_a[k] for k in keys}, "frequency": f_a[(conferences,)]["f"],
                   "distinct_partitions": distinct_a, "undone_sweeps": chain_a["undone"], **mass_a},
        "mode_b": {"partitions": [{k: e[k] for k in keys}
                                  | {"frequency": f_b[(c,)]["f"], "frequency_se": f_b[(c,)]["se"],
                                     "frequency_per_chain": f_b[(c,)]["per_chain"]}
                                  for e, c in zip(ev_b, chosen)],
                   "distinct_partitions": distinct_b, "undone_sweeps": b_undone, **mass_b,
                   "log_W_from_P1_alone": single["log_W"], "error_from_P1_alone": single["error"]},
        "consistency": consistency,
        "log_ratio": log_ratio, "error": error, "share_a": share, "share_a_95": [lo, hi],
    }
    log(f"  log W_a = {mass_a['log_W']:.3f} +- {mass_a['error']:.3f}; log W_b = {mass_b['log_W']:.3f} "
        f"+- {mass_b['error']:.3f} (from P1 alone {single['log_W']:.3f} +- {single['error']:.3f})")
    log(f"  log P(a)/P(b) = {log_ratio:.3f} +- {error:.3f}: mode (a) holds {share:.4f} "
        f"(95 % {lo:.4f} .. {hi:.4f}) of the mass")

    log("exits: unconfined trials from the states where confined chains left their mode")
    trials_a = exit_trials(chain_a["exit_states"], "a", conferences, settings, seed + 300)
    trials_b = exit_trials([x for r in b_runs for x in r["exit_states"]][: settings.exits_kept], "b",
                           conferences, settings, seed + 400)
    # Every exit kept stands for the exits counted: the commit probability of
    # the kept ones is that of all.
    exits = {
        "a": {"sweeps": settings_a.freq_sweeps, "first_exits": chain_a["exits"], **trials_a},
        "b": {"sweeps": settings.freq_sweeps * settings.freq_chains_b, "first_exits": b_exits, **trials_b},
    }
    for m in "ab":
        e = exits[m]
        log(f"  ({m}): {e['first_exits']} first exits in {e['sweeps']} sweeps; trials: {e['committed']} "
            f"committed, {e['returned']} returned, {e['undecided']} undecided "
            f"(median {e['median_sweeps']} sweeps)")
    level = 1.0 - 0.05 / 4
    exits["ratio"] = ratio_of_rates(
        [poisson_rate(exits["b"]["first_exits"], exits["b"]["sweeps"], level), commit_probability(trials_b, level)],
        [poisson_rate(exits["a"]["first_exits"], exits["a"]["sweeps"], level), commit_probability(trials_a, level)])
    report["exits"] = exits
    log(f"  log P(a)/P(b) = {exits['ratio']['log_ratio']} (95 % {exits['ratio']['lower_95']} .. "
        f"{exits['ratio']['upper_95']})")

    log("chains that cross: half from each mode")
    # The chains that cross start where the confined chains ended, well within their modes.
    cross = crossing_chains(conferences, chain_a["state"], b_runs[0]["state"], settings, seed + 200)
    level = 1.0 - 0.05 / 2
    cross["ratio"] = ratio_of_rates(
        [poisson_rate(cross["transitions"]["b->a"], cross["sweeps"]["b"], level)],
        [poisson_rate(cross["transitions"]["a->b"], cross["sweeps"]["a"], level)])
    report["crossing"] = cross
    log(f"  sweeps in a {cross['sweeps']['a']}, in b {cross['sweeps']['b']}; transitions "
        f"a->b {cross['transitions']['a->b']}, b->a {cross['transitions']['b->a']}; "
        f"log P(a)/P(b) = {cross['ratio']['log_ratio']} (95 % {cross['ratio']['lower_95']} .. "
        f"{cross['ratio']['upper_95']})")
    report["seconds"] = time.perf_counter() - started
    log(f"done in {report['seconds']:.0f} s")
    return report


def _json_ready(x):
    if isinstance(x, dict):
        return {str(k): _json_ready(v) for k, v in x.items() if k != "state"}
    if isinstance(x, (list, tuple)):
        return [_json_ready(v) for v in x]
    if isinstance(x, float) and not math.isfinite(x):
        return None
    return x


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a small run (seconds) of every part")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--data", type=Path, default=ROOT / "data" / "icehockey")
    parser.add_argument("--json", type=Path, help="write every figure to this file")
    args = parser.parse_args(argv)
    settings = QUICK if args.quick else Settings()

    def log(line):
        print(line, flush=True)

    report = run(settings, args.data, args.seed, log)
    if args.json:
        args.json.write_text(json.dumps(_json_ready(report), indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
