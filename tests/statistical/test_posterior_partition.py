"""The posterior node move samples the exact partition posterior.

With the scores and every parameter held, the posterior move set's chain
over labelled partitions has the stationary distribution
exp(-E(b)), E = beta H_A_G_b + H_b + H_s_G_b_depths, so a set partition P
with K groups has probability K! exp(-E(P)) / Z.  On data sets of 4 and 5
players every set partition is enumerated, its description length computed
by a fresh state built on it, and the chain's visit frequencies compared with
these probabilities.

Visits are autocorrelated, so each frequency's error comes from batch means
(40 batches; the standardised error then follows a t distribution with 39
degrees of freedom).  A frequency fails beyond 4.5 errors: with up to 52 set
partitions per run a correct sampler fails a run with probability below 0.5 %.
The total-variation distance is also reported and bounded by the sum of the
per-partition errors, which a correct chain stays within.
"""


import numpy as np
import pytest

from support.exact_partitions import DATA, Z, assert_matches, compare, exact_distribution, run_chain


CASES = [
    # data, beta, start, num_groups_fixed
    ("four", 1.0, [0, 0, 1, 1], False),
    ("five", 1.0, [0, 0, 0, 1, 1], False),
    ("five", 0.4, [0, 1, 2, 3, 4], False),
    ("five", 1.0, [0, 0, 1, 1, 1], True),
    ("four", 2.5, [0, 1, 0, 1], True),
]


@pytest.mark.slow
@pytest.mark.parametrize("name,beta,start,fixed", CASES)
def test_posterior_node_move_matches_enumeration(nt, name, beta, start, fixed):
    data = DATA[name]
    num_groups = max(start) + 1 if fixed else None
    partitions, p = exact_distribution(data, beta, num_groups)
    visits = run_chain(nt, data, beta, "posterior", start, 200_000, seed=7, num_groups_fixed=fixed)
    assert_matches(visits, partitions, p)


@pytest.mark.slow
@pytest.mark.parametrize("beta", [1.0, 0.4])
def test_merge_split_matches_enumeration(nt, beta):
    """Mostly merge-split proposals (three per node move), so that a fault in
    its Hastings ratio would show."""
    data = DATA["five"]
    partitions, p = exact_distribution(data, beta)
    visits = run_chain(nt, data, beta, "posterior", [0, 0, 0, 1, 1], 150_000, seed=11,
                       kinds={"merge_split": 3, "node_move": 1})
    assert_matches(visits, partitions, p)


@pytest.mark.slow
def test_classic_single_site_move_is_exact_at_beta_1(nt):
    """At beta 1 the classic move samples the same partition posterior: its
    choice of a node with probability 1 / (B n_r) and of a new group with
    probability B / N is exactly the Hastings ratio that H_b needs (moving i
    from r to t: q ratio n_r / (n_t + 1) against exp(-dH_b) = (n_t + 1) / n_r;
    a new group: q ratio n_r (N - B) / (B (B + 1)) against its inverse), so
    leaving H_b out of the test and the correction out of the ratio cancel."""
    data = DATA["five"]
    partitions, p = exact_distribution(data, 1.0)
    visits = run_chain(nt, data, 1.0, "classic", [0, 0, 0, 1, 1], 200_000, seed=7)
    labels, z, tv, mean, expected, error = compare(visits, partitions, p)
    assert np.abs(z).max() < Z, f"total variation {tv:.3f}"


@pytest.mark.slow
@pytest.mark.xfail(strict=True, reason="known difference: away from beta 1 the classic move "
                   "tempers the score prior H_s_G_b_depths together with H_A_G_b, so its rungs "
                   "are not the tempered posterior exp(-beta H_A_G_b - H_b - H_s_G_b_depths)")
def test_classic_single_site_move_is_not_the_tempered_posterior(nt):
    data = DATA["five"]
    partitions, p = exact_distribution(data, 0.4)
    visits = run_chain(nt, data, 0.4, "classic", [0, 0, 0, 1, 1], 200_000, seed=7)
    labels, z, tv, mean, expected, error = compare(visits, partitions, p)
    print(f"classic moves at beta 0.4: total variation {tv:.3f} from K! exp(-E), max |z| {np.abs(z).max():.1f}")
    assert np.abs(z).max() < Z, f"total variation {tv:.3f}"
