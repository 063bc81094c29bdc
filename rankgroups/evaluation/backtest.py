"""Rolling backtests: refit on every game before a cut, predict the games up
to the next cut, and score the predictions against what happened.

Every step is one whole fit (`rankgroups.fit`, its chains on the threads of
the process that runs it), and the steps run in parallel as tasks of an
executor: local processes by default, or a Dask ``distributed.Client``.
Each task receives the games (the data once per task) and returns the
predictions of its step.  A step's fit has the backtest's seed, so a
backtest gives the same predictions however and wherever its steps run.

With ``home="first"`` every step's fit has a home advantage and every
prediction gives it to the first player, except in the games that
``neutral`` marks as played on neutral ground.

A game whose player has no game before the cut has no rating to predict
from: it is left out of the scores (``predicted`` False in the table), as
are games of weight 0.  The baseline forecast is the frequencies of wins of
the first player, ties and wins of the second among the games before the cut
(`rankgroups.evaluation.scoring_rules.outcome_frequencies`), scored on the same games.
"""

from __future__ import annotations

import concurrent.futures
import math
import multiprocessing
import numbers
import os
import time
import warnings
from typing import NamedTuple

import numpy as np
import pandas as pd

from rankgroups.fitting.executors import check_executor, is_dask_client
from rankgroups.evaluation.scoring_rules import forecast_scores, outcome_frequencies

__all__ = ["backtest", "Backtest", "cut_positions"]

PERIODS = {"month": "MS", "week": "W-MON"}


class Backtest(NamedTuple):
    """The result of `backtest`.

    ``predictions``: one row per game after the first cut, in date order:
    ``step``, ``cut`` (the date or game number of the step's cut), ``date``
    (when given), ``first``, ``second``, ``result`` (1, 0.5, 0 for the first
    player), ``weight``, ``home`` (with ``home=``: whether the first player
    was at home), ``predicted``, the model's ``p_first``, ``p_tie``,
    ``p_second`` and the baseline's ``base_first``, ``base_tie``,
    ``base_second`` (NaN where not predicted).

    ``scores``: rows ``model`` and ``baseline``; columns ``log_loss``,
    ``brier``, ``accuracy`` and ``games`` (the weight of the predicted games).

    ``steps``: one row per step: ``cut``, ``end``, ``train_games``,
    ``test_games``, ``predicted``, ``seconds`` (of its fit and predictions)
    and ``warnings`` (the messages of the fit's warnings, joined by " | ")."""

    predictions: pd.DataFrame
    scores: pd.DataFrame
    steps: pd.DataFrame


def cut_positions(dates: pd.Series | None, every, count: int) -> tuple[np.ndarray, list]:
    """Positions (into the games in date order) where each step's test games
    begin, and the label of each cut.  With `every` a number N, a cut after
    every N games; with "month" or "week", at the start of every calendar
    month or week (Monday) after the first game."""
    if isinstance(every, numbers.Integral) and not isinstance(every, bool):
        if every < 1:
            raise ValueError(f"every must be 'month', 'week' or a whole number of games of at "
                             f"least 1, got {every!r}")
        positions = np.arange(int(every), count, int(every))
        return positions, [int(p) for p in positions]
    if every not in PERIODS:
        raise ValueError(f"every must be 'month', 'week' or a whole number of games, "
                         f"got {every!r}")
    if dates is None:
        raise ValueError(f"every={every!r} needs date=, the column of the games' dates")
    first, last = dates.iloc[0], dates.iloc[-1]
    cuts = pd.date_range(first, last, freq=PERIODS[every], normalize=True)
    cuts = cuts[cuts > first.normalize()] if len(cuts) else cuts
    positions = np.searchsorted(dates.to_numpy(), cuts.to_numpy(), side="left")
    keep = positions < count
    return positions[keep], [c for c, k in zip(cuts, keep) if k]


def _step_task(first, second, result, weight, home, start: int, stop: int, fit_options: dict):
    """One step: the fit on games [0, start) and the predictions of games
    [start, stop); `home` flags the games whose first player was at home, or
    is None when every game is neutral.  Returns (p, seconds, warnings), p of
    shape (stop - start, 3) with NaN rows for games it cannot predict."""
    from rankgroups.fitting.driver import fit

    began = time.monotonic()
    train = slice(0, start)
    sides = {} if home is None else dict(home="first", neutral=~home[train])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fitted = fit(first=first[train], second=second[train], result=result[train],
                     weight=weight[train], progress=False, **sides, **fit_options)
    known = set(fitted._index)
    tests = range(start, stop)
    usable = [k for k in tests if first[k] in known and second[k] in known and weight[k] > 0]
    p = np.full((stop - start, 3), math.nan)
    if usable:
        neutral = False if home is None else [not home[k] for k in usable]
        table = fitted.predict([first[k] for k in usable], [second[k] for k in usable], neutral=neutral)
        rows = np.asarray(usable) - start
        p[rows] = table[["p_first", "p_tie", "p_second"]].to_numpy()
    messages = sorted({f"{w.category.__name__}: {w.message}" for w in caught})
    return p, time.monotonic() - began, messages


def _column(data, given, name: str, count: int | None = None) -> np.ndarray:
    if isinstance(given, str) and data is not None:
        if given not in data:
            raise ValueError(f"{name}={given!r} is not a column of the table")
        values = data[given]
    else:
        values = given
    array = np.empty(len(values), dtype=object)
    array[:] = list(values)
    if count is not None and len(array) != count:
        raise ValueError(f"{name} has {len(array)} entries for {count} games")
    return array


def backtest(data=None, *, first, second, result=None, first_score=None, second_score=None,
             weight=None, home=None, neutral=None, date=None, every="month", executor="processes",
             workers=None, seed: int | None = None, progress: bool = False,
             **fit_options) -> Backtest:
    """Refit on every game before each cut and predict the games up to the
    next cut; score the predictions and the outcome-frequency baseline.

    Parameters
    ----------
    data, first, second, result, first_score, second_score, weight, home, neutral
        The games, as for `rankgroups.fit`: with ``home="first"`` the first
        player of every game was at home, unless ``neutral`` marks the game
        as played on neutral ground; every step's fit then has a home
        advantage, and its predictions give it to the side that had it.
    date : column name or sequence, optional
        When each game was played (anything `pandas.to_datetime` reads); the
        games are taken in date order (stable: games of one date keep their
        order).  Without it, in the order given.
    every : "month", "week" or int
        Where the cuts are: at the start of every calendar month or week
        (Monday) after the first game, or after every N games.
    executor : "processes", "serial", a distributed.Client or a concurrent.futures.Executor
        Where the steps run: a pool of local processes (default; one per
        core, or ``workers``), one after the other in this process
        ("serial"), or the given client or executor.
    seed : int, optional
        The seed of every step's fit (drawn once when None).
    progress : bool
        Print a line per finished step on standard error.
    **fit_options
        Passed to every step's `rankgroups.fit`: ``chains``, ``samples``,
        ``burn``, ``timeout`` (per step) and sampler options.

    Returns
    -------
    Backtest
        ``predictions`` game by game, ``scores`` of the model and of the
        baseline (log-loss, Brier score, accuracy) and ``steps``.
    """
    import secrets

    from rankgroups.games.reading import read_games

    for reserved in ("progress", "executor", "stop"):
        if reserved in fit_options:
            raise TypeError(f"backtest() got the fit option {reserved!r}, which it sets itself")
    if not (executor in ("processes", "serial")):
        check_executor(executor)
    # Read once here, so that data errors name the rows before any work.
    games = read_games(data, first=first, second=second, result=result,
                       first_score=first_score, second_score=second_score, weight=weight,
                       home=home, neutral=neutral)
    players = games.contests.players
    count = games.num_games
    firsts = _column(None, [players[i] for i in games.first], "first")
    seconds = _column(None, [players[i] for i in games.second], "second")
    outcomes = np.asarray(games.outcome, dtype=float)
    weights = np.asarray(games.weight, dtype=float)
    sides = None if games.home is None else np.asarray(games.home, dtype=bool)
    dates = None
    if date is not None:
        raw = data[date] if isinstance(date, str) and data is not None and date in data else date
        if isinstance(date, str) and data is not None and date not in data:
            raise ValueError(f"date={date!r} is not a column of the table")
        try:
            values = pd.Series(list(raw))
            if pd.api.types.is_numeric_dtype(values):
                # 20091008 is a day written as a number, not nanoseconds since 1970.
                values = values.astype("int64").astype(str)
            dates = pd.Series(pd.to_datetime(values))
        except (ValueError, TypeError) as err:
            raise ValueError(f"date: cannot read the dates ({err})") from None
        if len(dates) != count:
            raise ValueError(f"date has {len(dates)} entries for {count} games")
        if dates.isna().any():
            row = int(np.flatnonzero(dates.isna().to_numpy())[0])
            raise ValueError(f"date, row {row}: the date is missing")
        order = np.argsort(dates.to_numpy(), kind="stable")
        firsts, seconds, outcomes, weights = (a[order] for a in (firsts, seconds, outcomes,
                                                                  weights))
        if sides is not None:
            sides = sides[order]
        dates = dates.iloc[order].reset_index(drop=True)
    positions, labels = cut_positions(dates, every, count)
    if len(positions) == 0:
        raise ValueError("there is no cut with games before and after it; use a smaller "
                         "every=")
    if seed is None:
        seed = secrets.randbelow(2**31)
    options = dict(fit_options, seed=seed)
    ends = list(positions[1:]) + [count]

    pool, own = executor, False
    if executor == "processes":
        # Workers forked from a fork server, not from this process: a fork of
        # a process with threads (a Dask client's event loop, a web server's
        # workers) copies locks other threads may hold, and the child can
        # hang on them.  As with any process pool that does not fork, a
        # script that calls backtest keeps it under `if __name__ == "__main__":`.
        pool = concurrent.futures.ProcessPoolExecutor(
            max_workers=workers or os.cpu_count(),
            mp_context=multiprocessing.get_context("forkserver"))
        own = True
    arguments = [(firsts, seconds, outcomes, weights, sides, int(a), int(b), options)
                 for a, b in zip(positions, ends)]
    try:
        if executor == "serial":
            outputs = []
            for k, args in enumerate(arguments):
                outputs.append(_step_task(*args))
                if progress:
                    _report(k, len(arguments))
        else:
            if is_dask_client(pool):
                futures = [pool.submit(_step_task, *args, pure=False) for args in arguments]
            else:
                futures = [pool.submit(_step_task, *args) for args in arguments]
            outputs = []
            for k, future in enumerate(futures):
                outputs.append(future.result())
                if progress:
                    _report(k, len(arguments))
    finally:
        if own:
            pool.shutdown(cancel_futures=True)
    return _assemble(firsts, seconds, outcomes, weights, sides, dates, positions, ends, labels,
                     outputs)


def _report(k: int, total: int) -> None:
    import sys

    print(f"backtest: step {k + 1} of {total} done", file=sys.stderr)


def _assemble(firsts, seconds, outcomes, weights, sides, dates, positions, ends, labels,
              outputs) -> Backtest:
    start = int(positions[0])
    count = len(firsts)
    step = np.zeros(count - start, dtype=np.int64)
    cut = np.empty(count - start, dtype=object)
    p = np.full((count - start, 3), math.nan)
    base = np.full((count - start, 3), math.nan)
    rows = []
    for k, (a, b, label, (probabilities, seconds_taken, messages)) in enumerate(
            zip(positions, ends, labels, outputs)):
        a, b = int(a), int(b)
        step[a - start:b - start] = k
        cut[a - start:b - start] = label
        p[a - start:b - start] = probabilities
        train = slice(0, a)
        frequencies = outcome_frequencies(outcomes[train], weights[train])
        done = ~np.isnan(probabilities[:, 0])
        base[a - start:b - start][done] = frequencies
        rows.append({"cut": label, "end": labels[k + 1] if k + 1 < len(labels) else None,
                     "train_games": a, "test_games": b - a, "predicted": int(done.sum()),
                     "seconds": seconds_taken, "warnings": " | ".join(messages)})
    predicted = ~np.isnan(p[:, 0])
    table = {"step": step, "cut": cut}
    if dates is not None:
        table["date"] = dates.iloc[start:].to_numpy()
    table.update(first=firsts[start:], second=seconds[start:], result=outcomes[start:],
                 weight=weights[start:])
    if sides is not None:
        table["home"] = sides[start:]
    table.update(predicted=predicted,
                 p_first=p[:, 0], p_tie=p[:, 1], p_second=p[:, 2],
                 base_first=base[:, 0], base_tie=base[:, 1], base_second=base[:, 2])
    predictions = pd.DataFrame(table)
    if predicted.any():
        results, w = outcomes[start:][predicted], weights[start:][predicted]
        scores = pd.DataFrame({"model": forecast_scores(p[predicted], results, w),
                               "baseline": forecast_scores(base[predicted], results, w)}).T
    else:
        scores = pd.DataFrame(math.nan, index=["model", "baseline"],
                              columns=["log_loss", "brier", "accuracy", "games"])
    return Backtest(predictions, scores, pd.DataFrame(rows))
