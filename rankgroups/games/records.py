"""Games played and wins, draws and losses of every player.

A rating resting on one or two games is mostly prior: the records go beside
the ratings so that a reader sees how much data each one has, and players
with fewer games than a limit can be warned about or left out of the tables.
Games of weight 0 carry no information and are not counted.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

__all__ = ["RECORD_COLUMNS", "FewGamesWarning", "records", "few_games_message",
           "games_weight", "light_games_message"]

RECORD_COLUMNS = ("games", "wins", "draws", "losses")
# Players named in the few-games warning before "...".
SHOWN_PLAYERS = 5


class FewGamesWarning(UserWarning):
    """Some players have too few games, or games of too little weight, for
    their ratings to say much."""


def records(first: np.ndarray, second: np.ndarray, outcome: np.ndarray, weight: np.ndarray,
            num_players: int) -> pd.DataFrame:
    """Counts per player number (rows 0 .. num_players-1): ``games``, ``wins``,
    ``draws``, ``losses`` of the games of positive weight, from player numbers
    `first`, `second` and the first player's `outcome` (1, 0.5, 0)."""
    played = weight > 0
    first, second, outcome = first[played], second[played], outcome[played]

    def count(players: np.ndarray) -> np.ndarray:
        return np.bincount(players, minlength=num_players).astype(np.int64)

    wins = count(first[outcome == 1.0]) + count(second[outcome == 0.0])
    losses = count(first[outcome == 0.0]) + count(second[outcome == 1.0])
    draws = count(first[outcome == 0.5]) + count(second[outcome == 0.5])
    return pd.DataFrame({"games": wins + draws + losses, "wins": wins, "draws": draws,
                         "losses": losses})


def few_games_message(names: list, games: np.ndarray, limit: int) -> str | None:
    """The warning about players with fewer than `limit` games, or None."""
    few = np.flatnonzero(games < limit)
    if few.size == 0:
        return None
    order = few[np.argsort(games[few], kind="stable")]
    shown = ", ".join(f"{names[i]!r} ({games[i]})" for i in order[:SHOWN_PLAYERS])
    more = ", ..." if few.size > SHOWN_PLAYERS else ""
    who = "player has" if few.size == 1 else "players have"
    return (f"{few.size} {who} fewer than {limit} games ({shown}{more}): their ratings rest "
            f"on little data and their intervals are wide; fit(min_games={limit}) leaves them "
            "out of the ratings and groups")


def games_weight(first: np.ndarray, second: np.ndarray, weight: np.ndarray,
                 num_players: int) -> np.ndarray:
    """The weight of every player's games added up (a game of weight w
    counts as w games in the model)."""
    return (np.bincount(first, weights=weight, minlength=num_players)
            + np.bincount(second, weights=weight, minlength=num_players))


def light_games_message(names: list, games: np.ndarray, weights: np.ndarray,
                        limit: int) -> str | None:
    """The warning about players with `limit` games or more whose weights
    add up to less than `limit` games of weight 1, or None."""
    light = np.flatnonzero((games >= limit) & (weights < limit))
    if light.size == 0:
        return None
    order = light[np.argsort(weights[light], kind="stable")]
    shown = ", ".join(f"{names[i]!r} ({games[i]} games of weight {weights[i]:.3g} in all)"
                      for i in order[:SHOWN_PLAYERS])
    more = ", ..." if light.size > SHOWN_PLAYERS else ""
    who = "player's games weigh" if light.size == 1 else "players' games weigh"
    return (f"{light.size} {who} less than {limit} games of weight 1 together ({shown}{more}): "
            "a game of weight w counts as w games, so their ratings rest mostly on the prior; "
            "check the weights (weight=)")
