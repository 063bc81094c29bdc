"""`MCMC_core.fit_backend` behind a check that catches names or tables
passed where contest lists belong, with a short message instead of the
binding's list of accepted signatures."""

from __future__ import annotations

import functools
import numbers
from collections.abc import Mapping, Sequence

import numpy as np
import pandas as pd

__all__ = ["checked_fit_backend", "wrapped_fit_backend"]


def _check_contest_lists(value, name: str) -> None:
    hint = ("fit_backend takes contest lists of numbered players (one dict "
            "{opponent number: weight} per player); for a table of games with names "
            "use rankgroups.fit(games, first=..., second=..., result=...), or convert "
            "them with rankgroups.results_to_lists")
    if isinstance(value, (pd.DataFrame, pd.Series, str, bytes, Mapping)):
        raise TypeError(f"{name} is a {type(value).__name__}; {hint}")
    if not isinstance(value, (Sequence, np.ndarray)):
        raise TypeError(f"{name} is a {type(value).__name__}, not a list; {hint}")
    for i, row in enumerate(value):
        if not isinstance(row, Mapping):
            raise TypeError(f"{name}[{i}] is {row!r}, not a dict; {hint}")
        for key in row:
            if isinstance(key, bool) or not isinstance(key, numbers.Integral):
                raise TypeError(f"{name}[{i}] has the key {key!r}, not a player number; {hint}")


def _check_start(value, name: str) -> None:
    if value is not None and isinstance(value, (pd.DataFrame, pd.Series, str, bytes, Mapping)):
        raise TypeError(f"{name} is a {type(value).__name__}; fit_backend takes a list with "
                        "one entry per player number (rankgroups.fit also takes a dict by name)")


def checked_fit_backend(wins, ties, *args, **kwargs):
    """`MCMC_core.fit_backend` after a check that catches names or tables where
    contest lists belong, with a short message instead of the binding's list of
    accepted signatures."""
    _check_contest_lists(wins, "wins")
    _check_contest_lists(ties, "ties")
    for name in ("initial_partition", "initial_scores"):
        _check_start(kwargs.get(name), name)
    for value, name in zip(args, ("initial_partition", "partition_fixed", "initial_scores")):
        if name != "partition_fixed":
            _check_start(value, name)
    from rankgroups import _native

    return _native().fit_backend(wins, ties, *args, **kwargs)


def wrapped_fit_backend():
    """The checked fit_backend carrying the native function's documentation."""
    from rankgroups import _native

    return _documented_like(_native().fit_backend)


@functools.lru_cache(maxsize=1)
def _documented_like(native):
    # One wrapper per native function, so that rankgroups.fit_backend is
    # always the same object.
    @functools.wraps(native, assigned=("__doc__", "__name__", "__qualname__"))
    def fit_backend(wins, ties, *args, **kwargs):
        return checked_fit_backend(wins, ties, *args, **kwargs)

    return fit_backend
