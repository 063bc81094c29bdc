"""A small contest data set for the fit tests: six nodes in two loose camps,
with ties, so that partition, score and parameter moves are all accepted and
refused within a few sweeps."""

WINS = [
    {1: 2.0, 2: 1.0, 3: 1.0},
    {2: 1.0, 0: 1.0},
    {0: 1.0, 4: 1.0},
    {4: 2.0, 5: 1.0},
    {5: 1.0, 3: 1.0},
    {3: 1.0, 0: 1.0},
]
TIES = [{1: 1.0}, {0: 1.0}, {}, {5: 1.0}, {}, {3: 1.0}]
PARTITION = [0, 0, 0, 1, 1, 1]
SCORES = [0.3, 0.1, 0.0, -0.2, 0.0, -0.1]
N = len(PARTITION)
