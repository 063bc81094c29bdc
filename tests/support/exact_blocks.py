"""The partition posterior with the block parameters integrated out on grids,
and the visits of a chain run by chosen move kinds."""

import math

import numpy as np
import pytest
from scipy.special import gammaln, logsumexp

from support.exact_partitions import canonical, set_partitions
from support.states import make_state

BLOCK_HELD = dict(degree_correction=0.7, degree_correction_fixed=True, individual_depth=0.9,
                  individual_depth_fixed=True, group_depth=1.3, group_depth_fixed=True, ties_parameter=0.8,
                  ties_parameter_fixed=True, scores_fixed=True)

BLOCK_START = dict(variation_in=0.5, variation_out=0.5, density_in=0.7, density_out=0.4)

POINTS = 200


def concentrations(nt, v):
    return np.array([nt.variation_to_concentration(float(x), 1e-8, 100) for x in v])


def log_neg_binom(k, mean, r):
    """The state's negative binomial, elementwise (concentrations here stay
    far inside the limits where the state floors them or takes the Poisson
    form)."""
    return (gammaln(k + r) - gammaln(r) - gammaln(k + 1.0) + r * np.log(r) - (r + k) * np.log(mean + r)
            + (k * np.log(mean) if k > 0 else 0.0))


def blocks(state):
    """(size, count) of the group blocks and of the pair blocks of H_M."""
    book = nt_module().bookkeeping(state)
    n, e = book["node_counts"], book["edge_counts"]
    groups = [(n[r] * n[r] * 0.5, int(e[r][r] * 0.5)) for r in range(len(n))]
    pairs = [(n[r] * n[q], e[r][q]) for r in range(len(n)) for q in range(r + 1, len(n))]
    return groups, pairs


def nt_module():
    import MCMC_core
    return MCMC_core._testing


def block_H(block_list, density, concentration):
    """H of the blocks on a grid of densities (rows) and concentrations (columns)."""
    d = density[:, None]
    r = concentration[None, :]
    h = np.zeros((len(density), len(concentration)))
    for size, count in block_list:
        h -= log_neg_binom(count, size * d, r)
    return h


def exact_block_marginal(nt, data, beta, assortative):
    """Probabilities of the set partitions and the mean reference probability
    of every moving parameter, with the parameters integrated."""
    u = (np.arange(POINTS) + 0.5) / POINTS
    density = -np.log1p(-u)
    conc = concentrations(nt, u)
    partitions, log_w, means = [], [], []
    for p in set_partitions(len(data["scores"])):
        state = make_state(data["wins"], data["ties"], list(p), data["scores"], assortative=assortative,
                           variation_in=0.5, variation_out=0.5, density_in=0.7, density_out=0.4, **BLOCK_HELD)
        groups, pairs = blocks(state)
        # the reference computes H_M as the state does
        check = block_H(groups, np.array([0.7]), concentrations(nt, [0.5]))[0, 0]
        check += block_H(pairs, np.array([0.4 if assortative else 0.7]), concentrations(nt, [0.5]))[0, 0]
        assert check == pytest.approx(state.H_M, abs=1e-9)
        rest = beta * (state.H_A_G_b - state.H_M) + state.H_b + state.H_s_G_b_depths
        log_g = -beta * block_H(groups, density, conc)  # density_in x variation_in
        log_p = -beta * block_H(pairs, density, conc)  # density_out x variation_out
        if assortative:
            log_z_g, log_z_p = logsumexp(log_g), logsumexp(log_p)
            log_z = log_z_g + log_z_p
            w_g, w_p = np.exp(log_g - log_z_g), np.exp(log_p - log_z_p)
            mean = dict(density_in=(w_g.sum(axis=1) * u).sum(), variation_in=(w_g.sum(axis=0) * u).sum(),
                        density_out=(w_p.sum(axis=1) * u).sum(), variation_out=(w_p.sum(axis=0) * u).sum())
        else:
            # one density: the two variations integrated for each density first
            per_density = logsumexp(log_g, axis=1) + logsumexp(log_p, axis=1)
            log_z = logsumexp(per_density)
            w_d = np.exp(per_density - log_z)
            w_gv = np.exp(log_g - logsumexp(log_g, axis=1, keepdims=True)) * w_d[:, None]
            w_pv = np.exp(log_p - logsumexp(log_p, axis=1, keepdims=True)) * w_d[:, None]
            mean = dict(density_in=(w_d * u).sum(), variation_in=(w_gv.sum(axis=0) * u).sum(),
                        variation_out=(w_pv.sum(axis=0) * u).sum())
        partitions.append(p)
        log_w.append(math.lgamma(max(p) + 2) - rest + log_z - 2 * math.log(POINTS))
        means.append(mean)
    log_w = np.array(log_w)
    w = np.exp(log_w - log_w.max())
    w /= w.sum()
    return partitions, w, {k: sum(wi * m[k] for wi, m in zip(w, means)) for k in means[0]}


def reference_probability(state, name):
    value = getattr(state, name)
    return 1.0 - math.exp(-value) if name.startswith("density") else value


def visits_of(nt, state, kinds, rounds, burn=2000, values=()):
    """Rounds of the given proposal counts by move kind: `burn` unrecorded,
    then the set partition after each of `rounds`, and the reference
    probability of each parameter named in `values`."""
    for _ in range(burn):
        for kind, count in kinds.items():
            nt.propose(state, kind, count)
    visits, traces = [], {k: [] for k in values}
    for _ in range(rounds):
        for kind, count in kinds.items():
            nt.propose(state, kind, count)
        visits.append(canonical(state.partition))
        for k in values:
            traces[k].append(reference_probability(state, k))
    nt.check_state_bookkeeping(state, True)
    return visits, traces
