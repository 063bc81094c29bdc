"""The pair records behind the whole outcome term, and the term summed from
them (both its summed form and the record-by-record form) against a direct
sum over the contest lists."""

import math
import random
import zlib
from pathlib import Path

import pytest

from support.states import make_state, symmetric_ties
from support.contest_data import icehockey

DATA = Path(__file__).resolve().parents[2] / "data" / "icehockey"


def random_contests(n, count, seed, tie_share=0.15, weights=(1.0,)):
    """Contests among n players with repeated pairs, fractional weights and
    self-wins (even weights, as the graph count needs)."""
    gen = random.Random(seed)
    wins = [{} for _ in range(n)]
    ties = [{} for _ in range(n)]
    for _ in range(count):
        i, j = gen.randrange(n), gen.randrange(n)
        w = gen.choice(weights)
        if i == j:
            wins[i][i] = wins[i].get(i, 0.0) + 2.0
        elif gen.random() < tie_share:
            ties[i][j] = ties[i].get(j, 0.0) + w
            ties[j][i] = ties[i][j]
        else:
            wins[i][j] = wins[i].get(j, 0.0) + w
    return wins, ties


DATA_SETS = {
    "two players, wins both ways and ties": (
        [{1: 3.0}, {0: 2.0}], symmetric_ties(2, [(0, 1, 1.0)])),
    "self contests, fractional weights, zero weights, an isolated player": (
        [{0: 1.0, 1: 2.5, 3: 0.0}, {2: 1.0}, {0: 0.5, 1: 1.5}, {}, {1: 2.0}],
        [{0: 2.0, 2: 1.0}, {}, {0: 1.0}, {}, {}]),
    "ties only": ([{}, {}, {}], symmetric_ties(3, [(0, 1, 1.0), (1, 2, 0.5), (0, 2, 3.0)])),
    "no contests": ([{}, {}], [{}, {}]),
    "random, repeated pairs and fractional weights": random_contests(40, 400, 3, weights=(1.0, 0.5, 2.0)),
    "ice hockey season (repeated pairs)": icehockey(),
}


def expected_records(wins, ties):
    n = len(wins)
    keys = set()
    for i in range(n):
        keys.update((min(i, j), max(i, j)) for j in wins[i] if j != i)
        keys.update((min(i, j), max(i, j)) for j in ties[i] if j != i)
    return [(i, j, wins[i].get(j, 0.0), wins[j].get(i, 0.0), ties[i].get(j, 0.0)) for i, j in sorted(keys)]


def log_fact(w):
    return math.lgamma(int(w) + 1)


def direct_outcome_term(wins, ties, scores, nu):
    """-ln P(outcomes | graph, scores, nu), outcome by outcome from the lists,
    each normaliser as a sum of exponentials shifted by the larger score."""
    n = len(wins)
    terms = []

    def log_z(a, b):  # ln Z - max(a, b)
        m = max(a, b)
        return m, math.log(math.exp(a - m) + math.exp(b - m) + nu * math.exp(0.5 * (a + b) - m))

    for i in range(n):
        for j, w in wins[i].items():
            terms.append(log_fact(w))
            if w:
                m, lz = log_z(scores[i], scores[j])
                terms.append(w * ((m - scores[i]) + lz))
        for j, t in ties[i].items():
            if j <= i:
                continue
            terms.append(log_fact(t))
            if t:
                m, lz = log_z(scores[i], scores[j])
                terms.append(t * ((m - 0.5 * (scores[i] + scores[j])) + lz - math.log(nu)))
        for j in range(i + 1, n):
            total = wins[i].get(j, 0.0) + wins[j].get(i, 0.0) + ties[i].get(j, 0.0)
            if j in wins[i] or i in wins[j] or j in ties[i]:
                terms.append(-log_fact(total))
    return math.fsum(terms)


@pytest.mark.parametrize("data", DATA_SETS)
def test_records_match_the_lists(nt, data):
    wins, ties = DATA_SETS[data]
    n = len(wins)
    state = make_state(wins, ties, [0] * n, ties_parameter=0.5)
    p = nt.outcome_pairs(state)
    records = expected_records(wins, ties)
    assert p["records"] == records
    # every pair with outcomes is in exactly one of the two summed lists
    totals = [(i, j, a + b + t) for i, j, a, b, t in records]
    assert p["unit_pairs"] == [(i, j) for i, j, w in totals if w == 1.0]
    assert p["weighted_pairs"] == [(i, j, w) for i, j, w in totals if w not in (0.0, 1.0)]
    expected_weights = [sum(w for j, w in wins[i].items() if j != i) +
                        0.5 * sum(t for j, t in ties[i].items() if j != i) for i in range(n)]
    assert p["score_weights"] == pytest.approx(expected_weights, rel=1e-15)
    assert p["self_win_weight"] == sum(wins[i].get(i, 0.0) for i in range(n))
    assert p["tie_weight"] == pytest.approx(sum(t for i in range(n) for j, t in ties[i].items() if j > i))
    coefficients = (math.fsum(log_fact(w) for i in range(n) for w in wins[i].values()) +
                    math.fsum(log_fact(t) for i in range(n) for j, t in ties[i].items() if j > i) -
                    math.fsum(log_fact(a + b + t) for _, _, a, b, t in records))
    assert p["log_factorial_sum"] == pytest.approx(coefficients, rel=1e-13, abs=1e-12)


def test_repeated_pairs_make_fewer_records_than_contests(nt):
    wins, ties = icehockey()
    p = nt.outcome_pairs(make_state(wins, ties, [0] * len(wins)))
    contests = sum(len(w) for w in wins) + sum(len(t) for t in ties) // 2
    assert len(p["records"]) < contests
    assert p["weighted_pairs"]  # pairs that met more than once


# Scores and nu in both regimes of the summed form: the scores' spread and
# nu small enough for its products of eight normalisers (reach + ln(2 + nu)
# <= 87 around the centre of the scores), and beyond, where it sums record by
# record.
REGIMES = {
    "small scores": (1.0, 0.3),
    "small nu": (2.0, 1e-9),
    "just inside the summed form's range": (80.0, 0.5),
    "scores spread beyond it": (150.0, 0.5),
    "scores far beyond it": (2e4, 2.0),
    "huge nu": (1.0, 1e45),
}


@pytest.mark.parametrize("regime", REGIMES)
@pytest.mark.parametrize("data", DATA_SETS)
def test_both_forms_match_a_direct_sum(nt, data, regime):
    wins, ties = DATA_SETS[data]
    n = len(wins)
    spread, nu = REGIMES[regime]
    gen = random.Random(zlib.crc32((data + regime).encode()))
    scores = [gen.uniform(-spread, spread) for _ in range(n)]
    state = make_state(wins, ties, [0] * n, individual_depth=max(1.0, spread), ties_parameter=0.5)
    expected = direct_outcome_term(wins, ties, scores, nu)
    # rounding of a pair's term grows with the scores' magnitude (a few ulp
    # of the spread per unit of weight), on top of the sum's own rounding
    total_weight = sum(sum(w.values()) for w in wins) + sum(sum(t.values()) for t in ties)
    tolerance = 1e-13 * abs(expected) + 8 * 2.0**-52 * (spread + 1.0) * total_weight + 1e-12
    for by_records in (False, True):
        got = nt.outcome_term(state, scores, nu, by_records=by_records)
        assert math.isfinite(got)
        assert got == pytest.approx(expected, abs=tolerance), by_records


@pytest.mark.parametrize("nu", [0.3, 5.0, 1e-12])
def test_summed_form_at_the_edge_of_its_range(nt, nu):
    """Every normaliser at the largest or the smallest the summed form takes:
    five players at the top and five at the bottom of the range, all pairs
    within each five (so that the eight-factor products reach e^(+-696))."""
    reach = 87.0 - math.log(2.0 + nu) - 1e-9
    n = 10
    wins = [{j: 1.0 for j in range(i + 1, 5 * (i // 5 + 1))} for i in range(n)]
    ties = [{} for _ in range(n)]
    scores = [reach] * 5 + [-reach] * 5
    state = make_state(wins, ties, [0] * n, individual_depth=100.0)
    expected = direct_outcome_term(wins, ties, scores, nu)
    for by_records in (False, True):
        got = nt.outcome_term(state, scores, nu, by_records=by_records)
        assert got == pytest.approx(expected, rel=1e-12, abs=1e-12), by_records


def test_without_ties_nu_may_be_zero(nt):
    wins = [{1: 2.0}, {2: 1.0}, {0: 1.0}]
    ties = [{}, {}, {}]
    state = make_state(wins, ties, [0, 0, 0], scores=[0.2, -0.4, 1.0], ties_parameter=0.0)
    expected = direct_outcome_term(wins, ties, [0.2, -0.4, 1.0], 0.0)
    assert state.H_Adir_G_A_s_nu == pytest.approx(expected, rel=1e-13)
    assert nt.outcome_term(state, [0.2, -0.4, 1.0], 0.0, by_records=True) == pytest.approx(expected, rel=1e-13)


def test_outcome_term_of_the_state_is_the_summed_form(nt):
    wins, ties = DATA_SETS["random, repeated pairs and fractional weights"]
    n = len(wins)
    scores = [random.Random(5).gauss(0.0, 1.5) for _ in range(n)]
    state = make_state(wins, ties, [i % 3 for i in range(n)], scores=scores, ties_parameter=0.7)
    assert state.H_Adir_G_A_s_nu == nt.outcome_term(state, scores, 0.7)
    assert state.H_Adir_G_A_s_nu == pytest.approx(direct_outcome_term(wins, ties, scores, 0.7), rel=1e-13)


def test_copies_share_the_records_and_built_states_do_not(nt):
    wins, ties = DATA_SETS["two players, wins both ways and ties"]
    a = make_state(wins, ties, [0, 0])
    b = make_state(wins, ties, [0, 0])
    assert nt.share_outcome_pairs(a, nt.copy_state(a))
    assert not nt.share_outcome_pairs(a, b)


def test_outcome_term_needs_one_score_per_player(nt):
    wins, ties = DATA_SETS["two players, wins both ways and ties"]
    with pytest.raises(ValueError, match="one entry per node"):
        nt.outcome_term(make_state(wins, ties, [0, 0]), [0.0], 1.0)


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_recomputation_agrees_with_the_score_moves_on_repeated_pairs(nt, moves):
    """Moves on the ice hockey season: the score moves update the outcome term
    node share by node share, the parameter moves recompute it from the
    records (depth and nu); the running value must stay the direct sum, and
    the bookkeeping check (fatal on a mismatch) must pass."""
    wins, ties = icehockey()
    n = len(wins)
    state = make_state(wins, ties, [i % 4 for i in range(n)], seed=11, moves=moves)
    nt.set_beta(state, 1.0)
    score_kind = "score_move" if moves == "classic" else "score_walk"
    recomputed = 0
    for _ in range(6):
        nt.propose(state, score_kind, 300)
        before = (state.individual_depth, state.ties_parameter)
        nt.propose(state, "parameter_move", 30)
        recomputed += before != (state.individual_depth, state.ties_parameter)
        expected = direct_outcome_term(wins, ties, state.scores, state.ties_parameter)
        assert state.H_Adir_G_A_s_nu == pytest.approx(expected, rel=1e-11)
        nt.check_state_bookkeeping(state, True)
        assert state.H_Adir_G_A_s_nu == pytest.approx(expected, rel=1e-12)
    assert recomputed  # the parameter moves did recompute the term
