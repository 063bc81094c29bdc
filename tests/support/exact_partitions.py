"""Exact partition posteriors of a few players by enumeration of their set
partitions, and the check of a chain's visit frequencies against them."""

import math

import numpy as np

from support.states import make_state

Z = 4.5

BATCHES = 40

# Held parameters: everything that has a fixed flag, and explicit densities.
HELD = dict(
    variation_in=0.6, variation_in_fixed=True, variation_out=0.4, variation_out_fixed=True,
    degree_correction=0.7, degree_correction_fixed=True, individual_depth=0.9, individual_depth_fixed=True,
    group_depth=1.3, group_depth_fixed=True, ties_parameter=0.8, ties_parameter_fixed=True,
    density_in=0.9, density_out=0.3, scores_fixed=True,
)

DATA = {
    # four players, a tie, a fractional weight and a self-win (an even count of self-contests)
    "four": dict(
        wins=[{1: 2.0, 2: 1.0, 0: 1.0}, {2: 1.5}, {3: 1.0}, {0: 1.0, 1: 1.0}],
        ties=[{3: 1.0}, {}, {}, {0: 1.0}],
        scores=[0.4, -0.3, 0.1, 0.9],
    ),
    # five players in two loose camps with ties
    "five": dict(
        wins=[{1: 2.0, 2: 1.0}, {2: 1.0, 0: 1.0}, {0: 1.0}, {4: 2.0, 0: 0.5}, {3: 1.0}],
        ties=[{1: 1.0}, {0: 1.0}, {}, {4: 1.0}, {3: 1.0}],
        scores=[0.5, 0.2, -0.4, -0.1, 0.6],
    ),
}


def set_partitions(n):
    """Every set partition of range(n) as canonical labels (first appearance order)."""
    def extend(prefix, k):
        if len(prefix) == n:
            yield tuple(prefix)
            return
        for label in range(k + 1):
            yield from extend(prefix + [label], max(k, label + 1))
    yield from extend([0], 1)


def canonical(labels):
    seen = {}
    return tuple(seen.setdefault(x, len(seen)) for x in labels)


def exact_distribution(data, beta, num_groups=None):
    """K! exp(-(beta H_A_G_b + H_b + H_s_G_b_depths)) / Z over the set
    partitions (of num_groups groups only, when given)."""
    n = len(data["scores"])
    partitions = [p for p in set_partitions(n) if num_groups is None or max(p) + 1 == num_groups]
    log_w = []
    for p in partitions:
        state = make_state(data["wins"], data["ties"], list(p), data["scores"], **HELD)
        k = max(p) + 1
        energy = beta * state.H_A_G_b + state.H_b + state.H_s_G_b_depths
        log_w.append(math.lgamma(k + 1) - energy)
    log_w = np.array(log_w)
    w = np.exp(log_w - log_w.max())
    return partitions, w / w.sum()


def run_chain(nt, data, beta, moves, start, sweeps, seed, num_groups_fixed=False, kinds=None):
    """Visited set partitions, one per sweep, or per round of the given
    proposal counts by move kind."""
    state = make_state(data["wins"], data["ties"], start, data["scores"], moves=moves, seed=seed,
                       num_groups_fixed=num_groups_fixed, **HELD)
    nt.set_free_parameters(state, [])
    nt.set_beta(state, beta)

    def advance(n):
        if kinds is None:
            state.MCMC_sweep(beta, n)
            return
        for _ in range(n):
            for kind, count in kinds.items():
                nt.propose(state, kind, count)
        nt.check_state_bookkeeping(state, True)

    advance(2000)
    visits = []
    for _ in range(sweeps):
        advance(1)
        visits.append(canonical(state.partition))
    return visits


def compare(visits, partitions, probabilities):
    """Standardised errors (batch means) of the visit frequencies, and the
    total-variation distance.  Batch means need several visits per batch to
    estimate an error, so the partitions expected fewer than 10 times per
    batch are pooled into one category (the last), as a chi-square test pools
    small expected counts.  Returns the categories' labels with the errors."""
    index = {p: k for k, p in enumerate(partitions)}
    assert all(v in index for v in visits), "the chain left the allowed partitions"
    codes = np.array([index[v] for v in visits])
    length = len(codes) // BATCHES
    common = probabilities * length >= 10
    if probabilities[~common].sum() * length < 10:
        # the pool itself is too rare: it joins the least likely common partition
        common[np.flatnonzero(common)[np.argmin(probabilities[common])]] = False
    labels = [partitions[k] for k in np.flatnonzero(common)] + ["rare partitions"]
    category = np.where(common, np.cumsum(common) - 1, common.sum())
    expected = np.append(probabilities[common], probabilities[~common].sum())
    batches = category[codes[: length * BATCHES]].reshape(BATCHES, length)
    freq = np.stack([(batches == k).mean(axis=1) for k in range(len(expected))], axis=1)
    mean = freq.mean(axis=0)
    error = freq.std(axis=0, ddof=1) / math.sqrt(BATCHES)
    z = (mean - expected) / error
    tv = 0.5 * np.abs(np.bincount(codes, minlength=len(partitions)) / len(codes) - probabilities).sum()
    return labels, z, tv, mean, expected, error


def assert_matches(visits, partitions, probabilities):
    labels, z, tv, mean, expected, error = compare(visits, partitions, probabilities)
    worst = int(np.argmax(np.abs(z)))
    assert np.abs(z).max() < Z, (
        f"{labels[worst]}: frequency {mean[worst]:.5f}, exact {expected[worst]:.5f} "
        f"(z = {z[worst]:.1f}); total variation {tv:.4f}")
