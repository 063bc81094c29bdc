"""`fit`: groups and scores from a table of games.

`fit` reads the games (see `rankgroups.games.reading`), chooses the starting state
(`rankgroups.fitting.start`), runs the native sampler `MCMC_core.fit_backend`
behind its guard (`rankgroups.fitting.checked_backend`) with a progress bar
(`rankgroups.fitting.progress`) and wraps its result in a `Fit`
(`rankgroups.results.fit`), whose tables carry the players' names.
"""

from __future__ import annotations

import difflib
import functools
import numbers
import secrets
import time
import warnings
from collections.abc import Hashable, Mapping, Sequence

import numpy as np
import pandas as pd

from rankgroups.fitting import defaults
from rankgroups.fitting.checked_backend import checked_fit_backend
from rankgroups.fitting.executors import ClusterLostError, check_executor, run_chains
from rankgroups.results.fit import ConvergenceWarning, Fit, player_index
from rankgroups.games.reading import components, default_row_name, read_games
from rankgroups.fitting.progress import ProgressBar, wants_progress
from rankgroups.games.records import (
    FewGamesWarning,
    few_games_message,
    games_weight,
    light_games_message,
)
from rankgroups.fitting.start import choose_start, choose_tempering
from rankgroups.results.stuck_chains import stuck_chains_message
from rankgroups.fitting.early_end import (
    InterruptedFitWarning,
    budget_message,
    interrupted_message,
    sample_interruptibly,
)

__all__ = ["fit", "Fit", "ConvergenceWarning", "checked_fit_backend", "player_index"]


# fit_backend's arguments that fit() sets from its own, under fit()'s name.
_SET_BY_FIT = {"wins": "data", "ties": "data", "advantaged": "home", "num_chains": "chains",
               "samples_per_chain": "samples", "burn_sweeps": "burn", "seed": "seed",
               "timeout": "timeout", "show_progress": "progress", "progress": "progress"}
# fit_backend's arguments that are no sampler option either: the call's
# progress and stop (fit() has its own), and the chains of a part of a fit
# (the executors set them).  Every other argument of fit_backend passes
# through fit(**sampler_options): SAMPLER_OPTIONS, read from the native
# table of fit_backend's arguments on first use.
_NOT_PASSED = ("show_progress", "progress", "burn_progress", "stop", "first_chain")


@functools.cache
def _sampler_options() -> tuple[str, ...]:
    from rankgroups import sampler_tables

    return tuple(name for name, _, _ in sampler_tables.arguments("fit_backend")
                 if name not in _SET_BY_FIT and name not in _NOT_PASSED)


def __getattr__(name: str):
    if name == "SAMPLER_OPTIONS":
        return _sampler_options()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


_MAX_SEED = 2**31 - 1


def _by_player(value, players: list, name: str, kind: type) -> list:
    """A per-player starting value given as a mapping by name or a sequence in
    player order, as a list in player order."""
    if isinstance(value, (Mapping, pd.Series)):
        items = dict(value.items())
        unknown = [k for k in items if k not in set(players)]
        missing = [p for p in players if p not in items]
        if unknown or missing:
            parts = []
            if unknown:
                parts.append("unknown player(s) " + ", ".join(map(repr, unknown[:5])))
            if missing:
                parts.append("no entry for " + ", ".join(map(repr, missing[:5]))
                             + (", ..." if len(missing) > 5 else ""))
            raise ValueError(f"{name}: {'; '.join(parts)}")
        values = [items[p] for p in players]
    elif (isinstance(value, (str, bytes, pd.DataFrame))
          or not isinstance(value, (Sequence, np.ndarray))):
        raise TypeError(f"{name} must be a dict from player name to value, or a list in the "
                        f"order of the players (sorted names), got {type(value).__name__}")
    else:
        values = list(value)
        if len(values) != len(players):
            raise ValueError(f"{name} has {len(values)} entries for {len(players)} players")
    if kind is float:
        return [float(v) for v in values]
    # Group labels may be any hashable values; the sampler wants 0 .. K-1.
    labels: dict[Hashable, int] = {}
    return [labels.setdefault(v, len(labels)) for v in values]


class _Deadline:
    """The end of a call's time budget, fixed once at its start: every native
    call the call makes gets the time that is left, so that the budget bounds
    the whole call, not each part of it."""

    def __init__(self, seconds: float, start: float | None = None):
        self.seconds = float(seconds)
        self.end = (time.monotonic() if start is None else start) + self.seconds

    def remaining(self) -> float:
        return self.end - time.monotonic()


def _check_options(options: dict) -> None:
    for key in options:
        if key in _SET_BY_FIT:
            raise TypeError(f"fit() sets fit_backend's {key!r} itself; "
                            f"pass fit's {_SET_BY_FIT[key]}= instead")
        options = _sampler_options()
        if key not in options:
            close = difflib.get_close_matches(key, options, n=1)
            hint = f"; did you mean {close[0]!r}?" if close else ""
            raise TypeError(f"fit() got an unknown sampler option {key!r}{hint} "
                            f"(sampler options: {', '.join(options)})")


def _positive_int(value, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError(f"{name} must be a whole number of at least 1, got {value!r}")
    return int(value)


def fit(data=None, *, first, second, result=None, first_score=None, second_score=None,
        weight=None, home=None, neutral=None, chains: int = defaults.DEFAULT_CHAINS,
        samples: int | None = None, burn: int = defaults.DEFAULT_BURN,
        seed: int | None = None, timeout: float = defaults.DEFAULT_TIMEOUT,
        progress: bool | None = None, min_games: int | None = None, stop=None,
        executor=None, **sampler_options) -> Fit:
    """Fit groups and scores to a table of games.

    Reads the games, chooses the chains' starting state and tempering
    (unless given: for at most 20,000 players the sampler first searches for
    a partition of small description length and every chain starts there,
    from the scores of the search's warm-up, its parameters warmed up on
    that start; up to 500 players each chain also runs a ladder of 6
    tempered rungs whose spacing adapts during burn-in, of which the top 2
    go on sampling with the sweeps of all 6), runs the native
    sampler `MCMC_core.fit_backend` and returns a `Fit` by player name.

    Parameters
    ----------
    data : pandas.DataFrame or mapping of columns, optional
        The games, one row per game.  Without it, ``first``, ``second`` and the
        outcome arguments are sequences with one entry per game.  Columns are
        read by position; pandas Series with different indexes are refused.
    first, second : column name or sequence
        The two players of every game.  Names may be any hashable values
        (tuples too); a player may not play itself.  Names equal in Python
        but written differently (1, 1.0, True) or different but printed the
        same (1 and "1"; "é" as one character and as "e" with a combining
        accent) are refused; names that differ only in case or
        surrounding spaces are kept apart with a `rankgroups.NameWarning`.
        Repeated games add up.
    result : column name or sequence, optional
        The outcome for the first player: 1 won, 0.5 tie, 0 lost (numbers
        or text), or the strings "W", "D", "L".
    first_score, second_score : column name or sequence, optional
        Instead of ``result``: points or goals of each player (numbers or
        text), compared exactly as given (integers as integers); they must be
        finite and not negative.
    weight : column name or sequence, optional
        Weight of every game (finite, not negative); 1 by default.  A game
        of weight w counts as w games.
    home : "first" or None
        Who played at home (or had the first move): "first", every game's
        first player, unless ``neutral`` says the game was neutral.  The
        model then has an order effect eta, what playing at home adds to a
        score: P(home wins) ~ e^(s_home + eta), P(tie) ~ nu e^((s_home +
        eta + s_away) / 2), P(away wins) ~ e^s_away, with the prior N(0, 1)
        on eta (`Fit.home_advantage`).  None (the default): every game is
        neutral.
    neutral : column name or sequence, optional
        With ``home="first"``: True for the games played on neutral ground
        (1/0 and "yes"/"no" too), which have no home side.
    chains : int
        Independent chains, run concurrently (default 4).
    samples : int, optional
        Samples recorded per chain.  By default 1000 for up to 500 players
        (the tempered fits) and 4 per player beyond, up to 4000 (at 1,000
        players), so that the Monte Carlo error of a chain's mean
        description length, whose spread grows as the root of the players,
        stays near half a nat; fits so large that players x samples would
        pass 4 million per chain record fewer, down to 1000
        (`rankgroups.fitting.defaults.default_samples`).
    burn : int
        Burn-in iterations per chain before recording (default 500); one
        iteration is ``sweeps_per_sample`` sweeps (10 unless given).
    seed : int, optional
        Seed of the whole fit; drawn at random when None and kept in
        ``Fit.seed`` to repeat the fit.
    timeout : float
        Time budget in seconds for the whole call (default 600); chains out
        of time keep what they recorded, and `fit` warns, naming the chains
        that stopped early or recorded nothing.
    progress : bool, optional
        Show a progress bar (burn-in, then sampling); by default only when
        standard error is a terminal or in a notebook.
    min_games : int, optional
        Leave players with fewer games out of ``ratings``, ``groups`` and
        the plots (they stay in the fit).  Without it, `fit` warns
        (`rankgroups.FewGamesWarning`) about players with fewer than 5 games.
    stop : threading.Event or None
        Anything with ``is_set()``: once set (from any thread), every chain
        stops within a few milliseconds and the fit returns what was
        recorded, like Ctrl-C.  Lets a fit running in a background thread
        (a notebook, a web application) be cancelled from another.
    executor : distributed.Client or concurrent.futures.Executor, optional
        Run every chain as a task there (the start search, when there is
        one, as one task before them) instead of on this process's threads;
        the `Fit` is the same, sample for sample (`rankgroups.fitting.executors`).
        Each task receives the contest lists (and the games with a home
        side).  A worker that dies costs the engine's retry (Dask reruns the
        task elsewhere); an error of a task is raised.  ``timeout`` bounds
        the call whatever the workers do (chains no worker ran count as
        having recorded nothing), and a client or scheduler lost during the
        fit raises `rankgroups.ClusterLostError`.
    **sampler_options
        Passed to `MCMC_core.fit_backend` under their own names: fixed model
        parameters (``ties_parameter=...``), ``num_groups``, tempering
        (``num_tempering_chains``, ``sampling_rungs``, ``beta``),
        ``sweeps_per_sample``, ``thinning``, ``moves`` (default
        "posterior") and the starting state
        ``initial_partition`` and ``initial_scores`` (each a dict by player
        name, or a list in the order of ``Fit.players``).

    Returns
    -------
    Fit
        On Ctrl-C or a set ``stop`` after some samples were recorded, the fit
        of those samples, with ``interrupted`` True and a warning; Ctrl-C
        before the first sample raises KeyboardInterrupt, a stop before it
        RuntimeError.

    Raises
    ------
    ValueError
        For unknown or repeated columns, no games, and data errors, each
        naming the argument, the column, the row and the value: missing
        values, a player against itself, results that are not results,
        scores or weights that are not finite numbers or are negative,
        names that collide, inputs of different lengths.
    RuntimeError
        When no sample was recorded within the time budget.
    ClusterLostError
        A RuntimeError: the ``executor`` went away during the fit (a closed
        Dask client, a lost scheduler); its ``fit`` holds the samples of the
        chains that had finished (None when none had).

    Warns
    -----
    ConvergenceWarning
        When some R-hat exceeds 1.01 or some bulk ESS is below 400.
    FewGamesWarning
        When players have fewer than 5 games and ``min_games`` is not given,
        and when the games of players with enough of them weigh less than 5
        (or ``min_games``) games of weight 1 together.
    NameWarning
        When names differ only in case or surrounding spaces.
    UserWarning
        When the time budget cut sampling short or Ctrl-C stopped it, or when
        the players fall into components that never play each other.
    """
    started = time.monotonic()
    # The command line names the lines of its file in errors instead of rows.
    row_name = sampler_options.pop("_row_name", default_row_name)
    games = read_games(data, first=first, second=second, result=result,
                       first_score=first_score, second_score=second_score, weight=weight,
                       home=home, neutral=neutral, row_name=row_name)
    chains = _positive_int(chains, "chains")
    if samples is not None:
        samples = _positive_int(samples, "samples")
    if isinstance(burn, bool) or not isinstance(burn, numbers.Integral) or burn < 0:
        raise ValueError(f"burn must be a whole number, not negative, got {burn!r}")
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real) or not timeout > 0:
        raise ValueError(f"timeout must be a positive number of seconds, got {timeout!r}")
    deadline = _Deadline(timeout, started)
    if seed is None:
        seed = secrets.randbelow(_MAX_SEED + 1)
    elif (isinstance(seed, bool) or not isinstance(seed, numbers.Integral)
          or not 0 <= seed <= _MAX_SEED):
        raise ValueError(f"seed must be a whole number from 0 to {_MAX_SEED}, got {seed!r}")
    show = wants_progress(progress)
    if min_games is not None:
        min_games = _positive_int(min_games, "min_games")
    _check_options(sampler_options)
    check_executor(executor)

    contests = games.contests
    players = contests.players
    if samples is None:
        samples = defaults.default_samples(len(players))
    parts = components(contests, games.advantaged)
    if len(parts) > 1:
        sizes = ", ".join(str(len(p)) for p in parts[:6]) + (", ..." if len(parts) > 6 else "")
        small = ", ".join(repr(players[i]) for i in parts[-1][:5])
        warnings.warn(
            f"the players fall into {len(parts)} components that never play each other "
            f"(sizes {sizes}; the smallest: {small}); scores are comparable only within a "
            "component, not across components",
            UserWarning, stacklevel=2)

    options = dict(sampler_options)
    if games.advantaged is not None:
        options["advantaged"] = games.advantaged
    options["initial_scores"] = (_by_player(options["initial_scores"], players,
                                            "initial_scores", float)
                                 if "initial_scores" in options else [0.0] * len(players))
    if "moves" not in options and defaults.DEFAULT_MOVES is not None:
        options["moves"] = defaults.DEFAULT_MOVES
    if "initial_partition" in options:
        options["initial_partition"] = _by_player(options["initial_partition"], players,
                                                  "initial_partition", int)
    choose_start(len(players), options)
    choose_tempering(len(players), options)
    if len(players) <= defaults.WARMUP_LIMIT:
        options.setdefault("param_warmup_sweeps", defaults.DEFAULT_WARMUP)

    bar = None
    if show:
        bar = ProgressBar(chains * int(burn), chains * samples)
        options["progress"] = bar
        options["burn_progress"] = bar.burn
    def settings_of(interrupted: bool) -> dict:
        return dict(chains=chains, samples=samples, burn=int(burn), seed=int(seed),
                    timeout=float(timeout), num_games=games.num_games, num_ties=games.num_ties,
                    interrupted=interrupted)

    native, left = None, deadline.remaining()
    try:
        if left > 0.0:
            backend = checked_fit_backend if executor is None else functools.partial(
                run_chains, executor)
            native, interrupted = sample_interruptibly(lambda: backend(
                contests.wins, contests.ties, num_chains=chains, samples_per_chain=samples,
                burn_sweeps=int(burn), seed=int(seed), timeout=left, stop=stop, **options))
    except ClusterLostError as lost:
        # The chains that finished before the cluster went away, as a Fit.
        if lost.partial_result is not None and lost.partial_result.num_samples:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                lost.fit = Fit(lost.partial_result, players, settings=settings_of(True),
                               games=games, min_games=min_games, components=parts)
        raise
    finally:
        if bar is not None:
            bar.close()

    if native is not None and native.num_samples == 0 and native.stop_reason == "stopped":
        raise RuntimeError("the fit was stopped before its first sample was recorded")
    if native is None or native.num_samples == 0:
        raise RuntimeError(
            f"no sample was recorded within the time budget of {timeout:g} s for the whole "
            "call; raise timeout (or lower burn)")
    result_fit = Fit(native, players, settings=settings_of(interrupted), games=games,
                     min_games=min_games, components=parts)
    chain_ids = result_fit._scalars["chain"].to_numpy()
    if interrupted:
        warnings.warn(interrupted_message(chain_ids, chains, samples), InterruptedFitWarning,
                      stacklevel=2)
    elif native.num_samples < chains * samples:
        warnings.warn(budget_message(chain_ids, chains, samples, timeout), UserWarning,
                      stacklevel=2)
    counts = result_fit.records["games"].to_numpy()
    if min_games is None:
        few = few_games_message(players, counts, defaults.FEW_GAMES)
        if few:
            warnings.warn(few, FewGamesWarning, stacklevel=2)
    # Games enough, but weights so small that they hold little: the players
    # in the ratings whose games weigh less than the limit on their number.
    light = light_games_message(players, counts, games_weight(
        games.first, games.second, games.weight, len(players)),
        defaults.FEW_GAMES if min_games is None else min_games)
    if light:
        warnings.warn(light, FewGamesWarning, stacklevel=2)
    stuck = stuck_chains_message(chain_ids, result_fit._scalars["description_length"],
                                 result_fit._scalars["num_groups"],
                                 int(options.get("num_tempering_chains", 1)))
    if stuck:
        warnings.warn(stuck, ConvergenceWarning, stacklevel=2)
    message = result_fit._convergence_message()
    if message:
        warnings.warn(message, ConvergenceWarning, stacklevel=2)
    return result_fit
