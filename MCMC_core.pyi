# Type stubs for the native sampler module MCMC_core, written by
# scripts/generate_stubs.py from python/MCMC_core.pyi.in and the module.
#
# Functions with required arguments after optional ones (the MCMC
# constructor, fit_backend, search_start) cannot be written in one
# signature.  Their overloads spell out the ways such a call can be made: a
# required argument is passed either positionally, together with every
# argument before it, or by keyword, together with every argument after it.

from collections.abc import Callable, Sequence
from typing import Any, Literal, Protocol, TypedDict, overload

import numpy as np
import numpy.typing as npt
import pandas as pd

# wins[i][j]: weight of i's wins over j; ties[i][j]: weight of i's ties with j,
# listed under both players.
_ContestLists = Sequence[dict[int, float]]
# advantaged[i][j]: (wins, ties, losses) of i against j in the contests where
# i had the advantage, listed once, under the advantaged player.
_AdvantagedLists = Sequence[dict[int, tuple[float, float, float]]]

# What fit_backend's `stop` takes: threading.Event, or anything with is_set().
class _StopEvent(Protocol):
    def is_set(self) -> object: ...

class _Summary(TypedDict):
    num_samples: int
    mean_num_groups: float
    mean_description_length: float
    mdl_value: float

class BookkeepingError(RuntimeError):
    """An internal consistency check failed inside a call: a cached
    description-length term (or count) disagrees with its recomputation.  The
    message names the term and gives the cached and the recomputed value.
    After MCMC_sweep or change_parameter the state's cached values have been
    rebuilt and the object stays usable; a failed constructor leaves no usable
    object; a failed fit_backend has stopped all its chains."""

class MCMC:
    """One sampler state: a partition of the players into groups, a score per
    player, the model parameters and the description length (in nats) of the
    contest data under them.

    Players are numbered 0 .. N-1.  ``wins[i]`` maps opponent j to the total
    weight of i's wins over j; ``ties[i]`` maps j to the weight of i's ties with j,
    and every tie is listed under both players.  `rankgroups.results_to_lists`
    builds both from named contests; `rankgroups.fit` does the whole fit from a
    table of games.

    Parameters
    ----------
    wins, ties : list of dict of int to float
        Contest lists, one dict per player.
    partition : list of int
        Starting group label of every player (non-negative integers).
    partition_fixed : bool
        Hold the partition fixed.
    scores : list of float
        Starting score of every player: one per player, no more.
    scores_fixed : bool
        Hold the scores fixed.
    num_groups : int
        Number of groups; the state derives it from ``partition``.
    num_groups_fixed : bool
        Keep the number of groups fixed (moves may still relabel players).
    assortative : bool
        Separate densities of contacts within (``density_in``) and between
        (``density_out``) groups; otherwise one density for both.
    variation_in, variation_out : float
        Extra variation of the contact counts within and between groups, from 0
        (Poisson counts) to 1 (the most, negative binomial).
    variation_in_fixed, variation_out_fixed, degree_correction_fixed, individual_depth_fixed, group_depth_fixed, ties_parameter_fixed, order_effect_fixed : bool
        Hold that parameter at its starting value.
    degree_correction : float
        How freely the numbers of contests of a group's members differ, from 0
        (all alike) to 1.
    individual_depth : float
        Spread of the players' scores around their group's level.
    group_depth : float
        Spread of the groups' levels.
    ties_parameter : float
        nu of the Davidson model: two equal players tie with probability
        nu / (2 + nu).
    order_effect : float
        eta, what the advantaged side adds to its score (in the scores' units);
        its prior is N(0, 1).  It moves only when the data hold a contest with an
        advantaged side of positive weight, with either move set.
    density_in, density_out : float
        Mean contacts per pair of players within (density_in) and between (density_out) groups.
        A negative starting value starts from the mean density of the data.
    seed : int
        Seed of the random generator of the state.  Every move of the state
        draws from a generator of its own, so the same seed, data and calls give
        the same states whatever other states exist and whichever thread sweeps
        it (`MCMC_sweep` holds the interpreter lock: two threads never sweep one
        state at once).
    moves : {"classic", "posterior"}
        The move set: "classic" (the designed moves) or "posterior" (moves whose
        stationary distribution is exactly the tempered posterior).
    advantaged : list of dict of int to (float, float, float), or None
        Contests in which one side had the advantage (a home game, the first
        move): ``advantaged[i][j] = (wins, ties, losses)`` are the weights of
        i's wins over j, their ties and j's wins over i in the contests where
        i had the advantage, each contest listed once, under the advantaged
        player.  They count in the contest graph as neutral contests do; in
        their outcomes the advantaged player's score counts as s + order_effect.
        None (the default): no such contests.

    Raises
    ------
    TypeError
        For an argument of the wrong type (the message names it), and for any use
        of an object made by ``MCMC.__new__`` without ``__init__``.
    ValueError
        For contest lists, labels or parameter values that no state can have.
    """

    @overload
    def __init__(
        self,
        wins: _ContestLists,
        ties: _ContestLists,
        partition: Sequence[int],
        partition_fixed: bool,
        scores: Sequence[float],
        scores_fixed: bool,
        num_groups: int,
        num_groups_fixed: bool = False,
        assortative: bool = True,
        variation_in: float = 1.0,
        variation_in_fixed: bool = False,
        variation_out: float = 1.0,
        variation_out_fixed: bool = False,
        degree_correction: float = 1.0,
        degree_correction_fixed: bool = False,
        individual_depth: float = 1.0,
        individual_depth_fixed: bool = False,
        group_depth: float = 1.0,
        group_depth_fixed: bool = False,
        ties_parameter: float = 1.0,
        ties_parameter_fixed: bool = False,
        order_effect: float = 0.0,
        order_effect_fixed: bool = False,
        density_in: float = -1.0,
        density_out: float = -1.0,
        seed: int = 0,
        moves: Literal["classic", "posterior"] = 'classic',
        advantaged: _AdvantagedLists | None = None,
    ) -> None: ...
    @overload
    def __init__(
        self,
        wins: _ContestLists,
        ties: _ContestLists,
        partition: Sequence[int],
        partition_fixed: bool,
        scores: Sequence[float],
        scores_fixed: bool = False,
        *,
        num_groups: int,
        num_groups_fixed: bool = False,
        assortative: bool = True,
        variation_in: float = 1.0,
        variation_in_fixed: bool = False,
        variation_out: float = 1.0,
        variation_out_fixed: bool = False,
        degree_correction: float = 1.0,
        degree_correction_fixed: bool = False,
        individual_depth: float = 1.0,
        individual_depth_fixed: bool = False,
        group_depth: float = 1.0,
        group_depth_fixed: bool = False,
        ties_parameter: float = 1.0,
        ties_parameter_fixed: bool = False,
        order_effect: float = 0.0,
        order_effect_fixed: bool = False,
        density_in: float = -1.0,
        density_out: float = -1.0,
        seed: int = 0,
        moves: Literal["classic", "posterior"] = 'classic',
        advantaged: _AdvantagedLists | None = None,
    ) -> None: ...
    @overload
    def __init__(
        self,
        wins: _ContestLists,
        ties: _ContestLists,
        partition: Sequence[int],
        partition_fixed: bool = False,
        *,
        scores: Sequence[float],
        scores_fixed: bool = False,
        num_groups: int,
        num_groups_fixed: bool = False,
        assortative: bool = True,
        variation_in: float = 1.0,
        variation_in_fixed: bool = False,
        variation_out: float = 1.0,
        variation_out_fixed: bool = False,
        degree_correction: float = 1.0,
        degree_correction_fixed: bool = False,
        individual_depth: float = 1.0,
        individual_depth_fixed: bool = False,
        group_depth: float = 1.0,
        group_depth_fixed: bool = False,
        ties_parameter: float = 1.0,
        ties_parameter_fixed: bool = False,
        order_effect: float = 0.0,
        order_effect_fixed: bool = False,
        density_in: float = -1.0,
        density_out: float = -1.0,
        seed: int = 0,
        moves: Literal["classic", "posterior"] = 'classic',
        advantaged: _AdvantagedLists | None = None,
    ) -> None: ...
    def MCMC_sweep(self, beta: float = 1.0, num_sweeps: int = 1, adapt: bool = False) -> None:
        """Run sweeps of the sampler.

        Parameters
        ----------
        beta : float
            Inverse temperature, non-negative and finite: 1 samples the posterior,
            smaller values flatten the target (the posterior moves temper the
            likelihood terms only, the classic moves the whole description length).
        num_sweeps : int
            Number of sweeps; a sweep makes as many proposals as there are players.
            0 or a negative number changes nothing but beta and the move weights.
        adapt : bool
            Let the posterior moves tune their proposal scales during the call
            (burn-in); otherwise the scales stay frozen.

        Ctrl-C (or any Python signal handler that raises) ends the call between
        two proposals within about 10 ms of work: the closing consistency check
        runs, the state stays consistent, and the exception is raised.

        Raises
        ------
        TypeError
            For an argument of the wrong type.
        ValueError
            For a beta that is negative, infinite or NaN (nothing is drawn or
            changed).
        BookkeepingError
            When the closing consistency check finds a cached value that disagrees
            with its recomputation; the cached values are rebuilt first, so the
            state stays usable.
        """
    def change_parameter(self, param_name: str, new_value: float) -> None:
        """Propose a new value for one model parameter and accept it or not.

        One Metropolis step at the state's inverse temperature.

        Parameters
        ----------
        param_name : str
            One of "variation_in", "variation_out", "degree_correction",
            "individual_depth", "group_depth", "ties_parameter", "density_in",
            "density_out", "order_effect".  Other names change nothing.
        new_value : float
            The proposed value.

        Raises
        ------
        TypeError
            For an argument of the wrong type.
        ValueError
            For a value the parameter cannot take.
        """
    # Read-only snapshots: every read returns a new object.
    @property
    def moves(self) -> Literal["classic", "posterior"]:
        """The move set: "classic" (the designed moves) or "posterior" (moves
        whose stationary distribution is exactly the tempered posterior).
        """
    @property
    def num_groups(self) -> int: ...
    @property
    def partition(self) -> list[int]: ...
    @property
    def scores(self) -> list[float]: ...
    @property
    def density_in(self) -> float: ...
    @property
    def density_out(self) -> float: ...
    @property
    def variation_in(self) -> float: ...
    @property
    def variation_out(self) -> float: ...
    @property
    def degree_correction(self) -> float: ...
    @property
    def individual_depth(self) -> float: ...
    @property
    def group_depth(self) -> float: ...
    @property
    def ties_parameter(self) -> float: ...
    @property
    def order_effect(self) -> float: ...
    @property
    def H_A_b(self) -> float:
        """Description length of the contest graph and the partition (nats): H_A_G_b + H_b.

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_b(self) -> float:
        """Description length of the partition: the number of groups, their sizes and the labels (nats).

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_M(self) -> float:
        """Description length of the counts of contests within and between groups, given the group sizes and densities (nats).

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_k(self) -> float:
        """Description length of the players' numbers of contests given the groups (nats).

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_A_G_k_M_b(self) -> float:
        """Description length of the contest graph given the numbers of contests, the block counts and the partition (nats).

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_A_G_b(self) -> float:
        """Description length of the contest graph given the partition (nats): H_A_G_k_M_b + H_k + H_M.

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_Adir_G_A_s_nu(self) -> float:
        """Description length of the outcomes (wins, ties) given the graph, the scores and the ties parameter (nats).

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def H_s_G_b_depths(self) -> float:
        """Description length of the scores given the partition and the two depths (nats).

        The full description length is H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
        """
    @property
    def time_H_k(self) -> float: ...
    @property
    def time_H_M(self) -> float: ...
    @property
    def time_H_A_G_k_M_b(self) -> float: ...
    @property
    def time_single_site_proposals(self) -> float: ...
    @property
    def time_parameter_proposals(self) -> float: ...

class FitResult:
    """The samples of a fit and their summaries.

    Returned by `fit_backend` and `FitResult.combine`; it pickles (and
    unpickles to an equal result, ``==`` comparing every field).  Samples come
    in chain order, each chain in recording order.  `rankgroups.fit` wraps it in a
    `rankgroups.Fit` whose tables carry the players' names.
    """

    @property
    def mdl_value(self) -> float:
        """The smallest description length among the samples (nats); NaN without samples."""
    @property
    def num_samples(self) -> int:
        """The number of recorded samples, over all chains."""
    @property
    def interrupted(self) -> bool:
        """Whether Ctrl-C stopped the fit.

        True when a KeyboardInterrupt arrived while `fit_backend` ran: the chains
        were stopped and the result holds the samples they had recorded (the
        interrupt itself was not raised).  A caller that wants the interrupt raises
        KeyboardInterrupt itself; one that wants the samples uses them.
        """
    @property
    def stop_reason(self) -> Literal["timeout", "stopped", "interrupted"] | None:
        """Why the fit recorded fewer samples than asked for, or None.

        None when every chain recorded all its samples; otherwise ``"timeout"``
        (the time budget ran out), ``"stopped"`` (the ``stop`` event was set) or
        ``"interrupted"`` (Ctrl-C; then `interrupted` is True, even when every
        sample was recorded).
        """
    @property
    def start_partition(self) -> list[int] | None:
        """The partition every chain started from when the fit searched for it (``start="search"``); None otherwise."""
    @property
    def ladders(self) -> list[list[float]]:
        """Per chain, the inverse temperatures of its tempering ladder while it sampled, bottom rung first (one value without tempering; empty for a chain that built no states)."""
    @property
    def exchange_rates(self) -> list[list[float]]:
        """Per chain, the share of its exchange passes during sampling in which each pair of neighbouring rungs exchanged states (NaN for a chain that recorded no exchange)."""
    def mdl_partition(self) -> list[int]:
        """The partition of the sample with the smallest description length.

        Returns
        -------
        list of int
            A group label per player (all 0 without samples).
        """
    def consensus_partition(self) -> list[int]:
        """The recorded partition closest to all samples.

        The sample whose partition has the smallest Binder loss against the
        fractions of samples in which each pair of players shares a group (the
        earliest of equal ones; the losses are compared exactly).  Computed once,
        without the interpreter lock (other threads run meanwhile); Ctrl-C stops it
        with KeyboardInterrupt.  Its time grows with the samples times the smaller
        of the squared group sizes and the total size of the distinct groups, not
        with the square of the number of players.

        Returns
        -------
        list of int
            A group label per player, as the chosen sample recorded them (all 0
            without samples).

        Raises
        ------
        MemoryError
            When the memory does not hold the work.
        """
    def coincidence_matrix(self) -> npt.NDArray[np.float64]:
        """Fraction of samples in which two players share a group.

        Computed once, without the interpreter lock; Ctrl-C stops it with
        KeyboardInterrupt.  Every call returns the same array, which is read-only:
        copy it to change it.

        Returns
        -------
        numpy.ndarray
            N x N, symmetric, 1 on the diagonal.

        Raises
        ------
        MemoryError
            When the memory does not hold the N x N matrix.
        """
    def score_means(self) -> list[float]:
        """Mean score of every player over the samples.

        Returns
        -------
        list of float
        """
    def score_stds(self) -> list[float]:
        """Sample standard deviation of every player's score over the samples.

        Returns
        -------
        list of float
        """
    def samples_df(self) -> pd.DataFrame:
        """The samples as a table.

        Returns
        -------
        pandas.DataFrame
            One row per sample: columns ``{i}_group`` and ``{i}_score`` for every
            player i, ``num_groups``, the model parameters, the description-length
            terms, ``chain_id`` and ``beta``.
        """
    @property
    def first_chain(self) -> int:
        """The index of the first chain this result holds (0 unless `fit_backend` ran from ``first_chain``)."""
    @property
    def num_chains(self) -> int:
        """The number of chains this result holds: chains ``first_chain`` .. ``first_chain + num_chains - 1``."""
    STATE_FORMAT: int
    def __eq__(self, other: object) -> bool: ...
    def __getstate__(self) -> dict[str, Any]: ...
    def __setstate__(self, state: dict[str, Any]) -> None: ...
    def sample_arrays(self) -> dict[str, npt.NDArray[np.float64] | npt.NDArray[np.int64]]:
        """The samples as numpy arrays.

        Returns
        -------
        dict
            ``partitions`` and ``scores`` (samples x players), one array per other
            column of `samples_df` under the same name, and ``acceptance_{kind}``
            for every move kind of the fit's move set: the share of the kind's
            proposals on the recorded rung since the chain's previous sample (since
            sampling began, for the first) that changed the state; NaN when none
            was proposed.  All in sample order.
        """
    @staticmethod
    def combine(parts: Sequence[FitResult], start_partition: Sequence[int] | None = None) -> FitResult:
        """One result from the results of calls that each ran some chains of one fit.

        The calls are `fit_backend` with the same arguments but ``first_chain`` and
        ``num_chains``, which choose the chains each runs (a chain's draws depend
        only on the seed and its index), so the combination holds exactly the
        samples of one call running every chain.

        Parameters
        ----------
        parts : list of FitResult
            In any order; together they must hold the chains 0 .. N-1, each once,
            of the same number of players, sampled by the same move set, with
            advantaged contests in all or in none.
        start_partition : list of int, optional
            The partition the chains started from when the fit searched for it
            (`search_start`), reported as `start_partition`.

        Returns
        -------
        FitResult
            The samples in chain order, the ladders and exchange rates of every
            chain, and ``stop_reason`` None only when every part is complete
            (otherwise the first of "interrupted", "stopped", "timeout" that some
            part reports).

        Raises
        ------
        ValueError
            When the parts are not the chains 0 .. N-1 of one fit.
        """
    def summary(self) -> _Summary:
        """The fit in four numbers.

        Returns
        -------
        dict
            ``num_samples``, ``mean_num_groups``, ``mean_description_length`` and
            ``mdl_value`` (0, 0, 0 and NaN without samples).
        """

@overload
def fit_backend(
    wins: _ContestLists,
    ties: _ContestLists,
    initial_partition: Sequence[int],
    partition_fixed: bool,
    initial_scores: Sequence[float],
    scores_fixed: bool = False,
    assortative: bool = True,
    variation_in: float | None = None,
    variation_out: float | None = None,
    degree_correction: float | None = None,
    individual_depth: float | None = None,
    group_depth: float | None = None,
    ties_parameter: float | None = None,
    order_effect: float | None = None,
    initial_variation_in: float | None = None,
    initial_variation_out: float | None = None,
    initial_degree_correction: float | None = None,
    initial_individual_depth: float | None = None,
    initial_group_depth: float | None = None,
    initial_ties_parameter: float | None = None,
    initial_order_effect: float | None = None,
    num_groups: int | None = None,
    num_groups_fixed: bool = False,
    num_chains: int = 1,
    samples_per_chain: int = 1000,
    sweeps_per_sample: int = 10,
    burn_sweeps: int = 500,
    param_warmup_sweeps: int = 0,
    thinning: int = 1,
    beta: float = 1.0,
    num_tempering_chains: int = 1,
    seed: int = 0,
    timeout: float = 60.0,
    show_progress: bool = False,
    moves: Literal["classic", "posterior"] = 'classic',
    progress: Callable[[int, int], object] | None = None,
    burn_progress: Callable[[int, int], object] | None = None,
    start: Literal["given", "search"] = 'given',
    ladder: Literal["prior", "adaptive"] = 'prior',
    stop: _StopEvent | None = None,
    advantaged: _AdvantagedLists | None = None,
    first_chain: int = 0,
    sampling_rungs: int | None = None,
) -> FitResult:
    """Fit groups and scores by Markov-chain Monte Carlo.

    Runs ``num_chains`` chains on at most as many threads as the machine runs at
    once, each chain start to finish on one thread (so the samples do not depend
    on the number of threads); each builds its states, warms up the parameters,
    burns in and records up to ``samples_per_chain`` samples, stored as they
    come.  Players are numbered 0 .. N-1; for a table of
    games with names use `rankgroups.fit`, which calls this function.

    Parameters
    ----------
    wins, ties : list of dict of int to float
        Contest lists, one dict per player: ``wins[i][j]`` the weight of i's wins
        over j, ``ties[i][j]`` of i's ties with j, listed under both players.
    initial_partition : list of int
        Starting group label of every player.
    partition_fixed : bool
        Hold the partition fixed.
    initial_scores : list of float
        Starting score of every player.
    scores_fixed : bool
        Hold the scores fixed.
    assortative : bool
        Separate densities of contacts within and between groups.
    variation_in, variation_out : float or None
        Extra variation of the contact counts within and between groups, from 0
        (Poisson counts) to 1 (the most, negative binomial).
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    degree_correction : float or None
        How freely the numbers of contests of a group's members differ, from 0
        (all alike) to 1.
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    individual_depth : float or None
        Spread of the players' scores around their group's level.
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    group_depth : float or None
        Spread of the groups' levels.
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    ties_parameter : float or None
        nu of the Davidson model: two equal players tie with probability
        nu / (2 + nu).
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    order_effect : float or None
        eta, what the advantaged side adds to its score (in the scores' units);
        its prior is N(0, 1).  It moves only when the data hold a contest with an
        advantaged side of positive weight, with either move set.
        Given: held fixed at that value.  None (the default): free,
        starting from the centre of its prior.
    initial_variation_in, initial_variation_out, initial_degree_correction, initial_individual_depth, initial_group_depth, initial_ties_parameter, initial_order_effect : float or None
        Starting value of that parameter, which stays free: every chain starts
        from it instead of its own start.  Ignored where the parameter is given.
    num_groups : int or None
        Hold the number of groups fixed; it must equal the number of distinct
        labels in ``initial_partition``.  None leaves it free unless
        ``num_groups_fixed``.
    num_groups_fixed : bool
        Hold the number of groups.
    num_chains : int
        Independent chains.
    samples_per_chain : int
        Samples recorded by each chain.
    sweeps_per_sample : int
        Sweeps of every iteration of the driver.
    burn_sweeps : int
        Burn-in iterations before recording.
    param_warmup_sweeps : int
        Iterations with partition and scores held, before the burn-in.
    thinning : int
        Iterations per recorded sample.
    beta : float
        Inverse temperature of the recorded state, non-negative and finite.
    num_tempering_chains : int
        Rungs of each chain's tempering ladder (1: no tempering); neighbouring
        rungs exchange states and only the top rung is recorded.
    seed : int
        Seed of the whole fit; the same seed and settings give the same samples.
    timeout : float
        Time budget in seconds, positive (``inf``: none), counted from the start
        of the call for every chain and covering the building of the states; it
        is looked at every few milliseconds of work, so the call ends within
        about this time whatever the other settings.  A chain out of time keeps
        what it recorded (an iteration cut short is not recorded).
    show_progress : bool
        Show the line "Sampling progress: k/total" on standard error.
    moves : {"classic", "posterior"}
        The move set of every state.
    progress : callable or None
        ``progress(completed, total)``, called on the calling thread at most every
        100 ms while the chains run and once at the end; an exception it raises
        stops the chains and is raised again.
    burn_progress : callable or None
        ``burn_progress(completed, total)`` with the burn-in iterations done by all
        chains and their total, called like ``progress``: every 100 ms at most
        while the count changes, and once at the end.
    start : {"given", "search"}
        Where every chain starts: ``initial_partition`` ("given", the default),
        or a partition of small description length found by a greedy search
        before the chains start ("search"): agglomeration from every player
        alone, then single-player moves and merges with the block-model
        parameters set to their best values, after a warm-up of the scores and
        parameters in one group; the chains also start from the scores of that
        warm-up instead of ``initial_scores``.  The search counts against
        ``timeout``; a ``num_groups`` it honours, ``partition_fixed`` it
        refuses.  `FitResult.start_partition` holds what it found.
    ladder : {"prior", "adaptive"}
        The inverse temperatures of a tempering ladder: the bottom rung at 0
        (the prior) and the others geometric up to ``beta`` ("prior", the
        default), or rungs that adapt during burn-in so that neighbouring rungs
        exchange about 30 % of the time, the top at ``beta`` and none below
        0.2 ("adaptive"); frozen for sampling.  `FitResult.ladders` and
        `FitResult.exchange_rates` report them.
    stop : threading.Event or None
        Any object with ``is_set()``, looked at on the calling thread at the
        start and every 100 ms: once set, the chains stop at their next look
        (within milliseconds) and the call returns what they recorded, with
        ``stop_reason`` ``"stopped"``.  So a fit running in one thread can be
        stopped from another.
    advantaged : list of dict of int to (float, float, float), or None
        Contests in which one side had the advantage, by advantaged player:
        ``advantaged[i][j] = (wins, ties, losses)`` of i against j with i
        advantaged, each contest listed once (see `MCMC`).  The samples then
        carry the order effect ``order_effect``.
    first_chain : int
        The index of the first chain this call runs (default 0): it runs the
        chains first_chain .. first_chain + num_chains - 1 of the fit.  A
        chain's draws follow from ``seed`` and its index alone, so calls that
        run parts of a fit (on other threads, processes or machines) record the
        samples of the whole fit; `FitResult.combine` joins them.
    sampling_rungs : int or None
        Rungs of each ladder, counted from the top, that go on sweeping and
        exchanging once burn-in ends (None, the default, or 0: all of them).  The
        rungs below carry a chain between modes during burn-in and fill its
        library of partitions; during sampling their sweeps go to the rungs
        kept, each of which makes ``sweeps_per_sample * num_tempering_chains /
        sampling_rungs`` sweeps (rounded up) per iteration, so that the cost of
        an iteration stays the same.

    The interpreter lock is released while the chains run.  Ctrl-C stops them
    too: the call returns the samples recorded so far, marked by
    ``FitResult.interrupted`` (the KeyboardInterrupt is not raised).  At
    interpreter exit a fit still running (in a daemon thread) is stopped and
    its thread never returns to Python.

    Returns
    -------
    FitResult

    Raises
    ------
    TypeError
        For an argument of the wrong type (the message names it).
    ValueError
        For settings no chain can run with (empty or short starting values,
        values a parameter cannot take, negative counts, a ``num_groups`` that
        differs from the groups of ``initial_partition``).
    BookkeepingError
        When a chain's consistency check fails; the other chains are stopped
        first.
    Exception
        An error raised by a signal handler other than KeyboardInterrupt, or by
        ``progress`` or ``burn_progress``, after every chain has stopped.
    """
@overload
def fit_backend(
    wins: _ContestLists,
    ties: _ContestLists,
    initial_partition: Sequence[int],
    partition_fixed: bool = False,
    *,
    initial_scores: Sequence[float],
    scores_fixed: bool = False,
    assortative: bool = True,
    variation_in: float | None = None,
    variation_out: float | None = None,
    degree_correction: float | None = None,
    individual_depth: float | None = None,
    group_depth: float | None = None,
    ties_parameter: float | None = None,
    order_effect: float | None = None,
    initial_variation_in: float | None = None,
    initial_variation_out: float | None = None,
    initial_degree_correction: float | None = None,
    initial_individual_depth: float | None = None,
    initial_group_depth: float | None = None,
    initial_ties_parameter: float | None = None,
    initial_order_effect: float | None = None,
    num_groups: int | None = None,
    num_groups_fixed: bool = False,
    num_chains: int = 1,
    samples_per_chain: int = 1000,
    sweeps_per_sample: int = 10,
    burn_sweeps: int = 500,
    param_warmup_sweeps: int = 0,
    thinning: int = 1,
    beta: float = 1.0,
    num_tempering_chains: int = 1,
    seed: int = 0,
    timeout: float = 60.0,
    show_progress: bool = False,
    moves: Literal["classic", "posterior"] = 'classic',
    progress: Callable[[int, int], object] | None = None,
    burn_progress: Callable[[int, int], object] | None = None,
    start: Literal["given", "search"] = 'given',
    ladder: Literal["prior", "adaptive"] = 'prior',
    stop: _StopEvent | None = None,
    advantaged: _AdvantagedLists | None = None,
    first_chain: int = 0,
    sampling_rungs: int | None = None,
) -> FitResult:
    """Fit groups and scores by Markov-chain Monte Carlo.

    Runs ``num_chains`` chains on at most as many threads as the machine runs at
    once, each chain start to finish on one thread (so the samples do not depend
    on the number of threads); each builds its states, warms up the parameters,
    burns in and records up to ``samples_per_chain`` samples, stored as they
    come.  Players are numbered 0 .. N-1; for a table of
    games with names use `rankgroups.fit`, which calls this function.

    Parameters
    ----------
    wins, ties : list of dict of int to float
        Contest lists, one dict per player: ``wins[i][j]`` the weight of i's wins
        over j, ``ties[i][j]`` of i's ties with j, listed under both players.
    initial_partition : list of int
        Starting group label of every player.
    partition_fixed : bool
        Hold the partition fixed.
    initial_scores : list of float
        Starting score of every player.
    scores_fixed : bool
        Hold the scores fixed.
    assortative : bool
        Separate densities of contacts within and between groups.
    variation_in, variation_out : float or None
        Extra variation of the contact counts within and between groups, from 0
        (Poisson counts) to 1 (the most, negative binomial).
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    degree_correction : float or None
        How freely the numbers of contests of a group's members differ, from 0
        (all alike) to 1.
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    individual_depth : float or None
        Spread of the players' scores around their group's level.
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    group_depth : float or None
        Spread of the groups' levels.
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    ties_parameter : float or None
        nu of the Davidson model: two equal players tie with probability
        nu / (2 + nu).
        Given: held fixed at that value.  None (the default): free,
        starting from a value each chain draws.
    order_effect : float or None
        eta, what the advantaged side adds to its score (in the scores' units);
        its prior is N(0, 1).  It moves only when the data hold a contest with an
        advantaged side of positive weight, with either move set.
        Given: held fixed at that value.  None (the default): free,
        starting from the centre of its prior.
    initial_variation_in, initial_variation_out, initial_degree_correction, initial_individual_depth, initial_group_depth, initial_ties_parameter, initial_order_effect : float or None
        Starting value of that parameter, which stays free: every chain starts
        from it instead of its own start.  Ignored where the parameter is given.
    num_groups : int or None
        Hold the number of groups fixed; it must equal the number of distinct
        labels in ``initial_partition``.  None leaves it free unless
        ``num_groups_fixed``.
    num_groups_fixed : bool
        Hold the number of groups.
    num_chains : int
        Independent chains.
    samples_per_chain : int
        Samples recorded by each chain.
    sweeps_per_sample : int
        Sweeps of every iteration of the driver.
    burn_sweeps : int
        Burn-in iterations before recording.
    param_warmup_sweeps : int
        Iterations with partition and scores held, before the burn-in.
    thinning : int
        Iterations per recorded sample.
    beta : float
        Inverse temperature of the recorded state, non-negative and finite.
    num_tempering_chains : int
        Rungs of each chain's tempering ladder (1: no tempering); neighbouring
        rungs exchange states and only the top rung is recorded.
    seed : int
        Seed of the whole fit; the same seed and settings give the same samples.
    timeout : float
        Time budget in seconds, positive (``inf``: none), counted from the start
        of the call for every chain and covering the building of the states; it
        is looked at every few milliseconds of work, so the call ends within
        about this time whatever the other settings.  A chain out of time keeps
        what it recorded (an iteration cut short is not recorded).
    show_progress : bool
        Show the line "Sampling progress: k/total" on standard error.
    moves : {"classic", "posterior"}
        The move set of every state.
    progress : callable or None
        ``progress(completed, total)``, called on the calling thread at most every
        100 ms while the chains run and once at the end; an exception it raises
        stops the chains and is raised again.
    burn_progress : callable or None
        ``burn_progress(completed, total)`` with the burn-in iterations done by all
        chains and their total, called like ``progress``: every 100 ms at most
        while the count changes, and once at the end.
    start : {"given", "search"}
        Where every chain starts: ``initial_partition`` ("given", the default),
        or a partition of small description length found by a greedy search
        before the chains start ("search"): agglomeration from every player
        alone, then single-player moves and merges with the block-model
        parameters set to their best values, after a warm-up of the scores and
        parameters in one group; the chains also start from the scores of that
        warm-up instead of ``initial_scores``.  The search counts against
        ``timeout``; a ``num_groups`` it honours, ``partition_fixed`` it
        refuses.  `FitResult.start_partition` holds what it found.
    ladder : {"prior", "adaptive"}
        The inverse temperatures of a tempering ladder: the bottom rung at 0
        (the prior) and the others geometric up to ``beta`` ("prior", the
        default), or rungs that adapt during burn-in so that neighbouring rungs
        exchange about 30 % of the time, the top at ``beta`` and none below
        0.2 ("adaptive"); frozen for sampling.  `FitResult.ladders` and
        `FitResult.exchange_rates` report them.
    stop : threading.Event or None
        Any object with ``is_set()``, looked at on the calling thread at the
        start and every 100 ms: once set, the chains stop at their next look
        (within milliseconds) and the call returns what they recorded, with
        ``stop_reason`` ``"stopped"``.  So a fit running in one thread can be
        stopped from another.
    advantaged : list of dict of int to (float, float, float), or None
        Contests in which one side had the advantage, by advantaged player:
        ``advantaged[i][j] = (wins, ties, losses)`` of i against j with i
        advantaged, each contest listed once (see `MCMC`).  The samples then
        carry the order effect ``order_effect``.
    first_chain : int
        The index of the first chain this call runs (default 0): it runs the
        chains first_chain .. first_chain + num_chains - 1 of the fit.  A
        chain's draws follow from ``seed`` and its index alone, so calls that
        run parts of a fit (on other threads, processes or machines) record the
        samples of the whole fit; `FitResult.combine` joins them.
    sampling_rungs : int or None
        Rungs of each ladder, counted from the top, that go on sweeping and
        exchanging once burn-in ends (None, the default, or 0: all of them).  The
        rungs below carry a chain between modes during burn-in and fill its
        library of partitions; during sampling their sweeps go to the rungs
        kept, each of which makes ``sweeps_per_sample * num_tempering_chains /
        sampling_rungs`` sweeps (rounded up) per iteration, so that the cost of
        an iteration stays the same.

    The interpreter lock is released while the chains run.  Ctrl-C stops them
    too: the call returns the samples recorded so far, marked by
    ``FitResult.interrupted`` (the KeyboardInterrupt is not raised).  At
    interpreter exit a fit still running (in a daemon thread) is stopped and
    its thread never returns to Python.

    Returns
    -------
    FitResult

    Raises
    ------
    TypeError
        For an argument of the wrong type (the message names it).
    ValueError
        For settings no chain can run with (empty or short starting values,
        values a parameter cannot take, negative counts, a ``num_groups`` that
        differs from the groups of ``initial_partition``).
    BookkeepingError
        When a chain's consistency check fails; the other chains are stopped
        first.
    Exception
        An error raised by a signal handler other than KeyboardInterrupt, or by
        ``progress`` or ``burn_progress``, after every chain has stopped.
    """

@overload
def search_start(
    wins: _ContestLists,
    ties: _ContestLists,
    initial_partition: Sequence[int],
    partition_fixed: bool,
    initial_scores: Sequence[float],
    scores_fixed: bool = False,
    assortative: bool = True,
    variation_in: float | None = None,
    variation_out: float | None = None,
    degree_correction: float | None = None,
    individual_depth: float | None = None,
    group_depth: float | None = None,
    ties_parameter: float | None = None,
    order_effect: float | None = None,
    initial_variation_in: float | None = None,
    initial_variation_out: float | None = None,
    initial_degree_correction: float | None = None,
    initial_individual_depth: float | None = None,
    initial_group_depth: float | None = None,
    initial_ties_parameter: float | None = None,
    initial_order_effect: float | None = None,
    num_groups: int | None = None,
    num_groups_fixed: bool = False,
    num_chains: int = 1,
    samples_per_chain: int = 1000,
    sweeps_per_sample: int = 10,
    burn_sweeps: int = 500,
    param_warmup_sweeps: int = 0,
    thinning: int = 1,
    beta: float = 1.0,
    num_tempering_chains: int = 1,
    seed: int = 0,
    timeout: float = 60.0,
    show_progress: bool = False,
    moves: Literal["classic", "posterior"] = 'classic',
    progress: Callable[[int, int], object] | None = None,
    burn_progress: Callable[[int, int], object] | None = None,
    start: Literal["given", "search"] = 'given',
    ladder: Literal["prior", "adaptive"] = 'prior',
    stop: _StopEvent | None = None,
    advantaged: _AdvantagedLists | None = None,
    first_chain: int = 0,
    sampling_rungs: int | None = None,
) -> tuple[list[int], list[float]]:
    """The start a fit with ``start="search"`` finds, found alone.

    Takes the arguments of `fit_backend` and runs the greedy search of a
    starting partition that `fit_backend` runs before its chains, within
    ``timeout``, without the interpreter lock (Ctrl-C raises
    KeyboardInterrupt; a set ``stop`` ends it with what it reached).  Calls of
    `fit_backend` with ``start="given"``, ``initial_partition`` the partition
    and ``initial_scores`` the scores found record the samples of the fit
    with ``start="search"``: a fit whose chains run in several calls searches
    once.  With ``start="given"`` it returns the given start.

    Returns
    -------
    tuple
        (partition: list of int, scores: list of float), one entry per
        player.
    """
@overload
def search_start(
    wins: _ContestLists,
    ties: _ContestLists,
    initial_partition: Sequence[int],
    partition_fixed: bool = False,
    *,
    initial_scores: Sequence[float],
    scores_fixed: bool = False,
    assortative: bool = True,
    variation_in: float | None = None,
    variation_out: float | None = None,
    degree_correction: float | None = None,
    individual_depth: float | None = None,
    group_depth: float | None = None,
    ties_parameter: float | None = None,
    order_effect: float | None = None,
    initial_variation_in: float | None = None,
    initial_variation_out: float | None = None,
    initial_degree_correction: float | None = None,
    initial_individual_depth: float | None = None,
    initial_group_depth: float | None = None,
    initial_ties_parameter: float | None = None,
    initial_order_effect: float | None = None,
    num_groups: int | None = None,
    num_groups_fixed: bool = False,
    num_chains: int = 1,
    samples_per_chain: int = 1000,
    sweeps_per_sample: int = 10,
    burn_sweeps: int = 500,
    param_warmup_sweeps: int = 0,
    thinning: int = 1,
    beta: float = 1.0,
    num_tempering_chains: int = 1,
    seed: int = 0,
    timeout: float = 60.0,
    show_progress: bool = False,
    moves: Literal["classic", "posterior"] = 'classic',
    progress: Callable[[int, int], object] | None = None,
    burn_progress: Callable[[int, int], object] | None = None,
    start: Literal["given", "search"] = 'given',
    ladder: Literal["prior", "adaptive"] = 'prior',
    stop: _StopEvent | None = None,
    advantaged: _AdvantagedLists | None = None,
    first_chain: int = 0,
    sampling_rungs: int | None = None,
) -> tuple[list[int], list[float]]:
    """The start a fit with ``start="search"`` finds, found alone.

    Takes the arguments of `fit_backend` and runs the greedy search of a
    starting partition that `fit_backend` runs before its chains, within
    ``timeout``, without the interpreter lock (Ctrl-C raises
    KeyboardInterrupt; a set ``stop`` ends it with what it reached).  Calls of
    `fit_backend` with ``start="given"``, ``initial_partition`` the partition
    and ``initial_scores`` the scores found record the samples of the fit
    with ``start="search"``: a fit whose chains run in several calls searches
    once.  With ``start="given"`` it returns the given start.

    Returns
    -------
    tuple
        (partition: list of int, scores: list of float), one entry per
        player.
    """
