"""The posterior move set samples the joint posterior: partition, scores and
parameters moving together.

1. Three players, partition and scores moving (parameters held): the
   probability of each set partition b is
       K! exp(-beta H_A_G_b(b) - H_b(b)) * integral exp(-beta H_Adir(d z) - H_s(z | b)) dz,
   the integral summed over a grid, and so is the mean of every scaled score.
2. Everything moving at beta 0, where the tempered posterior is the prior:
   the number of groups is uniform on 1..N (the partition prior gives each
   group count probability 1/N), every parameter follows its reference
   distribution, two members of one group differ in scaled score by a
   N(0, 1) variable, and a scaled score is N(0, (1 + g^2/d^2) / 2) given the
   depths.
Errors by batch means as in test_moves_statistics.
"""

import math

import numpy as np
import pytest
from scipy.special import ndtr

from support.states import make_state
from support.exact_scores import DEPTH, GROUP_DEPTH, NU, SCORE_DATA, assert_close, outcome_on_grid
from support.exact_partitions import canonical, set_partitions

HELD = dict(
    assortative=False, individual_depth=DEPTH, individual_depth_fixed=True, group_depth=GROUP_DEPTH,
    group_depth_fixed=True, ties_parameter=NU, ties_parameter_fixed=True, variation_in=0.5,
    variation_in_fixed=True, variation_out=0.5, variation_out_fixed=True, degree_correction=0.6,
    degree_correction_fixed=True, density_in=0.8,
)


def exact_joint(beta):
    """Probability of each set partition of the three players and the mean
    scaled scores, from the grid."""
    z, outcome = outcome_on_grid(5.0)

    ratio = (GROUP_DEPTH / DEPTH) ** 2
    partitions, log_w, means = [], [], []
    for p in set_partitions(3):
        prior = sum(zi * zi + 0.5723649429247 for zi in z)
        for r in set(p):
            members = [i for i, g in enumerate(p) if g == r]
            t = 1 + len(members) * ratio
            S = sum(z[i] for i in members)
            prior = prior + 0.5 * math.log(t) - ratio * S * S / t
        log_density = -beta * outcome - prior
        top = log_density.max()
        weight = np.exp(log_density - top)
        state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], list(p), **HELD)
        log_w.append(math.lgamma(max(p) + 2) - beta * state.H_A_G_b - state.H_b + top + math.log(weight.sum()))
        means.append([float((weight * zi).sum() / weight.sum()) for zi in z])
        partitions.append(p)
    w = np.exp(np.array(log_w) - max(log_w))
    w /= w.sum()
    return partitions, w, (w[:, None] * np.array(means)).sum(axis=0)


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.5])
def test_partition_and_scores_together(nt, beta):
    partitions, probabilities, score_means = exact_joint(beta)
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], [0, 0, 0], moves="posterior", seed=17, **HELD)
    nt.set_free_parameters(state, [])
    state.MCMC_sweep(beta, 20_000, adapt=True)
    visits, scores = [], []
    for _ in range(40_000):
        state.MCMC_sweep(beta, 4)
        visits.append(canonical(state.partition))
        scores.append(state.scores)
    z = np.array(scores) / DEPTH
    for p, exact in zip(partitions, probabilities):
        assert_close([v == p for v in visits], exact, f"frequency of partition {p}")
    for i in range(3):
        assert_close(z[:, i], score_means[i], f"mean of z_{i}")


FIVE_WINS = [{1: 2.0, 2: 1.0}, {2: 1.0, 0: 1.0}, {0: 1.0}, {4: 2.0, 0: 0.5}, {3: 1.0}]
FIVE_TIES = [{1: 1.0}, {0: 1.0}, {}, {4: 1.0}, {3: 1.0}]


def half_cauchy_cdf(x):
    return 2.0 / math.pi * np.arctan(np.asarray(x) / 4.0)


@pytest.mark.slow
def test_everything_moving_at_beta_0_follows_the_prior(nt):
    state = make_state(FIVE_WINS, FIVE_TIES, [0, 0, 1, 1, 2], moves="posterior", seed=23)
    state.MCMC_sweep(0.0, 20_000, adapt=True)
    rows = []
    for _ in range(40_000):
        state.MCMC_sweep(0.0, 5)
        rows.append((state.partition, state.scores, state.num_groups, state.variation_in, state.density_in,
                     state.density_out, state.individual_depth, state.group_depth, state.ties_parameter,
                     state.degree_correction))
    partitions = [r[0] for r in rows]
    x = np.array([r[1] for r in rows]) / np.array([r[6] for r in rows])[:, None]
    groups = np.array([r[2] for r in rows])
    for k in range(1, 6):
        assert_close(groups == k, 0.2, f"probability of {k} groups")

    uniform = {
        "variation_in": np.array([r[3] for r in rows]),
        "degree_correction": np.array([r[9] for r in rows]),
        "density_in": 1.0 - np.exp(-np.array([r[4] for r in rows])),
        "density_out": 1.0 - np.exp(-np.array([r[5] for r in rows])),
        "individual_depth": half_cauchy_cdf([r[6] for r in rows]),
        "group_depth": half_cauchy_cdf([r[7] for r in rows]),
        "ties_parameter": half_cauchy_cdf([r[8] for r in rows]),
    }
    # each reference CDF value is uniform: mean 1/2, and below 1/4 a quarter of the time
    for name, u in uniform.items():
        assert_close(u, 0.5, f"{name}: mean of its reference CDF")
        assert_close(u < 0.25, 0.25, f"{name}: P(CDF < 1/4)")

    # players 0 and 1 in one group: their scaled scores differ by N(0, 1)
    together = np.array([p[0] == p[1] for p in partitions])
    difference = (x[:, 0] - x[:, 1])[together]
    assert together.mean() > 0.2
    assert_close(ndtr(difference), 0.5, "P(z_0 - z_1 < observed), same group")
    assert_close(np.abs(difference) < 1.0, math.erf(1 / math.sqrt(2)), "P(|z_0 - z_1| < 1), same group")
    # a scaled score given the depths
    k = (np.array([r[7] for r in rows]) / np.array([r[6] for r in rows])) ** 2
    standardised = x[:, 2] / np.sqrt((1.0 + k) / 2.0)
    assert_close(ndtr(standardised), 0.5, "z_2 standardised by its prior spread: mean of its CDF")
    assert_close(np.abs(standardised) < 1.0, math.erf(1 / math.sqrt(2)), "P(|standardised z_2| < 1)")
