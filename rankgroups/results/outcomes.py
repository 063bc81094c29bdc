"""Outcome probabilities of the model, shared by predictions, per-game
likelihoods, posterior predictive draws and the reports.

Under Bradley-Terry with Davidson's ties, players with scores s_i and s_j
and the ties parameter nu:

    P(i wins) = e^s_i / Z,  P(tie) = nu e^((s_i + s_j) / 2) / Z,  P(j wins) = e^s_j / Z,
    Z = e^s_i + e^s_j + nu e^((s_i + s_j) / 2).

In a game where i plays at home (or has the first move), s_i counts as
s_i + eta, eta the order effect: the probabilities depend on the gap
s_i + eta - s_j (`score_gaps`).
"""

from __future__ import annotations

import math

import numpy as np
import pandas as pd

from rankgroups.results.convergence import hdi, hdi_many

__all__ = ["outcome_probabilities", "score_gaps", "score_point_meaning", "home_advantage_meaning",
           "prediction_table"]


def outcome_probabilities(gap, nu) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(P(first wins), P(tie), P(second wins)) for score differences
    `gap` = s_first - s_second and ties parameters `nu` (broadcast)."""
    gap = np.asarray(gap, dtype=float)
    nu = np.asarray(nu, dtype=float)
    # With x = e^(-|gap|/2) <= 1: Z / e^max(s) = 1 + nu x + x^2, no overflow.
    x = np.exp(-0.5 * np.abs(gap))
    z = 1.0 + nu * x + x * x
    strong, weak, tie = 1.0 / z, x * x / z, nu * x / z
    ahead = gap >= 0
    return np.where(ahead, strong, weak), tie, np.where(ahead, weak, strong)


def score_gaps(scores, first, second, eta=None, home=None) -> np.ndarray:
    """The gaps of `outcome_probabilities` for games `first` against
    `second` (player numbers) under every draw of `scores` (..., players):
    s_first - s_second, plus the draw's order effect `eta` (...) in the
    games whose first player was at home (`home`, one flag per game).
    Without eta or home every game is neutral."""
    scores = np.asarray(scores, dtype=float)
    gap = scores[..., first] - scores[..., second]
    if eta is None or home is None:
        return gap
    return gap + np.asarray(eta, dtype=float)[..., np.newaxis] * np.asarray(home, dtype=float)


def home_advantage_meaning(eta, nu, prob: float) -> str:
    """One line saying what the order effect means: its posterior mean and
    `prob` interval, and how often the home side wins a game between equals
    against the share either side wins on neutral ground (from the draws
    of eta and nu)."""
    eta = np.asarray(eta, dtype=float)
    nu = np.asarray(nu, dtype=float)
    low, high = hdi(eta, prob)
    home_win, tie, away_win = outcome_probabilities(eta, nu)
    neutral_win = outcome_probabilities(np.zeros_like(eta), nu)[0]
    win_low, win_high = hdi(home_win, prob)
    return (f"Home advantage: eta = {eta.mean():.3f} ({prob:.0%} interval {low:.3f} to {high:.3f}); "
            f"between equal players the home side wins {home_win.mean():.1%} "
            f"({win_low:.1%} to {win_high:.1%}), ties {tie.mean():.1%} and loses {away_win.mean():.1%}, "
            f"where on neutral ground either wins {neutral_win.mean():.1%}: "
            f"{home_win.mean() / away_win.mean():.2f} times as many home wins as away wins.")


def score_point_meaning(nu: float) -> str:
    """One line saying what a score point means in win probability."""
    win, tie, loss = (float(p) for p in outcome_probabilities(1.0, nu))
    equal_win, equal_tie, _ = (float(p) for p in outcome_probabilities(0.0, nu))
    decisive = math.e / (1.0 + math.e)
    return (f"A score point: a player 1 point above its opponent wins {win:.0%}, ties {tie:.0%} "
            f"and loses {loss:.0%} of their games ({decisive:.0%} of the games not tied); equal "
            f"players win {equal_win:.0%} and tie {equal_tie:.0%} (ties parameter {nu:.2f}, "
            "posterior mean).")


# Pairs per block of the predictions: the probabilities of a block take
# samples x PAIR_BLOCK numbers, whatever the number of pairs.
PAIR_BLOCK = 50_000


def prediction_table(firsts: list, seconds: list, scores: np.ndarray, i: np.ndarray,
                     j: np.ndarray, nu: np.ndarray, prob: float, eta=None,
                     home=None) -> pd.DataFrame:
    """Posterior mean probabilities of every pair (players i[k] and j[k]) and
    their `prob` highest-density intervals, from the scores (samples,
    players) and ties parameters `nu` (samples), block by block of pairs.
    With the order effect `eta` (samples) and `home` (one flag per pair),
    the first player of a pair at home has its score raised by eta
    (`score_gaps`)."""
    nu = np.asarray(nu, dtype=float)[:, np.newaxis]
    count = len(i)
    home = None if home is None else np.asarray(home, dtype=bool)
    means = np.empty((3, count))
    bounds = np.empty((3, count, 2))
    for start in range(0, count, PAIR_BLOCK):
        block = slice(start, start + PAIR_BLOCK)
        gap = score_gaps(scores, i[block], j[block], eta, None if home is None else home[block])
        for k, values in enumerate(outcome_probabilities(gap, nu)):
            means[k, block] = values.mean(axis=0) if len(values) else np.nan
            bounds[k, block] = hdi_many(values, prob)
    table = {}
    for name, names in (("first", firsts), ("second", seconds)):
        column = np.empty(len(names), dtype=object)
        column[:] = names  # tuple names stay whole
        table[name] = column
    names = ("p_first", "p_tie", "p_second")
    for k, name in enumerate(names):
        table[name] = means[k]
    for k, name in enumerate(names):
        table[name + "_low"] = bounds[k, :, 0]
        table[name + "_high"] = bounds[k, :, 1]
    return pd.DataFrame(table)
