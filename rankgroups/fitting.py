"""`fit`: groups and scores from a table of games, and the `Fit` it returns.

`fit` reads the games (see `rankgroups.games`), chooses the starting state,
runs the native sampler `MCMC_core.fit_backend` and wraps its result in a
`Fit`, whose tables carry the players' names.
"""

from __future__ import annotations

import difflib
import functools
import math
import numbers
import secrets
import time
import warnings
from collections.abc import Hashable, Mapping, Sequence

import numpy as np
import pandas as pd

from rankgroups import _defaults
from rankgroups.backend import checked_fit_backend
from rankgroups.compare import adjusted_rand_index
from rankgroups.diagnostics import diagnostics_many, hdi_many
from rankgroups.executors import check_executor, run_chains
from rankgroups.games import components, default_row_name, read_games
from rankgroups.names import check_names, label
from rankgroups.predictions import prediction_table
from rankgroups.progress import ProgressBar, wants_progress
from rankgroups.records import RECORD_COLUMNS, FewGamesWarning, few_games_message, records
from rankgroups.stuck_chains import stuck_chains_message
from rankgroups.stopping import (
    InterruptedFitWarning,
    budget_message,
    interrupted_message,
    sample_interruptibly,
)

__all__ = ["fit", "Fit", "ConvergenceWarning", "checked_fit_backend"]


class ConvergenceWarning(UserWarning):
    """The chains of a fit have not mixed well enough for its summaries to be
    trusted: some R-hat is above 1.01 or some bulk effective sample size is
    below 400."""


# Model parameters recorded with every sample, in the order of the tables.
PARAMETERS = ("density_in", "density_out", "variation_in", "variation_out",
              "degree_correction", "individual_depth", "group_depth", "ties_parameter")
# Per-sample quantities besides the scores that get diagnostics.
SCALARS = PARAMETERS + ("num_groups", "description_length")
TERMS = ("H_A_b", "H_b", "H_M", "H_k", "H_A_G_k_M_b", "H_A_G_b", "H_Adir_G_A_s_nu",
         "H_s_G_b_depths")

# fit_backend's arguments that fit() sets from its own, under fit()'s name.
_SET_BY_FIT = {"wins": "data", "ties": "data", "num_chains": "chains",
               "samples_per_chain": "samples", "burn_sweeps": "burn", "seed": "seed",
               "timeout": "timeout", "show_progress": "progress", "progress": "progress"}
# fit_backend's arguments that pass through fit(**sampler_options).
SAMPLER_OPTIONS = (
    "initial_partition", "partition_fixed", "initial_scores", "scores_fixed", "assortative",
    "variation_in", "variation_out", "degree_correction", "individual_depth",
    "initial_individual_depth", "group_depth", "initial_group_depth", "ties_parameter",
    "num_groups", "num_groups_fixed", "sweeps_per_sample", "param_warmup_sweeps", "thinning",
    "beta", "num_tempering_chains", "moves", "start", "ladder",
)
_MAX_SEED = 2**31 - 1


def _score_column(name) -> str:
    return f"score[{label(name)}]"


def _group_column(name) -> str:
    return f"group[{label(name)}]"


def player_index(names) -> pd.Index:
    """An index of player names that keeps tuple names whole (no MultiIndex)."""
    return pd.Index(list(names), dtype=object, tupleize_cols=False, name="player")


# --- fit -------------------------------------------------------------------------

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


def _choose_start(num_players: int, options: dict) -> None:
    """Where the chains start, set in `options` for fit_backend.

    Single-node moves cross slowly between distant partitions, and the
    block-model parameters settle to fit whatever partition a chain holds, so
    chains started from one group or from every player alone can stay far
    from the posterior's main mode.  Without a given starting partition the
    sampler first searches for a partition of small description length
    (``start="search"``: agglomeration from every player alone, then node
    moves and merges with the parameters at their best values) and every
    chain starts there, its parameters first warmed up on that partition.
    The search holds a groups-by-groups table of every player alone, so
    data sets above the limit start in one group instead."""
    if "initial_partition" in options:
        return
    options["initial_partition"] = [0] * num_players
    if num_players <= _defaults.SEARCH_START_LIMIT and not options.get("partition_fixed"):
        options.setdefault("start", "search")


def _choose_tempering(num_players: int, options: dict) -> None:
    """Replica exchange, set in `options` for fit_backend.

    The partition and the block-model parameters together can have modes
    that single chains leave only rarely (groups split along a conference
    or not, with the dispersion of the between-group counts following); a
    few rungs at lower beta, whose spacing adapts during burn-in, carry the
    chain between them and also help the parameters whose posteriors are
    long, narrow valleys.  It costs one sweep per rung: the default is
    DEFAULT_RUNGS rungs for the posterior moves up to TEMPERING_LIMIT
    players, and none with the classic moves or beyond (where each sweep
    is already long).  Rungs given by the caller get the adaptive ladder
    unless a ladder is given too."""
    if options.get("moves", _defaults.DEFAULT_MOVES) != "posterior":
        return
    if "num_tempering_chains" not in options:
        if num_players > _defaults.TEMPERING_LIMIT:
            return
        options["num_tempering_chains"] = _defaults.DEFAULT_RUNGS
    if options["num_tempering_chains"] > 1:
        options.setdefault("ladder", "adaptive")


def _check_options(options: dict) -> None:
    for key in options:
        if key in _SET_BY_FIT:
            raise TypeError(f"fit() sets fit_backend's {key!r} itself; "
                            f"pass fit's {_SET_BY_FIT[key]}= instead")
        if key not in SAMPLER_OPTIONS:
            close = difflib.get_close_matches(key, SAMPLER_OPTIONS, n=1)
            hint = f"; did you mean {close[0]!r}?" if close else ""
            raise TypeError(f"fit() got an unknown sampler option {key!r}{hint} "
                            f"(sampler options: {', '.join(SAMPLER_OPTIONS)})")


def _positive_int(value, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError(f"{name} must be a whole number of at least 1, got {value!r}")
    return int(value)


def fit(data=None, *, first, second, result=None, first_score=None, second_score=None,
        weight=None, chains: int = _defaults.DEFAULT_CHAINS,
        samples: int = _defaults.DEFAULT_SAMPLES, burn: int = _defaults.DEFAULT_BURN,
        seed: int | None = None, timeout: float = _defaults.DEFAULT_TIMEOUT,
        progress: bool | None = None, min_games: int | None = None, stop=None,
        executor=None, **sampler_options) -> Fit:
    """Fit groups and scores to a table of games.

    Reads the games, chooses the chains' starting state and tempering
    (unless given: for at most 20,000 players the sampler first searches for
    a partition of small description length and every chain starts there,
    from the scores of the search's warm-up, its parameters warmed up on
    that start; up to 500 players each chain also runs a ladder of 6
    tempered rungs whose spacing adapts during burn-in), runs the native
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
        same (1 and "1") are refused; names that differ only in case or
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
        Weight of every game (finite, not negative); 1 by default.
    chains : int
        Independent chains, run concurrently (default 4).
    samples : int
        Samples recorded per chain (default 1000).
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
    **sampler_options
        Passed to `MCMC_core.fit_backend` under their own names: fixed model
        parameters (``ties_parameter=...``), ``num_groups``, tempering
        (``num_tempering_chains``, ``beta``), ``sweeps_per_sample``,
        ``thinning``, ``moves`` (default "posterior") and the starting state
        ``initial_partition`` and ``initial_scores`` (each a dict by player
        name, or a list in the order of ``Fit.players``).

    stop : threading.Event or None
        Anything with ``is_set()``: once set (from any thread), every chain
        stops within a few milliseconds and the fit returns what was
        recorded, like Ctrl-C.  Lets a fit running in a background thread
        (a notebook, a web application) be cancelled from another.
    executor : distributed.Client or concurrent.futures.Executor, optional
        Run every chain as a task there (the start search, when there is
        one, as one task before them) instead of on this process's threads;
        the `Fit` is the same, sample for sample (`rankgroups.executors`).
        Each task receives the contest lists.  A worker that dies costs the
        engine's retry (Dask reruns the task elsewhere); an error of a task
        is raised.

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

    Warns
    -----
    ConvergenceWarning
        When some R-hat exceeds 1.01 or some bulk ESS is below 400.
    FewGamesWarning
        When players have fewer than 5 games and ``min_games`` is not given.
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
                       row_name=row_name)
    chains = _positive_int(chains, "chains")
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
    parts = components(contests)
    if len(parts) > 1:
        sizes = ", ".join(str(len(p)) for p in parts[:6]) + (", ..." if len(parts) > 6 else "")
        small = ", ".join(repr(players[i]) for i in parts[-1][:5])
        warnings.warn(
            f"the players fall into {len(parts)} components that never play each other "
            f"(sizes {sizes}; the smallest: {small}); scores are comparable only within a "
            "component, not across components",
            UserWarning, stacklevel=2)

    options = dict(sampler_options)
    options["initial_scores"] = (_by_player(options["initial_scores"], players,
                                            "initial_scores", float)
                                 if "initial_scores" in options else [0.0] * len(players))
    if "moves" not in options and _defaults.DEFAULT_MOVES is not None:
        options["moves"] = _defaults.DEFAULT_MOVES
    if "initial_partition" in options:
        options["initial_partition"] = _by_player(options["initial_partition"], players,
                                                  "initial_partition", int)
    _choose_start(len(players), options)
    _choose_tempering(len(players), options)
    if len(players) <= _defaults.WARMUP_LIMIT:
        options.setdefault("param_warmup_sweeps", _defaults.DEFAULT_WARMUP)

    bar = None
    if show:
        bar = ProgressBar(chains * int(burn), chains * samples)
        options["progress"] = bar
        options["burn_progress"] = bar.burn
    native, left = None, deadline.remaining()
    try:
        if left > 0.0:
            backend = checked_fit_backend if executor is None else functools.partial(
                run_chains, executor)
            native, interrupted = sample_interruptibly(lambda: backend(
                contests.wins, contests.ties, num_chains=chains, samples_per_chain=samples,
                burn_sweeps=int(burn), seed=int(seed), timeout=left, stop=stop, **options))
    finally:
        if bar is not None:
            bar.close()

    if native is not None and native.num_samples == 0 and native.stop_reason == "stopped":
        raise RuntimeError("the fit was stopped before its first sample was recorded")
    if native is None or native.num_samples == 0:
        raise RuntimeError(
            f"no sample was recorded within the time budget of {timeout:g} s for the whole "
            "call; raise timeout (or lower burn)")
    settings = dict(chains=chains, samples=samples, burn=int(burn), seed=int(seed),
                    timeout=float(timeout), num_games=games.num_games, num_ties=games.num_ties,
                    interrupted=interrupted)
    result_fit = Fit(native, players, settings=settings, games=games, min_games=min_games,
                     components=parts)
    chain_ids = result_fit._scalars["chain"].to_numpy()
    if interrupted:
        warnings.warn(interrupted_message(chain_ids, chains, samples), InterruptedFitWarning,
                      stacklevel=2)
    elif native.num_samples < chains * samples:
        warnings.warn(budget_message(chain_ids, chains, samples, timeout), UserWarning,
                      stacklevel=2)
    if min_games is None:
        few = few_games_message(players, result_fit.records["games"].to_numpy(),
                                _defaults.FEW_GAMES)
        if few:
            warnings.warn(few, FewGamesWarning, stacklevel=2)
    stuck = stuck_chains_message(chain_ids, result_fit._scalars["description_length"],
                                 result_fit._scalars["num_groups"],
                                 int(options.get("num_tempering_chains", 1)))
    if stuck:
        warnings.warn(stuck, ConvergenceWarning, stacklevel=2)
    message = result_fit._convergence_message()
    if message:
        warnings.warn(message, ConvergenceWarning, stacklevel=2)
    return result_fit


# --- the result ----------------------------------------------------------------

class Fit:
    """The result of `rankgroups.fit`: samples and summaries by player name.

    Attributes
    ----------
    players : list
        The player names, in the sampler's numbering.
    samples : pandas.DataFrame
        One row per recorded sample: ``chain``, ``draw`` (position in its
        chain), ``score[NAME]`` and ``group[NAME]`` of every player (raw group
        labels of that sample), the model parameters, ``num_groups``, the
        description-length terms and ``description_length``.
    seed : int
        The seed the fit ran with.
    settings : dict
        chains, samples, burn, seed, timeout, the numbers of games and ties,
        and ``interrupted``.
    interrupted : bool
        True when Ctrl-C stopped the fit: the samples are those recorded
        until then.
    games : rankgroups.games.Games or None
        The games fitted, by player number (for records, per-game
        likelihoods and predictive checks); None for a Fit built from a
        native result alone.
    records : pandas.DataFrame or None
        ``games``, ``wins``, ``draws``, ``losses`` of every player (in the
        order of ``players``), from ``games``.
    min_games : int or None
        Players with fewer games are left out of ``ratings``, ``groups``,
        ``group_table`` and the plots (they are still part of the fit).
    native : MCMC_core.FitResult
        The sampler's own result.
    components : list of list of int
        The players (by position in ``players``) of each set of players that
        never meet the others through any chain of games; one list holding
        everyone when the games connect them all.
    """

    PARAMETERS = PARAMETERS

    def __init__(self, native, players, *, settings: Mapping | None = None, games=None,
                 min_games: int | None = None, components: Sequence[Sequence[int]] | None = None):
        self.native = native
        self.players = list(players)
        num_nodes = len(native.score_means())
        if len(self.players) != num_nodes:
            raise ValueError(f"players has {len(self.players)} names but the fit has "
                             f"{num_nodes} players; give one name per player number")
        if len(set(self.players)) != len(self.players):
            raise ValueError("players lists a name twice; give one name per player number")
        check_names(self.players)
        self.settings = dict(settings or {})
        self.seed = self.settings.get("seed")
        self.interrupted = bool(self.settings.get("interrupted", False))
        self.games = games
        self.min_games = min_games
        self.records = None
        if games is not None and games.first is not None:
            self.records = records(games.first, games.second, games.outcome, games.weight,
                                   num_nodes).set_axis(player_index(self.players))
        n = len(self.players)
        # The samples as arrays (samples x players for the scores and the
        # groups): the tables are made from them, never cell by cell.
        arrays = native.sample_arrays()
        self._scores = arrays["scores"]
        # The outcomes fix score differences; the common level of all scores is
        # held only by the prior and wanders widely, and so does the level of
        # each group of players that never meets the others.  Ratings and
        # their diagnostics use each draw's scores relative to the average
        # player of their component, which is what comparisons of players need.
        self.components = ([list(c) for c in components] if components is not None
                           else [list(range(n))])
        if len(self.components) == 1 and len(self.components[0]) == n:
            self._relative = self._scores - self._scores.mean(axis=1, keepdims=True)
        else:
            self._relative = self._scores.copy()
            for members in self.components:
                if members:
                    part = self._scores[:, members]
                    self._relative[:, members] = part - part.mean(axis=1, keepdims=True)
        self._partitions = arrays["partitions"]
        chain = arrays["chain_id"]
        # Samples come chain by chain: a draw's number is its place in its chain.
        starts = np.flatnonzero(np.r_[True, chain[1:] != chain[:-1]]) if len(chain) else \
            np.zeros(0, dtype=np.int64)
        lengths = np.diff(np.r_[starts, len(chain)])
        draw = np.arange(len(chain)) - np.repeat(starts, lengths)
        scalars = {"chain": chain, "draw": draw}
        for name in PARAMETERS + ("num_groups",) + TERMS:
            scalars[name] = arrays[name]
        scalars["description_length"] = (arrays["H_A_b"] + arrays["H_Adir_G_A_s_nu"]
                                         + arrays["H_s_G_b_depths"])
        scalars["beta"] = arrays["beta"]
        # Everything per sample but the per-player columns.
        self._scalars = pd.DataFrame(scalars)
        self._index = {p: i for i, p in enumerate(self.players)}
        self._cache: dict[str, object] = {}

    # -- persistence --------------------------------------------------------------

    def __getstate__(self) -> dict:
        # What the fit is made of; the tables are made again from it.
        return {"native": self.native, "players": self.players, "settings": self.settings,
                "games": self.games, "min_games": self.min_games,
                "components": self.components}

    def __setstate__(self, state: dict) -> None:
        with warnings.catch_warnings():
            # The names were checked, and warned about, when the fit was made.
            warnings.simplefilter("ignore")
            self.__init__(state["native"], state["players"], settings=state["settings"],
                          games=state["games"], min_games=state["min_games"],
                          components=state["components"])

    def __eq__(self, other) -> bool:
        if not isinstance(other, Fit):
            return NotImplemented
        mine, theirs = self.__getstate__(), other.__getstate__()
        return all(mine[k] == theirs[k] for k in mine if k not in ("games", "native")) \
            and (mine["games"] is None) == (theirs["games"] is None) \
            and (mine["games"] is None or mine["games"] == theirs["games"]) \
            and self.native == other.native

    __hash__ = None

    def save(self, path) -> None:
        """Write the fit to the file `path`, whole or not at all; `rankgroups.load`
        reads it back, in this version and later ones.  The format (a zip of
        numpy arrays and a JSON header with a format version) is described in
        `rankgroups.persistence`.  Player names must be text, numbers,
        booleans, None or tuples of these (pickle keeps any)."""
        from rankgroups.persistence import save

        save(self, path)

    @property
    def samples(self) -> pd.DataFrame:
        """One row per recorded sample: ``chain``, ``draw``, ``score[NAME]`` and
        ``group[NAME]`` of every player, the model parameters, ``num_groups``,
        the description-length terms, ``description_length`` and ``beta``.
        Made on first use (two columns per player: large for a large fit)."""
        if "samples" not in self._cache:
            scalars = self._scalars
            scores = pd.DataFrame(self._scores, copy=False,
                                  columns=[_score_column(p) for p in self.players])
            groups = pd.DataFrame(self._partitions.astype(np.int64), copy=False,
                                  columns=[_group_column(p) for p in self.players])
            self._cache["samples"] = pd.concat(
                [scalars[["chain", "draw"]], scores, groups,
                 scalars.drop(columns=["chain", "draw"])], axis=1)
        return self._cache["samples"]

    def __repr__(self) -> str:
        return (f"<Fit of {len(self.players)} players: {len(self._scalars)} samples in "
                f"{self._scalars['chain'].nunique()} chain(s), seed {self.seed}>")

    # -- draws by chain ---------------------------------------------------------

    def _chain_draws(self, values: np.ndarray) -> np.ndarray:
        """(chains, draws, ...) of per-sample values, every chain cut to the
        length of the shortest chain that recorded anything."""
        chains = self._scalars["chain"].to_numpy()
        ids = np.unique(chains)
        length = min(int(np.sum(chains == c)) for c in ids)
        return np.stack([values[chains == c][:length] for c in ids])

    # -- tables -----------------------------------------------------------------

    def diagnostics(self) -> pd.DataFrame:
        """R-hat, bulk and tail ESS of every score and model quantity.

        Rows are ``score[NAME]`` for every player (relative to the average
        player of its component, as in `ratings`), then the model parameters,
        ``num_groups`` and ``description_length``; a quantity that never
        changed (a fixed parameter) has NaN.  Chains of different lengths (a
        time budget ran out) are cut to the shortest.
        """
        if "diagnostics" not in self._cache:
            names = [_score_column(p) for p in self.players] + list(SCALARS)
            values = np.column_stack([self._relative] + [self._scalars[s].to_numpy(dtype=float)
                                                       for s in SCALARS])
            found = diagnostics_many(self._chain_draws(values))
            table = pd.DataFrame(found, index=pd.Index(names, name="quantity"),
                                 columns=["r_hat", "ess_bulk", "ess_tail"])
            self._cache["diagnostics"] = table
        return self._cache["diagnostics"].copy()

    def _group_numbers(self) -> tuple[np.ndarray, np.ndarray]:
        """(the consensus labels, and the number of every player's group):
        1, 2, ... in decreasing order of the group's mean score (mean over
        its members of their posterior means), the group of the earlier
        first member first on equal means.  Linear in the players."""
        if "group_numbers" not in self._cache:
            n = len(self.players)
            consensus = np.asarray(self.native.consensus_partition()[:n], dtype=np.int64)
            means = self._scores.mean(axis=0)
            labels, inverse = np.unique(consensus, return_inverse=True)
            sizes = np.bincount(inverse, minlength=len(labels))
            group_mean = np.bincount(inverse, weights=means, minlength=len(labels)) / sizes
            first_member = np.full(len(labels), n)
            np.minimum.at(first_member, inverse, np.arange(n))
            order = np.lexsort((first_member, -group_mean))
            number = np.empty(len(labels), dtype=np.int64)
            number[order] = np.arange(1, len(labels) + 1)
            self._cache["group_numbers"] = (labels, number[inverse])
        return self._cache["group_numbers"]

    def _group_labels(self) -> dict[int, int]:
        """Consensus group label -> 1, 2, ... (see `_group_numbers`)."""
        _, numbers = self._group_numbers()
        labels = np.asarray(self.native.consensus_partition()[: len(self.players)])
        return dict(zip(labels.tolist(), numbers.tolist()))

    @property
    def ratings(self) -> pd.DataFrame:
        """One row per player, best first: posterior ``mean`` and ``sd`` of the
        score relative to the average player (each draw's scores minus their
        mean: the data fix only differences of scores, so the common level is
        left out; when the players fall into components that never meet, the
        average player of their own component), the 94 % highest-density interval ``hdi_low`` .. ``hdi_high``,
        ``rank`` (1 = highest mean), consensus ``group`` (1 = the group with
        the highest mean score; groups are who plays whom, not tiers),
        ``r_hat``, ``ess_bulk`` and, for a fit of games, the player's
        ``games``, ``wins``, ``draws`` and ``losses``.  With ``min_games``,
        players with fewer games are left out and the others ranked among
        themselves."""
        if "ratings" not in self._cache:
            means = self._relative.mean(axis=0)
            sds = (self._relative.std(axis=0, ddof=1) if len(self._relative) > 1
                   else np.full(len(self.players), math.nan))
            intervals = hdi_many(self._relative, _defaults.HDI_PROB)
            _, numbers = self._group_numbers()
            diag = self.diagnostics()
            table = pd.DataFrame({
                "mean": means, "sd": sds, "hdi_low": intervals[:, 0],
                "hdi_high": intervals[:, 1],
                "group": numbers,
                "r_hat": diag["r_hat"].to_numpy()[: len(self.players)],
                "ess_bulk": diag["ess_bulk"].to_numpy()[: len(self.players)],
            }, index=player_index(self.players))
            if self.records is not None:
                for name in RECORD_COLUMNS:
                    table[name] = self.records[name].to_numpy()
                if self.min_games is not None:
                    table = table[self.records["games"].to_numpy() >= self.min_games]
            order = np.argsort(-table["mean"].to_numpy(), kind="stable")
            table = table.iloc[order]
            table.insert(4, "rank", np.arange(1, len(table) + 1))
            self._cache["ratings"] = table
        return self._cache["ratings"].copy()

    @property
    def groups(self) -> pd.Series:
        """Player -> consensus group (1 = highest mean score), best player first."""
        return self.ratings["group"].copy()

    @property
    def group_table(self) -> pd.DataFrame:
        """One row per consensus group: ``size``, ``mean_score`` (mean of its
        members' posterior means) and ``members`` (best first)."""
        ratings = self.ratings
        rows = []
        for group, members in ratings.groupby("group", sort=True):
            rows.append((group, len(members), float(members["mean"].mean()),
                         ", ".join(label(p) for p in members.index)))
        table = pd.DataFrame(rows, columns=["group", "size", "mean_score", "members"])
        return table.set_index("group")

    # -- predictions ------------------------------------------------------------

    def _numbers(self, names: list) -> np.ndarray:
        unknown = [n for n in names if not isinstance(n, Hashable) or n not in self._index]
        if unknown:
            raise KeyError(f"unknown player(s): {', '.join(dict.fromkeys(map(repr, unknown)))}")
        return np.array([self._index[n] for n in names], dtype=int)

    def _names(self, value) -> list:
        """A player name, or a sequence of names, as a list of names.  A known
        player is one name even when it is a tuple."""
        if isinstance(value, Hashable) and not isinstance(value, (list, np.ndarray)) \
                and value in self._index:
            return [value]
        sequences = (list, tuple, np.ndarray, pd.Series, pd.Index)
        return list(value) if isinstance(value, sequences) else [value]

    def predict(self, first, second) -> pd.DataFrame:
        """Probabilities of a win of ``first``, a tie and a win of ``second``.

        ``first`` and ``second`` are two player names, or two sequences of
        names of equal length (a name that is a tuple is one name).  Under the
        Davidson model with scores s_i, s_j and ties parameter nu,

            P(i wins) = e^s_i / Z,  P(tie) = nu e^((s_i + s_j) / 2) / Z,
            Z = e^s_i + e^s_j + nu e^((s_i + s_j) / 2),

        evaluated on every sample and averaged (``p_first``, ``p_tie``,
        ``p_second``, summing to 1), with the 94 % highest-density interval
        of each over the samples (``*_low``, ``*_high``).

        Raises KeyError naming players the fit does not know, and ValueError
        for a player against itself (the model has no such games).
        """
        firsts, seconds = self._names(first), self._names(second)
        if len(firsts) != len(seconds):
            raise ValueError(f"first has {len(firsts)} names and second {len(seconds)}; "
                             "give one pair per prediction")
        numbers = self._numbers(firsts + seconds)
        i, j = numbers[: len(firsts)], numbers[len(firsts):]
        same = np.flatnonzero(i == j)
        if same.size:
            k = int(same[0])
            raise ValueError(f"predict: {firsts[k]!r} against itself (pair {k}); a game needs "
                             "two different players")
        return prediction_table(firsts, seconds, self._scores, i, j,
                                self._scalars["ties_parameter"].to_numpy(dtype=float),
                                _defaults.HDI_PROB)

    # -- summaries --------------------------------------------------------------

    def summary(self) -> pd.Series:
        """The fit in a few numbers: minimum description length and mean
        description length, mean number of groups, the groups of the consensus
        and of the MDL partition and their adjusted Rand index, samples
        recorded and requested, and the worst R-hat and smallest bulk ESS
        with the quantity they belong to."""
        diag = self.diagnostics()
        consensus = self.native.consensus_partition()
        mdl = self.native.mdl_partition()
        r_hat = diag["r_hat"].dropna()
        ess = diag["ess_bulk"].dropna()
        requested = self.settings.get("chains", 0) * self.settings.get("samples", 0)
        return pd.Series({
            "mdl": float(self.native.mdl_value),
            "mean_description_length": float(self._scalars["description_length"].mean()),
            "mean_num_groups": float(self._scalars["num_groups"].mean()),
            "consensus_num_groups": len(set(consensus)),
            "mdl_num_groups": len(set(mdl)),
            "ari_consensus_mdl": adjusted_rand_index(consensus, mdl),
            "num_samples": len(self._scalars),
            "num_samples_requested": requested or len(self._scalars),
            "max_r_hat": float(r_hat.max()) if len(r_hat) else math.nan,
            "max_r_hat_of": r_hat.idxmax() if len(r_hat) else None,
            "min_ess_bulk": float(ess.min()) if len(ess) else math.nan,
            "min_ess_bulk_of": ess.idxmin() if len(ess) else None,
            "interrupted": self.interrupted,
        }, dtype=object)

    def _convergence_message(self) -> str | None:
        diag = self.diagnostics()
        high = diag["r_hat"][diag["r_hat"] > _defaults.MAX_R_HAT].sort_values(ascending=False)
        low = diag["ess_bulk"][diag["ess_bulk"] < _defaults.MIN_ESS_BULK].sort_values()
        if high.empty and low.empty:
            return None
        parts = []
        if not high.empty:
            worst = ", ".join(f"{q} {v:.3f}" for q, v in high.head(3).items())
            parts.append(f"R-hat above {_defaults.MAX_R_HAT} for {len(high)} "
                         f"quantit{'ies' if len(high) > 1 else 'y'} (worst: {worst})")
        if not low.empty:
            worst = ", ".join(f"{q} {v:.0f}" for q, v in low.head(3).items())
            parts.append(f"bulk ESS below {_defaults.MIN_ESS_BULK:.0f} for {len(low)} "
                         f"quantit{'ies' if len(low) > 1 else 'y'} (smallest: {worst})")
        samples = self.settings.get("samples")
        now = f" (now {samples} per chain)" if samples else ""
        return ("the chains have not converged well enough: " + "; ".join(parts)
                + f". Raise samples{now}, or chains or burn.")

    # -- exports and plots --------------------------------------------------------

    def to_arviz(self, *, raw_scores: bool = False, log_likelihood: bool = True,
                 posterior_predictive: bool = True, seed: int | None = None):
        """The fit as ArviZ InferenceData (dims ``chain``, ``draw``, ``player``,
        ``game``; players labelled by their names as text).

        - ``posterior``: ``score`` relative to the average player, as in
          `ratings` (``raw_scores=True``: the sampled scores, whose common
          level only the prior holds), the model parameters and ``num_groups``;
        - ``sample_stats``: ``description_length``, its terms and ``beta``
          (the sampler records no move acceptance rates);
        - for a fit of games: ``observed_data`` ``outcome`` of every game (0
          the first player won, 1 tie, 2 the second won), ``constant_data``
          ``first``, ``second``, ``weight``; ``log_likelihood`` ``outcome``
          (weight times the log-probability of the game's outcome per draw, for
          ``az.loo`` and ``az.compare``) and ``posterior_predictive``
          ``outcome`` (one outcome of every game drawn per draw, from ``seed``,
          by default the fit's).  These two hold chains x draws x games
          numbers each: leave them out of a very large fit with
          ``log_likelihood=False`` / ``posterior_predictive=False``.

        Chains of different lengths are cut to the shortest.  Needs the plot
        extra (``pip install rankgroups[plot]``)."""
        from rankgroups.inference_data import to_inference_data

        return to_inference_data(self, raw_scores=raw_scores, log_likelihood=log_likelihood,
                                 posterior_predictive=posterior_predictive, seed=seed)

    def coincidence(self) -> pd.DataFrame:
        """Fraction of samples in which two players share a group, by name."""
        matrix = np.asarray(self.native.coincidence_matrix())
        return pd.DataFrame(matrix, index=player_index(self.players),
                            columns=player_index(self.players))

    def plot_ratings(self, ax=None):
        """Posterior mean scores, best at the top, with 94 % intervals,
        coloured by consensus group; returns the matplotlib Axes."""
        from rankgroups.plots import plot_ratings

        return plot_ratings(self, ax=ax)

    def plot_coincidence(self, ax=None):
        """How often two players share a group, players ordered by consensus
        group and rank; returns the matplotlib Axes."""
        from rankgroups.plots import plot_coincidence

        return plot_coincidence(self, ax=ax)

    def plot_ppc(self, ax=None, *, bins: int = 8):
        """Posterior predictive check: the observed shares of wins, ties and
        losses of the first player against the shares the fit predicts, in
        `bins` bins of the posterior mean score difference; returns the
        matplotlib Axes."""
        from rankgroups.plots import plot_ppc

        return plot_ppc(self, ax=ax, bins=bins)
