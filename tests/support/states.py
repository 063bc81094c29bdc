"""States of the sampler on small contest lists, and advancing them by chosen
moves."""

import MCMC_core


def make_state(wins, ties, partition, scores=None, **kwargs):
    n = len(partition)
    if scores is None:
        scores = [0.0] * n
    return MCMC_core.MCMC(
        wins, ties, partition, scores=scores, num_groups=max(partition) + 1, **kwargs
    )


def advance(nt, state, beta, kinds, rounds, adapt):
    """`rounds` rounds of proposals on `state` at `beta`: one sweep of its
    move set per round when `kinds` is None, else `count` proposals of each
    kind in `kinds` per round, followed by the bookkeeping check.  The
    posterior moves' scales adapt only when `adapt` is set."""
    if kinds is None:
        state.MCMC_sweep(beta, rounds, adapt=adapt)
        return
    nt.set_adapting(state, adapt)
    for _ in range(rounds):
        for kind, count in kinds.items():
            nt.propose(state, kind, count)
    nt.set_adapting(state, False)
    nt.check_state_bookkeeping(state, True)


def symmetric_ties(n, pairs):
    """Tie lists of n nodes with each (i, j, weight) listed under both nodes."""
    ties = [{} for _ in range(n)]
    for i, j, w in pairs:
        ties[i][j] = w
        ties[j][i] = w
    return ties
