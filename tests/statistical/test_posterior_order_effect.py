"""The moves sample the exact tempered posterior with the order effect eta
moving: statistical checks against quadrature, errors by batch means as in
test_moves_statistics.

Data: three players, neutral contests and contests with an advantaged side.
In an advantaged contest the advantaged player a plays with score s_a + eta:
P(a wins) ~ e^(s_a + eta), P(tie) ~ nu e^((s_a + eta + s_b) / 2),
P(b wins) ~ e^s_b.  eta's prior is its reference, N(0, 1).

1. Partition and the other parameters held: the scaled scores z and eta have
   the density proportional to
       exp(-beta H_Adir_G_A_s_nu(s = d z, eta) - H_s_G_b_depths(z)) N(eta; 0, 1),
   summed over a grid in (z, eta); each collective move runs beside the
   walks with a large share of the proposals, so that a fault in it shows.
2. Partition, scores and eta moving: the probability of each set partition b
   is K! exp(-beta H_A_G_b(b) - H_b(b)) times the integral of the density
   above over (z, eta), and the means of eta and of every scaled score are
   the mixture's.  H_A_G_b counts the advantaged contests as neutral ones
   (test_order_effect checks that against neutral lists).
"""

import math

import numpy as np
import pytest

from support.states import advance, make_state
from support.exact_scores import assert_close, score_prior_at
from support.exact_partitions import canonical, set_partitions

DEPTH, GROUP_DEPTH, NU = 1.5, 1.2, 0.8

# Neutral: 0 beat 1 once, 0 and 2 tied once.  Advantaged (by advantaged
# player, opponent: wins, ties, losses): 0 against 1 won twice and lost once,
# 1 against 2 won once and tied once, 2 against 0 won twice, 2 against 1 lost
# once.  The advantaged sides win 5 of 8: eta's posterior leans positive.
WINS = [{1: 1.0}, {}, {}]
TIES = [{2: 1.0}, {}, {0: 1.0}]
ADVANTAGED = [{1: (2.0, 0.0, 1.0)}, {2: (1.0, 1.0, 0.0)}, {0: (2.0, 0.0, 0.0), 1: (0.0, 0.0, 1.0)}]
PARTITION = [0, 0, 1]

HELD = dict(
    assortative=False, individual_depth=DEPTH, individual_depth_fixed=True, group_depth=GROUP_DEPTH,
    group_depth_fixed=True, ties_parameter=NU, ties_parameter_fixed=True, variation_in=0.5,
    variation_in_fixed=True, variation_out=0.5, variation_out_fixed=True, degree_correction=0.6,
    degree_correction_fixed=True, density_in=0.8,
)

SCORE_EDGE, SCORE_POINTS = 4.5, 41
ETA_EDGE, ETA_POINTS = 4.5, 41


def outcome(s, eta):
    """H_Adir_G_A_s_nu at the scores s (arrays) and eta, without the
    factorials of the weights (they depend on neither)."""
    log_nu = math.log(NU)

    def minus_log_p(a, b, win, tie, loss):
        log_z = np.logaddexp(np.logaddexp(a, b), log_nu + 0.5 * (a + b))
        return -(win * (a - log_z) + tie * (log_nu + 0.5 * (a + b) - log_z) + loss * (b - log_z))

    h = 0.0
    for i, row in enumerate(WINS):
        for j, w in row.items():
            h = h + minus_log_p(s[i], s[j], w, 0.0, 0.0)
    for i, row in enumerate(TIES):
        for j, w in row.items():
            if j > i:
                h = h + minus_log_p(s[i], s[j], 0.0, w, 0.0)
    for a, row in enumerate(ADVANTAGED):
        for b, (w, t, l) in row.items():
            h = h + minus_log_p(s[a] + eta, s[b], w, t, l)
    return h


def score_prior(z, partition):
    """H_s_G_b_depths with its constant ln sqrt(pi) per player."""
    return score_prior_at(z, partition, DEPTH, GROUP_DEPTH) + len(z) * 0.5723649429247


def integrate(partition, beta):
    """log of the integral over (z, eta) of exp(-beta H_Adir - H_s) N(eta),
    and the means and variances of z_0, z_1, z_2 and eta under it (sums over
    a grid: the integrand is smooth and negligible beyond the edges, so the
    sums converge far below the chains' errors)."""
    axis = np.linspace(-SCORE_EDGE, SCORE_EDGE, SCORE_POINTS)
    z = np.meshgrid(axis, axis, axis, indexing="ij")
    s = [DEPTH * zi for zi in z]
    prior = score_prior(z, partition)
    etas = np.linspace(-ETA_EDGE, ETA_EDGE, ETA_POINTS)
    log_slices = np.array([-beta * outcome(s, eta) - prior - 0.5 * eta * eta for eta in etas])
    top = log_slices.max()
    weight = np.exp(log_slices - top)  # (eta, z0, z1, z2)
    total = weight.sum()
    coordinates = [zi[None] for zi in z] + [etas[:, None, None, None]]
    means = [float((weight * c).sum() / total) for c in coordinates]
    variances = [float((weight * (c - m) ** 2).sum() / total) for c, m in zip(coordinates, means)]
    cell = (axis[1] - axis[0]) ** 3 * (etas[1] - etas[0])
    return top + math.log(total * cell), means, variances


def state(moves, seed, partition=PARTITION, **options):
    return make_state(WINS, TIES, list(partition), moves=moves, seed=seed, advantaged=ADVANTAGED,
                      **dict(HELD, **options))


def draws(nt, s, beta, kinds, rounds, per_round, burn):
    """(scaled scores, eta, partition) every per_round rounds of proposals,
    after burn rounds with the posterior moves' scales adapting."""
    nt.set_beta(s, beta)
    advance(nt, s, beta, kinds, burn, adapt=s.moves == "posterior")
    z, eta, partitions = [], [], []
    for _ in range(rounds):
        advance(nt, s, beta, kinds, per_round, adapt=False)
        z.append(s.scores)
        eta.append(s.order_effect)
        partitions.append(canonical(s.partition))
    return np.array(z) / DEPTH, np.array(eta), partitions


def assert_moments(z, eta, means, variances, what):
    columns = [z[:, 0], z[:, 1], z[:, 2], eta]
    for k, (x, name) in enumerate(zip(columns, ["z_0", "z_1", "z_2", "eta"])):
        assert_close(x, means[k], f"{what}: mean of {name}")
        assert_close((x - means[k]) ** 2, variances[k], f"{what}: variance of {name}")


# Proposals per round of each kind (None: a sweep of the move set's own mixture).
ROUNDS = {
    "sweep": None,
    "walk+parameter": {"score_walk": 3, "parameter_move": 2},
    "newton+parameter": {"score_newton": 3, "parameter_move": 2},
    "walk+group shift+parameter": {"score_walk": 3, "group_shift": 3, "parameter_move": 2},
    "walk+level shift+parameter": {"score_walk": 3, "level_shift": 2, "parameter_move": 2},
}


@pytest.fixture(scope="module")
def exact_scores_and_eta():
    return {beta: integrate(PARTITION, beta)[1:] for beta in (1.0, 0.3)}


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.3])
@pytest.mark.parametrize("name", list(ROUNDS))
def test_posterior_moves_sample_scores_and_eta(nt, exact_scores_and_eta, name, beta):
    s = state("posterior", seed=41, partition_fixed=True)
    nt.set_free_parameters(s, ["order_effect"])
    z, eta, _ = draws(nt, s, beta, ROUNDS[name], rounds=40_000, per_round=10, burn=5000)
    means, variances = exact_scores_and_eta[beta]
    assert_moments(z, eta, means, variances, name)


@pytest.mark.slow
def test_classic_moves_sample_scores_and_eta_at_beta_1(nt, exact_scores_and_eta):
    """The classic moves with advantaged contests move eta too (a step of
    0.01 in the probability space of its reference, as every classic
    parameter step); at beta 1 they sample the posterior."""
    s = state("classic", seed=43, partition_fixed=True)
    nt.set_free_parameters(s, ["order_effect"])
    z, eta, _ = draws(nt, s, 1.0, None, rounds=40_000, per_round=60, burn=20_000)
    means, variances = exact_scores_and_eta[1.0]
    assert_moments(z, eta, means, variances, "classic")


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.5])
def test_partition_scores_and_eta_together(nt, beta):
    partitions, log_w, moments = [], [], []
    for p in set_partitions(3):
        log_integral, means, _ = integrate(list(p), beta)
        held = state("posterior", seed=0, partition=p)
        log_w.append(math.lgamma(max(p) + 2) - beta * held.H_A_G_b - held.H_b + log_integral)
        moments.append(means)
        partitions.append(tuple(p))
    w = np.exp(np.array(log_w) - max(log_w))
    w /= w.sum()
    mixture = (w[:, None] * np.array(moments)).sum(axis=0)

    s = state("posterior", seed=47, partition=[0, 0, 0])
    nt.set_free_parameters(s, ["order_effect"])
    z, eta, visits = draws(nt, s, beta, None, rounds=40_000, per_round=4, burn=20_000)
    for p, exact in zip(partitions, w):
        assert_close([v == p for v in visits], exact, f"frequency of partition {p}")
    for i in range(3):
        assert_close(z[:, i], mixture[i], f"mean of z_{i}")
    assert_close(eta, mixture[3], "mean of eta")
