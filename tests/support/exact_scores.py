"""Exact targets of the score moves on three players, by summation over a grid,
and the batch-means check of a chain's average against them.

Chains of the sampler are autocorrelated (every step is small), so the error
of a chain average is estimated by batch means: the chain is cut into a few
dozen consecutive batches, each much longer than the autocorrelation time,
and the spread of the batch averages gives the standard error.  A check
fails when an estimate is more than Z standard errors from its exact value."""

import math

import numpy as np

# With 40 batches the standardised error follows a t distribution with 39
# degrees of freedom: a correct sampler lands beyond 4 errors with probability 3e-4.
Z = 4.0

BATCHES = 40


def batch_mean_and_error(values):
    """Mean of a chain and its batch-means standard error.  Also asserts that
    consecutive batch means are not strongly correlated, which would mean that
    the batches are too short and the error underestimated."""
    x = np.asarray(values, dtype=float)
    length = len(x) // BATCHES
    means = x[: length * BATCHES].reshape(BATCHES, length).mean(axis=1)
    centred = means - means.mean()
    lag_one = np.dot(centred[:-1], centred[1:]) / np.dot(centred, centred)
    # for independent batch means the lag-one correlation has a spread of
    # 1/sqrt(40) = 0.16 about -1/40; 0.6 is almost four spreads above
    assert lag_one < 0.6, f"batches too short: lag-one correlation of batch means {lag_one:.2f}"
    return means.mean(), means.std(ddof=1) / math.sqrt(BATCHES)


def assert_close(values, exact, what):
    mean, error = batch_mean_and_error(values)
    assert abs(mean - exact) < Z * error, f"{what}: chain {mean:.5f} +- {error:.5f}, exact {exact:.5f}"

# Three nodes, two groups: 0 beat 1 three times, 1 beat 2 twice, 2 beat 0
# once, 0 and 2 tied once.
SCORE_DATA = dict(wins=[{1: 3.0}, {2: 2.0}, {0: 1.0}], ties=[{2: 1.0}, {}, {0: 1.0}], partition=[0, 0, 1])

DEPTH, GROUP_DEPTH, NU = 1.5, 1.2, 0.8


def outcome_at(s, data=SCORE_DATA, nu=NU):
    """H_Adir_G_A_s_nu at the scores s (one array per player, all of one
    shape) of the contests in `data`, without the factorials of the weights
    (they do not depend on the scores)."""
    log_nu = math.log(nu)

    def log_norm(a, b):
        return np.logaddexp(np.logaddexp(a, b), log_nu + 0.5 * a + 0.5 * b)

    outcome = np.zeros(np.broadcast(*s).shape)
    for i, contests in enumerate(data["wins"]):
        for j, w in contests.items():
            outcome -= w * (s[i] - log_norm(s[i], s[j]))
    for i, contests in enumerate(data["ties"]):
        for j, w in contests.items():
            if j > i:
                outcome -= w * (log_nu + 0.5 * s[i] + 0.5 * s[j] - log_norm(s[i], s[j]))
    return outcome


def score_prior_at(x, partition, individual_depth, group_depth):
    """H_s_G_b_depths at the scaled scores x (one array per player), without
    its constant ln sqrt(pi) per player: sum of x^2, and per group
    (1/2) ln t - k S^2 / t with k = (g / d)^2, t = 1 + n k and S the
    group's sum of scaled scores."""
    prior = sum(xi * xi for xi in x)
    ratio = (group_depth / individual_depth) ** 2
    for r in set(partition):
        members = [i for i, g in enumerate(partition) if g == r]
        t = 1 + len(members) * ratio
        S = sum(x[i] for i in members)
        prior = prior + 0.5 * math.log(t) - ratio * S * S / t
    return prior


def outcome_on_grid(edge, points=81):
    """The scaled scores z of the three nodes on a cubic grid over
    [-edge, edge] and H_Adir_G_A_s_nu at s = DEPTH z."""
    axis = np.linspace(-edge, edge, points)
    z = np.meshgrid(axis, axis, axis, indexing="ij")
    return z, outcome_at([DEPTH * zi for zi in z])


def exact_score_moments(beta):
    """Means and variances of the scaled scores z under the density
    proportional to exp(-beta H_Adir_G_A_s_nu(s = DEPTH z) - H_s_G_b_depths(z)),
    by summation over a grid (the integrand is smooth and negligible beyond
    the grid's edge, so the sum converges far below the chain's error)."""
    z, outcome = outcome_on_grid(4.5)
    prior = sum(zi * zi for zi in z)
    ratio = (GROUP_DEPTH / DEPTH) ** 2
    partition = SCORE_DATA["partition"]
    for r in set(partition):
        members = [i for i, g in enumerate(partition) if g == r]
        t = 1 + len(members) * ratio
        S = sum(z[i] for i in members)
        prior += 0.5 * math.log(t) - ratio * S * S / t

    log_density = -beta * outcome - prior
    weight = np.exp(log_density - log_density.max())
    weight /= weight.sum()
    means = [float((weight * zi).sum()) for zi in z]
    variances = [float((weight * (zi - m) ** 2).sum()) for zi, m in zip(z, means)]
    return means, variances
