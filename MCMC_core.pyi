# Type stubs for the native sampler module MCMC_core.
#
# Both constructors below have required arguments after optional ones
# (`scores`, `num_groups`, `initial_scores`), which Python's own syntax cannot
# write in one signature.  The overloads spell out the ways such a call can be
# made: a required argument is passed either positionally, together with every
# argument before it, or by keyword, together with every argument after it.

from collections.abc import Callable, Sequence
from typing import Literal, TypedDict, overload

import numpy as np
import numpy.typing as npt
import pandas as pd

# wins[i][j]: weight of i's wins over j; ties[i][j]: weight of i's ties with j,
# listed under both players.
_ContestLists = Sequence[dict[int, float]]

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
    """One sampler state: partition, scores, parameters and description length.

    Arguments are checked one by one: a wrong type raises TypeError and a
    value out of range ValueError, both naming the argument.  An object made
    by MCMC.__new__ without __init__ raises TypeError on any use."""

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
        seed: int = 0,
        density_in: float = -1.0,
        density_out: float = -1.0,
        moves: Literal["classic", "posterior"] = "classic",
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
        seed: int = 0,
        density_in: float = -1.0,
        density_out: float = -1.0,
        moves: Literal["classic", "posterior"] = "classic",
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
        seed: int = 0,
        density_in: float = -1.0,
        density_out: float = -1.0,
        moves: Literal["classic", "posterior"] = "classic",
    ) -> None: ...
    def MCMC_sweep(self, beta: float = 1.0, num_sweeps: int = 1, adapt: bool = False) -> None:
        """Run num_sweeps sweeps of num_nodes proposals at inverse temperature beta.

        With adapt, the posterior moves tune their proposal scales during the
        call (burn-in); otherwise the scales stay frozen.  Ctrl-C (and any
        Python signal handler that raises) ends the call between two
        proposals within about 10 ms, after the closing consistency check,
        leaving the state consistent.  Raises BookkeepingError when that
        check fails."""
    def change_parameter(self, param_name: str, new_value: float) -> None:
        """One Metropolis step that proposes new_value for the named parameter."""
    # Read-only snapshots: every read returns a new object.
    @property
    def moves(self) -> Literal["classic", "posterior"]:
        """The move set: "classic" (the designed moves) or "posterior" (moves
        whose stationary distribution is exactly the tempered posterior)."""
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
    def H_A_b(self) -> float: ...
    @property
    def H_b(self) -> float: ...
    @property
    def H_M(self) -> float: ...
    @property
    def H_k(self) -> float: ...
    @property
    def H_A_G_k_M_b(self) -> float: ...
    @property
    def H_A_G_b(self) -> float: ...
    @property
    def H_Adir_G_A_s_nu(self) -> float: ...
    @property
    def H_s_G_b_depths(self) -> float: ...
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
    """Samples of a fit and their summaries; returned by fit_backend only
    (the class has no constructor callable from Python)."""

    @property
    def mdl_value(self) -> float:
        """Smallest description length among the samples; NaN without samples."""
    @property
    def num_samples(self) -> int: ...
    def mdl_partition(self) -> list[int]: ...
    def consensus_partition(self) -> list[int]: ...
    def coincidence_matrix(self) -> npt.NDArray[np.float64]: ...
    def score_means(self) -> list[float]: ...
    def score_stds(self) -> list[float]: ...
    def samples_df(self) -> pd.DataFrame: ...
    def summary(self) -> _Summary: ...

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
    initial_individual_depth: float | None = None,
    group_depth: float | None = None,
    initial_group_depth: float | None = None,
    ties_parameter: float | None = None,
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
    moves: Literal["classic", "posterior"] = "classic",
    progress: Callable[[int, int], object] | None = None,
) -> FitResult: ...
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
    initial_individual_depth: float | None = None,
    group_depth: float | None = None,
    initial_group_depth: float | None = None,
    ties_parameter: float | None = None,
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
    moves: Literal["classic", "posterior"] = "classic",
    progress: Callable[[int, int], object] | None = None,
) -> FitResult:
    """Fit by num_chains independent chains, each with a ladder of
    num_tempering_chains rungs.

    The chains run on at most as many threads as the machine runs at once;
    each chain runs start to finish on one thread, so results do not depend on
    the number of threads.  timeout counts from the start of the call for
    every chain and covers building the states; it is looked at every few
    milliseconds of work, so the call ends within about timeout seconds
    whatever the sizes, returning the samples recorded so far (an iteration
    cut short is not recorded).  Samples are stored as they come, so
    samples_per_chain may be far above what the time allows.  num_groups, if
    given, must equal the number of distinct labels of initial_partition
    (the groups every state starts with); they are then held fixed.  Wrong
    types raise TypeError and out-of-range values ValueError, naming the
    argument; a failed internal check on a chain raises BookkeepingError
    once every chain has stopped."""
