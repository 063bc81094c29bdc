"""Chains in different modes: named plainly, with what to do.

A chain whose description length stays well above another's sits in
another mode of the posterior (another partition and, with it, other
block-model parameters).  The summaries then mix the modes in proportions
that say nothing about their posterior mass, and a general convergence
warning does not say which chain it is or that more samples will not help.
Which mode holds more mass the description length does not tell: a broad
mode of many partitions can outweigh a deeper, narrow one (on the ice
hockey season the mode with about 20 nats more holds about 89 % of the
mass), so the message names the chains apart, not a better and a worse.
"""

from __future__ import annotations

import math

import numpy as np

from rankgroups.results.convergence import _ess_plain

__all__ = ["stuck_chains_message", "STUCK_NATS"]

# A chain's mean description length this far above the best chain's (and
# far beyond the Monte Carlo error of the difference) marks it as stuck.
STUCK_NATS = 3.0
# Standard errors of the difference of two chain means beyond which it is not chance.
STUCK_ERRORS = 4.0


def _mean_and_error(values: np.ndarray) -> tuple[float, float]:
    """The mean of one chain's draws and its Monte Carlo standard error,
    from the chain's own effective sample size."""
    mean = float(np.mean(values))
    if len(values) < 4 or np.ptp(values) == 0.0:
        return mean, 0.0
    ess = _ess_plain(values[np.newaxis, :])
    if not ess > 0:
        return mean, math.inf
    return mean, float(np.std(values, ddof=1)) / math.sqrt(ess)


def stuck_chains_message(chain_ids, description_length, num_groups, rungs: int = 1) -> str | None:
    """One message naming every chain whose mean description length lies more
    than STUCK_NATS nats above the lowest chain mean and more than
    STUCK_ERRORS standard errors of the difference away from it, or None."""
    chain_ids = np.asarray(chain_ids)
    description_length = np.asarray(description_length, dtype=float)
    num_groups = np.asarray(num_groups, dtype=float)
    chains = [int(c) for c in np.unique(chain_ids)]
    if len(chains) < 2:
        return None
    stats = {c: _mean_and_error(description_length[chain_ids == c]) for c in chains}
    groups = {c: float(np.mean(num_groups[chain_ids == c])) for c in chains}
    best = min(chains, key=lambda c: stats[c][0])
    best_mean, best_error = stats[best]
    stuck = []
    for c in chains:
        mean, error = stats[c]
        gap = mean - best_mean
        if gap > STUCK_NATS and gap > STUCK_ERRORS * math.hypot(error, best_error):
            stuck.append((c, gap))
    if not stuck:
        return None
    stuck.sort(key=lambda item: -item[1])
    names = [f"chain {c} sits {gap:.1f} nats above chain {best} in description length "
             f"(mean {stats[c][0]:.1f} against {best_mean:.1f}, {groups[c]:.1f} groups on average "
             f"against {groups[best]:.1f})" for c, gap in stuck]
    more_rungs = max(2 * rungs, 4)
    return ("; ".join(names) + ": the chains sit in different modes of the posterior and do not cross "
            "between them within the run, which more samples or burn-in will not mend, so the summaries "
            "mix the modes in proportions that say nothing about their mass (a lower description "
            "length does not make a mode more probable: a broad mode can hold more). Fit again with "
            f"more tempering rungs (num_tempering_chains={more_rungs}), or read the chains apart "
            f"(fit.samples[fit.samples.chain == {stuck[0][0]}]).")
