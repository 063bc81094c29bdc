"""Errors of calls from Python: wrong arguments name the argument, and a
failed internal check raises BookkeepingError instead of ending the
interpreter (native callers keep the exit)."""

import re
import types

import numpy as np
import pytest

import MCMC_core

from support.processes import run_python
from support.states import make_state

WINS = [{1: 2.0, 2: 1.0}, {2: 1.0}, {0: 1.0}, {1: 1.0}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}]
PARTITION = [0, 0, 1, 1]
SCORES = [0.5, -0.25, 0.25, 0.0]
MCMC_ARGS = dict(wins=WINS, ties=TIES, partition=PARTITION, scores=SCORES, num_groups=2)
FIT_ARGS = dict(wins=WINS, ties=TIES, initial_partition=PARTITION, initial_scores=SCORES,
                samples_per_chain=3, burn_sweeps=2, sweeps_per_sample=1, timeout=10.0)

# ---- argument errors ----

# (overrides, exception, message; conversion errors are prefixed "<function>: ",
# the value checks of the native validation are not)
COMMON_BAD_ARGUMENTS = [
    (dict(wins="abc"), TypeError, "wins must be a list of dicts {opponent: weight}, got str"),
    (dict(wins=None), TypeError, "wins must be a list of dicts {opponent: weight}, got NoneType"),
    (dict(wins={0: {1: 1.0}}), TypeError, "wins must be a list of dicts {opponent: weight}, got dict"),
    (dict(wins=[[1.0], {}, {}, {}]), TypeError, "wins[0] must be a dict {opponent: weight}, got list"),
    (dict(wins=[{"a": 1.0}, {}, {}, {}]), TypeError, "wins[0] key must be an integer, got str"),
    (dict(wins=[{1.0: 1.0}, {}, {}, {}]), TypeError, "wins[0] key must be an integer, got float"),
    (dict(wins=[{2**40: 1.0}, {}, {}, {}]), ValueError, "wins[0] key must be an integer from"),
    (dict(ties=[{}, {}, {}, {0: "x"}]), TypeError, "ties[3][0] must be a real number, got str"),
    (dict(ties=[{}, {}, {}, {0: None}]), TypeError, "ties[3][0] must be a real number, got NoneType"),
    (dict(assortative=None), TypeError, "assortative must be True or False, got NoneType"),
    (dict(assortative=1), TypeError, "assortative must be True or False, got int"),
    (dict(partition_fixed="yes"), TypeError, "partition_fixed must be True or False, got str"),
    (dict(scores_fixed=np.float64(1.0)), TypeError, "scores_fixed must be True or False, got numpy.float64"),
    (dict(num_groups_fixed=None), TypeError, "num_groups_fixed must be True or False, got NoneType"),
    (dict(seed=1.5), TypeError, "seed must be an integer, got float"),
    (dict(seed=True), TypeError, "seed must be an integer, got bool"),
    (dict(seed=2**31), ValueError, "seed must be an integer from -2147483648 to 2147483647, got 2147483648"),
    (dict(moves=None), TypeError, "moves must be 'classic' or 'posterior', got NoneType"),
    (dict(variation_in="0.5"), TypeError, "variation_in must be a real number, got str"),
    (dict(variation_in=True), TypeError, "variation_in must be a real number, got bool"),
    (dict(variation_in=[0.5]), TypeError, "variation_in must be a real number, got list"),
    (dict(variation_in=10**400), ValueError, "variation_in is too large for a double"),
    (dict(group_depth=1j), TypeError, "group_depth must be a real number, got complex"),
]

MCMC_BAD_ARGUMENTS = COMMON_BAD_ARGUMENTS + [
    (dict(partition="0011"), TypeError, "partition must be a sequence of integers, got str"),
    (dict(partition=None), TypeError, "partition must be a sequence of integers, got NoneType"),
    (dict(partition=[0, 0, 1.0, 1]), TypeError, "partition[2] must be an integer, got float"),
    (dict(scores=[0.0, "x", 0.0, 0.0]), TypeError, "scores[1] must be a real number, got str"),
    (dict(scores={0.0, 1.0}), TypeError, "scores must be a sequence of real numbers, got set"),
    (dict(num_groups=2.0), TypeError, "num_groups must be an integer, got float"),
    (dict(num_groups=None), TypeError, "num_groups must be an integer, got NoneType"),
    (dict(num_groups=0), ValueError, "num_groups must be an integer from 1 to 2147483647, got 0"),
    (dict(num_groups=-5), ValueError, "num_groups must be an integer from 1 to 2147483647, got -5"),
    (dict(density_in=None), TypeError, "density_in must be a real number, got NoneType"),
    (dict(individual_depth_fixed=None), TypeError, "individual_depth_fixed must be True or False, got NoneType"),
    # One score per player: a score too many would be silently left out.
    (dict(scores=[0.0] * 100), ValueError, "scores has 100 entries, more than the 4 nodes of partition"),
    (dict(scores=SCORES + [1.0]), ValueError, "scores has 5 entries, more than the 4 nodes of partition"),
]

FIT_BAD_ARGUMENTS = COMMON_BAD_ARGUMENTS + [
    (dict(initial_partition=None), TypeError, "initial_partition must be a sequence of integers, got NoneType"),
    (dict(initial_partition=[0, 0, 1, 2**31]), ValueError, "initial_partition[3] must be an integer from"),
    (dict(initial_partition=[0, 0, 1, 2**31 - 1]), ValueError,
     "initial_partition holds the label 2147483647; labels must be below it"),
    (dict(initial_scores="0.5"), TypeError, "initial_scores must be a sequence of real numbers, got str"),
    (dict(num_chains=np.float32(2.9)), TypeError, "num_chains must be an integer, got numpy.float32"),
    (dict(num_chains=None), TypeError, "num_chains must be an integer, got NoneType"),
    (dict(samples_per_chain=1e3), TypeError, "samples_per_chain must be an integer, got float"),
    (dict(thinning="2"), TypeError, "thinning must be an integer, got str"),
    (dict(num_tempering_chains=2**63), ValueError, "num_tempering_chains must be an integer from"),
    (dict(num_groups=3.0), TypeError, "num_groups must be an integer, got float"),
    (dict(num_groups=-5), ValueError, "num_groups must be from 1 to the 4 nodes, got -5"),
    (dict(num_groups=0), ValueError, "num_groups must be from 1 to the 4 nodes, got 0"),
    (dict(num_groups=5), ValueError, "num_groups must be from 1 to the 4 nodes, got 5"),
    (dict(num_groups=3), ValueError, "num_groups is 3 but initial_partition has 2 groups"),
    (dict(beta=None), TypeError, "beta must be a real number, got NoneType"),
    (dict(timeout="1"), TypeError, "timeout must be a real number, got str"),
    (dict(show_progress=None), TypeError, "show_progress must be True or False, got NoneType"),
    (dict(individual_depth="1"), TypeError, "individual_depth must be a real number, got str"),
    (dict(initial_group_depth=[1.0]), TypeError, "initial_group_depth must be a real number, got list"),
    (dict(initial_scores=SCORES + [0.0]), ValueError,
     "initial_scores has 5 entries, more than the 4 nodes of initial_partition"),
    # A budget that allows nothing, or no number at all, used to return a
    # result without samples whose summaries read like a fit.
    (dict(timeout=0.0), ValueError, "timeout must be a positive number of seconds, got 0"),
    (dict(timeout=-1.0), ValueError, "timeout must be a positive number of seconds, got -1"),
    (dict(timeout=float("nan")), ValueError, "timeout must be a positive number of seconds, got nan"),
    (dict(beta=float("nan")), ValueError, "beta must be non-negative and finite, got nan"),
    (dict(beta=-1.0), ValueError, "beta must be non-negative and finite, got -1"),
    (dict(beta=float("inf")), ValueError, "beta must be non-negative and finite, got inf"),
    (dict(stop=True), TypeError, "stop must be None or an event with is_set() (threading.Event), got bool"),
]


def prefix(function, error):
    # Conversion errors (all TypeErrors, and ValueErrors of the int range)
    # carry the function's name; the native value checks do not.
    return f"^{function}: " if error is TypeError else f"^({function}: )?"


def ids(table):
    return [" ".join(f"{k}={v!r}"[:40] for k, v in overrides.items()) for overrides, _, _ in table]


@pytest.mark.parametrize("overrides, error, message", MCMC_BAD_ARGUMENTS, ids=ids(MCMC_BAD_ARGUMENTS))
def test_mcmc_argument_errors_name_the_argument(overrides, error, message):
    args = dict(MCMC_ARGS)
    if "partition" not in overrides and "wins" in overrides and isinstance(overrides["wins"], list):
        args["partition"] = PARTITION
    args.update(overrides)
    with pytest.raises(error, match=prefix("MCMC", error) + re.escape(message)):
        MCMC_core.MCMC(**args)


@pytest.mark.parametrize("overrides, error, message", FIT_BAD_ARGUMENTS, ids=ids(FIT_BAD_ARGUMENTS))
def test_fit_backend_argument_errors_name_the_argument(overrides, error, message):
    args = dict(FIT_ARGS)
    args.update(overrides)
    with pytest.raises(error, match=prefix("fit_backend", error) + re.escape(message)):
        MCMC_core.fit_backend(**args)


# Calls that bind no argument list at all: as Python phrases it for a
# function of its own, naming the function and the argument.
CALL_ERRORS = [
    ("MCMC", (), dict(MCMC_ARGS, colour=1), "MCMC() got an unexpected keyword argument 'colour'"),
    ("MCMC", (WINS,), MCMC_ARGS, "MCMC() got multiple values for argument 'wins'"),
    ("MCMC", (), {k: v for k, v in MCMC_ARGS.items() if k != "num_groups"},
     "MCMC() missing required argument 'num_groups'"),
    ("MCMC", tuple(range(40)), {}, "MCMC() takes at most 28 arguments (40 given)"),
    ("fit_backend", (), dict(FIT_ARGS, samples=3), "fit_backend() got an unexpected keyword argument 'samples'"),
    ("fit_backend", (WINS, TIES), FIT_ARGS, "fit_backend() got multiple values for argument 'wins'"),
    ("fit_backend", (), {k: v for k, v in FIT_ARGS.items() if k != "initial_scores"},
     "fit_backend() missing required argument 'initial_scores'"),
    ("search_start", (), dict(FIT_ARGS, samples=3), "search_start() got an unexpected keyword argument 'samples'"),
]


@pytest.mark.parametrize("function, args, kwargs, message", CALL_ERRORS,
                         ids=[message for _, _, _, message in CALL_ERRORS])
def test_calls_that_bind_no_arguments_say_why(function, args, kwargs, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        getattr(MCMC_core, function)(*args, **kwargs)


def test_arguments_fill_in_order_and_by_keyword():
    """Positional arguments fill the table's rows in order; a default fills
    what no call gives."""
    positional = MCMC_core.MCMC(WINS, TIES, PARTITION, False, SCORES, False, 2, seed=5)
    by_keyword = MCMC_core.MCMC(**MCMC_ARGS, seed=5)
    assert positional.partition == by_keyword.partition and positional.scores == by_keyword.scores
    assert positional.individual_depth == 1.0 and positional.moves == "classic"
    result = MCMC_core.fit_backend(WINS, TIES, PARTITION, False, SCORES, samples_per_chain=3, burn_sweeps=2,
                                   sweeps_per_sample=1, timeout=10.0)
    assert result.num_samples == 3


@pytest.mark.parametrize("moves", ["classic", "posterior"])
@pytest.mark.parametrize("beta, shown", [(float("nan"), "nan"), (-1.0, "-1"), (float("inf"), "inf"),
                                         (-float("inf"), "-inf"), (-1e-300, "-1e-300")])
def test_a_sweep_refuses_a_beta_that_is_no_temperature(nt, moves, beta, shown):
    # An infinite beta gave NaN acceptances for moves that change nothing, a
    # negative one favoured longer descriptions, NaN decided nothing.
    state = MCMC_core.MCMC(**MCMC_ARGS, moves=moves)
    before = (state.partition, state.scores, state.H_A_b, nt.state_uniform_random(nt.copy_state(state)))
    with pytest.raises(ValueError, match=re.escape(f"beta must be non-negative and finite, got {shown}")):
        state.MCMC_sweep(beta, 3)
    # Nothing was drawn or changed.
    assert (state.partition, state.scores, state.H_A_b, nt.state_uniform_random(nt.copy_state(state))) == before
    state.MCMC_sweep(0.0, 1)  # 0 is a temperature: the priors alone
    state.MCMC_sweep(1e300, 1)


def test_numpy_and_other_containers_are_accepted():
    rows = [types.MappingProxyType(WINS[0])] + WINS[1:]  # a Mapping that is no dict
    state = MCMC_core.MCMC(rows, [{np.int64(k): np.float32(v) for k, v in row.items()} for row in TIES],
                           PARTITION, scores=SCORES, num_groups=2)
    assert state.H_A_b == MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=2).H_A_b
    state = MCMC_core.MCMC(tuple(WINS), TIES, np.array(PARTITION), scores=np.array(SCORES, dtype=np.float32),
                           num_groups=np.int32(2), assortative=np.bool_(False), variation_in=np.float32(0.5),
                           seed=np.int64(3), partition_fixed=np.True_)
    assert state.partition == PARTITION
    assert state.variation_in == 0.5 and not state.moves == "posterior"
    result = MCMC_core.fit_backend(
        WINS, TIES, initial_partition=np.array(PARTITION), initial_scores=tuple(SCORES),
        num_chains=np.int64(2), samples_per_chain=np.uint8(3), burn_sweeps=2, sweeps_per_sample=1,
        num_groups=np.int16(2), assortative=np.bool_(True), timeout=np.float32(10.0), seed=7)
    assert result.num_samples == 6
    assert result.samples_df()["num_groups"].eq(2).all()


def test_num_groups_equal_to_the_partitions_groups_holds_them():
    partition = [0, 0, 5, 5]  # two groups, whatever the labels
    result = MCMC_core.fit_backend(**dict(FIT_ARGS, initial_partition=partition, num_groups=2, burn_sweeps=20))
    assert result.samples_df()["num_groups"].eq(2).all()


@pytest.mark.parametrize(
    "method, args, error, message",
    [
        ("MCMC_sweep", ("1.0",), TypeError, "MCMC_sweep: beta must be a real number, got str"),
        ("MCMC_sweep", (None,), TypeError, "MCMC_sweep: beta must be a real number, got NoneType"),
        ("MCMC_sweep", (1.0, 1.5), TypeError, "MCMC_sweep: num_sweeps must be an integer, got float"),
        ("MCMC_sweep", (1.0, 2**31), ValueError, "MCMC_sweep: num_sweeps must be an integer from"),
        ("MCMC_sweep", (1.0, 1, None), TypeError, "MCMC_sweep: adapt must be True or False, got NoneType"),
        ("change_parameter", (1, 0.5), TypeError, "change_parameter: param_name must be a parameter name (str), got int"),
        ("change_parameter", ("group_depth", "0.5"), TypeError, "change_parameter: new_value must be a real number, got str"),
        ("change_parameter", ("group_depth", None), TypeError, "change_parameter: new_value must be a real number, got NoneType"),
    ],
)
def test_method_argument_errors_name_the_argument_and_change_nothing(nt, method, args, error, message):
    state = make_state(WINS, TIES, PARTITION, SCORES)
    before = nt.bookkeeping(state)
    with pytest.raises(error, match="^" + re.escape(message)):
        getattr(state, method)(*args)
    assert nt.bookkeeping(state) == before
    assert (state.group_depth, state.H_A_b) == (1.0, make_state(WINS, TIES, PARTITION, SCORES).H_A_b)


# ---- failed checks from Python ----

def test_bookkeeping_error_is_an_exported_runtime_error():
    assert issubclass(MCMC_core.BookkeepingError, RuntimeError)
    import rankgroups
    assert rankgroups.BookkeepingError is MCMC_core.BookkeepingError


@pytest.mark.parametrize(
    "term, shift",
    [("H_M", 0.01), ("H_s_G_b_depths", -0.5), ("H_Adir_G_A_s_nu", 2.0), ("node_counts_norm_2", 3.0)],
)
def test_a_failed_check_in_a_sweep_raises_and_leaves_the_state_usable(nt, term, shift):
    state = make_state(WINS, TIES, PARTITION, SCORES, seed=2)
    fresh = nt.bookkeeping(state)
    cached = (fresh[term] if term in fresh else getattr(state, term)) + shift
    actual = cached - shift
    nt.set_cached(state, term, cached)
    with pytest.raises(MCMC_core.BookkeepingError) as info:
        state.MCMC_sweep(1.0, 0)
    # The text of the fatal report: the term, the cached and the recomputed value.
    expected = nt_report(term, cached, actual)
    assert str(info.value) == expected
    # The cached values were rebuilt: the state sweeps on and checks clean.
    assert getattr(state, term, nt.bookkeeping(state).get(term)) == pytest.approx(actual)
    state.MCMC_sweep(1.0, 5)
    nt.check_state_bookkeeping(state, True)


def nt_report(term, cached, actual):
    """The report that value_check prints (C++ stream formatting, 6 digits)."""
    def g(x):
        text = "%.6g" % x
        return text
    return f"Error: {term} does not match the actual value.\n{term}: {g(cached)}, {term}_actual: {g(actual)}\n"


def test_the_native_check_still_ends_the_process():
    code = """
    s = MCMC_core.MCMC([{1: 1.0}, {}], [{}, {}], [0, 1], scores=[0.0, 0.0], num_groups=2)
    nt.set_cached(s, "H_M", s.H_M + 0.01)
    nt.check_state_bookkeeping(s, True)
    print("survived")
    """
    result = run_python(code)
    assert result.returncode == 1
    assert result.stderr.startswith("Error: H_M does not match the actual value.\n")
    assert "survived" not in result.stdout


def test_the_switch_is_scoped_to_the_thread_and_the_call(nt):
    with pytest.raises(MCMC_core.BookkeepingError, match="^Error: probe\n$"):
        nt.fatal_errors_throw(True, "Error: probe\n")
    # Outside the scope the native exit is back.
    result = run_python("""
    try:
        nt.fatal_errors_throw(True, "first\\n")
    except MCMC_core.BookkeepingError:
        print("raised")
    nt.fatal_errors_throw(False, "second\\n")
    print("survived")
    """)
    assert result.returncode == 1
    assert result.stdout == "raised\n"
    assert result.stderr == "second\n"


def test_a_failed_check_on_a_chain_thread_raises_from_the_fit(nt):
    with pytest.raises(MCMC_core.BookkeepingError, match="^Error: H_M does not match the actual value.\nH_M: 1, H_M_actual: 2\n$"):
        nt.fit_failing_on_a_chain(WINS, TIES, PARTITION, SCORES, num_chains=3, samples_per_chain=5,
                                  timeout=30.0, raise_errors=True)
    # Without the failure the same fit records everything.
    assert nt.fit_failing_on_a_chain(WINS, TIES, PARTITION, SCORES, num_chains=1, samples_per_chain=1,
                                     timeout=30.0, raise_errors=True) == 1


def test_a_failed_check_on_a_chain_thread_of_a_native_fit_ends_the_process():
    result = run_python(f"""
    nt.fit_failing_on_a_chain({WINS!r}, {TIES!r}, {PARTITION!r}, {SCORES!r}, num_chains=2,
                              samples_per_chain=5, timeout=30.0, raise_errors=False)
    print("survived")
    """)
    assert result.returncode == 1
    assert result.stderr == "Error: H_M does not match the actual value.\nH_M: 1, H_M_actual: 2\n"
    assert "survived" not in result.stdout
