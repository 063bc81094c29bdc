"""How good are forecasts of games: log-loss, Brier score and accuracy of
probabilities of the three outcomes (a win of the first player, a tie, a
win of the second) against what happened.

Outcomes are coded as in the tables of games: 1 the first player won, 0.5
a tie, 0 the first player lost.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

__all__ = ["outcome_index", "forecast_scores", "outcome_frequencies"]

OUTCOMES = ("first", "tie", "second")


def outcome_index(results) -> np.ndarray:
    """0 for a win of the first player, 1 for a tie, 2 for a win of the second."""
    results = np.asarray(results, dtype=float)
    index = np.full(results.shape, -1)
    index[results == 1.0] = 0
    index[results == 0.5] = 1
    index[results == 0.0] = 2
    if (index < 0).any():
        bad = results[index < 0][0]
        raise ValueError(f"results must be 1, 0.5 or 0, got {bad!r}")
    return index


def forecast_scores(probabilities, results, weights=None) -> pd.Series:
    """Mean log-loss (nats), Brier score (sum over the three outcomes of the
    squared error) and accuracy (the most probable outcome happened; ties
    between outcomes share the credit) of forecasts `probabilities`, an
    array of rows (p_first, p_tie, p_second), against `results`, weighted by
    `weights` (1 each by default)."""
    p = np.asarray(probabilities, dtype=float)
    if p.ndim != 2 or p.shape[1] != 3:
        raise ValueError(f"probabilities must have one row of three per game, got shape {p.shape}")
    index = outcome_index(results)
    if len(index) != len(p):
        raise ValueError(f"{len(p)} forecasts for {len(index)} results")
    w = np.ones(len(p)) if weights is None else np.asarray(weights, dtype=float)
    rows = np.arange(len(p))
    happened = p[rows, index]
    observed = np.zeros_like(p)
    observed[rows, index] = 1.0
    best = p == p.max(axis=1, keepdims=True)
    credit = best[rows, index] / best.sum(axis=1)
    total = w.sum()
    return pd.Series({
        "log_loss": float(np.sum(w * -np.log(np.clip(happened, 1e-300, None))) / total),
        "brier": float(np.sum(w * ((p - observed) ** 2).sum(axis=1)) / total),
        "accuracy": float(np.sum(w * credit) / total),
        "games": float(total),
    })


def outcome_frequencies(results, weights=None) -> np.ndarray:
    """The shares of first-player wins, ties and second-player wins: the
    forecast that knows nothing of the players."""
    index = outcome_index(results)
    w = np.ones(len(index)) if weights is None else np.asarray(weights, dtype=float)
    counts = np.bincount(index, weights=w, minlength=3)
    return counts / counts.sum()
