"""The Newton score move's pieces, and what it buys.

1. Node i's share of the outcome term as a function of its own score u (the
   others held) changes exactly as the state's whole outcome term does, and
   the slope and curvature that set the Newton step are its derivatives:
   checked against the state's own term and against finite differences, on
   data with ties, contests of a player with itself, advantaged contests and
   a very large ties parameter.
2. The move is exact: its draws match the tempered posterior computed by
   summation over a grid (tests/statistical/test_posterior_scores.py and
   tests/statistical/test_posterior_order_effect.py run it beside the other score
   moves; the case with contests against itself is here).
3. Its step is close to the conditional: on a real season it is accepted far
   more often than the tuned walk, and a wrong slope or curvature would
   show here first.
"""

import numpy as np
import pytest

from support.states import make_state
from support.contest_data import icehockey
from support.exact_scores import assert_close
from support.exact_score_moves import HELD, exact_moments

# Four players; 0 beat 1 three times and 2 once, 1 beat 2 twice, 2 beat 0
# once and 3 once, ties between 0 and 2 and between 1 and 3.
WINS = [{1: 3.0, 2: 1.0}, {2: 2.0}, {0: 1.0, 3: 1.0}, {}]
TIES = [{2: 1.0}, {3: 0.5}, {0: 1.0}, {1: 0.5}]
SCORES = [0.4, -0.3, 0.1, -0.9]
SELF_WINS = [{**WINS[0], 0: 2.0}, WINS[1], {**WINS[2], 2: 1.0}, WINS[3]]
# (wins, ties, losses) of the advantaged player against each opponent.
ADVANTAGED = [{1: (2.0, 0.0, 1.0)}, {3: (1.0, 1.0, 0.0)}, {0: (0.0, 0.0, 2.0)}, {2: (1.0, 0.0, 0.0)}]

CASES = {
    "wins and ties": dict(wins=WINS),
    "contests with itself": dict(wins=SELF_WINS),
    "advantaged contests": dict(wins=WINS, advantaged=ADVANTAGED, order_effect=0.35),
    "very large ties_parameter": dict(wins=WINS, ties_parameter=3e5, ties_parameter_fixed=True),
}


def state_with(case, scores):
    options = dict(CASES[case])
    wins = options.pop("wins")
    return make_state(wins, TIES, [0, 0, 1, 1], list(scores), moves="posterior", seed=1, **options)


@pytest.mark.parametrize("case", list(CASES))
def test_share_slope_and_curvature_of_one_score(nt, case):
    state = state_with(case, SCORES)
    for i in range(len(SCORES)):
        for u in (-2.5, -0.3, 0.0, 0.8, 4.0):
            share, slope, curvature = nt.score_conditional(state, i, u)
            # The share changes as the state's whole term does.
            moved = list(SCORES)
            moved[i] = u
            base_share = nt.score_conditional(state, i, SCORES[i])[0]
            expected = state_with(case, moved).H_Adir_G_A_s_nu - state.H_Adir_G_A_s_nu
            assert share - base_share == pytest.approx(expected, rel=1e-9, abs=1e-9), (i, u)
            # Slope and curvature are the derivatives (central differences,
            # error of order h^2 times the third derivative, below 1e-7).
            h = 1e-4
            up, down = nt.score_conditional(state, i, u + h), nt.score_conditional(state, i, u - h)
            assert slope == pytest.approx((up[0] - down[0]) / (2 * h), abs=1e-6), (i, u)
            assert curvature == pytest.approx((up[1] - down[1]) / (2 * h), abs=1e-6), (i, u)
            assert curvature >= 0.0


def test_a_player_without_contests_has_a_flat_share(nt):
    state = make_state([{1: 1.0}, {}, {}], [{}, {}, {}], [0, 0, 1], moves="posterior", seed=1)
    assert nt.score_conditional(state, 2, 1.7) == (0.0, 0.0, 0.0)
    with pytest.raises(IndexError):
        nt.score_conditional(state, 3, 0.0)


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.25])
def test_newton_move_with_contests_against_itself_samples_the_tempered_posterior(nt, beta):
    """A contest with itself does not depend on the player's score; a move
    that let it into the share would weigh the old score against the new
    one and sample the wrong density."""
    data = dict(wins=[{1: 3.0, 0: 2.0}, {2: 2.0}, {0: 1.0, 2: 1.0}], ties=[{2: 1.0}, {}, {0: 1.0}],
                partition=[0, 0, 1])
    state = make_state(data["wins"], data["ties"], data["partition"], moves="posterior", seed=23, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)
    nt.propose(state, "score_newton", 3000)
    z = []
    for _ in range(40_000):
        nt.propose(state, "score_newton", 6)
        z.append(state.scores)
    nt.check_state_bookkeeping(state, True)
    z = np.array(z) / HELD["individual_depth"]
    means, variances = exact_moments(data, beta)
    for i in range(3):
        assert_close(z[:, i], means[i], f"mean of z_{i}")
        assert_close((z[:, i] - means[i]) ** 2, variances[i], f"variance of z_{i}")


def acceptance(nt, state, kind, proposals):
    moved, previous = 0, state.scores
    for _ in range(proposals):
        nt.propose(state, kind, 1)
        current = state.scores
        moved += current != previous
        previous = current
    return moved / proposals


def test_newton_step_is_close_to_the_conditional_on_a_real_season(nt):
    """On the ice hockey season (58 teams, about 37 games each) a score's
    conditional is close to Gaussian, so the Newton step is accepted almost
    always; the tuned walk is accepted about 44 % of the time by design."""
    wins, ties = icehockey()
    n = len(wins)
    state = make_state(wins, ties, [i % 4 for i in range(n)], moves="posterior", seed=7)
    nt.set_beta(state, 1.0)
    state.MCMC_sweep(1.0, 200, adapt=True)
    nt.set_adapting(state, True)
    nt.propose(state, "score_walk", 60_000)
    nt.set_adapting(state, False)
    walk, newton = acceptance(nt, state, "score_walk", 5000), acceptance(nt, state, "score_newton", 5000)
    assert 0.3 < walk < 0.6
    assert newton > 0.9
