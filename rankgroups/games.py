"""Read a table of games (a DataFrame, a mapping of columns or plain
sequences) into contest lists, with short errors that say what to fix.

The outcome of a game is either a result column, from the first player's
point of view (1 won, 0.5 tie, 0 lost, or the strings "W", "D", "L"), or two
score columns (goals, points) that are compared.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Hashable, Mapping, Sequence
from typing import NamedTuple

import numpy as np
import pandas as pd

from rankgroups.contests import ContestLists, results_to_lists

__all__ = ["Games", "read_games", "components"]

RESULT_STRINGS = {"W": 1.0, "D": 0.5, "L": 0.0}
RESULT_NUMBERS = (1.0, 0.5, 0.0)
# Positions listed in an error message before "...".
SHOWN_POSITIONS = 5


class Games(NamedTuple):
    """Games converted for the sampler: contest lists (players numbered in
    sorted order of their names when they sort, else in order of first
    appearance), and counts for reports."""

    contests: ContestLists
    num_games: int
    num_ties: float  # total weight of tied games


def _positions(mask: np.ndarray) -> str:
    where = np.flatnonzero(mask)
    shown = ", ".join(str(k) for k in where[:SHOWN_POSITIONS])
    more = ", ..." if where.size > SHOWN_POSITIONS else ""
    games = "game" if where.size == 1 else "games"
    return f"{where.size} {games} (row {shown}{more}; rows count from 0)"


def _column(data, column, role: str) -> list:
    """The values of one input: a column of `data` named by `column`, or, without
    `data`, `column` itself as a sequence."""
    if data is None:
        sequence = isinstance(column, (Sequence, pd.Series, np.ndarray))
        if isinstance(column, (str, bytes)) or not sequence:
            raise TypeError(
                f"{role}= must be a sequence of values when no data table is given, "
                f"got {column!r}; pass a table as data= and column names, or sequences"
            )
        return list(column)
    columns = list(data.columns) if isinstance(data, pd.DataFrame) else list(data.keys())
    if isinstance(column, Hashable) and column in columns:
        return list(data[column])
    shown = ", ".join(repr(c) for c in columns[:20]) + (", ..." if len(columns) > 20 else "")
    raise ValueError(f"{role}={column!r} is not a column of the data; its columns are {shown}")


def _is_missing(value) -> bool:
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    return isinstance(value, numbers.Real) and not isinstance(value, bool) and math.isnan(value)


def _numbers(values: list, role: str) -> np.ndarray:
    missing = np.array([_is_missing(v) for v in values], dtype=bool)
    bad = [v for v, gap in zip(values, missing)
           if not gap and (isinstance(v, bool) or not isinstance(v, numbers.Real))]
    if bad:
        raise ValueError(f"{role} must hold numbers; found {bad[0]!r}")
    if missing.any():
        raise ValueError(f"{role} is missing (NaN) in {_positions(missing)}; "
                         "drop those games or fill in their values")
    return np.asarray(values, dtype=float)


def _result_codes(values: list) -> np.ndarray:
    codes = np.empty(len(values))
    missing = np.zeros(len(values), dtype=bool)
    for k, value in enumerate(values):
        if _is_missing(value):
            missing[k] = True
            continue
        if isinstance(value, str) and value.strip().upper() in RESULT_STRINGS:
            codes[k] = RESULT_STRINGS[value.strip().upper()]
        elif (isinstance(value, numbers.Real) and not isinstance(value, bool)
              and float(value) in RESULT_NUMBERS):
            codes[k] = float(value)
        else:
            raise ValueError(
                f"result {value!r} in row {k} is not a result: use 1 (first won), "
                "0.5 (tie), 0 (second won) or the strings 'W', 'D', 'L'"
            )
    if missing.any():
        raise ValueError(f"result is missing in {_positions(missing)}; "
                         "drop those games or fill in their results")
    return codes


def _player_order(first: list, second: list) -> list:
    names = list(dict.fromkeys(name for pair in zip(first, second) for name in pair))
    try:
        return sorted(names)
    except TypeError:  # names of kinds that do not compare
        return names


def read_games(data=None, *, first, second, result=None, first_score=None,
               second_score=None, weight=None) -> Games:
    """Convert games to contest lists; see `rankgroups.fit` for the arguments.

    Raises ValueError (or TypeError for arguments of the wrong kind) with a
    message naming the argument and the rows at fault.
    """
    if data is not None and not isinstance(data, (pd.DataFrame, Mapping)):
        raise TypeError(f"data must be a pandas DataFrame or a mapping of columns, "
                        f"got {type(data).__name__}")
    if data is not None and not isinstance(data, pd.DataFrame):
        try:
            data = pd.DataFrame(dict(data))
        except ValueError as err:  # columns of different lengths
            raise ValueError(f"the columns of data have different lengths ({err})") from None
    have_scores = first_score is not None or second_score is not None
    if (result is None) == (not have_scores):
        raise TypeError("give the outcome either as result= or as first_score= and "
                        "second_score=, not both or neither")
    if have_scores and (first_score is None or second_score is None):
        raise TypeError("give both first_score= and second_score=")

    named = {"first": _column(data, first, "first"), "second": _column(data, second, "second")}
    if result is not None:
        named["result"] = _column(data, result, "result")
    else:
        named["first_score"] = _column(data, first_score, "first_score")
        named["second_score"] = _column(data, second_score, "second_score")
    if weight is not None:
        named["weight"] = _column(data, weight, "weight")
    lengths = {role: len(values) for role, values in named.items()}
    if len(set(lengths.values())) > 1:
        listed = ", ".join(f"{role} {n}" for role, n in lengths.items())
        raise ValueError(f"the inputs have different lengths ({listed}); "
                         "give one value per game in each")
    count = lengths["first"]
    if count == 0:
        raise ValueError("there are no games to fit")

    for role in ("first", "second"):
        missing = np.array([_is_missing(v) for v in named[role]])
        if missing.any():
            raise ValueError(f"the {role} player is missing in {_positions(missing)}; "
                             "drop those games or fill in the names")
    self_games = np.array([a == b for a, b in zip(named["first"], named["second"])])
    if self_games.any():
        k = int(np.flatnonzero(self_games)[0])
        raise ValueError(f"{named['first'][k]!r} plays itself in {_positions(self_games)}; "
                         "a game needs two different players")

    if result is not None:
        codes = _result_codes(named["result"])
    else:
        goals_first = _numbers(named["first_score"], "first_score")
        goals_second = _numbers(named["second_score"], "second_score")
        codes = np.where(goals_first > goals_second, 1.0,
                         np.where(goals_first < goals_second, 0.0, 0.5))
    if weight is not None:
        weights = _numbers(named["weight"], "weight")
        bad = ~np.isfinite(weights) | (weights < 0)
        if bad.any():
            raise ValueError("weight must be finite and not negative; "
                             f"it is not in {_positions(bad)}")
    else:
        weights = np.ones(count)

    players = _player_order(named["first"], named["second"])
    contests = results_to_lists(named["first"], named["second"], codes.tolist(),
                                players=players, weights=weights.tolist())
    return Games(contests, count, float(weights[codes == 0.5].sum()))


def components(contests: ContestLists) -> list[list[int]]:
    """The groups of players linked by games of positive weight (connected
    components of the contest graph), largest first, each in player order."""
    n = len(contests.players)
    parent = list(range(n))

    def root(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    for maps in (contests.wins, contests.ties):
        for i, row in enumerate(maps):
            for j, weight in row.items():
                if not weight > 0:  # a game of weight 0 links nobody
                    continue
                a, b = root(i), root(j)
                if a != b:
                    parent[max(a, b)] = min(a, b)
    found: dict[int, list[int]] = {}
    for i in range(n):
        found.setdefault(root(i), []).append(i)
    return sorted(found.values(), key=lambda members: (-len(members), members[0]))
