"""Long runs of the sampler that must keep every cached count and term in step
with a full recomputation, and parameter changes requested from Python.

Every MCMC_sweep call ends with the state's own check, which ends the process
on any mismatch; the long runs therefore go to a fresh interpreter, so that a
drift is reported as a failed test (exit status and message) rather than
killing the test run."""

import json
import math
import random

import pytest

from support.processes import run_python
from support.states import make_state

PARAMETERS = ["variation_in", "variation_out", "degree_correction", "individual_depth", "group_depth",
              "ties_parameter", "density_in", "density_out"]
TERMS = ["H_b", "H_k", "H_M", "H_A_G_k_M_b", "H_s_G_b_depths", "H_Adir_G_A_s_nu"]


def contest_data(n, contests, ties, self_wins, isolated, seed):
    """Random contests among the first n - isolated nodes.  Weights are binary
    fractions (several truncate: 0.5, 1.5, 0.25, 2.75), so that sums do not
    depend on the order in which they are added; every tie is listed under
    both nodes; the first self_wins nodes beat themselves once (two contest
    ends, an even count)."""
    gen = random.Random(seed)
    active = n - isolated
    wins = [{} for _ in range(n)]
    tie_lists = [{} for _ in range(n)]
    for _ in range(contests):
        i, j = gen.sample(range(active), 2)
        wins[i][j] = wins[i].get(j, 0.0) + gen.choice([1.0, 2.0, 0.5, 1.5, 0.25, 2.75])
    for _ in range(ties):
        i, j = gen.sample(range(active), 2)
        w = tie_lists[i].get(j, 0.0) + gen.choice([1.0, 0.5, 1.25])
        tie_lists[i][j] = tie_lists[j][i] = w
    for i in range(self_wins):
        wins[i][i] = 1.0
    return wins, tie_lists


N = 30
RICH = contest_data(N, contests=90, ties=12, self_wins=3, isolated=4, seed=1)
SPARSE = contest_data(N, contests=25, ties=0, self_wins=0, isolated=10, seed=2)
_labels = random.Random(3)
FOUR_GROUPS = [_labels.randrange(4) for _ in range(N)]

RUNS = {
    "self contests, fractional weights, ties, isolated nodes": dict(),
    "one group": dict(partition=[0] * N),
    "every node its own group": dict(partition=list(range(N))),
    "one density": dict(assortative=False),
    "multinomial degrees": dict(degree_correction=0.0, degree_correction_fixed=True),
    "fully corrected degrees": dict(degree_correction=1.0, degree_correction_fixed=True),
    "no overdispersion": dict(variation_in=0.0, variation_in_fixed=True, variation_out=0.0,
                              variation_out_fixed=True),
    "fixed number of groups": dict(num_groups_fixed=True),
    "fixed partition and scores": dict(partition_fixed=True, scores_fixed=True),
    "sparse, no ties, ties_parameter 0": dict(data=SPARSE, ties_parameter=0.0),
    # outcome factors 1 + x^2 + nu x beyond what a node's running product takes
    "very large ties_parameter": dict(ties_parameter=3e5, ties_parameter_fixed=True),
    "posterior moves": dict(moves="posterior"),
    "posterior moves, one group": dict(moves="posterior", partition=[0] * N),
    "posterior moves, very large ties_parameter": dict(moves="posterior", ties_parameter=3e5,
                                                       ties_parameter_fixed=True),
}
BETAS = [0.0, 1.0, 5.0, 20.0]

LONG_RUN = """
import json, math
wins, ties, partition, kwargs = {data!r}
betas, calls, sweeps = {betas!r}, {calls}, {sweeps}
state = MCMC_core.MCMC(wins, ties, partition, scores=[0.1 * (i % 7) - 0.3 for i in range(len(partition))],
                       num_groups=max(partition) + 1, seed=12345, **kwargs)
names = {parameters!r}
terms = {terms!r}

def parameters():
    return [getattr(state, name) for name in names]

B0, start_partition = state.num_groups, state.partition
start_scaled = nt.bookkeeping(state)["scaled_scores"]
summary = {{}}
for beta in betas:
    partitions, groups = set(), set()
    score_changes = parameter_changes = 0
    for call in range(calls):
        before_scores, before_parameters = state.scores, parameters()
        state.MCMC_sweep(beta, sweeps)  # ends with the full check
        b = nt.bookkeeping(state)
        p = state.partition
        B = state.num_groups
        where = f"beta {{beta}}, call {{call}}"
        assert b["num_groups"] == B == max(p) + 1, where
        assert sorted(set(p)) == list(range(B)) and min(b["node_counts"]) >= 1, where
        assert len(b["node_counts"]) == len(b["edge_counts"]) == len(b["group_scaled_score_sums"]) == B, where
        assert all(math.isfinite(getattr(state, t)) for t in terms), where
        if not kwargs.get("assortative", True):
            assert state.density_out == state.density_in, where
        if kwargs.get("num_groups_fixed"):
            assert B == B0, where
        if kwargs.get("partition_fixed"):
            assert p == start_partition, where
        if kwargs.get("scores_fixed"):
            # individual_depth moves rescale the scores; the scaled scores stay,
            # up to the rounding of recomputing them as score / depth
            assert all(abs(x - x0) <= 1e-12 * abs(x0) for x, x0 in zip(b["scaled_scores"], start_scaled)), where
        partitions.add(tuple(p))
        groups.add(B)
        score_changes += state.scores != before_scores
        parameter_changes += parameters() != before_parameters
    summary[str(beta)] = dict(partitions=len(partitions), groups=sorted(groups),
                              score_changes=score_changes, parameter_changes=parameter_changes)
print(json.dumps(summary))
"""


@pytest.mark.parametrize("run", RUNS)
def test_long_runs_keep_the_bookkeeping_exact(run):
    """100 calls of 5 sweeps of 30 proposals at each beta (60,000 proposals
    per run, 600,000 over the table), each call closed by the state's check;
    after each call the labels are contiguous and no group is empty."""
    kwargs = dict(RUNS[run])
    wins, ties = kwargs.pop("data", RICH)
    partition = kwargs.pop("partition", FOUR_GROUPS)
    code = LONG_RUN.format(data=(wins, ties, partition, kwargs), betas=BETAS, calls=100, sweeps=5,
                           parameters=PARAMETERS, terms=TERMS)
    result = run_python(code, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:] + result.stdout[-2000:]
    summary = json.loads(result.stdout.splitlines()[-1])

    # The chain did move, so the checks above were exercised on changing states.
    free = summary["0.0"]
    assert free["parameter_changes"] == 100
    if not kwargs.get("scores_fixed"):
        assert free["score_changes"] == 100
    if not kwargs.get("partition_fixed"):
        assert free["partitions"] > 50
        if not kwargs.get("num_groups_fixed"):
            assert len(free["groups"]) > 1


@pytest.mark.parametrize("partition", [[0, 1, 1], [0, 0, 1], [0, 0, 0]])
def test_pair_weights_whose_sum_depends_on_the_order_of_addition(partition):
    """A win each way and a tie whose weights add up to one contest in one order
    and to a little less in another: both ends of the pair must count the same
    number of contests, or the block counts become asymmetric (and an internal
    count odd)."""
    code = """
    wins, ties = [{1: 0.2}, {0: 0.1}, {}], [{1: 0.7}, {0: 0.7}, {}]
    state = MCMC_core.MCMC(wins, ties, %r, scores=[0.0] * 3, num_groups=2, seed=1)
    a = nt.bookkeeping(state)["A"]
    assert a[0][1] == a[1][0], a
    e = nt.bookkeeping(state)["edge_counts"]
    assert e == [list(row) for row in zip(*e)], e
    state.MCMC_sweep(0.0, 200)
    print("done")
    """ % (partition,)
    result = run_python(code)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.endswith("done\n")


def test_a_drift_is_raised_at_the_end_of_a_sweep():
    """What the long runs rely on: a cached term that disagrees with its
    recomputation is reported when the sweep call ends (here with no
    proposal at all).  From Python the report is a BookkeepingError with the
    text of the fatal report, and the interpreter lives on; the native check
    still ends the process (tests/unit/test_state_check.py)."""
    code = """
    wins, ties = [{1: 1.0}, {}], [{}, {}]
    state = MCMC_core.MCMC(wins, ties, [0, 1], scores=[0.0, 0.0], num_groups=2)
    nt.set_cached(state, "H_M", state.H_M + 0.01)
    try:
        state.MCMC_sweep(1.0, 0)
    except MCMC_core.BookkeepingError as e:
        print(str(e).splitlines()[0])
    print("survived")
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "Error: H_M does not match the actual value.\nsurvived\n"
    assert result.stderr == ""


@pytest.mark.parametrize("num_sweeps", [0, -3])
def test_sweep_without_proposals_still_sets_beta_and_weights(nt, num_sweeps):
    wins, ties = RICH
    state = make_state(wins, ties, FOUR_GROUPS, partition_fixed=True)
    before = state.partition, state.scores, [getattr(state, p) for p in PARAMETERS]
    state.MCMC_sweep(2.5, num_sweeps)
    b = nt.bookkeeping(state)
    assert b["beta"] == 2.5
    assert b["move_weights"] == {"score_move": 30.0, "parameter_move": 8.0}
    assert (state.partition, state.scores, [getattr(state, p) for p in PARAMETERS]) == before


# ---- change_parameter from Python ----

TIED = dict(wins=[{1: 3.0, 2: 1.0}, {2: 1.0}, {0: 2.0}, {}], ties=[{3: 1.0}, {}, {}, {0: 1.0}],
            partition=[0, 0, 1, 1], scores=[0.6, -0.4, 0.2, 0.1])
SEED = 777


def tied_state(**kwargs):
    return make_state(TIED["wins"], TIED["ties"], TIED["partition"], TIED["scores"], seed=SEED, **kwargs)


def snapshot(nt, state):
    b = nt.bookkeeping(state)
    return (state.partition, state.scores, [getattr(state, p) for p in PARAMETERS],
            [getattr(state, t) for t in TERMS + ["H_A_G_b", "H_A_b"]],
            b["scaled_scores"], b["concentration_in"], b["concentration_out"], b["degree_correction_concentration"])


def trajectory(nt, state, calls=5):
    """What a few sweeps at beta 1 make of the state: a fingerprint of the
    random numbers that remain in the state's generator."""
    out = []
    for _ in range(calls):
        state.MCMC_sweep(1.0, 1)
        out.append(snapshot(nt, state))
    return out


BAD_VALUES = [
    ("variation_in", -0.1, "-0.1"),
    ("variation_in", 1.5, "1.5"),
    ("variation_out", math.nan, "nan"),
    ("degree_correction", -1e-9, "-1e-09"),
    ("degree_correction", 2.0, "2"),
    ("individual_depth", 0.0, "0"),
    ("individual_depth", -2.0, "-2"),
    ("individual_depth", math.inf, "inf"),
    ("group_depth", math.nan, "nan"),
    ("group_depth", -0.5, "-0.5"),
    ("density_in", -0.5, "-0.5"),
    ("density_in", math.nan, "nan"),
    ("density_out", -1.0, "-1"),
    ("ties_parameter", -0.1, "-0.1"),
    ("ties_parameter", math.nan, "nan"),
    ("ties_parameter", 0.0, "0"),  # the data hold ties: a tie would have probability 0
]


@pytest.mark.parametrize("name, value, shown", BAD_VALUES, ids=[f"{n}={v}" for n, v, _ in BAD_VALUES])
def test_unusable_value_raises_and_changes_nothing(nt, name, value, shown):
    state = tied_state()
    before = snapshot(nt, state)
    bookkeeping = nt.bookkeeping(state)
    with pytest.raises(ValueError) as error:
        state.change_parameter(name, value)
    message = str(error.value)
    assert message.startswith(name + " ")
    assert message.endswith("got " + shown)
    assert snapshot(nt, state) == before
    assert nt.bookkeeping(state) == bookkeeping
    # no random number was drawn: the run goes on exactly as an untouched twin's
    after = trajectory(nt, state)
    assert after == trajectory(nt, tied_state())


@pytest.mark.parametrize("name", ["", "no_such_parameter", "Density_in", "density", "beta", "scores"])
def test_unknown_name_is_a_silent_no_op(nt, name):
    state = tied_state()
    before = snapshot(nt, state)
    bookkeeping = nt.bookkeeping(state)
    state.change_parameter(name, 0.5)
    assert snapshot(nt, state) == before
    assert nt.bookkeeping(state) == bookkeeping
    assert trajectory(nt, state) == trajectory(nt, tied_state())


def test_a_recognised_name_draws_exactly_one_number(nt):
    """The twin comparison above can see a single draw: setting a parameter to
    its current value is accepted and consumes one uniform number, and the run
    then matches a twin that drew one uniform number itself."""
    state = tied_state()
    state.change_parameter("group_depth", state.group_depth)
    after = trajectory(nt, state)

    assert after != trajectory(nt, tied_state())
    twin = tied_state()
    nt.state_uniform_random(twin)
    assert after == trajectory(nt, twin)


# every node its own group and no self-contest, so no group has internal
# contests; no ties, so ties_parameter 0 is usable.  A density of 0 is refused
# (the data hold contests: a node move joining two opponents would give the
# block matrix probability 0 and its running sum inf - inf); the smallest
# usable density stands in for it.
LONERS = dict(wins=[{1: 3.0, 2: 1.0}, {2: 1.0}, {0: 2.0}, {}], ties=[{}, {}, {}, {}],
              partition=[0, 1, 2, 3], scores=[0.6, -0.4, 0.2, 0.1])

GOOD_VALUES = [
    ("variation_in", 0.0), ("variation_in", 1.0), ("variation_out", 0.37), ("degree_correction", 0.0),
    ("degree_correction", 1.0), ("density_in", 1e-300), ("density_in", 3.5), ("density_out", 0.2),
    ("individual_depth", 1e-3), ("individual_depth", 40.0), ("group_depth", 25.0), ("group_depth", 1e-4),
    ("ties_parameter", 0.0), ("ties_parameter", 7.0),
]


@pytest.mark.parametrize("name, value", GOOD_VALUES, ids=[f"{n}={v}" for n, v in GOOD_VALUES])
def test_before_the_first_sweep_every_usable_value_is_accepted(nt, name, value):
    """A new state has beta 0, so exp(-beta dH) = 1 exceeds every uniform draw."""
    state = make_state(LONERS["wins"], LONERS["ties"], LONERS["partition"], LONERS["scores"])
    assert nt.bookkeeping(state)["beta"] == 0.0
    state.change_parameter(name, value)
    assert getattr(state, name) == value
    for term in TERMS:
        assert getattr(state, term) == pytest.approx(getattr(nt, "calculate_" + term)(state), rel=1e-12), term
    assert state.H_A_G_b == pytest.approx(state.H_A_G_k_M_b + state.H_k + state.H_M, rel=1e-12)
    assert state.H_A_b == pytest.approx(state.H_A_G_b + state.H_b, rel=1e-12)
    nt.check_state_bookkeeping(state, True)


@pytest.mark.parametrize("assortative", [True, False])
def test_density_in_moves_both_densities_only_without_assortativity(assortative):
    state = tied_state(assortative=assortative, density_in=0.3, density_out=0.1)
    out_before = state.density_out
    state.change_parameter("density_in", 0.9)
    assert state.density_in == 0.9
    assert state.density_out == (out_before if assortative else 0.9)


def test_density_out_moves_only_density_out():
    state = tied_state(density_in=0.3, density_out=0.1)
    state.change_parameter("density_out", 0.7)
    assert (state.density_in, state.density_out) == (0.3, 0.7)


def upset_state(**kwargs):
    # node 0 won all ten meetings with node 1 but has the lower score: a larger
    # individual_depth widens the gap and makes the outcomes less likely
    return make_state([{1: 10.0}, {}, {}], [{}, {}, {}], [0, 0, 1], [-1.0, 1.0, 0.5], **kwargs)


def test_individual_depth_rescales_the_scores(nt):
    state = upset_state(individual_depth=2.0)
    scaled = nt.bookkeeping(state)["scaled_scores"]
    sums = nt.bookkeeping(state)["group_scaled_score_sums"]
    state.change_parameter("individual_depth", 5.0)  # beta 0: accepted
    assert state.individual_depth == 5.0
    assert state.scores == [5.0 * x for x in scaled]
    assert state.scores == pytest.approx([-2.5, 2.5, 1.25], rel=1e-15)
    assert nt.bookkeeping(state)["scaled_scores"] == scaled  # unchanged: the prior's node terms stay
    assert nt.bookkeeping(state)["group_scaled_score_sums"] == sums
    for term in ["H_s_G_b_depths", "H_Adir_G_A_s_nu"]:
        assert getattr(state, term) == pytest.approx(getattr(nt, "calculate_" + term)(state), rel=1e-12)
    nt.check_state_bookkeeping(state, True)


def test_rejected_individual_depth_restores_scores_and_terms(nt):
    probe = upset_state(individual_depth=2.0)
    before = probe.H_s_G_b_depths + probe.H_Adir_G_A_s_nu
    probe.change_parameter("individual_depth", 5.0)
    assert probe.H_s_G_b_depths + probe.H_Adir_G_A_s_nu > before + 10  # the change costs over 10 nats

    state = upset_state(individual_depth=2.0)
    scores, terms = state.scores, [state.H_s_G_b_depths, state.H_Adir_G_A_s_nu]
    nt.set_beta(state, 1e6)  # exp(-beta dH) underflows to 0: rejected whatever the draw
    state.change_parameter("individual_depth", 5.0)
    assert state.individual_depth == 2.0
    assert state.scores == pytest.approx(scores, rel=1e-15, abs=0)
    assert [state.H_s_G_b_depths, state.H_Adir_G_A_s_nu] == terms
    nt.check_state_bookkeeping(state, True)
