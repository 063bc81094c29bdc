"""Conversion of named contests into the sampler's per-player contest lists."""

import math
import random
from collections import Counter
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from rankgroups.games.contest_lists import contests_to_lists, results_to_lists

DATA = Path(__file__).resolve().parents[2] / "data" / "icehockey"


@pytest.mark.parametrize(
    "winners, losers, tied, weights, players, wins, ties",
    [
        pytest.param(["a"], ["b"], None, None, ["a", "b"], [{1: 1.0}, {}], [{}, {}],
                     id="one win"),
        pytest.param(["a"], ["b"], [True], None, ["a", "b"], [{}, {}], [{1: 1.0}, {0: 1.0}],
                     id="a tie is listed under both players"),
        pytest.param(["a", "a", "b"], ["b", "b", "a"], None, None, ["a", "b"],
                     [{1: 2.0}, {0: 1.0}], [{}, {}], id="repeated wins accumulate"),
        pytest.param(["a", "b", "a"], ["b", "a", "b"], [True, True, False], [0.5, 2.0, 1.5],
                     ["a", "b"], [{1: 1.5}, {}], [{1: 2.5}, {0: 2.5}],
                     id="weighted ties accumulate from either side"),
        pytest.param(["c", "a"], ["b", "c"], None, None, ["c", "b", "a"],
                     [{1: 1.0}, {}, {0: 1.0}], [{}, {}, {}], id="numbered by first appearance"),
        pytest.param([], [], None, None, [], [], [], id="no contests"),
    ],
)
def test_contests_to_lists(winners, losers, tied, weights, players, wins, ties):
    lists = contests_to_lists(winners, losers, tied, weights=weights)
    assert lists == (players, wins, ties)
    assert lists.player_numbers() == {name: i for i, name in enumerate(players)}


def test_players_fix_the_numbering_and_may_have_no_contests():
    lists = contests_to_lists(["x"], ["y"], players=["z", "y", "x"])
    assert lists.players == ["z", "y", "x"]
    assert lists.wins == [{}, {}, {1: 1.0}]
    assert lists.ties == [{}, {}, {}]


def test_pair_totals_match_the_contests():
    # For every pair, wins both ways plus ties (read once) count its contests,
    # and every tie appears under both players with the same weight.
    rng = random.Random(7)
    names = [f"p{k}" for k in range(12)]
    contests = []
    for _ in range(400):
        a, b = rng.sample(names, 2)
        contests.append((a, b, rng.random() < 0.2))
    winners, losers, tied = zip(*contests)
    lists = contests_to_lists(winners, losers, tied)
    index = lists.player_numbers()
    expected = Counter(frozenset((index[a], index[b])) for a, b, _ in contests)
    for i in range(len(names)):
        for j, weight in lists.ties[i].items():
            assert lists.ties[j][i] == weight
    for pair, count in expected.items():
        i, j = sorted(pair)
        total = lists.wins[i].get(j, 0) + lists.wins[j].get(i, 0) + lists.ties[i].get(j, 0)
        assert total == count
    assert sum(sum(w.values()) for w in lists.wins) == sum(not t for t in tied)


@pytest.mark.parametrize(
    "code_win, code_loss, code_tie",
    [(1.0, 0.0, 0.5), (1, 0, 0.5), (np.float64(1.0), np.int64(0), np.float32(0.5))],
    ids=["floats", "ints", "numpy"],
)
def test_results_codes(code_win, code_loss, code_tie):
    lists = results_to_lists(["a", "a", "b"], ["b", "b", "a"], [code_win, code_loss, code_tie])
    assert lists == (["a", "b"], [{1: 1.0}, {0: 1.0}], [{1: 1.0}, {0: 1.0}])


def test_results_accept_pandas_columns_and_weights():
    frame = pd.DataFrame({"home": ["a", "b"], "away": ["b", "a"], "result": [0.0, 0.0]})
    lists = results_to_lists(frame["home"], frame["away"], frame["result"], weights=[2, 3])
    assert lists.wins == [{1: 3.0}, {0: 2.0}]


def test_icehockey_season_totals():
    games = pd.read_csv(DATA / "games.csv")
    lists = results_to_lists(games["visitor"], games["opponent"], games["result"])
    num_wins = sum(sum(w.values()) for w in lists.wins)
    num_ties = sum(sum(t.values()) for t in lists.ties) / 2
    assert len(lists.players) == 58
    assert (num_wins, num_ties) == (1083 - 125, 125)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(winners=["a"], losers=["b", "c"]), r"losers has 2 entries but there are 1"),
        (dict(winners=["a"], losers=["b"], tied=[]), r"tied has 0 entries"),
        (dict(winners=["a"], losers=["b"], weights=[1, 2]), r"weights has 2 entries"),
        (dict(winners=["a"], losers=["b"], weights=[-1.0]), r"weights\[0\] = -1.0 must be"),
        (dict(winners=["a"], losers=["b"], weights=[math.nan]), r"weights\[0\] = nan must be"),
        (dict(winners=["a"], losers=["b"], weights=[math.inf]), r"weights\[0\] = inf must be"),
        (dict(winners=["a"], losers=["b"], weights=["1"]), r"weights\[0\] = '1' is not a number"),
        (dict(winners=["a"], losers=["b"], weights=[True]), r"weights\[0\] = True is not a number"),
        (dict(winners=["a", "b"], losers=["b", "b"]), r"contest 1 has 'b' on both sides"),
        (dict(winners=["a"], losers=["b"], players=["a"]), r"contest 0 names 'b', which is not in players"),
        (dict(winners=["a"], losers=["b"], players=["a", "b", "a"]), r"players lists 'a' twice"),
        (dict(winners="ab", losers=["a", "b"]), r"winners must be a sequence of values"),
        (dict(winners=3, losers=["a"]), r"winners must be a sequence, got int"),
    ],
)
def test_contests_to_lists_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        contests_to_lists(**kwargs)


@pytest.mark.parametrize("code", [2, 0.25, -1.0, math.nan, "1.0", True, None])
def test_results_unknown_code(code):
    with pytest.raises(ValueError, match=r"results\[1\] = .* is not a result code"):
        results_to_lists(["a", "a"], ["b", "b"], [1.0, code])


def test_results_length_mismatch():
    with pytest.raises(ValueError, match="first, second and results must have equal lengths"):
        results_to_lists(["a", "b"], ["b", "a"], [1.0])


@pytest.mark.parametrize("players", [["a", "b"], ["b", "a"]], ids=["a first", "b first"])
def test_sampler_reads_the_lists_as_intended(players):
    # One win of a over b and one tie: with equal scores and ties parameter 1,
    # win, loss and tie each have probability 1/3, so the outcome term is
    # -2 ln(1/3) - ln 2! whichever player gets the lower number.  A tie listed
    # under one player only would be lost when that player has the higher one.
    import MCMC_core

    lists = contests_to_lists(["a", "a"], ["b", "b"], [False, True], players=players)
    state = MCMC_core.MCMC(lists.wins, lists.ties, [0, 0], scores=[0.0, 0.0], num_groups=1,
                           ties_parameter=1.0)
    assert state.H_Adir_G_A_s_nu == pytest.approx(2 * math.log(3) - math.log(2), rel=1e-12)
