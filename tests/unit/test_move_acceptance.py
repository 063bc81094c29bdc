"""Every move kind counts its proposals and acceptances on its rung, and a
fit records, per sample, the share of each kind's proposals since the
chain's previous sample that changed the state.

1. A move reports as accepted exactly the proposals that changed the state
   (partition, scores or parameters), for every kind of both move sets.
2. A sweep counts one proposal per node, each under the kind it drew.
3. A fit hands the rates as arrays beside the designed columns of
   samples_df (which stay as they are): one per kind of its move set, NaN
   for a kind the fit never proposes, in [0, 1] otherwise.
"""

import threading

import numpy as np
import pytest

import MCMC_core
from support.states import make_state
from support.fit_contests import PARTITION, SCORES, TIES, WINS

KINDS = MCMC_core._tables.MOVE_KINDS
PARAMETERS = MCMC_core._tables.PARAMETERS

# Six players and a pair that never meets them (for the component shift),
# with ties and a fractional weight.
WINS8 = [{1: 2.0, 2: 1.0}, {2: 1.5, 0: 1.0}, {3: 1.0}, {4: 2.0, 0: 0.5}, {5: 1.0}, {0: 1.0, 3: 1.0},
         {7: 2.0}, {6: 1.0}]
TIES8 = [{1: 1.0}, {0: 1.0}, {}, {5: 0.5}, {}, {3: 0.5}, {}, {}]
START8 = [0, 0, 1, 1, 2, 2, 3, 3]
SCORES8 = [0.0, 0.1, -0.2, 0.3, 0.0, -0.1, 0.2, -0.2]
# Exact conditional draws, kept whenever they land within the score limits.
ALWAYS_KEPT = {"level_shift", "component_shift"}


def canonical(partition):
    """The set partition, whatever its labels: a refused move may leave the
    groups under other labels."""
    first = {}
    return [first.setdefault(g, len(first)) for g in partition]


def snapshot(state):
    return (canonical(state.partition), list(state.scores), [getattr(state, p) for p in PARAMETERS])


@pytest.mark.parametrize("moves,kind", [(m, k) for m in ("classic", "posterior") for k in KINDS[m]])
def test_a_move_reports_accepted_exactly_when_it_changed_the_state(nt, moves, kind):
    state = make_state(WINS8, TIES8, START8, SCORES8, moves=moves, seed=21)
    if kind == "library_jump":  # a fit gives its chains a library after burn-in
        nt.set_library(state, [START8, [0, 0, 0, 1, 1, 1, 2, 2], [0, 1, 0, 1, 2, 2, 3, 3]])
    accepted = refused = 0
    for beta in (1.0, 30.0):  # a cold rung refuses more
        nt.set_beta(state, beta)
        for _ in range(300):
            before = snapshot(state)
            kept = nt.propose(state, kind, 1)
            assert kept == (snapshot(state) != before), f"{kind}: reported {kept}"
            accepted += kept
            refused += 1 - kept
    # Both answers were checked.
    assert accepted > 0
    assert refused > 0 or kind in ALWAYS_KEPT


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_a_sweep_counts_one_proposal_per_node_under_the_kind_drawn(nt, moves):
    state = make_state(WINS8, TIES8, START8, SCORES8, moves=moves, seed=4)
    assert all(c == (0, 0) for c in nt.move_counts(state).values())
    state.MCMC_sweep(1.0, 7)
    counts = nt.move_counts(state)
    assert list(counts) == list(KINDS[moves])
    assert sum(p for p, _ in counts.values()) == 7 * len(START8)
    assert all(0 <= a <= p for p, a in counts.values())
    assert sum(a for _, a in counts.values()) > 0


def test_held_kinds_are_never_proposed(nt):
    state = make_state(WINS8, TIES8, START8, SCORES8, moves="classic", seed=4, scores_fixed=True,
                       partition_fixed=True)
    state.MCMC_sweep(1.0, 3)
    counts = nt.move_counts(state)
    assert counts["single_site_move"] == (0, 0) and counts["score_move"] == (0, 0)
    assert counts["parameter_move"][0] == 3 * len(START8)


QUICK = dict(num_chains=2, samples_per_chain=6, burn_sweeps=3, sweeps_per_sample=2, seed=3)


def fit(**overrides):
    kw = dict(QUICK)
    kw.update(overrides)
    return MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, **kw)


@pytest.mark.parametrize("moves,rungs", [("classic", 1), ("posterior", 1), ("posterior", 3)])
def test_sample_arrays_hold_samples_df_and_the_acceptance_rates(moves, rungs):
    result = fit(moves=moves, num_tempering_chains=rungs)
    arrays = result.sample_arrays()
    frame = result.samples_df()
    n = len(PARTITION)
    m = result.num_samples
    np.testing.assert_array_equal(arrays["partitions"], frame[[f"{i}_group" for i in range(n)]].to_numpy())
    np.testing.assert_array_equal(arrays["scores"], frame[[f"{i}_score" for i in range(n)]].to_numpy())
    named = [c for c in frame.columns if not c.endswith(("_group", "_score"))]
    for column in named:
        np.testing.assert_array_equal(arrays[column], frame[column].to_numpy(), err_msg=column)
    rates = [k for k in arrays if k.startswith("acceptance_")]
    assert rates == [f"acceptance_{kind}" for kind in KINDS[moves]]
    assert sorted(arrays) == sorted(["partitions", "scores"] + named + rates)
    for name in rates:
        values = arrays[name]
        assert values.shape == (m,) and values.dtype == np.float64
        assert np.all(np.isnan(values) | ((values >= 0.0) & (values <= 1.0))), name
    # samples_df keeps its designed columns: 2n + 19.
    assert frame.shape[1] == 2 * n + 19


def test_acceptance_rates_are_per_interval_not_cumulative():
    # The level shift is an exact conditional draw that always changes the
    # scores here: every interval in which it was proposed has a rate of
    # exactly one.  The parameter walks refuse some proposals: their rate
    # over the few proposals of one sample jumps from sample to sample,
    # where a rate since the start of sampling would move by a few
    # hundredths at most in the second half of the run.
    result = fit(moves="posterior", num_chains=1, samples_per_chain=40, sweeps_per_sample=1)
    arrays = result.sample_arrays()
    level = arrays["acceptance_level_shift"]
    assert np.all(np.isnan(level) | (level == 1.0))
    assert np.any(level == 1.0)
    walk = arrays["acceptance_parameter_move"][20:]
    walk = walk[np.isfinite(walk)]
    assert len(walk) > 10
    assert np.max(np.abs(np.diff(walk))) >= 0.5


@pytest.mark.parametrize(
    "overrides,never",
    [
        (dict(moves="classic", scores_fixed=True), "score_move"),
        (dict(moves="classic", partition_fixed=True), "single_site_move"),
        (dict(moves="posterior", scores_fixed=True), "score_newton"),
    ],
)
def test_a_kind_the_fit_never_proposes_has_no_rate(overrides, never):
    arrays = fit(**overrides).sample_arrays()
    assert np.all(np.isnan(arrays[f"acceptance_{never}"]))
    proposed = [k for k in KINDS[overrides["moves"]] if k != never]
    assert any(not np.all(np.isnan(arrays[f"acceptance_{k}"])) for k in proposed)


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_an_empty_result_has_empty_arrays(moves):
    stop = threading.Event()
    stop.set()
    arrays = fit(moves=moves, stop=stop).sample_arrays()
    assert arrays["partitions"].shape == (0, len(PARTITION))
    assert arrays["scores"].shape == (0, len(PARTITION))
    assert all(arrays[f"acceptance_{kind}"].shape == (0,) for kind in KINDS[moves])
