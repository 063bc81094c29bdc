"""Turn named contests into the per-player contest lists that the sampler reads.

The sampler numbers players 0 .. N-1 and takes, for every player i, two maps:
``wins[i][j]`` is the total weight of i's wins over j, and ``ties[i][j]`` the
total weight of i's ties with j.  A tie is listed under both players with the
same weight, because the contest graph counts a tie from both sides while the
outcome term reads it once, from the lower-numbered player.

Self-contests (a player against itself) are rejected here: they carry no
information about strength, and the contest graph would count them twice.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Hashable, Iterable, Sequence
from typing import NamedTuple

__all__ = ["ContestLists", "contests_to_lists", "results_to_lists"]

# Result codes of `results_to_lists`, from the first player's point of view.
FIRST_WON = 1.0
FIRST_LOST = 0.0
TIE = 0.5


class ContestLists(NamedTuple):
    """Contest lists ready for ``MCMC_core`` plus the names behind the numbers.

    ``players[i]`` is the name of player number i; ``wins`` and ``ties`` have
    one map per player.
    """

    players: list[Hashable]
    wins: list[dict[int, float]]
    ties: list[dict[int, float]]

    def player_numbers(self) -> dict[Hashable, int]:
        """Map each player name to its number."""
        return {name: i for i, name in enumerate(self.players)}


def _as_list(values: Iterable, name: str) -> list:
    if isinstance(values, (str, bytes)):
        raise ValueError(f"{name} must be a sequence of values, not a single string")
    try:
        return list(values)
    except TypeError:
        raise ValueError(f"{name} must be a sequence, got {type(values).__name__}") from None


def _check_same_length(name: str, values: list, expected: int) -> None:
    if len(values) != expected:
        raise ValueError(
            f"{name} has {len(values)} entries but there are {expected} contests; "
            "every contest needs one entry in each argument"
        )


def _weights(weights: Iterable | None, count: int) -> list[float]:
    if weights is None:
        return [1.0] * count
    values = _as_list(weights, "weights")
    _check_same_length("weights", values, count)
    checked = []
    for k, w in enumerate(values):
        if isinstance(w, bool) or not isinstance(w, numbers.Real):
            raise ValueError(f"weights[{k}] = {w!r} is not a number")
        w = float(w)
        if not math.isfinite(w) or w < 0.0:
            raise ValueError(f"weights[{k}] = {w!r} must be finite and not negative")
        checked.append(w)
    return checked


def _player_index(
    players: Iterable[Hashable] | None, winners: list, losers: list
) -> tuple[list[Hashable], dict[Hashable, int]]:
    if players is None:
        # Number players in order of first appearance: deterministic for any
        # hashable names, including names that cannot be sorted together.
        index: dict[Hashable, int] = {}
        for a, b in zip(winners, losers):
            index.setdefault(a, len(index))
            index.setdefault(b, len(index))
        return list(index), index

    names = _as_list(players, "players")
    index = {}
    for k, name in enumerate(names):
        if name in index:
            raise ValueError(f"players lists {name!r} twice (positions {index[name]} and {k})")
        index[name] = k
    for k, pair in enumerate(zip(winners, losers)):
        for name in pair:
            if name not in index:
                raise ValueError(f"contest {k} names {name!r}, which is not in players")
    return names, index


def contests_to_lists(
    winners: Iterable[Hashable],
    losers: Iterable[Hashable],
    tied: Iterable[bool] | None = None,
    *,
    players: Iterable[Hashable] | None = None,
    weights: Iterable[float] | None = None,
) -> ContestLists:
    """Accumulate contests into per-player win and tie maps.

    Contest k is between ``winners[k]`` and ``losers[k]``.  When ``tied[k]`` is
    true the contest was a tie and the order of the two players is irrelevant;
    otherwise ``winners[k]`` beat ``losers[k]``.  Each contest counts with
    ``weights[k]`` (1.0 when ``weights`` is None).  Repeated contests between
    the same players add up.

    ``players`` fixes the numbering (and may include players without any
    contest); by default players are numbered in order of first appearance.

    Raises ValueError, naming the argument at fault, for arguments of
    different lengths, a weight that is not a finite non-negative number, a
    player missing from ``players``, a name listed twice in ``players``, or a
    self-contest.
    """
    winners = _as_list(winners, "winners")
    losers = _as_list(losers, "losers")
    count = len(winners)
    _check_same_length("losers", losers, count)
    if tied is None:
        tie_flags = [False] * count
    else:
        tie_flags = [bool(t) for t in _as_list(tied, "tied")]
        _check_same_length("tied", tie_flags, count)
    contest_weights = _weights(weights, count)
    for k, (a, b) in enumerate(zip(winners, losers)):
        if a == b:
            raise ValueError(f"contest {k} has {a!r} on both sides; self-contests are not supported")

    names, index = _player_index(players, winners, losers)
    wins: list[dict[int, float]] = [{} for _ in names]
    ties: list[dict[int, float]] = [{} for _ in names]
    for a, b, is_tie, w in zip(winners, losers, tie_flags, contest_weights):
        i, j = index[a], index[b]
        if is_tie:
            ties[i][j] = ties[i].get(j, 0.0) + w
            ties[j][i] = ties[j].get(i, 0.0) + w
        else:
            wins[i][j] = wins[i].get(j, 0.0) + w
    return ContestLists(names, wins, ties)


def results_to_lists(
    first: Iterable[Hashable],
    second: Iterable[Hashable],
    results: Iterable[float],
    *,
    players: Iterable[Hashable] | None = None,
    weights: Iterable[float] | None = None,
) -> ContestLists:
    """Accumulate contests given as (first, second, result) columns.

    ``results[k]`` is the outcome for ``first[k]``: 1.0 it won, 0.0 it lost,
    0.5 a tie.  Without ``players``, players are numbered in order of first
    appearance in ``first`` and ``second`` read contest by contest.  Other
    arguments and errors as in `contests_to_lists`; an unknown result code
    raises ValueError naming ``results``.
    """
    first = _as_list(first, "first")
    second = _as_list(second, "second")
    codes = _as_list(results, "results")
    if len(second) != len(first) or len(codes) != len(first):
        raise ValueError(
            f"first, second and results must have equal lengths, "
            f"got {len(first)}, {len(second)} and {len(codes)}"
        )
    winners, losers, tied = [], [], []
    for k, (a, b, code) in enumerate(zip(first, second, codes)):
        is_number = isinstance(code, numbers.Real) and not isinstance(code, bool)
        value = float(code) if is_number else None
        if value not in (FIRST_WON, FIRST_LOST, TIE):
            raise ValueError(
                f"results[{k}] = {code!r} is not a result code "
                f"({FIRST_WON} first won, {FIRST_LOST} first lost, {TIE} tie)"
            )
        if value == FIRST_LOST:
            a, b = b, a
        winners.append(a)
        losers.append(b)
        tied.append(value == TIE)
    if players is None:
        # Order of first appearance in the caller's columns, not in the
        # reordered winners and losers.
        players = list(dict.fromkeys(name for pair in zip(first, second) for name in pair))
    return contests_to_lists(winners, losers, tied, players=players, weights=weights)
