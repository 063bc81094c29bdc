"""Contest lists for the tests: the shipped ice hockey season, and cliques of
players that play mostly among themselves."""

import itertools
from pathlib import Path

import numpy as np
import pandas as pd

from rankgroups.games.contest_lists import results_to_lists

DATA = Path(__file__).resolve().parents[2] / "data" / "icehockey"


def icehockey():
    games = pd.read_csv(DATA / "games.csv")
    lists = results_to_lists(games["visitor"], games["opponent"], games["result"])
    return lists.wins, lists.ties


def cliques(sizes, inside=3, between=0.2, seed=0):
    """Players in cliques of the given sizes: pairs inside a clique meet
    `inside` times, other pairs with probability `between` once; outcomes
    split at random."""
    rng = np.random.default_rng(seed)
    labels = [k for k, size in enumerate(sizes) for _ in range(size)]
    n = len(labels)
    wins = [dict() for _ in range(n)]
    for i, j in itertools.combinations(range(n), 2):
        games = inside if labels[i] == labels[j] else int(rng.random() < between)
        for _ in range(games):
            a, b = (i, j) if rng.random() < 0.5 else (j, i)
            wins[a][b] = wins[a].get(b, 0.0) + 1.0
    return wins, [dict() for _ in range(n)], labels
