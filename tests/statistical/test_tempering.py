"""Replica exchange does its job: it carries a chain across a barrier that
an untempered chain cannot cross.

The data: four cells of six players.  Players of one cell meet often (4
contests per pair); players whose cells share a row or a column meet once;
the rest never meet.  With the number of groups held at two, the row
partition A and the column partition B are mirror images with exactly equal
description length, and every path from one to the other splits cells, which
costs about 49 nats at its worst: at beta = 1 a single chain crosses with
probability of order e^-49 per attempt, i.e. never.  A ladder of eight rungs
(down to beta = 0) lets states cross at low beta and exchanges bring them to
the top.
"""

import itertools

import pytest

import MCMC_core

CELL = 6


def grid_data():
    cells = [(row, col) for row in range(2) for col in range(2) for _ in range(CELL)]
    n = len(cells)
    wins = [dict() for _ in range(n)]
    for i, j in itertools.combinations(range(n), 2):
        same_cell = cells[i] == cells[j]
        shares_line = cells[i][0] == cells[j][0] or cells[i][1] == cells[j][1]
        contests = 4 if same_cell else 1 if shares_line else 0
        if contests:  # split evenly, so the outcomes say nothing
            wins[i][j] = wins[j][i] = contests / 2
    rows = [row for row, _ in cells]
    cols = [col for _, col in cells]
    return wins, [dict() for _ in range(n)], rows, cols


def same_partition(p, q):
    """Equal up to the names of the two groups."""
    return all(x == y for x, y in zip(p, q)) or all(x != y for x, y in zip(p, q))


def modes(result, rows, cols):
    frame = result.samples_df()
    labels = frame[[f"{i}_group" for i in range(len(rows))]].values.tolist()
    named = ["A" if same_partition(p, rows) else "B" if same_partition(p, cols) else "other" for p in labels]
    switches = sum(a != b for a, b in zip(named, named[1:]))
    return named, switches


def test_the_two_modes_have_equal_description_length():
    wins, ties, rows, cols = grid_data()
    n = len(rows)
    a = MCMC_core.MCMC(wins, ties, rows, scores=[0.0] * n, num_groups=2)
    b = MCMC_core.MCMC(wins, ties, cols, scores=[0.0] * n, num_groups=2)
    assert a.H_A_b == pytest.approx(b.H_A_b, rel=1e-12)
    half = list(rows)
    for i in range(CELL, CELL + CELL // 2):  # half of cell (0, 1) moved across
        half[i] = 1
    barrier = MCMC_core.MCMC(wins, ties, half, scores=[0.0] * n, num_groups=2)
    assert barrier.H_A_G_b - a.H_A_G_b > 30


@pytest.mark.parametrize("moves", ["classic", "posterior"])
@pytest.mark.parametrize("rungs", [1, 8])
def test_exchanges_carry_the_chain_between_modes(rungs, moves):
    wins, ties, rows, cols = grid_data()
    n = len(rows)
    # Equal work either way: the untempered fit gets the sweeps of all rungs.
    result = MCMC_core.fit_backend(
        wins, ties, rows, initial_scores=[0.0] * n, num_groups=2, num_chains=2,
        samples_per_chain=1000, sweeps_per_sample=5 * (8 // rungs), burn_sweeps=100,
        num_tempering_chains=rungs, seed=0, moves=moves)
    named, switches = modes(result, rows, cols)
    assert named.count("other") == 0  # the top rung sits in a mode, not on the barrier
    if rungs == 1:
        assert named.count("B") == 0 and switches == 0
    else:
        assert named.count("B") > 0 and named.count("A") > 0
        assert switches >= 2
