"""Read a table of games (a DataFrame, a mapping of columns or plain
sequences) into contest lists, with errors that name the column, the row and
the value at fault.

The outcome of a game is either a result column, from the first player's
point of view (1 won, 0.5 tie, 0 lost, or the strings "W", "D", "L"), or two
score columns (goals, points) that are compared exactly as given.

Columns are read by position, whether they come as lists, arrays or pandas
Series: a Series' index is not used to match rows, and Series whose indexes
differ are refused, because the caller may have meant either.
"""

from __future__ import annotations

import math
import numbers
import re
from collections.abc import Callable, Hashable, Mapping, Sequence
from typing import NamedTuple

import numpy as np
import pandas as pd

from rankgroups.games.contest_lists import ContestLists, results_to_lists
from rankgroups.games.home import advantaged_lists, check_home, home_flags
from rankgroups.games.names import check_names

__all__ = ["Games", "read_games", "components", "ROLES"]

RESULT_STRINGS = {"W": 1.0, "D": 0.5, "L": 0.0}
RESULT_NUMBERS = (1.0, 0.5, 0.0)
# Rows listed in an error message before "...".
SHOWN_POSITIONS = 5
# The arguments that name columns, in the order their errors are looked for.
ROLES = ("first", "second", "result", "first_score", "second_score", "weight", "neutral")
# A whole number written as text: exactly, whatever its size.
_INTEGER_TEXT = re.compile(r"[+-]?\d+")


class Games(NamedTuple):
    """Games converted for the sampler: contest lists (players numbered in
    sorted order of their names when they sort, else in order of first
    appearance), counts for reports, and every game by player number
    (``first``, ``second``), with its ``outcome`` for the first player (1, 0.5,
    0) and ``weight``, for per-game records and likelihoods; ``home`` flags
    the games whose first player was at home (None: every game neutral), and
    ``advantaged`` holds those games for the sampler (``contests`` the
    others): per player a map of (wins, ties, losses) against each opponent
    in the games it hosted."""

    contests: ContestLists
    num_games: int
    num_ties: float  # total weight of tied games
    first: np.ndarray | None = None
    second: np.ndarray | None = None
    outcome: np.ndarray | None = None
    weight: np.ndarray | None = None
    home: np.ndarray | None = None
    advantaged: list[dict[int, tuple[float, float, float]]] | None = None

    def __eq__(self, other) -> bool:
        if not isinstance(other, Games):
            return NotImplemented
        return all(np.array_equal(a, b) if isinstance(a, np.ndarray) or isinstance(b, np.ndarray)
                   else a == b for a, b in zip(self, other))

    def __ne__(self, other) -> bool:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = None


def default_row_name(k: int) -> str:
    return f"row {k}"


class _Column(NamedTuple):
    role: str  # the argument of fit(): first, second, result, ...
    label: object  # the column name, or None for a sequence passed directly
    values: list
    row_name: Callable[[int], str]

    def where(self, k: int) -> str:
        """'first (column 'home'), row 3' or 'first, row 3'."""
        column = f" (column {self.label!r})" if self.label is not None else ""
        return f"{self.role}{column}, {self.row_name(k)}"

    def rows(self, mask: np.ndarray) -> str:
        """The rows where `mask` holds: 'row 3' or '4 rows (row 3, 5, ...)'."""
        where = np.flatnonzero(mask)
        names = [self.row_name(int(k)) for k in where[:SHOWN_POSITIONS]]
        more = ", ..." if where.size > SHOWN_POSITIONS else ""
        if where.size == 1:
            return names[0]
        return f"{where.size} rows ({', '.join(names)}{more})"

    def named(self) -> str:
        return f"{self.role} (column {self.label!r})" if self.label is not None else self.role


def shown(value) -> str:
    """repr of a value from the data, cut short when it is long (10**400)."""
    text = repr(value)
    return text if len(text) <= 40 else f"{text[:12]}...{text[-6:]} ({len(text)} characters)"


def _python_scalar(value):
    """numpy scalars as the Python values they hold, so that 1 and
    numpy.int64(1) are one name and integers compare exactly."""
    if isinstance(value, np.generic):
        return value.item()
    return value


def _is_missing(value) -> bool:
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    if isinstance(value, str):
        return value.strip() == ""
    return isinstance(value, float) and math.isnan(value)


def _data_columns(data) -> list:
    return list(data.columns) if isinstance(data, pd.DataFrame) else list(data.keys())


def _column(data, column, role: str, row_name) -> _Column:
    """The values of one input: a column of `data` named by `column`, or,
    without `data`, `column` itself as a sequence."""
    if data is None:
        sequence = isinstance(column, (Sequence, pd.Series, np.ndarray, pd.Index))
        if isinstance(column, (str, bytes)) or not sequence:
            raise TypeError(
                f"{role}= must be a sequence of values when no data table is given, "
                f"got {column!r}; pass a table as data= and column names, or sequences"
            )
        return _Column(role, None, [_python_scalar(v) for v in column], row_name)
    columns = _data_columns(data)
    if isinstance(column, Hashable) and column in columns:
        count = sum(1 for c in columns if c == column and type(c) is type(column))
        if count > 1:
            raise ValueError(f"{role}={column!r}: data has {count} columns named {column!r}; "
                             "rename them so that each name is one column")
        values = data[column]
        if isinstance(values, pd.DataFrame):  # equal names of other kinds, 1 and 1.0
            raise ValueError(f"{role}={column!r}: data has {values.shape[1]} columns named "
                             f"{column!r}; rename them so that each name is one column")
        return _Column(role, column, [_python_scalar(v) for v in values], row_name)
    shown = ", ".join(repr(c) for c in columns[:20]) + (", ..." if len(columns) > 20 else "")
    raise ValueError(f"{role}={column!r} is not a column of the data; its columns are {shown}")


def _check_indexes(series: dict[str, pd.Index]) -> None:
    """Series are read by position; refuse Series whose indexes differ,
    where the caller may have meant them to be matched by index."""
    items = list(series.items())
    for role, index in items[1:]:
        if not index.equals(items[0][1]):
            raise ValueError(
                f"{items[0][0]} and {role} are pandas Series with different indexes; games are "
                "read by position, not matched by index: put the Series in one DataFrame, or "
                "pass .to_numpy() of each if their order is the order of the games")


# --- values ------------------------------------------------------------------------

def _number(value):
    """A score or weight as an exact Python number (int or finite float), or
    None when it is not one.  Text is read as written: whole numbers as
    integers of any size, others as floats."""
    value = _python_scalar(value)
    if isinstance(value, bool):
        return None
    if isinstance(value, str):
        text = value.strip()
        if _INTEGER_TEXT.fullmatch(text):
            return int(text)
        try:
            value = float(text)
        except ValueError:
            return None
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        return float(value)
    return None


def _finite(value) -> bool:
    if isinstance(value, int):
        try:
            return math.isfinite(float(value))
        except OverflowError:  # beyond any float: 10**400
            return False
    return math.isfinite(value)


def _numbers(column: _Column, what: str) -> list:
    """Exact numbers of a score or weight column, refusing missing,
    non-numeric, non-finite (or beyond any float) and negative values."""
    missing = np.array([_is_missing(v) for v in column.values], dtype=bool)
    if missing.any():
        raise ValueError(f"{column.named()} is missing (NaN) in {column.rows(missing)}; "
                         "drop those games or fill in their values")
    out = []
    for k, raw in enumerate(column.values):
        value = _number(raw)
        if value is None:
            raise ValueError(f"{column.where(k)}: {shown(raw)} is not a number of {what}")
        if not _finite(value):
            raise ValueError(f"{column.where(k)}: {shown(raw)} is not a finite number of {what} "
                             "(infinite, or beyond the range of floating-point numbers)")
        if value < 0:
            raise ValueError(f"{column.where(k)}: {shown(raw)} is negative; {what} cannot be")
        out.append(value)
    return out


def _result_code(value) -> float | None:
    value = _python_scalar(value)
    if isinstance(value, str):
        text = value.strip().upper()
        if text in RESULT_STRINGS:
            return RESULT_STRINGS[text]
        value = _number(text)
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        return None
    return float(value) if float(value) in RESULT_NUMBERS else None


def _result_codes(column: _Column) -> np.ndarray:
    missing = np.array([_is_missing(v) for v in column.values], dtype=bool)
    if missing.any():
        raise ValueError(f"{column.named()} is missing in {column.rows(missing)}; "
                         "drop those games or fill in their results")
    codes = np.empty(len(column.values))
    for k, value in enumerate(column.values):
        code = _result_code(value)
        if code is None:
            raise ValueError(
                f"{column.where(k)}: {shown(value)} is not a result: use 1 (first won), "
                "0.5 (tie), 0 (second won) or the strings 'W', 'D', 'L'")
        codes[k] = code
    return codes


def _compare(first: list, second: list) -> np.ndarray:
    """1, 0.5 or 0 for the first player from two exact numbers per game
    (Python compares ints with ints and ints with floats exactly)."""
    return np.array([1.0 if a > b else 0.0 if a < b else 0.5 for a, b in zip(first, second)])


def _player_order(first: list, second: list) -> list:
    names = list(dict.fromkeys(name for pair in zip(first, second) for name in pair))
    try:
        return sorted(names)
    except TypeError:  # names of kinds that do not compare
        return names


def _check_players(first: _Column, second: _Column) -> None:
    for column in (first, second):
        missing = np.array([_is_missing(v) for v in column.values], dtype=bool)
        if missing.any():
            raise ValueError(f"the {column.named()} player is missing in {column.rows(missing)}; "
                             "drop those games or fill in the names")
    self_games = np.array([a == b for a, b in zip(first.values, second.values)], dtype=bool)
    if self_games.any():
        k = int(np.flatnonzero(self_games)[0])
        name = first.values[k]
        hint = ""
        if isinstance(name, numbers.Number) and not isinstance(name, bool):
            hint = "; are these the players' columns, not their scores?"
        raise ValueError(f"{first.named()} and {second.named()} hold the same player {shown(name)} in "
                         f"{first.rows(self_games)}: a game needs two different players{hint}")


def _refuse_unhashable(*columns: _Column) -> None:
    """Name the first name that cannot be a dict key (a list, a dict)."""
    for column in columns:
        for k, name in enumerate(column.values):
            try:
                hash(name)
            except TypeError:
                raise TypeError(f"{column.where(k)}: {shown(name)} is a {type(name).__name__}, "
                                "which cannot be a player name; a name is text, a number, a "
                                "tuple or another hashable value") from None


def read_games(data=None, *, first, second, result=None, first_score=None,
               second_score=None, weight=None, home=None, neutral=None,
               row_name=default_row_name) -> Games:
    """Convert games to contest lists; see `rankgroups.fit` for the arguments.

    `row_name(k)` names row k (from 0) in messages; the command line names
    the lines of its file instead.  Raises ValueError (or TypeError for
    arguments of the wrong kind) with a message naming the argument, the
    column, the rows at fault and the value; warns (UserWarning) about names
    that differ only in case or surrounding spaces.
    """
    if data is not None and not isinstance(data, (pd.DataFrame, Mapping)):
        raise TypeError(f"data must be a pandas DataFrame or a mapping of columns, "
                        f"got {type(data).__name__}")
    have_scores = first_score is not None or second_score is not None
    if (result is None) == (not have_scores):
        raise TypeError("give the outcome either as result= or as first_score= and "
                        "second_score=, not both or neither")
    if have_scores and (first_score is None or second_score is None):
        raise TypeError("give both first_score= and second_score=")
    check_home(home, neutral)
    arguments = dict(first=first, second=second, result=result, first_score=first_score,
                     second_score=second_score, weight=weight, neutral=neutral)
    given = {role: value for role, value in arguments.items() if value is not None}
    if data is not None and isinstance(first, Hashable) and isinstance(second, Hashable) \
            and first == second:
        raise ValueError(f"first= and second= name the same column {first!r}")

    named = {role: _column(data, value, role, row_name) for role, value in given.items()}
    series = {}
    for role, value in given.items():
        source = value if data is None else (data[value] if not isinstance(data, pd.DataFrame)
                                              else None)
        if isinstance(source, pd.Series):
            series[role] = source.index
    _check_indexes(series)

    lengths = {role: len(column.values) for role, column in named.items()}
    if len(set(lengths.values())) > 1:
        listed = ", ".join(f"{role} {n}" for role, n in lengths.items())
        raise ValueError(f"the inputs have different lengths ({listed}); "
                         "give one value per game in each")
    count = lengths["first"]
    if count == 0:
        raise ValueError("there are no games to fit")

    _check_players(named["first"], named["second"])
    firsts, seconds = named["first"].values, named["second"].values
    try:
        check_names(firsts, seconds, stacklevel=4)
    except TypeError:
        _refuse_unhashable(named["first"], named["second"])
        raise

    if result is not None:
        codes = _result_codes(named["result"])
    else:
        codes = _compare(_numbers(named["first_score"], "points or goals"),
                         _numbers(named["second_score"], "points or goals"))
    if weight is not None:
        weights = np.array(_numbers(named["weight"], "weight"), dtype=float)
    else:
        weights = np.ones(count)

    flags = home_flags(home, named.get("neutral"), count)

    players = _player_order(firsts, seconds)
    index = {name: i for i, name in enumerate(players)}
    first_numbers = np.array([index[a] for a in firsts], dtype=np.int64)
    second_numbers = np.array([index[b] for b in seconds], dtype=np.int64)
    advantaged = None
    if flags is None:
        contests = results_to_lists(firsts, seconds, codes.tolist(),
                                    players=players, weights=weights.tolist())
    else:
        # Neutral games in the neutral lists, the others by their home side.
        neutral_rows = np.flatnonzero(~flags)
        contests = results_to_lists([firsts[k] for k in neutral_rows], [seconds[k] for k in neutral_rows],
                                    codes[neutral_rows].tolist(), players=players,
                                    weights=weights[neutral_rows].tolist())
        advantaged = advantaged_lists(first_numbers, second_numbers, codes, weights, flags, len(players))
    return Games(contests, count, float(weights[codes == 0.5].sum()),
                 first=first_numbers, second=second_numbers, outcome=codes, weight=weights,
                 home=flags, advantaged=advantaged)


def components(contests: ContestLists, advantaged=None) -> list[list[int]]:
    """The groups of players linked by games of positive weight (connected
    components of the contest graph), largest first, each in player order;
    `advantaged` (Games.advantaged) adds the games with a home side."""
    n = len(contests.players)
    parent = list(range(n))

    def root(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    hosted = [{j: sum(outcomes) for j, outcomes in row.items()} for row in advantaged or []]
    for maps in (contests.wins, contests.ties, hosted):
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
