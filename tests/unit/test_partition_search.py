"""The greedy partition search that starts a fit: its judgement of a merge is
the change that making the merge leaves, it finds clear structure, keeps a
held number of groups and leaves a consistent state; fit_backend runs it
when asked, within its time budget, and reports what it found."""

import itertools
import time

import numpy as np
import pytest

import MCMC_core
from support.states import make_state
from rankgroups.evaluation.labelings import adjusted_rand_index
from support.contest_data import cliques


def partition_energy(state):
    return state.H_A_G_b + state.H_b + state.H_s_G_b_depths


PARAMETERS = dict(variation_in=0.3, variation_out=0.6, degree_correction=0.2, individual_depth=1.1,
                  group_depth=0.7, ties_parameter=0.5)


@pytest.mark.parametrize("variations", [(0.3, 0.6, 0.2), (0.0, 0.0, 0.0), (0.9, 1.0, 1.0)],
                         ids=["overdispersed", "Poisson and multinomial", "extreme"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_merge_change_is_what_the_merge_leaves(nt, seed, variations):
    """For random partitions (groups with and without contests between them,
    of equal and unequal sizes) and random scores, the judged change equals
    the change of the recomputed terms after the merge."""
    rng = np.random.default_rng(seed)
    wins, ties, truth = cliques([4, 3, 5, 2, 3], between=0.0, seed=seed)
    n = len(wins)
    # Each clique split at random in two: groups of different cliques never meet.
    labels = [2 * t + int(rng.random() < 0.5) for t in truth]
    labels = [sorted(set(labels)).index(x) for x in labels]
    scores = list(rng.normal(size=n))
    vin, vout, dc = variations
    state = make_state(wins, ties, labels, scores, moves="posterior",
                       **dict(PARAMETERS, variation_in=vin, variation_out=vout, degree_correction=dc))
    for a, b in itertools.permutations(range(state.num_groups), 2):
        copy = nt.copy_state(state)
        judged = nt.merge_change(copy, a, b)
        before = partition_energy(copy)
        nt.merge_groups(copy, a, b)
        nt.check_state_bookkeeping(copy, True)
        nt.check_state_bookkeeping(copy, False)
        assert judged == pytest.approx(partition_energy(copy) - before, abs=1e-9), (a, b)


@pytest.mark.parametrize("sizes", [[6, 6, 6], [10, 4, 7, 3], [5] * 6])
def test_search_finds_cliques(nt, sizes):
    wins, ties, truth = cliques(sizes, seed=len(sizes))
    n = len(truth)
    state = make_state(wins, ties, [0] * n, moves="posterior", **PARAMETERS)
    nt.search_partition(state, 5)
    nt.check_state_bookkeeping(state, True)
    assert adjusted_rand_index(state.partition, truth) == 1.0
    assert state.num_groups == len(sizes)


def test_search_lowers_the_energy_below_its_neighbours(nt):
    """What the search returns is a local minimum: no single move of a node
    between lasting groups and no merge of two groups lowers the energy."""
    wins, ties, _ = cliques([6, 5, 7], seed=4)
    n = len(wins)
    state = make_state(wins, ties, [0] * n, moves="posterior", **PARAMETERS)
    nt.search_partition(state, 1)
    found = partition_energy(state)
    for a, b in itertools.permutations(range(state.num_groups), 2):
        assert nt.merge_change(state, a, b) > -1e-9
    labels = state.partition
    for i in range(n):
        for r in set(labels) - {labels[i]}:
            if labels.count(labels[i]) < 2:
                continue
            moved = list(labels)
            moved[i] = r
            other = make_state(wins, ties, labels, state.scores, moves="posterior",
                               **{p: getattr(state, p) for p in PARAMETERS},
                               density_in=state.density_in, density_out=state.density_out)
            nt.set_partition(other, moved)
            assert partition_energy(other) > found - 1e-9


@pytest.mark.parametrize("groups", [1, 2, 5])
def test_search_keeps_a_held_number_of_groups(nt, groups):
    wins, ties, truth = cliques([5, 5, 5], seed=2)
    state = make_state(wins, ties, [0] * len(truth), moves="posterior", **PARAMETERS)
    nt.search_partition(state, 3, fixed_groups=groups)
    nt.check_state_bookkeeping(state, True)
    assert state.num_groups == groups


def test_search_holds_given_parameters_and_sets_free_ones(nt):
    wins, ties, _ = cliques([6, 6], seed=3)
    n = len(wins)
    held = make_state(wins, ties, [0] * n, moves="posterior", variation_in_fixed=True,
                      variation_out_fixed=True, degree_correction_fixed=True, group_depth_fixed=True,
                      **PARAMETERS)
    nt.search_partition(held, 1)
    for name in ("variation_in", "variation_out", "degree_correction", "group_depth"):
        assert getattr(held, name) == PARAMETERS[name]
    free = make_state(wins, ties, [0] * n, moves="posterior", **PARAMETERS)
    nt.search_partition(free, 1)
    assert free.variation_in != PARAMETERS["variation_in"]
    nt.check_state_bookkeeping(free, True)


def test_set_partition_recounts_everything(nt):
    wins, ties, _ = cliques([3, 3], seed=1)
    state = make_state(wins, ties, [0, 0, 0, 1, 1, 1], moves="posterior", **PARAMETERS)
    nt.set_partition(state, [0, 1, 2, 0, 1, 2])
    fresh = make_state(wins, ties, [0, 1, 2, 0, 1, 2], moves="posterior", **PARAMETERS)
    for term in ("H_b", "H_k", "H_M", "H_A_G_k_M_b", "H_s_G_b_depths", "H_Adir_G_A_s_nu"):
        assert getattr(state, term) == pytest.approx(getattr(fresh, term), rel=1e-12, abs=1e-12)
    assert state.partition == [0, 1, 2, 0, 1, 2]
    nt.check_state_bookkeeping(state, True)


# --- fit_backend(start="search") ----------------------------------------------

def fit(wins, ties, **options):
    n = len(wins)
    settings = dict(initial_scores=[0.0] * n, num_chains=2, samples_per_chain=5, sweeps_per_sample=2,
                    burn_sweeps=3, moves="posterior", timeout=600.0, seed=3)
    settings.update(options)
    return MCMC_core.fit_backend(wins, ties, settings.pop("initial_partition", [0] * n), **settings)


def test_fit_starts_every_chain_from_the_partition_it_found():
    wins, ties, truth = cliques([6, 6, 6], seed=5)
    result = fit(wins, ties, start="search", partition_fixed=False, burn_sweeps=0,
                 num_groups=None, num_groups_fixed=False)
    assert adjusted_rand_index(result.start_partition, truth) == 1.0
    # Every chain's first sample, one sweep after the start, is the found
    # partition or a node or two from it; started from the given partition
    # instead, it is nowhere near (adjusted Rand index about 0).  One sweep
    # may move a node: over 100 seeds the searched start gave 0.64 at the
    # least, the given one -0.01 at the most.
    def first_samples(start):
        held = fit(wins, ties, start=start, num_groups_fixed=True, initial_partition=[0, 1, 2] * 6,
                   burn_sweeps=0, samples_per_chain=1, sweeps_per_sample=1)
        frame = held.samples_df()
        return held, [adjusted_rand_index([int(row[f"{i}_group"]) for i in range(18)], truth)
                      for _, row in frame.iterrows()]

    held, searched = first_samples("search")
    _, given = first_samples("given")
    assert len(searched) == len(given) == 2
    assert min(searched) > 0.5 and max(given) < 0.2, (searched, given)
    assert len(set(held.start_partition)) == 3


def test_search_is_reproducible_and_reported_only_when_asked():
    wins, ties, _ = cliques([5, 4, 6], seed=6)
    first = fit(wins, ties, start="search")
    second = fit(wins, ties, start="search")
    assert first.start_partition == second.start_partition
    assert first.samples_df().equals(second.samples_df())
    assert fit(wins, ties).start_partition is None


@pytest.mark.parametrize("options, message", [
    (dict(start="searched"), "start must be 'given' or 'search'"),
    (dict(start=3), "start"),
    (dict(start="search", partition_fixed=True), "partition_fixed"),
])
def test_bad_start_settings_are_refused(options, message):
    wins, ties, _ = cliques([3, 3], seed=1)
    with pytest.raises((ValueError, TypeError), match=message):
        fit(wins, ties, **options)


def test_search_counts_against_the_time_budget():
    """A search on many players stops at the fit's time limit with a
    consistent state; the call ends within about that time."""
    wins, ties, _ = cliques([40] * 50, inside=2, between=0.01, seed=7)
    started = time.monotonic()
    result = fit(wins, ties, start="search", timeout=0.3, num_chains=1)
    assert time.monotonic() - started < 5.0
    assert result.num_samples == 0
    assert len(result.start_partition) == len(wins)
