"""Contests with an advantaged side and the order effect eta in the core.

An advantaged contest is listed once, under its advantaged player a:
advantaged[a][b] = (wins, ties, losses).  Its outcome probabilities are the
neutral ones with a's score raised by eta; the contest graph counts it as a
neutral contest.  Without advantaged contests nothing changes, to the bit.
The statistical checks of the moves with eta are in
test_posterior_order_effect.py.
"""

import math
import random

import numpy as np
import pytest

import MCMC_core
from support.states import make_state

WINS = [{1: 1.0}, {}, {0: 1.0}, {}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}]
ADVANTAGED = [
    {1: (2.0, 1.0, 0.0), 2: (1.0, 0.0, 1.0)},
    {2: (0.0, 0.0, 2.0), 0: (1.0, 0.0, 0.0)},
    {0: (1.0, 0.0, 0.0), 3: (0.5, 1.5, 0.0)},
    {1: (0.0, 1.0, 3.0)},
]
PARTITION = [0, 0, 1, 1]
SCORES = [0.3, -0.2, 0.1, 0.4]


def log_fact(w):
    return math.lgamma(int(w) + 1)


def direct_outcome_term(wins, ties, advantaged, scores, nu, eta):
    """-ln P(outcomes | graph, scores, nu, eta) contest kind by contest kind,
    with the multinomial coefficients of each kind of contest of a pair on
    its own (neutral, and each advantaged side)."""
    def minus_log_p(a, b, w, t, l):
        m = max(a, b)
        lz = m + math.log(math.exp(a - m) + math.exp(b - m) + nu * math.exp(0.5 * (a + b) - m))
        h = 0.0
        for count, log_p in ((w, a - lz), (t, math.log(nu) + 0.5 * (a + b) - lz), (l, b - lz)):
            if count:
                h -= count * log_p
        return h + log_fact(w) + log_fact(t) + log_fact(l) - log_fact(w + t + l)

    h = 0.0
    n = len(wins)
    for i in range(n):
        for j in range(i + 1, n):
            w, l, t = wins[i].get(j, 0.0), wins[j].get(i, 0.0), ties[i].get(j, 0.0)
            if w or l or t:
                h += minus_log_p(scores[i], scores[j], w, t, l)
    for a, row in enumerate(advantaged):
        for b, (w, t, l) in row.items():
            h += minus_log_p(scores[a] + eta, scores[b], w, t, l)
    return h


def as_neutral(wins, ties, advantaged):
    """The same contests with nobody advantaged."""
    wins = [dict(row) for row in wins]
    ties = [dict(row) for row in ties]
    for a, row in enumerate(advantaged):
        for b, (w, t, l) in row.items():
            wins[a][b] = wins[a].get(b, 0.0) + w
            wins[b][a] = wins[b].get(a, 0.0) + l
            ties[a][b] = ties[a].get(b, 0.0) + t
            ties[b][a] = ties[b].get(a, 0.0) + t
    return wins, ties


def snapshot(state):
    return (state.partition, state.scores, [getattr(state, p) for p in MCMC_core._tables.PARAMETERS],
            [getattr(state, t) for t in MCMC_core._tables.TERMS])


# ---- the model ----

@pytest.mark.parametrize("eta", [0.0, 0.45, -1.3])
def test_outcome_term_matches_a_direct_sum(eta):
    state = make_state(WINS, TIES, PARTITION, scores=SCORES, ties_parameter=0.7, advantaged=ADVANTAGED,
                       order_effect=eta)
    expected = direct_outcome_term(WINS, TIES, ADVANTAGED, SCORES, 0.7, eta)
    assert state.H_Adir_G_A_s_nu == pytest.approx(expected, rel=1e-13, abs=1e-13)


# Both forms of the advantaged part, in the regimes of the summed form: its
# products stay finite while the scores' reach plus |eta| plus ln(2 + nu)
# stays within 87, and it sums record by record beyond.
REGIMES = {
    "small": (1.0, 0.3, 0.4),
    "large eta": (1.0, 0.5, 85.0),
    "scores and eta beyond the summed range": (80.0, 0.5, -30.0),
    "huge nu": (1.0, 1e45, 0.7),
}


@pytest.mark.parametrize("regime", REGIMES)
def test_both_forms_of_the_advantaged_term_match_a_direct_sum(nt, regime):
    spread, nu, eta = REGIMES[regime]
    gen = random.Random(regime)
    n = 12
    advantaged = [{} for _ in range(n)]
    for _ in range(40):
        a, b = gen.sample(range(n), 2)
        advantaged[a][b] = tuple(float(gen.randrange(3)) for _ in range(3))
    empty = [{} for _ in range(n)]
    scores = [gen.uniform(-spread, spread) for _ in range(n)]
    state = make_state(empty, empty, [0] * n, individual_depth=max(1.0, spread), advantaged=advantaged)
    expected = direct_outcome_term(empty, empty, advantaged, scores, nu, eta)
    total_weight = sum(sum(map(sum, row.values())) for row in advantaged)
    tolerance = 1e-13 * abs(expected) + 8 * 2.0**-52 * (spread + abs(eta) + 1.0) * total_weight + 1e-12
    for by_records in (False, True):
        got = nt.advantaged_outcome_term(state, scores, nu, eta, by_records=by_records)
        assert got == pytest.approx(expected, abs=tolerance), by_records


def test_eta_moves_the_advantaged_side_only():
    """At eta = 0 an advantaged contest has the neutral probabilities: the
    outcome term differs from the neutral lists' by the coefficients alone."""
    wins, ties = as_neutral(WINS, TIES, ADVANTAGED)
    neutral = make_state(wins, ties, PARTITION, scores=SCORES)
    state = make_state(WINS, TIES, PARTITION, scores=SCORES, advantaged=ADVANTAGED)
    coefficients = (direct_outcome_term(WINS, TIES, ADVANTAGED, SCORES, 1.0, 0.0)
                    - direct_outcome_term(wins, ties, [{}] * 4, SCORES, 1.0, 0.0))
    assert state.H_Adir_G_A_s_nu - neutral.H_Adir_G_A_s_nu == pytest.approx(coefficients, abs=1e-12)


def test_the_graph_counts_advantaged_contests_as_neutral_ones(nt):
    wins, ties = as_neutral(WINS, TIES, ADVANTAGED)
    neutral = make_state(wins, ties, PARTITION, scores=SCORES)
    state = make_state(WINS, TIES, PARTITION, scores=SCORES, advantaged=ADVANTAGED)
    for term in ("H_b", "H_M", "H_k", "H_A_G_k_M_b", "H_A_G_b", "H_A_b", "H_s_G_b_depths"):
        assert getattr(state, term) == pytest.approx(getattr(neutral, term), rel=1e-14, abs=1e-14), term
    assert nt.bookkeeping(state)["degrees"] == nt.bookkeeping(neutral)["degrees"]


@pytest.mark.parametrize("moves", ["posterior", "classic"])
def test_sweeps_keep_the_cached_terms_and_move_eta(nt, moves):
    state = make_state(WINS, TIES, PARTITION, scores=SCORES, advantaged=ADVANTAGED, moves=moves, seed=3)
    assert nt.bookkeeping(state)["free_parameters"][-1] == "order_effect"
    seen = set()
    for beta in (1.0, 0.3, 2.0):
        state.MCMC_sweep(beta, 300)  # ends with the full bookkeeping check
        seen.add(state.order_effect)
    assert len(seen) == 3
    nt.check_state_bookkeeping(state, True)
    assert state.H_Adir_G_A_s_nu == pytest.approx(
        direct_outcome_term(WINS, TIES, ADVANTAGED, state.scores, state.ties_parameter, state.order_effect),
        rel=1e-10)


def test_change_parameter_moves_eta_by_the_outcome_term(nt):
    state = make_state(WINS, TIES, PARTITION, scores=SCORES, advantaged=ADVANTAGED, seed=1)
    nt.set_beta(state, 0.0)  # every change accepted
    state.change_parameter("order_effect", 0.8)
    assert state.order_effect == 0.8
    assert state.H_Adir_G_A_s_nu == pytest.approx(
        direct_outcome_term(WINS, TIES, ADVANTAGED, SCORES, 1.0, 0.8), rel=1e-13)


def test_held_eta_and_data_without_advantaged_contests_leave_it_alone(nt):
    held = make_state(WINS, TIES, PARTITION, scores=SCORES, advantaged=ADVANTAGED, order_effect=0.25,
                      order_effect_fixed=True, moves="posterior", seed=2)
    assert "order_effect" not in nt.bookkeeping(held)["free_parameters"]
    held.MCMC_sweep(1.0, 200)
    assert held.order_effect == 0.25
    neutral = make_state(WINS, TIES, PARTITION, scores=SCORES, moves="posterior", seed=2)
    assert "order_effect" not in nt.bookkeeping(neutral)["free_parameters"]
    neutral.MCMC_sweep(1.0, 200)
    assert neutral.order_effect == 0.0


# ---- without advantaged contests nothing changes ----

NO_ADVANTAGED = {
    "None": None,
    "empty rows": [{}, {}, {}, {}],
    "zero weights": [{1: (0.0, 0.0, 0.0)}, {}, {}, {0: (0, 0, 0)}],
}


@pytest.mark.parametrize("moves", ["classic", "posterior"])
@pytest.mark.parametrize("given", NO_ADVANTAGED)
def test_states_without_advantaged_contests_run_as_before(moves, given):
    runs = []
    for options in ({}, {"advantaged": NO_ADVANTAGED[given]}):
        state = make_state(WINS, TIES, PARTITION, scores=SCORES, moves=moves, seed=9, **options)
        record = [snapshot(state)]
        for beta in (1.0, 0.4):
            state.MCMC_sweep(beta, 50, adapt=moves == "posterior")
            record.append(snapshot(state))
        runs.append(record)
    assert runs[0] == runs[1]


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_fits_without_advantaged_contests_run_as_before(moves):
    frames = []
    for options in ({}, {"advantaged": NO_ADVANTAGED["zero weights"]}):
        result = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=2,
                                       samples_per_chain=20, sweeps_per_sample=2, burn_sweeps=10,
                                       num_tempering_chains=3, moves=moves, seed=4, timeout=600.0, **options)
        frames.append(result.samples_df())
    assert "order_effect" not in frames[0].columns
    assert frames[0].equals(frames[1])


def test_fits_with_advantaged_contests_record_eta():
    result = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, advantaged=ADVANTAGED,
                                   num_chains=2, samples_per_chain=50, moves="posterior", seed=4, timeout=600.0)
    eta = result.samples_df()["order_effect"]
    assert eta.nunique() > 10
    assert np.isfinite(result.sample_arrays()["order_effect"]).all()
    held = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, advantaged=ADVANTAGED,
                                 order_effect=0.3, num_chains=1, samples_per_chain=10, seed=4, timeout=600.0)
    assert (held.samples_df()["order_effect"] == 0.3).all()


# ---- bad input ----

BAD_ADVANTAGED = [
    # advantaged, error, words the message must hold
    ("not a list", TypeError, ["advantaged", "list of dicts"]),
    ([{1: (1, 0, 0)}, [1, 2], {}, {}], TypeError, ["advantaged[1]", "dict"]),
    ([{1: 1.0}, {}, {}, {}], TypeError, ["advantaged[0][1]", "(wins, ties, losses)"]),
    ([{1: (1.0, 0.0)}, {}, {}, {}], ValueError, ["advantaged[0][1]", "three weights"]),
    ([{1: (1.0, "x", 0.0)}, {}, {}, {}], TypeError, ["advantaged[0][1] ties", "real number"]),
    ([{1: (1.0, 0.0, -2.0)}, {}, {}, {}], ValueError, ["advantaged[0][1] losses", "non-negative finite"]),
    ([{1: (math.nan, 0.0, 0.0)}, {}, {}, {}], ValueError, ["advantaged[0][1] wins", "non-negative finite"]),
    ([{1: (math.inf, 0.0, 0.0)}, {}, {}, {}], ValueError, ["advantaged[0][1] wins", "non-negative finite"]),
    ([{}, {7: (1.0, 0.0, 0.0)}, {}, {}], ValueError, ["advantaged[1]", "node 7", "outside 0..3"]),
    ([{}, {}, {2: (1.0, 0.0, 0.0)}, {}], ValueError, ["advantaged[2][2]", "against itself"]),
    ([{"a": (1.0, 0.0, 0.0)}, {}, {}, {}], TypeError, ["advantaged[0] key", "integer"]),
    ([{1: (1.0, 0.0, 0.0)}], ValueError, ["advantaged has 1 entries", "4 nodes"]),
    ([{1: (1e9, 0.0, 0.0)}, {}, {}, {}], ValueError, ["advantaged", "too large"]),
]


@pytest.mark.parametrize("advantaged, error, words", BAD_ADVANTAGED)
def test_bad_advantaged_lists_are_refused_by_name(advantaged, error, words):
    with pytest.raises(error) as state_error:
        make_state(WINS, TIES, PARTITION, advantaged=advantaged)
    with pytest.raises(error) as fit_error:
        MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, advantaged=advantaged,
                              samples_per_chain=1, burn_sweeps=0, timeout=600.0)
    for raised in (state_error, fit_error):
        for word in words:
            assert word in str(raised.value)


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_an_order_effect_that_is_not_finite_is_refused(value):
    with pytest.raises(ValueError, match="order_effect must be finite"):
        make_state(WINS, TIES, PARTITION, advantaged=ADVANTAGED, order_effect=value)
    with pytest.raises(ValueError, match="order_effect must be finite"):
        MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, advantaged=ADVANTAGED,
                              order_effect=value)
    state = make_state(WINS, TIES, PARTITION, advantaged=ADVANTAGED)
    before = snapshot(state)
    with pytest.raises(ValueError, match="order_effect must be finite"):
        state.change_parameter("order_effect", value)
    assert snapshot(state) == before


def test_advantaged_ties_need_a_positive_ties_parameter():
    no_ties = [{}, {}, {}, {}]
    advantaged = [{1: (0.0, 1.0, 0.0)}, {}, {}, {}]
    with pytest.raises(ValueError, match="ties_parameter must be positive when the data hold ties"):
        make_state(WINS, no_ties, PARTITION, advantaged=advantaged, ties_parameter=0.0)
    with pytest.raises(ValueError, match="ties_parameter must be positive when the data hold ties"):
        MCMC_core.fit_backend(WINS, no_ties, PARTITION, initial_scores=SCORES, advantaged=advantaged,
                              ties_parameter=0.0)
