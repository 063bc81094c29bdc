"""The moves of individual_depth sample the exact tempered posterior of the
scores and the depth together, with the games in it.

Target: the partition, group_depth and the ties parameter held, the scaled
scores x and the depth d have the density proportional to
    exp(-beta H_Adir_G_A_s_nu(s = d x) - H_s_G_b_depths(x; d)) ref(d),
ref the half-Cauchy reference of d.  With u = the reference's CDF at d the
reference becomes uniform on (0, 1), so the integral is a sum over a grid in
u and, for each u, a grid in the scores s = d x (dx = ds / d^3): the level
s_2, the gap between the two groups and the half difference within the
group of two, each over a range that follows its prior spread at that
depth (sqrt(d^2 + g^2) for the first two, d for the last).
The scores, not the scaled scores, are compared: as d goes to 0 a group's
mean scaled score spreads as g / d, and its mean over d does not converge.

Each move of d runs beside the Newton score move and the level shift (the
common level of the scores is held by the prior alone): the depth rescale
(the scores held), the parameter move (the scaled scores held), the spread
rescale (the deviations from the group's mean score grow with the root of
d), and a sweep of the whole move set.  Errors by batch means as in
test_moves_statistics.
"""

import math

import numpy as np
import pytest

from support.states import advance, make_state
from support.exact_scores import GROUP_DEPTH, NU, SCORE_DATA, assert_close, outcome_at, score_prior_at

HELD = dict(
    partition_fixed=True, assortative=False, individual_depth=1.5, group_depth=GROUP_DEPTH,
    group_depth_fixed=True, ties_parameter=NU, ties_parameter_fixed=True, variation_in_fixed=True,
    variation_out_fixed=True, degree_correction_fixed=True,
)
SCALE = 4.0  # of the depth's half-Cauchy reference


def reference_cdf(d):
    return 2.0 / math.pi * np.arctan(np.asarray(d) / SCALE)


def exact_moments(beta, u_points=48, level_points=61, gap_points=81):
    """Means and variances of s_0, s_1, s_2, the mean of u and P(u < 1/2)
    under the target, by summation over the grid."""
    parts = []
    for u in (np.arange(u_points) + 0.5) / u_points:
        d = SCALE * math.tan(0.5 * math.pi * u)
        # Players 0 and 1 share a group, 2 is alone: the level s_2 and the
        # gap between the groups spread as sqrt(d^2 + g^2), the half
        # difference within the group as d / 2, and the games hold both
        # differences within a few units.
        spread = math.sqrt(d * d + GROUP_DEPTH * GROUP_DEPTH)
        level = np.linspace(-6.0 * spread, 6.0 * spread, level_points)
        gap = np.linspace(-min(14.0, 8.0 * spread), min(14.0, 8.0 * spread), gap_points)
        half = np.linspace(-min(7.0, 4.0 * d), min(7.0, 4.0 * d), gap_points)
        l, a, h = np.meshgrid(level, gap, half, indexing="ij")
        s = [l + a + h, l + a - h, l]
        x = [si / d for si in s]
        log_density = -beta * outcome_at(s) - score_prior_at(x, SCORE_DATA["partition"], d, GROUP_DEPTH)
        # the grid's cell in score units (the map to s has Jacobian 2), and
        # dx = ds / d^3
        log_cell = math.log(2.0 * (level[1] - level[0]) * (gap[1] - gap[0]) * (half[1] - half[0])) - 3.0 * math.log(d)
        top = log_density.max()
        weight = np.exp(log_density - top)
        sums = [weight.sum()] + [(weight * si).sum() for si in s] + [(weight * si * si).sum() for si in s]
        parts.append((top + log_cell, np.array(sums), u))
    scale = max(p[0] for p in parts)
    mass = np.array([math.exp(p[0] - scale) * p[1][0] for p in parts])
    totals = sum(math.exp(p[0] - scale) * p[1] for p in parts)
    u = np.array([p[2] for p in parts])
    means = totals[1:4] / totals[0]
    return dict(means=means, variances=totals[4:7] / totals[0] - means ** 2, u=(mass * u).sum() / mass.sum(),
                below_half=mass[u < 0.5].sum() / mass.sum())


# Proposals per round of each kind (None: a sweep of the move set's own mixture).
ROUNDS = {
    "spread rescale": {"score_newton": 3, "level_shift": 1, "spread_rescale": 2},
    "depth rescale": {"score_newton": 3, "level_shift": 1, "depth_rescale": 2},
    "parameter move": {"score_newton": 3, "level_shift": 1, "parameter_move": 2},
    "sweep": None,
}


@pytest.fixture(scope="module")
def exact():
    return {beta: exact_moments(beta) for beta in (1.0, 0.25)}


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.25])
@pytest.mark.parametrize("name", list(ROUNDS))
def test_depth_moves_sample_scores_and_depth(nt, exact, name, beta):
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], moves="posterior",
                       seed=29, **HELD)
    nt.set_free_parameters(state, ["individual_depth"])
    nt.set_beta(state, beta)
    kinds = ROUNDS[name]
    advance(nt, state, beta, kinds, 5000, adapt=True)
    scores, u = [], []
    for _ in range(40_000):
        advance(nt, state, beta, kinds, 5, adapt=False)
        scores.append(state.scores)
        u.append(float(reference_cdf(state.individual_depth)))
    nt.check_state_bookkeeping(state, True)
    s, u = np.array(scores), np.array(u)
    target = exact[beta]
    for i in range(3):
        assert_close(s[:, i], target["means"][i], f"{name}: mean of s_{i}")
        assert_close((s[:, i] - target["means"][i]) ** 2, target["variances"][i], f"{name}: variance of s_{i}")
    assert_close(u, target["u"], f"{name}: mean of the depth's reference CDF")
    assert_close(u < 0.5, target["below_half"], f"{name}: P(depth below the reference's median)")


def test_spread_rescale_keeps_group_means_and_scales_deviations(nt):
    """One accepted spread move: every group's mean score stays, and every
    deviation from it is multiplied by the root of the depth's ratio."""
    state = make_state([{1: 1.0, 2: 1.0}, {2: 1.0, 3: 1.0}, {3: 1.0}, {0: 1.0}], [{}, {}, {}, {}],
                       [0, 0, 1, 1], [0.9, -0.4, 0.3, 1.2], moves="posterior", seed=5, partition_fixed=True)
    nt.set_beta(state, 0.0)
    groups = np.array([0, 0, 1, 1])
    for _ in range(200):
        before_s, before_d = np.array(state.scores), state.individual_depth
        nt.propose(state, "spread_rescale", 1)
        after_s, after_d = np.array(state.scores), state.individual_depth
        if after_d == before_d:
            continue
        root = math.sqrt(after_d / before_d)
        for r in (0, 1):
            mean_before, mean_after = before_s[groups == r].mean(), after_s[groups == r].mean()
            assert mean_after == pytest.approx(mean_before, abs=1e-12)
            np.testing.assert_allclose(after_s[groups == r] - mean_after,
                                       root * (before_s[groups == r] - mean_before), atol=1e-12)
        nt.check_state_bookkeeping(state, True)
        return
    pytest.fail("no spread move was accepted in 200 proposals at beta 0")
