"""The restricted-Gibbs split-merge, the block split-merge and the group-depth
rescale sample the exact tempered posterior.

1. gibbs_split_merge, scores and parameters held: visit frequencies of every
   set partition of 4-5 players against K! exp(-E) (enumeration, as in
   test_posterior_partition), in runs made mostly (or only) of the move.
2. block_split_merge, the block-model parameters moving only through it:
   the probability of each set partition is
       K! exp(-beta H_A_G_b - H_b - H_s_G_b_depths) with H_M integrated,
   over the reference probabilities of density_in, density_out,
   variation_in and variation_out (one density when the state is not
   assortative) by a midpoint rule, where the reference distributions are
   uniform; and the mean reference probability of each parameter.
3. group_depth_rescale, group_depth moving only through it with the scores:
   the partition [0, 0, 1] of three players held.  The scaled scores' prior
   is Gaussian given the depths, so the common level of the scores (which
   the outcomes do not see) is integrated out exactly, and the score
   differences and the reference probability of group_depth are integrated
   on a grid.
"""

import math

import numpy as np
import pytest
from scipy.special import logsumexp

from support.states import advance, make_state
from support.exact_scores import DEPTH, GROUP_DEPTH, NU, SCORE_DATA, assert_close, outcome_at
from support.exact_partitions import DATA, HELD, assert_matches, canonical, exact_distribution, run_chain
from support.exact_blocks import BLOCK_HELD, BLOCK_START, POINTS, block_H, blocks, concentrations, exact_block_marginal, reference_probability, visits_of

# ---- 1. the restricted-Gibbs split-merge ----

GIBBS_CASES = [
    # data, beta, start, proposals per round
    ("five", 1.0, [0, 0, 0, 1, 1], {"gibbs_split_merge": 3, "node_move": 1}),
    ("five", 0.4, [0, 1, 2, 3, 4], {"gibbs_split_merge": 3, "node_move": 1}),
    ("four", 1.0, [0, 0, 1, 1], {"gibbs_split_merge": 1}),
]


@pytest.mark.slow
@pytest.mark.parametrize("name,beta,start,kinds", GIBBS_CASES)
def test_gibbs_split_merge_matches_enumeration(nt, name, beta, start, kinds):
    data = DATA[name]
    partitions, p = exact_distribution(data, beta)
    visits = run_chain(nt, data, beta, "posterior", start, 100_000, seed=13, kinds=kinds)
    assert_matches(visits, partitions, p)


def test_gibbs_split_merge_keeps_the_bookkeeping_and_changes_the_number_of_groups(nt):
    """Proposals of both kinds are made and accepted (the number of groups
    goes up and down by one), and every cached term stays equal to its
    recomputation after each one, accepted or refused."""
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=5,
                       **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, 1.0)
    changes = set()
    for _ in range(400):
        before = state.num_groups
        nt.propose(state, "gibbs_split_merge", 1)
        changes.add(state.num_groups - before)
        nt.check_state_bookkeeping(state, True)
    assert changes == {-1, 0, 1}


@pytest.mark.parametrize("flag", ["partition_fixed", "num_groups_fixed"])
def test_split_merges_are_not_made_when_the_groups_are_held(nt, flag):
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=5,
                       **HELD, **{flag: True})
    state.MCMC_sweep(1.0, 1)
    weights = nt.bookkeeping(state)["move_weights"]
    assert "gibbs_split_merge" not in weights and "block_split_merge" not in weights


# ---- 2. the block split-merge ----


BLOCK_CASES = [(True, 1.0), (False, 0.4)]


@pytest.mark.slow
@pytest.mark.parametrize("assortative,beta", BLOCK_CASES)
def test_block_split_merge_matches_the_integrated_partition_posterior(nt, assortative, beta):
    data = DATA["five"]
    partitions, probabilities, exact_means = exact_block_marginal(nt, data, beta, assortative)
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], assortative=assortative,
                       moves="posterior", seed=19, variation_in=0.5, variation_out=0.5, density_in=0.7,
                       density_out=0.4, **BLOCK_HELD)
    moving = sorted(exact_means)
    # the block parameters are the free ones, and no parameter move is made:
    # they move through the block split-merge alone
    assert sorted(nt.bookkeeping(state)["free_parameters"]) == moving
    nt.set_beta(state, beta)
    visits, values = visits_of(nt, state, {"block_split_merge": 2, "node_move": 1}, 80_000, values=moving)
    assert_matches(visits, partitions, probabilities)
    for k in moving:
        assert_close(values[k], exact_means[k], f"mean reference probability of {k}")


def test_block_split_merge_restores_every_parameter_when_refused(nt):
    """A refused proposal leaves the parameters and terms exactly as they
    were; an accepted one changes the block parameters with the partition."""
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=3,
                       variation_in=0.5, variation_out=0.5, density_in=0.7, density_out=0.4, **BLOCK_HELD)
    nt.set_beta(state, 1.0)
    names = ["density_in", "density_out", "variation_in", "variation_out"]
    moved = refused = 0
    for _ in range(300):
        before = (canonical(state.partition), [getattr(state, k) for k in names], state.H_A_b)
        nt.propose(state, "block_split_merge", 1)
        after = (canonical(state.partition), [getattr(state, k) for k in names], state.H_A_b)
        if after[0] == before[0]:
            refused += 1
            assert after == before
        else:
            moved += 1
            assert all(a != b for a, b in zip(after[1], before[1]))
        nt.check_state_bookkeeping(state, True)
    assert moved > 10 and refused > 10


@pytest.mark.parametrize("groups", [257, 256, 255])
def test_block_split_merge_stays_within_its_number_of_groups(nt, groups):
    """Gathering the blocks costs the square of the number of groups, so the
    move leaves alone partitions of more than 256 groups and never makes
    one: from 257 groups nothing moves; from 256 or fewer the number of
    groups moves both ways (from 255 at once by splits) and never passes 256.
    300 players on a ring, all but one group single players, the last group
    a stretch of the ring that splits readily at beta 0."""
    n = 300
    wins = [{(i + 1) % n: 1.0, (i + 2) % n: 1.0} for i in range(n)]
    ties = [{} for _ in range(n)]
    partition = [min(i, groups - 1) for i in range(n)]
    state = make_state(wins, ties, partition, moves="posterior", seed=3, **BLOCK_HELD)
    nt.set_beta(state, 0.0)
    seen = set()
    for _ in range(600):
        before = state.num_groups
        nt.propose(state, "block_split_merge", 1)
        seen.add(state.num_groups - before)
        assert state.num_groups <= max(groups, 256)
    nt.check_state_bookkeeping(state, True)
    assert seen == ({0} if groups > 256 else {-1, 0, 1})


def test_block_split_merge_is_not_made_without_free_block_parameters(nt):
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=3,
                       **BLOCK_HELD)
    nt.set_free_parameters(state, ["ties_parameter"])
    state.MCMC_sweep(1.0, 1)
    weights = nt.bookkeeping(state)["move_weights"]
    assert "block_split_merge" not in weights and weights["gibbs_split_merge"] > 0


# ---- 2b. the block parameters redrawn with the partition held ----

def exact_block_moments(nt, data, partition, beta, assortative):
    """Means, squares and the products of each density with its variation,
    in reference probabilities, of the block parameters on one partition
    under exp(-beta H_M) (uniform reference), by the midpoint rule on the
    grid of exact_block_marginal."""
    u = (np.arange(POINTS) + 0.5) / POINTS
    density = -np.log1p(-u)
    conc = concentrations(nt, u)
    state = make_state(data["wins"], data["ties"], partition, data["scores"], assortative=assortative,
                       **BLOCK_START, **BLOCK_HELD)
    groups, pairs = blocks(state)
    log_g = -beta * block_H(groups, density, conc)  # density_in x variation_in
    log_p = -beta * block_H(pairs, density, conc)  # density_out x variation_out
    ud, uv = u[:, None], u[None, :]

    def moments(w, d, v):
        return {d: (w * ud).sum(), v: (w * uv).sum(), f"{d}^2": (w * ud**2).sum(), f"{v}^2": (w * uv**2).sum(),
                f"{d}*{v}": (w * ud * uv).sum()}

    if assortative:
        w_g, w_p = np.exp(log_g - logsumexp(log_g)), np.exp(log_p - logsumexp(log_p))
        return {**moments(w_g, "density_in", "variation_in"), **moments(w_p, "density_out", "variation_out")}
    # one density for both: the variations integrated for each density first
    log_z_g, log_z_p = logsumexp(log_g, axis=1, keepdims=True), logsumexp(log_p, axis=1, keepdims=True)
    per_density = (log_z_g + log_z_p)[:, 0]
    w_d = np.exp(per_density - logsumexp(per_density))[:, None]
    return {**moments(np.exp(log_g - log_z_g) * w_d, "density_in", "variation_in"),
            **moments(np.exp(log_p - log_z_p) * w_d, "density_in", "variation_out")}


def moment_of(state, name):
    factors = name.replace("^2", "*" + name.split("^")[0]).split("*")
    return math.prod(reference_probability(state, f) for f in factors)


# The partitions: the two camps; every player apart (pair blocks of one
# contest or none); one group, where nothing reaches density_out and
# variation_out and they follow their reference.
REDRAW_CASES = [
    ([0, 0, 0, 1, 1], True, 1.0),
    ([0, 0, 0, 1, 1], False, 0.4),
    ([0, 1, 2, 3, 4], True, 0.4),
    ([0, 1, 2, 3, 4], False, 1.0),
    ([0, 0, 0, 0, 0], True, 1.0),
]


@pytest.mark.slow
@pytest.mark.parametrize("partition,assortative,beta", REDRAW_CASES)
def test_block_parameter_redraw_samples_the_block_parameters_on_their_partition(nt, partition, assortative, beta):
    """The block parameters moving through the redraw alone, the partition
    held: the first two moments of each parameter and the product of each
    density with its variation (what moves together on a ridge) against
    integration."""
    data = DATA["five"]
    exact = exact_block_moments(nt, data, partition, beta, assortative)
    state = make_state(data["wins"], data["ties"], partition, data["scores"], assortative=assortative,
                       moves="posterior", seed=37, **BLOCK_START, **BLOCK_HELD)
    nt.set_beta(state, beta)
    traces = {k: [] for k in exact}
    for _ in range(500):
        nt.propose(state, "block_parameter_redraw", 1)
    for _ in range(40_000):
        nt.propose(state, "block_parameter_redraw", 1)
        for k in exact:
            traces[k].append(moment_of(state, k))
    assert state.partition == partition
    nt.check_state_bookkeeping(state, True)
    for k in exact:
        assert_close(traces[k], exact[k], f"E[{k}] on {partition}")


def test_block_parameter_redraw_holds_the_partition_and_restores_what_it_refuses(nt):
    """An accepted redraw changes every free block parameter and H_M with
    it, nothing else; a refused one leaves everything exactly as it was.  At
    a cold beta the grids fit the conditional less well and some redraws
    are refused."""
    data = DATA["five"]
    state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=5,
                       **BLOCK_START, **BLOCK_HELD)
    names = ["density_in", "density_out", "variation_in", "variation_out"]
    others = ["degree_correction", "individual_depth", "group_depth", "ties_parameter"]

    def held():  # what the redraw never changes
        return (list(state.partition), list(state.scores), [getattr(state, k) for k in others], state.H_k,
                state.H_b, state.H_Adir_G_A_s_nu)

    moved = refused = 0
    for beta in (1.0, 40.0):
        nt.set_beta(state, beta)
        for _ in range(300):
            before = ([getattr(state, k) for k in names], state.H_M, state.H_A_b)
            fixed = held()
            kept = nt.propose(state, "block_parameter_redraw", 1)
            after = ([getattr(state, k) for k in names], state.H_M, state.H_A_b)
            assert held() == fixed
            if kept:
                moved += 1
                assert all(a != b for a, b in zip(after[0], before[0]))
            else:
                refused += 1
                assert after == before
            nt.check_state_bookkeeping(state, True)
    assert moved > 10 and refused > 10


def test_block_parameter_redraw_is_made_only_with_free_block_parameters(nt):
    """Half a time per sweep when a block parameter is free, held partition
    or not; never without one."""
    data = DATA["five"]
    weights = {}
    for free, held in [(["density_out"], False), (["density_out"], True), (["ties_parameter"], False)]:
        state = make_state(data["wins"], data["ties"], [0, 0, 0, 1, 1], data["scores"], moves="posterior", seed=3,
                           partition_fixed=held, **BLOCK_HELD)
        nt.set_free_parameters(state, free)
        state.MCMC_sweep(1.0, 1)
        weights[(free[0], held)] = nt.bookkeeping(state)["move_weights"].get("block_parameter_redraw")
    assert weights == {("density_out", False): 0.5, ("density_out", True): 0.5, ("ties_parameter", False): None}


# ---- 3. the group-depth rescale ----

SCALE = 4.0  # half-Cauchy scale of group_depth's reference distribution
PARTITION = SCORE_DATA["partition"]  # [0, 0, 1]


def outcome_of_differences(y1, y2):
    """H_Adir_G_A_s_nu of the three players at scaled scores (y1, y2, 0)
    (only differences matter), without the weights' factorials."""
    return outcome_at([DEPTH * y1, DEPTH * y2, 0.0 * y1])


def exact_group_depth_moments(beta, edge=40.0, points=321, g_points=400):
    """E[y1], E[y2] (y = z_i - z_2), E[u], P(u < 1/4) with u the reference
    probability of group_depth, under exp(-beta H_Adir - H_s(z | g)) ref(g)
    with the common level of z integrated out: H_s = z'Qz + (1/2) sum ln t_r
    + const, Q = I - sum_r (k / t_r) 1_r 1_r', k = g^2 / d^2, so for
    z = c 1 + v the integral over c is sqrt(pi / a) exp(-(v'Qv - b^2 / a)),
    a = 1'Q1, b = 1'Qv."""
    axis = np.linspace(-edge, edge, points)
    y1, y2 = np.meshgrid(axis, axis, indexing="ij")
    outcome = outcome_of_differences(y1, y2)
    u = (np.arange(g_points) + 0.5) / g_points
    g = SCALE * np.tan(0.5 * math.pi * u)
    members = [np.array([1.0 if p == r else 0.0 for p in PARTITION]) for r in sorted(set(PARTITION))]
    v = [y1, y2, np.zeros_like(y1)]
    log_mass, m1, m2 = [], [], []
    for gi in g:
        k = (gi / DEPTH) ** 2
        t = [1.0 + m.sum() * k for m in members]
        Q = np.eye(3) - sum((k / tr) * np.outer(m, m) for m, tr in zip(members, t))
        a = Q.sum()
        vQv = sum(Q[i, j] * v[i] * v[j] for i in range(3) for j in range(3))
        b = sum(Q[:, j].sum() * v[j] for j in range(3))
        log_density = -beta * outcome - (vQv - b * b / a) + 0.5 * math.log(math.pi / a) - 0.5 * sum(np.log(t))
        top = log_density.max()
        w = np.exp(log_density - top)
        log_mass.append(top + math.log(w.sum()))
        m1.append((w * y1).sum() / w.sum())
        m2.append((w * y2).sum() / w.sum())
    log_mass = np.array(log_mass)
    p = np.exp(log_mass - log_mass.max())
    p /= p.sum()
    return dict(y1=(p * m1).sum(), y2=(p * m2).sum(), u=(p * u).sum(), u_low=p[u < 0.25].sum())


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.4])
def test_group_depth_rescale_samples_the_scores_and_group_depth(nt, beta):
    exact = exact_group_depth_moments(beta)
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], PARTITION, moves="posterior", seed=29,
                       partition_fixed=True, assortative=False, individual_depth=DEPTH, individual_depth_fixed=True,
                       group_depth=GROUP_DEPTH, ties_parameter=NU, ties_parameter_fixed=True,
                       variation_in_fixed=True, variation_out_fixed=True, degree_correction_fixed=True)
    # group_depth moves through the rescale alone
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)
    rounds = {"score_walk": 3, "level_shift": 1, "group_depth_rescale": 3}
    advance(nt, state, beta, rounds, 20_000, adapt=True)
    y1, y2, u = [], [], []
    for _ in range(40_000):
        advance(nt, state, beta, rounds, 5, adapt=False)
        x = np.array(state.scores) / DEPTH
        y1.append(x[0] - x[2])
        y2.append(x[1] - x[2])
        u.append(2.0 / math.pi * math.atan(state.group_depth / SCALE))
    nt.check_state_bookkeeping(state, True)
    u = np.array(u)
    assert_close(u, exact["u"], "mean reference probability of group_depth")
    assert_close(u < 0.25, exact["u_low"], "P(reference probability of group_depth < 1/4)")
    assert_close(y1, exact["y1"], "mean of z_0 - z_2")
    assert_close(y2, exact["y2"], "mean of z_1 - z_2")


def test_group_depth_rescale_keeps_deviations_and_scales_group_means(nt):
    """An accepted rescale multiplies every group's mean scaled score by the
    ratio of the depths and keeps each member's deviation from its mean; a
    refused one changes nothing."""
    state = make_state(DATA["five"]["wins"], DATA["five"]["ties"], [0, 0, 1, 1, 2], [0.5, 0.1, -0.4, 0.2, 0.3],
                       moves="posterior", seed=7, partition_fixed=True, individual_depth=0.9)
    nt.set_beta(state, 1.0)
    groups = np.array([0, 0, 1, 1, 2])
    accepted = 0
    for _ in range(200):
        x, g = np.array(state.scores) / state.individual_depth, state.group_depth
        nt.propose(state, "group_depth_rescale", 1)
        x_new, g_new = np.array(state.scores) / state.individual_depth, state.group_depth
        nt.check_state_bookkeeping(state, True)
        if g_new == g:
            assert np.array_equal(x_new, x)
            continue
        accepted += 1
        for r in range(3):
            old, new = x[groups == r], x_new[groups == r]
            assert new.mean() == pytest.approx(old.mean() * g_new / g, abs=1e-12)
            assert new - new.mean() == pytest.approx(old - old.mean(), abs=1e-12)
    assert accepted > 20
