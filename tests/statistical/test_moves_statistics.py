"""The moves sample what they should: statistical checks with fixed seeds.

Chains of the sampler are autocorrelated (every step is small), so the error
of a chain average is estimated by batch means: the chain is cut into a few
dozen consecutive batches, each much longer than the autocorrelation time,
and the spread of the batch averages gives the standard error.  A check
fails when an estimate is more than Z standard errors from its exact value."""

import math

import numpy as np
import pytest

from support.states import make_state
from support.exact_scores import DEPTH, GROUP_DEPTH, NU, SCORE_DATA, Z, assert_close, exact_score_moments


PARAMETERS = ["variation_in", "variation_out", "degree_correction", "individual_depth", "group_depth",
              "ties_parameter", "density_in", "density_out"]
OPTIONAL = PARAMETERS[:6]  # density_in is always free, density_out whenever assortative


def fixed_except(*free):
    return {f"{name}_fixed": name not in free for name in OPTIONAL}


# ---- score moves ----


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.25])
def test_score_moves_sample_the_tempered_outcome_times_the_prior(nt, beta):
    """Target: scaled scores z with density proportional to
    exp(-beta H_Adir_G_A_s_nu - H_s_G_b_depths), the partition and every
    parameter held.  density_in cannot be held, but parameter moves of it
    touch only H_M, which does not involve the scores, so the scores'
    marginal is the target whatever density_in does.  14.4 million proposals,
    three quarters of them score moves, read every 600 proposals."""
    state = make_state(SCORE_DATA["wins"], SCORE_DATA["ties"], SCORE_DATA["partition"], partition_fixed=True,
                       assortative=False, individual_depth=DEPTH, group_depth=GROUP_DEPTH, ties_parameter=NU,
                       seed=2024, **fixed_except())
    assert nt.bookkeeping(state)["free_parameters"] == ["density_in"]
    state.MCMC_sweep(beta, 20000)  # burn-in
    samples = []
    for _ in range(24000):
        state.MCMC_sweep(beta, 200)
        samples.append(state.scores)
    z = np.array(samples) / DEPTH

    means, variances = exact_score_moments(beta)
    for i in range(3):
        assert_close(z[:, i], means[i], f"mean of z_{i}")
        assert_close((z[:, i] - means[i]) ** 2, variances[i], f"variance of z_{i}")


# ---- parameter moves at beta 0 ----

REFERENCE_CDF = {
    "variation_in": lambda x: x,  # uniform on [0, 1]
    "density_in": lambda x: 1.0 - np.exp(-x),  # exponential with mean 1
    "group_depth": lambda x: 2.0 / math.pi * np.arctan(x / 4.0),  # half-Cauchy with scale 4
    "ties_parameter": lambda x: 2.0 / math.pi * np.arctan(x / 4.0),
}


@pytest.mark.slow
def test_parameters_follow_their_reference_distributions_at_beta_0(nt):
    """Target: at beta 0 each free parameter follows its reference
    distribution, independently of the others: variation_in uniform on
    [0, 1], density_in exponential with mean 1, group_depth and
    ties_parameter half-Cauchy with scale 4.  So F(x), F the reference CDF,
    is uniform on [0, 1]: its mean is 1/2 and P(F(x) < q) = q.

    The walk moves F(x) by 0.01 standard normal steps, reflected at 0 and 1,
    so its autocorrelation time is a few thousand steps of one parameter;
    partition and scores are held, every proposal is a parameter move, and
    12 million of them give each parameter about 3 million steps."""
    free = ("variation_in", "group_depth", "ties_parameter")
    wins, ties = [{1: 2.0}, {2: 1.0}, {0: 1.0}], [{1: 1.0}, {0: 1.0}, {}]
    state = make_state(wins, ties, [0, 0, 1], partition_fixed=True, scores_fixed=True, assortative=False,
                       seed=99, **fixed_except(*free))
    assert sorted(nt.bookkeeping(state)["free_parameters"]) == sorted(free + ("density_in",))
    samples = []
    for _ in range(30000):
        state.MCMC_sweep(0.0, 133)  # 399 proposals
        samples.append([getattr(state, name) for name in REFERENCE_CDF])
    samples = np.array(samples)

    for k, (name, cdf) in enumerate(REFERENCE_CDF.items()):
        p = cdf(samples[:, k])
        assert_close(p, 0.5, f"mean of F({name})")
        for q in (0.1, 0.5, 0.9):
            assert_close(p < q, q, f"P(F({name}) < {q})")


# ---- every move is accepted at beta 0 ----

def only_density_in_free(wins, ties, partition, **kwargs):
    return make_state(wins, ties, partition, assortative=False, **fixed_except(), **kwargs)


STRONG = dict(wins=[{1: 6.0}, {2: 5.0}, {0: 1.0}], ties=[{}, {}, {}], partition=[0, 0, 1])


@pytest.mark.parametrize("kind", ["score", "parameter"])
def test_every_score_and_parameter_proposal_is_kept_at_beta_0(nt, kind):
    """At beta 0 every proposal changes the state; at beta 20 on the same state
    some are undone (so the count below can tell the two apart).  Without
    overdispersion H_M depends on density_in strongly enough for that."""
    state = only_density_in_free(STRONG["wins"], STRONG["ties"], STRONG["partition"], seed=5, variation_in=0.0,
                                 variation_out=0.0)
    propose = nt.propose_score_move if kind == "score" else nt.propose_parameter_move

    def observed():
        return state.scores + [state.density_in]

    unchanged = {}
    for beta in (0.0, 20.0):
        nt.set_beta(state, beta)
        unchanged[beta] = 0
        for _ in range(2000):
            before = observed()
            propose(state)
            after = observed()
            changed = sum(a != b for a, b in zip(after, before))
            assert changed <= 1
            unchanged[beta] += changed == 0
    assert unchanged[0.0] == 0
    assert unchanged[20.0] > 20


def predicted_single_site_move(nt, state):
    """The partition that a single-site move leaves when it is kept, from the
    same draws the move makes: u, a group, a member of it, and a target."""
    b = nt.bookkeeping(state)
    N, B, members = b["num_nodes"], b["num_groups"], b["group_members"]
    partition = state.partition
    u = nt.uniform_random()
    r0 = nt.uniform_int(0, B - 1)
    i = members[r0][nt.uniform_int(0, len(members[r0]) - 1)]
    if len(members[r0]) == 1:
        if u <= (B - 1) / N:
            return partition, "stay"
        t = nt.uniform_int(0, B - 2)
        # read after the lone node's group is gone: t = r0 names the last group
        partition[i] = B - 1 if t == r0 else t
        # the group that carried the last label takes over the freed one
        return [r0 if g == B - 1 else g for g in partition], "merge"
    if u <= B / N:
        partition[i] = B
        return partition, "new group"
    t = nt.uniform_int(0, B - 1)
    if t == r0:
        return partition, "stay"
    partition[i] = t
    return partition, "other group"


def test_every_single_site_proposal_is_kept_at_beta_0(nt):
    """Each proposal is replayed from the same seed: the prediction draws from
    the thread's generator, the move from the state's, both seeded alike; the
    move must make the change its draws select, and keep it."""
    wins, ties = [{1: 2.0, 3: 1.0}, {2: 1.0}, {3: 2.0}, {4: 1.0}, {5: 1.0}, {}, {0: 1.0}, {}], [{}] * 8
    state = make_state(wins, ties, [0, 1, 2, 2, 3, 3, 4, 5], seed=1)
    nt.set_beta(state, 0.0)
    seen = {}
    for k in range(3000):
        nt.seed_rng(k)
        expected, branch = predicted_single_site_move(nt, state)
        nt.seed_state(state, k)
        nt.propose_single_site_move(state)
        assert state.partition == expected, (k, branch)
        seen[branch] = seen.get(branch, 0) + 1
    assert min(seen.get(branch, 0) for branch in ("stay", "merge", "new group", "other group")) > 100, seen


# ---- how often each kind of move is proposed ----

TEN = dict(
    wins=[{1: 2.0, 4: 1.0}, {2: 1.0}, {3: 1.0, 0: 1.0}, {4: 2.0}, {5: 1.0}, {6: 1.0}, {7: 1.0}, {8: 1.0}, {9: 1.0},
          {0: 1.0}],
    ties=[{5: 1.0}, {}, {}, {}, {}, {0: 1.0}, {}, {}, {}, {}],
    partition=[0, 0, 1, 1, 1, 2, 2, 3, 3, 3])

KIND_WEIGHTS = {
    # settings: (single-site, score, parameter) weights
    "nothing fixed": (dict(), (10, 10, 8)),
    "partition fixed": (dict(partition_fixed=True), (0, 10, 8)),
    "scores fixed": (dict(scores_fixed=True), (10, 0, 8)),
    "partition and scores fixed": (dict(partition_fixed=True, scores_fixed=True), (0, 0, 8)),
    "one density, every parameter fixed": (dict(assortative=False, **fixed_except()), (10, 10, 1)),
}
KINDS = ("single_site_move", "score_move", "parameter_move")


@pytest.mark.parametrize("settings, weights", KIND_WEIGHTS.values(), ids=KIND_WEIGHTS)
def test_move_kinds_are_drawn_with_their_weights(nt, settings, weights):
    """Target: each proposal is a single-site, score or parameter move with
    probabilities N/(2N+P), N/(2N+P), P/(2N+P) (a fixed partition or fixed
    scores drop their kind), independently of every other proposal, so the
    counts are multinomial and their binomial errors are exact.

    The kind of each proposal is read from its effect at beta 0, where every
    change is kept: a parameter move always changes a parameter, a score move
    always changes a score and nothing else, and a single-site move changes
    neither (it may change nothing at all).  The per-kind timers, which grow
    only with their own kind, confirm the reading."""
    state = make_state(TEN["wins"], TEN["ties"], TEN["partition"], seed=31, **settings)
    state.MCMC_sweep(0.0, 0)  # sets beta 0 and the move weights, makes no proposal
    expected_weights = {k: float(w) for k, w in zip(KINDS, weights) if w or k == "parameter_move"}
    assert nt.bookkeeping(state)["move_weights"] == expected_weights

    proposals = 20000
    counts = dict.fromkeys(KINDS, 0)
    for _ in range(proposals):
        parameters, scores, partition = [getattr(state, p) for p in PARAMETERS], state.scores, state.partition
        timers = state.time_single_site_proposals, state.time_parameter_proposals
        nt.propose_move(state)
        if [getattr(state, p) for p in PARAMETERS] != parameters:
            kind = "parameter_move"
        elif state.scores != scores:
            kind = "score_move"
        else:
            kind = "single_site_move"
        counts[kind] += 1
        assert kind == "single_site_move" or state.partition == partition
        assert kind == "single_site_move" or state.time_single_site_proposals == timers[0]
        assert kind == "parameter_move" or state.time_parameter_proposals == timers[1]

    total = sum(weights)
    for kind, w in zip(KINDS, weights):
        p = w / total
        error = math.sqrt(p * (1 - p) / proposals)
        assert abs(counts[kind] / proposals - p) <= Z * error, (kind, counts, p)


# ---- reproducibility ----

def sweep_record(seed, calls=20):
    state = make_state(TEN["wins"], TEN["ties"], TEN["partition"], seed=seed)
    record = []
    for _ in range(calls):
        state.MCMC_sweep(1.0, 1)
        record.append((state.partition, state.scores, [getattr(state, p) for p in PARAMETERS], state.H_A_b))
    return record


def test_states_built_with_the_same_seed_make_identical_moves():
    first = sweep_record(8)
    assert sweep_record(8) == first
    assert sweep_record(9) != first
