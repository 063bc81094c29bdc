"""The library jump: from a partition of the chain's library straight to
another, with the block-model parameters redrawn, samples the exact
tempered posterior.

1. Scores and parameters held: visit frequencies of every set partition
   against K! exp(-E) (enumeration), in runs of the jump alone with every
   set partition in the library, and of the jump beside node moves with a
   library of a few.
2. The block-model parameters free and moving only through the jump (every
   set partition in the library): the probability of each set partition
   with H_M integrated over the parameters' reference probabilities, and
   the parameters' mean reference probabilities; alike for the degree
   correction, with H_k integrated.
3. What it does besides: nothing from a partition outside the library, and
   every term and parameter exactly as it was when refused.
"""

import math

import numpy as np
import pytest
from scipy.special import logsumexp

from support.states import make_state
from support.exact_scores import assert_close
from support.exact_partitions import DATA, HELD, assert_matches, canonical, exact_distribution, set_partitions
from support.exact_blocks import BLOCK_HELD, BLOCK_START, exact_block_marginal, visits_of


def relabelled(partition, shift):
    """The same set partition under other labels."""
    return [(x + shift) * 3 for x in partition]


# ---- 1. the partition, scores and parameters held ----

# Weights far apart, so that a jump's target depends on them and a ratio
# without q(x | y) / q(y | x) shows.
SKEWED = [float(1 + (7 * k) % 11) ** 2 for k in range(15)]

PARTITION_CASES = [
    # data, beta, library (None: every set partition), weights, proposals per round
    ("four", 1.0, None, None, {"library_jump": 1}),
    ("four", 0.4, None, None, {"library_jump": 1}),
    ("four", 1.0, None, SKEWED, {"library_jump": 1}),
    ("five", 1.0, [[0, 0, 0, 1, 1], [0, 1, 2, 3, 4], [0, 0, 1, 1, 2]], None, {"library_jump": 1, "node_move": 1}),
    ("five", 1.0, [[0, 0, 0, 1, 1], [0, 1, 2, 3, 4], [0, 0, 1, 1, 2]], [50.0, 1.0, 4.0],
     {"library_jump": 1, "node_move": 1}),
]


@pytest.mark.slow
@pytest.mark.parametrize("name,beta,library,weights,kinds", PARTITION_CASES)
def test_library_jump_matches_enumeration(nt, name, beta, library, weights, kinds):
    data = DATA[name]
    partitions, p = exact_distribution(data, beta)
    if library is None:
        # labels other than the canonical ones: the library keeps set partitions
        library = [relabelled(q, k % 3) for k, q in enumerate(partitions)]
    state = make_state(data["wins"], data["ties"], library[0], data["scores"], moves="posterior", seed=23, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)
    nt.set_library(state, library, weights or [])
    visits, _ = visits_of(nt, state, kinds, 100_000)
    assert_matches(visits, partitions, p)


# ---- 2. the block-model parameters redrawn ----

@pytest.mark.slow
@pytest.mark.parametrize("assortative,beta", [(True, 1.0), (False, 0.4)])
def test_library_jump_matches_the_integrated_partition_posterior(nt, assortative, beta):
    data = DATA["five"]
    partitions, probabilities, exact_means = exact_block_marginal(nt, data, beta, assortative)
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], assortative=assortative,
                       moves="posterior", seed=29, **BLOCK_START, **BLOCK_HELD)
    moving = sorted(exact_means)
    assert sorted(nt.bookkeeping(state)["free_parameters"]) == moving
    nt.set_beta(state, beta)
    nt.set_library(state, [list(q) for q in set_partitions(5)])
    visits, values = visits_of(nt, state, {"library_jump": 1}, 80_000, values=moving)
    assert_matches(visits, partitions, probabilities)
    for k in moving:
        assert_close(values[k], exact_means[k], f"mean reference probability of {k}")


# ---- 2b. the degree correction redrawn ----

def exact_degree_marginal(data, beta, points=300):
    """Probabilities of the set partitions and the mean degree correction,
    with H_k integrated over the degree correction (uniform reference) by
    the midpoint rule in t = u^(1/4), which puts most points near 0, where
    these data hold most of its mass; every other parameter held."""
    t = (np.arange(points) + 0.5) / points
    u, du = t**4, 4 * t**3 / points
    partitions, log_w, means = [], [], []
    for p in set_partitions(len(data["scores"])):
        h_k = []
        for v in u:
            state = make_state(data["wins"], data["ties"], list(p), data["scores"],
                               **dict(HELD, degree_correction=float(v)))
            h_k.append(state.H_k)
        # the rest of the energy does not depend on the degree correction
        rest = beta * (state.H_A_G_b - state.H_k) + state.H_b + state.H_s_G_b_depths
        log_g = -beta * np.array(h_k) + np.log(du)
        log_z = logsumexp(log_g)
        partitions.append(p)
        log_w.append(math.lgamma(max(p) + 2) - rest + log_z)
        means.append(float((np.exp(log_g - log_z) * u).sum()))
    log_w = np.array(log_w)
    w = np.exp(log_w - log_w.max())
    w /= w.sum()
    return partitions, w, float(w @ np.array(means))


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.4])
def test_library_jump_redraws_the_degree_correction_exactly(nt, beta):
    """With every player in a group of its own H_k vanishes whatever the
    degree correction: the jump must redraw it for partitions that do
    depend on it, in a way that keeps the target."""
    data = DATA["five"]
    partitions, probabilities, exact_mean = exact_degree_marginal(data, beta)
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=31,
                       **HELD)
    nt.set_free_parameters(state, ["degree_correction"])
    nt.set_beta(state, beta)
    nt.set_library(state, [list(q) for q in set_partitions(5)])
    visits, values = visits_of(nt, state, {"library_jump": 1}, 80_000, values=["degree_correction"])
    assert_matches(visits, partitions, probabilities)
    assert_close(values["degree_correction"], exact_mean, "mean degree correction")


# ---- 3. what else it does ----

def test_library_jump_moves_only_between_library_partitions_and_restores_what_it_refuses(nt):
    """From a partition outside the library nothing changes; from one inside,
    an accepted jump lands on another library partition with new block
    parameters, and a refused one leaves every term and parameter as it was."""
    data = DATA["five"]
    library = [[0, 0, 0, 1, 1], [0, 1, 1, 2, 2], [0, 0, 0, 0, 0]]
    inside = {canonical(q) for q in library}
    names = ["density_in", "density_out", "variation_in", "variation_out"]
    state = make_state(data["wins"], data["ties"], [0, 1, 0, 1, 0], data["scores"], moves="posterior", seed=31,
                       **BLOCK_START, **BLOCK_HELD)
    nt.set_beta(state, 1.0)
    nt.set_library(state, library)
    before = (list(state.partition), [getattr(state, k) for k in names], state.H_A_b)
    assert nt.propose(state, "library_jump", 50) == 0
    assert (list(state.partition), [getattr(state, k) for k in names], state.H_A_b) == before

    state = make_state(data["wins"], data["ties"], library[0], data["scores"], moves="posterior", seed=31,
                       **BLOCK_START, **BLOCK_HELD)
    nt.set_beta(state, 1.0)
    nt.set_library(state, library)
    moved = refused = 0
    for _ in range(400):
        before = (list(state.partition), [getattr(state, k) for k in names], state.H_A_b, state.H_s_G_b_depths)
        accepted = nt.propose(state, "library_jump", 1)
        after = (list(state.partition), [getattr(state, k) for k in names], state.H_A_b, state.H_s_G_b_depths)
        assert canonical(after[0]) in inside
        if accepted:
            moved += 1
            assert canonical(after[0]) != canonical(before[0])
            assert all(a != b for a, b in zip(after[1], before[1]))
        else:
            refused += 1
            assert after == before
        nt.check_state_bookkeeping(state, True)
    assert moved > 20 and refused > 20


@pytest.mark.parametrize("flag", [None, "partition_fixed", "num_groups_fixed"])
def test_library_jump_is_proposed_only_with_a_library_and_free_groups(nt, flag):
    data = DATA["five"]
    flags = {flag: True} if flag else {}
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=5,
                       **HELD, **flags)
    state.MCMC_sweep(1.0, 1)
    assert "library_jump" not in nt.bookkeeping(state)["move_weights"]
    nt.set_library(state, [[0, 0, 0, 1, 1], [0, 1, 2, 3, 4]])
    state.MCMC_sweep(1.0, 1)
    assert ("library_jump" in nt.bookkeeping(state)["move_weights"]) == (flag is None)


TWO = [[0, 0, 0, 1, 1], [0, 1, 0, 1, 1]]


@pytest.mark.parametrize("library,weights,message", [
    ([[0, 0, 1], [0, 1, 1, 1, 1]], [], "partition 0 has 3 labels for 5 nodes"),
    ([[0, 0, 0, 1, 1], [0, -1, 0, 1, 1]], [], "partition 1 has a negative label"),
    (TWO, [1.0], "weights: 1 for 2 partitions"),
    (TWO, [1.0, 0.0], "weight 1 is not a positive finite number"),
    (TWO, [-2.0, 1.0], "weight 0 is not a positive finite number"),
    (TWO, [1.0, math.inf], "weight 1 is not a positive finite number"),
    (TWO, [math.nan, 1.0], "weight 0 is not a positive finite number"),
])
def test_a_library_of_other_partitions_is_refused(nt, library, weights, message):
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=5,
                       **HELD)
    with pytest.raises(ValueError, match=message):
        nt.set_library(state, library, weights)
    assert nt.library(state) == []


def test_a_library_keeps_each_set_partition_once_in_canonical_labels_with_its_first_weight(nt):
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=5,
                       **HELD)
    nt.set_library(state, [[4, 4, 4, 2, 2], [0, 0, 0, 1, 1], [1, 0, 1, 0, 1]], [3.0, 5.0, 0.5])
    assert nt.library(state) == [[0, 0, 0, 1, 1], [0, 1, 0, 1, 0]]
    assert nt.library_weights(state) == [3.0, 0.5]
    nt.set_library(state, [[4, 4, 4, 2, 2], [1, 0, 1, 0, 1]])
    assert nt.library_weights(state) == [1.0, 1.0]


@pytest.mark.parametrize("weights,start", [([1.0, 2.0, 3.0, 10.0, 0.25], 0), ([1.0, 2.0, 3.0, 10.0, 0.25], 3),
                                            ([1.0] * 5, 2), ([1.0, 7.0], 1)])
def test_a_jump_chooses_its_target_half_uniformly_and_half_by_weight(nt, weights, start):
    """Targets drawn from one entry follow q(y | x) = 1/2 / (L - 1) + 1/2
    w_y / (W - w_x), the probability that the jump's ratio takes: within 5
    standard errors of 40,000 draws, never the entry itself."""
    data = DATA["five"]
    library = [[0, 0, 0, 1, 1], [0, 1, 2, 3, 4], [0, 0, 1, 1, 2], [0, 0, 0, 0, 0], [0, 1, 0, 1, 0]][:len(weights)]
    state = make_state(data["wins"], data["ties"], library[0], data["scores"], moves="posterior", seed=5, **HELD)
    nt.set_library(state, library, weights)
    draws = 40_000
    counts, probabilities = nt.library_targets(state, start, draws)
    L, W = len(weights), sum(weights)
    expected = [0.0 if y == start else 0.5 / (L - 1) + 0.5 * w / (W - weights[start]) for y, w in enumerate(weights)]
    assert probabilities == pytest.approx(expected, rel=1e-12)
    assert counts[start] == 0
    for count, q in zip(counts, expected):
        assert abs(count - draws * q) <= 5 * math.sqrt(draws * q * (1 - q)) + 1e-9


def test_a_fit_gives_its_chains_a_library_after_burn_in():
    """The chains of a fit tally the partitions they meet during burn-in and
    jump between those they kept: on four players partitions recur, so
    every chain proposes jumps while it samples."""
    import warnings

    import rankgroups

    games = dict(first=["a", "b", "c", "a", "b", "c", "a", "d"] * 3, second=["b", "c", "a", "c", "a", "b", "d", "b"] * 3,
                 result=[1, 0.5, 0, 1, 0, 1, 1, 0] * 3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = rankgroups.fit(**games, chains=2, samples=30, burn=40, seed=4, progress=False)
    proposed = fitted.acceptance["library_jump"].notna().groupby(fitted.samples["chain"].to_numpy()).any()
    assert proposed.tolist() == [True, True]


def test_every_library_holds_one_group_and_every_player_apart():
    """A burn-in of one sweep tallies no partition twice, yet each chain's
    library holds the two ends of the partition lattice: every chain
    proposes jumps, and some are made, between one group and every player
    apart, the only partitions of the library."""
    import warnings

    import rankgroups

    games = dict(first=["a", "b", "c", "a", "b", "c", "a", "d"] * 3, second=["b", "c", "a", "c", "a", "b", "d", "b"] * 3,
                 result=[1, 0.5, 0, 1, 0, 1, 1, 0] * 3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = rankgroups.fit(**games, chains=2, samples=200, burn=1, seed=4, progress=False)
    jumps = fitted.acceptance["library_jump"]
    chains = fitted.samples["chain"].to_numpy()
    assert jumps.notna().groupby(chains).any().tolist() == [True, True]
    assert (jumps.fillna(0) > 0).groupby(chains).any().tolist() == [True, True]


def test_library_jump_is_refused_both_ways_beyond_the_block_draws_number_of_groups(nt):
    """Redrawing the block parameters gathers the blocks pair by pair, so a
    jump from or to a partition of more than 256 groups is refused: both
    directions alike, or the move would not be exact.  300 players on a ring
    at beta 0, where the prior alone decides: from 257 or 256 even blocks the
    jump to one big group with single players beside it gains hundreds of
    nats, and is made from 256 blocks only."""
    n = 300
    wins = [{(i + 1) % n: 1.0, (i + 2) % n: 1.0} for i in range(n)]
    ties = [{} for _ in range(n)]
    blocks = {K: [i * K // n for i in range(n)] for K in (256, 257)}
    big = [min(i, 1) for i in range(n)]
    for start, library, moves in [(blocks[257], [blocks[257], big], False), (big, [big, blocks[257]], False),
                                  (blocks[256], [blocks[256], big], True)]:
        state = make_state(wins, ties, start, moves="posterior", seed=3, **BLOCK_START, **BLOCK_HELD)
        nt.set_beta(state, 0.0)
        nt.set_library(state, library)
        accepted = nt.propose(state, "library_jump", 20)
        assert (accepted > 0) == moves, (max(start) + 1, max(library[1]) + 1)
        nt.check_state_bookkeeping(state, True)
