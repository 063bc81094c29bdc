"""Who played at home: the ``home`` and ``neutral`` arguments of `fit` read
into one flag per game (the first player had the advantage), and the games
with an advantaged side into the sampler's lists.

``home="first"`` says that every game's first player was at home (or had
the first move); ``neutral=COLUMN`` then names a column of True/False (or
1/0, "yes"/"no") marking the games played on neutral ground.  Without
``home`` every game is neutral, as it always was.
"""

from __future__ import annotations

import math
import numbers

import numpy as np

__all__ = ["HOME_CHOICES", "check_home", "home_flags", "neutral_values", "advantaged_lists"]

# What home= accepts: the side of every game that was at home.
HOME_CHOICES = ("first",)
_TRUE = {"true", "t", "yes", "y", "1"}
_FALSE = {"false", "f", "no", "n", "0"}


def check_home(home, neutral) -> None:
    """Refuse a home= other than None or "first", and neutral= without it."""
    if home is not None and (not isinstance(home, str) or home not in HOME_CHOICES):
        raise ValueError(f"home must be 'first' (every game's first player at home) or None "
                         f"(every game neutral), got {home!r}")
    if neutral is not None and home is None:
        raise ValueError("neutral= marks the neutral games among games with a home side; "
                         "give home='first' too")


def _boolean(value):
    """True, False, or None when `value` is not a yes/no value."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, numbers.Real):
        if value == 1:
            return True
        if value == 0:
            return False
        return None
    if isinstance(value, str):
        text = value.strip().lower()
        if text in _TRUE:
            return True
        if text in _FALSE:
            return False
        # A column of 1.0 and 0.0 written to a file and read back as text.
        try:
            number = float(text)
        except ValueError:
            return None
        return True if number == 1 else False if number == 0 else None
    return None


def _missing(value) -> bool:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return True
    return isinstance(value, str) and value.strip() == ""


def neutral_values(values, where) -> np.ndarray:
    """True/False of every value of a neutral column; `where(k)` names row k
    ("neutral (column 'venue'), row 3") in the error for a value that is
    missing or not a yes/no value."""
    flags = np.empty(len(values), dtype=bool)
    for k, value in enumerate(values):
        flag = None if _missing(value) else _boolean(value)
        if flag is None:
            raise ValueError(f"{where(k)}: {value!r} is not True or False (1 or 0, 'yes' or "
                             "'no'): say for every game whether it was neutral")
        flags[k] = flag
    return flags


def home_flags(home, neutral_column, count: int):
    """One flag per game, True where the first player had the advantage, or
    None without home=.  `neutral_column` is the games' column of
    ``neutral`` (rankgroups.games.reading reads it), or None.  Errors name the
    argument, the column, the row and the value."""
    if home is None:
        return None
    if neutral_column is None:
        return np.ones(count, dtype=bool)
    return ~neutral_values(neutral_column.values, neutral_column.where)


def advantaged_lists(first, second, outcome, weight, flags, num_players: int) -> list[dict]:
    """The sampler's lists of the games with an advantaged side:
    ``lists[a][b] = (wins, ties, losses)`` of the first player a against b
    in the games where a had the advantage (outcome 1 a won, 0.5 a tie, 0 b
    won), weights added up."""
    lists: list[dict] = [{} for _ in range(num_players)]
    for a, b, result, w in zip(first[flags].tolist(), second[flags].tolist(), outcome[flags].tolist(),
                               weight[flags].tolist()):
        wins, ties, losses = lists[a].get(b, (0.0, 0.0, 0.0))
        if result == 1.0:
            wins += w
        elif result == 0.5:
            ties += w
        else:
            losses += w
        lists[a][b] = (float(wins), float(ties), float(losses))
    return lists
