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

from support.states import advance, make_state
from support.exact_scores import DEPTH, SCORE_DATA, assert_close, exact_score_moments
from support.exact_score_moves import HELD, exact_moments


# Proposals per round of each kind (None: the sweep's own mixture of kinds).
ROUNDS = {
    "sweep": None,
    "walk": {"score_walk": 3},
    "newton": {"score_newton": 3},
    "walk+group shift": {"score_walk": 3, "group_shift": 3},
    "walk+level shift": {"score_walk": 3, "level_shift": 2},
}


def run(nt, beta, kinds, rounds, seed):
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], moves="posterior",
                       seed=seed, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)

    advance(nt, state, beta, kinds, 5000, adapt=True)
    samples = []
    for _ in range(rounds):
        advance(nt, state, beta, kinds, 10, adapt=False)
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
    # The sweep's score moves are the Newton moves, which have no scale;
    # the group shift, a walk, adapts its own.
    assert tuned["group_shift"] != start["group_shift"]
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


# ---- data that fall apart: the component shift ----

# Two components: nodes 0 and 1 play each other (0 won three times, lost
# once, tied once); node 2 plays nobody.  Node 2 shares a group with node 0,
# so the group term of the prior joins the two components, and the shift of
# one component changes the sum of a group that the other shares.
APART = dict(wins=[{1: 3.0}, {0: 1.0}, {}], ties=[{1: 1.0}, {0: 1.0}, {}], partition=[0, 1, 0])


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.25])
@pytest.mark.parametrize("kinds", [{"score_walk": 1, "component_shift": 2}, None],
                         ids=["walk+component shift", "sweep"])
def test_component_shift_samples_the_tempered_posterior(nt, kinds, beta):
    state = make_state(APART["wins"], APART["ties"], APART["partition"], moves="posterior", seed=17, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)
    z = []
    for round_ in range(40_010):
        if kinds is None:
            state.MCMC_sweep(beta, 2)
        else:
            for kind, count in kinds.items():
                nt.propose(state, kind, count)
        if round_ >= 10:
            z.append(state.scores)
    nt.check_state_bookkeeping(state, True)
    z = np.array(z) / DEPTH
    means, variances = exact_moments(APART, beta)
    for i in range(3):
        assert_close(z[:, i], means[i], f"mean of z_{i}")
        assert_close((z[:, i] - means[i]) ** 2, variances[i], f"variance of z_{i}")


def test_component_shift_moves_one_component_by_one_amount(nt):
    """A shift moves the scores of exactly one component, all by the same
    amount, keeps every cached term equal to its recomputation, and is never
    proposed when the data hold together."""
    state = make_state(APART["wins"], APART["ties"], APART["partition"], moves="posterior", seed=3, **HELD)
    nt.set_beta(state, 1.0)
    moved = set()
    for _ in range(200):
        before = np.array(state.scores)
        nt.propose(state, "component_shift", 1)
        change = np.array(state.scores) - before
        if change[0] != 0 or change[2] != 0:
            moved.add("both" if change[0] != 0 and change[2] != 0 else "one")
            if change[0] != 0:
                assert change[1] == pytest.approx(change[0], abs=1e-12)
        nt.check_state_bookkeeping(state, True)
    assert moved == {"one"}
    state.MCMC_sweep(1.0, 1)
    assert nt.bookkeeping(state)["move_weights"]["component_shift"] == 2.0
    together = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], moves="posterior",
                          seed=3, **HELD)
    before = together.scores
    nt.propose(together, "component_shift", 50)
    assert together.scores == before
    together.MCMC_sweep(1.0, 1)
    assert "component_shift" not in nt.bookkeeping(together)["move_weights"]
