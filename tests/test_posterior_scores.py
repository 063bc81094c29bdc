"""The posterior score moves sample the exact tempered score posterior.

Target: with the partition and every parameter held, the scaled scores z have
the density proportional to exp(-beta H_Adir_G_A_s_nu(s = d z) -
H_s_G_b_depths(z)), computed by summation over a grid in
test_moves_statistics.  The proposal scales adapt first and are frozen for
the recorded run, so the recorded chain is one fixed Markov kernel.  Each
collective move is also run beside the single-score walk with a large share
of the proposals, so that a fault in it would show.
"""

import numpy as np
import pytest

from conftest import make_state
from test_moves_statistics import DEPTH, GROUP_DEPTH, NU, SCORE_DATA, assert_close, exact_score_moments

HELD = dict(
    partition_fixed=True, assortative=False, individual_depth=DEPTH, individual_depth_fixed=True,
    group_depth=GROUP_DEPTH, group_depth_fixed=True, ties_parameter=NU, ties_parameter_fixed=True,
    variation_in_fixed=True, variation_out_fixed=True, degree_correction_fixed=True,
)

# Proposals per round of each kind (None: the sweep's own mixture of kinds).
ROUNDS = {
    "sweep": None,
    "walk": {"score_walk": 3},
    "walk+group shift": {"score_walk": 3, "group_shift": 3},
    "walk+level shift": {"score_walk": 3, "level_shift": 2},
}


def run(nt, beta, kinds, rounds, seed):
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], moves="posterior",
                       seed=seed, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)

    def advance(n, adapt):
        if kinds is None:
            state.MCMC_sweep(beta, n, adapt=adapt)
            return
        nt.set_adapting(state, adapt)
        for _ in range(n):
            for kind, count in kinds.items():
                nt.propose(state, kind, count)
        nt.set_adapting(state, False)
        nt.check_state_bookkeeping(state, True)

    advance(5000, adapt=True)
    samples = []
    for _ in range(rounds):
        advance(10, adapt=False)
        samples.append(state.scores)
    return np.array(samples) / DEPTH


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.25])
@pytest.mark.parametrize("name", list(ROUNDS))
def test_posterior_score_moves_sample_the_tempered_posterior(nt, name, beta):
    z = run(nt, beta, ROUNDS[name], 40_000, seed=31)
    means, variances = exact_score_moments(beta)
    for i in range(3):
        assert_close(z[:, i], means[i], f"{name}: mean of z_{i}")
        assert_close((z[:, i] - means[i]) ** 2, variances[i], f"{name}: variance of z_{i}")


def test_adaptation_changes_the_scales_only_when_asked(nt):
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], moves="posterior",
                       seed=3, **HELD)
    start = nt.tuning(state)
    state.MCMC_sweep(1.0, 200)
    assert nt.tuning(state) == start
    state.MCMC_sweep(1.0, 200, adapt=True)
    tuned = nt.tuning(state)
    assert tuned["score_steps"] != start["score_steps"]
    state.MCMC_sweep(1.0, 200)
    assert nt.tuning(state) == tuned


@pytest.mark.slow
def test_tuned_walk_accepts_near_its_target(nt):
    """After adaptation the single-score walk is accepted about 44 % of the
    time (the one-dimensional optimum the scales are tuned towards)."""
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], moves="posterior",
                       seed=5, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, 1.0)
    nt.set_adapting(state, True)
    nt.propose(state, "score_walk", 60_000)
    nt.set_adapting(state, False)
    moved = 0
    previous = state.scores
    for _ in range(6000):
        nt.propose(state, "score_walk", 1)
        current = state.scores
        moved += current != previous
        previous = current
    assert 0.36 < moved / 6000 < 0.52
