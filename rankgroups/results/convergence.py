"""Convergence diagnostics and intervals of Markov-chain samples, in numpy.

Draws of one quantity come as an array of shape (chains, draws).  The
diagnostics are the rank-normalised split R-hat and the bulk and tail
effective sample sizes of Vehtari, Gelman, Simpson, Carpenter and Bürkner,
"Rank-normalization, folding, and localization: an improved R-hat for
assessing convergence of MCMC", Bayesian Analysis 16 (2021):

- every chain is split into its first and second half (the middle draw of an
  odd length is dropped), so that a chain that drifts disagrees with itself;
- the pooled draws are replaced by normal scores of their ranks,
  z = Phi^-1((r - 3/8) / (S + 1/4)) with average ranks for ties, which makes
  the diagnostics work for heavy tails and invariant to monotone transforms;
- R-hat is the larger of the R-hat of the normal scores (location) and of the
  normal scores of |x - median| (scale);
- bulk ESS is the effective size of the normal scores; tail ESS the smaller
  effective size of the indicators x <= q5 % and x <= q95 %.

The effective size uses the autocorrelations of all chains together, truncated
by Geyer's initial positive sequence and made monotone.  A quantity that never
changes, or has fewer than four draws per chain, has no diagnostics (NaN); one
that is constant within every chain but differs between chains has an
infinite R-hat.
"""

from __future__ import annotations

import functools
import math
from statistics import NormalDist

import numpy as np

__all__ = ["rhat", "ess_bulk", "ess_tail", "hdi", "split_chains", "rank_normalize",
           "diagnostics_many", "hdi_many"]

# Each half chain needs two draws for a variance.
MIN_DRAWS = 4
TAIL_PROBS = (0.05, 0.95)


def _as_draws(draws) -> np.ndarray:
    array = np.asarray(draws, dtype=float)
    if array.ndim == 1:
        array = array[np.newaxis, :]
    if array.ndim != 2:
        raise ValueError(f"draws must have shape (chains, draws), got shape {array.shape}")
    return array


def split_chains(draws) -> np.ndarray:
    """(chains, draws) -> (2 chains, draws // 2): first and last half of each chain."""
    array = _as_draws(draws)
    half = array.shape[1] // 2
    return np.concatenate([array[:, :half], array[:, array.shape[1] - half:]], axis=0)


@functools.lru_cache(maxsize=16)
def _normal_scores(total: int) -> np.ndarray:
    """Normal score of every possible average rank 1, 1.5, 2, ..., total,
    indexed by 2 * rank - 2.  Ranks depend on the number of draws only, so
    one table serves every quantity of a fit."""
    unit = NormalDist()
    ranks = np.arange(2, 2 * total + 1) / 2.0
    return np.array([unit.inv_cdf((r - 0.375) / (total + 0.25)) for r in ranks])


def rank_normalize(draws) -> np.ndarray:
    """Normal scores of the pooled ranks (average ranks for ties), same shape."""
    array = _as_draws(draws)
    flat = array.ravel()
    order = np.argsort(flat, kind="stable")
    sorted_values = flat[order]
    # Average rank of each run of equal values: (first + last position) / 2, 1-based.
    starts = np.flatnonzero(np.r_[True, sorted_values[1:] != sorted_values[:-1]])
    ends = np.r_[starts[1:], flat.size] - 1
    run_of = np.repeat(np.arange(starts.size), ends - starts + 1)
    doubled = np.empty(flat.size, dtype=np.int64)
    doubled[order] = (starts + ends + 2)[run_of]  # twice the average rank
    return _normal_scores(flat.size)[doubled - 2].reshape(array.shape)


def _usable(array: np.ndarray) -> bool:
    return (array.shape[1] >= MIN_DRAWS and bool(np.all(np.isfinite(array)))
            and float(np.ptp(array)) > 0.0)


def _rhat_plain(array: np.ndarray) -> float:
    """Classic potential scale reduction of (chains, draws) array."""
    n = array.shape[1]
    within = float(np.mean(np.var(array, axis=1, ddof=1)))
    between = n * float(np.var(np.mean(array, axis=1), ddof=1))
    if within == 0.0:
        return math.inf if between > 0.0 else math.nan
    pooled = (n - 1) / n * within + between / n
    return math.sqrt(pooled / within)


def rhat(draws) -> float:
    """Rank-normalised split R-hat: the larger of bulk and folded R-hat."""
    array = _as_draws(draws)
    if not _usable(array):
        return math.nan
    split = split_chains(array)
    bulk = _rhat_plain(rank_normalize(split))
    folded = _rhat_plain(rank_normalize(np.abs(split - np.median(split))))
    return max(bulk, folded)


def _autocovariances(array: np.ndarray) -> np.ndarray:
    """Per-chain autocovariance at lags 0 .. n-1 (divided by n), by FFT."""
    n = array.shape[1]
    centred = array - array.mean(axis=1, keepdims=True)
    size = 1 << (2 * n - 1).bit_length()
    spectrum = np.fft.rfft(centred, n=size, axis=1)
    return np.fft.irfft(spectrum * np.conjugate(spectrum), n=size, axis=1)[:, :n] / n


def _ess_plain(array: np.ndarray) -> float:
    """Effective size of (chains, draws) draws from the multi-chain
    autocorrelation with Geyer's initial monotone sequence."""
    chains, n = array.shape
    acov = _autocovariances(array)
    within = float(np.mean(acov[:, 0])) * n / (n - 1)
    var_plus = within * (n - 1) / n
    if chains > 1:
        var_plus += float(np.var(array.mean(axis=1), ddof=1))
    if var_plus == 0.0:
        return math.nan
    rho = 1.0 - (within - acov.mean(axis=0)) / var_plus
    rho[0] = 1.0
    # Geyer: add the pairs rho[2k] + rho[2k+1] while they stay positive, each
    # pair capped by the one before it (the initial monotone sequence).  The
    # even lag of the pair that ends the sum counts once when positive: the
    # first non-positive pair, or the last pair before the end of the draws.
    total = previous = rho[0] + rho[1]
    extra = 0.0
    k = 1
    while 2 * k < n - 2:
        pair = rho[2 * k] + rho[2 * k + 1]
        if pair <= 0.0:
            break
        previous = min(pair, previous)
        total += previous
        k += 1
    else:
        if k > 1:
            k -= 1
            total -= previous
    if 2 * k < n:
        extra = max(rho[2 * k], 0.0)
    tau = -1.0 + 2.0 * total + extra
    # A strongly antithetic chain could claim an effective size far above
    # its draws; the bound keeps tau positive.
    tau = max(tau, 1.0 / math.log10(chains * n))
    return chains * n / tau


def ess_bulk(draws) -> float:
    """Bulk effective sample size: of the normal scores of split chains."""
    array = _as_draws(draws)
    if not _usable(array):
        return math.nan
    return _ess_plain(rank_normalize(split_chains(array)))


def ess_tail(draws) -> float:
    """Tail effective sample size: the smaller of the effective sizes of the
    indicators of the 5 % and 95 % quantiles."""
    array = _as_draws(draws)
    if not _usable(array):
        return math.nan
    split = split_chains(array)
    sizes = []
    for q in np.quantile(array, TAIL_PROBS):
        indicator = (split <= q).astype(float)
        # With many equal draws a quantile can sit at the extreme, where the
        # indicator never changes and tells nothing: count it as independent.
        sizes.append(_ess_plain(indicator) if np.ptp(indicator) > 0 else float(indicator.size))
    return min(sizes)


def hdi(values, prob: float = 0.94) -> tuple[float, float]:
    """Shortest interval holding ceil(prob * n) of the n values (NaN, NaN without values)."""
    x = np.sort(np.asarray(values, dtype=float).ravel())
    n = x.size
    if n == 0:
        return math.nan, math.nan
    inside = min(n, max(1, math.ceil(prob * n)))
    widths = x[inside - 1:] - x[: n - inside + 1]
    start = int(np.argmin(widths))
    return float(x[start]), float(x[start + inside - 1])


# --- many quantities at once ----------------------------------------------------------
#
# The same diagnostics for K quantities at once, draws of shape (chains,
# draws, K), each column giving what the functions above give for it.  A fit
# of a million players has a million scores: one Python call per quantity
# would take hours, these take numpy's time.  Columns go in blocks so that the
# working arrays stay within a few hundred megabytes.

COLUMN_BLOCK = 20_000


def _as_many(draws) -> np.ndarray:
    array = np.asarray(draws, dtype=float)
    if array.ndim != 3:
        raise ValueError(f"draws must have shape (chains, draws, quantities), got {array.shape}")
    return array


def _usable_many(array: np.ndarray) -> np.ndarray:
    if array.shape[1] < MIN_DRAWS:
        return np.zeros(array.shape[2], dtype=bool)
    finite = np.isfinite(array).all(axis=(0, 1))
    with np.errstate(invalid="ignore"):
        spread = array.max(axis=(0, 1)) - array.min(axis=(0, 1))
    return finite & (spread > 0.0)


def _split_many(array: np.ndarray) -> np.ndarray:
    half = array.shape[1] // 2
    return np.concatenate([array[:, :half], array[:, array.shape[1] - half:]], axis=0)


def _rank_normalize_many(array: np.ndarray) -> np.ndarray:
    """rank_normalize of every column (chains, draws, K) -> same shape."""
    chains, draws, k = array.shape
    total = chains * draws
    flat = array.reshape(total, k)
    order = np.argsort(flat, axis=0, kind="stable")
    sorted_values = np.take_along_axis(flat, order, axis=0)
    new = np.ones((total, k), dtype=bool)
    new[1:] = sorted_values[1:] != sorted_values[:-1]
    # Runs of equal values, column by column (column-major order).
    starts_mask = new.T.ravel()
    position = np.tile(np.arange(total), k)
    run_of = np.cumsum(starts_mask) - 1
    run_start = position[starts_mask]
    run_end = np.maximum.reduceat(position, np.flatnonzero(starts_mask))
    doubled = (run_start + run_end + 2)[run_of].reshape(k, total).T
    out = np.empty((total, k), dtype=np.int64)
    np.put_along_axis(out, order, doubled, axis=0)
    return _normal_scores(total)[out - 2].reshape(chains, draws, k)


def _rhat_plain_many(array: np.ndarray) -> np.ndarray:
    n = array.shape[1]
    within = np.var(array, axis=1, ddof=1).mean(axis=0)
    between = n * np.var(array.mean(axis=1), axis=0, ddof=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        pooled = (n - 1) / n * within + between / n
        result = np.sqrt(pooled / within)
    zero = within == 0.0
    result[zero] = np.where(between[zero] > 0.0, math.inf, math.nan)
    return result


def _ess_plain_many(array: np.ndarray) -> np.ndarray:
    chains, n, k = array.shape
    centred = array - array.mean(axis=1, keepdims=True)
    size = 1 << (2 * n - 1).bit_length()
    spectrum = np.fft.rfft(centred, n=size, axis=1)
    acov = np.fft.irfft(spectrum * np.conjugate(spectrum), n=size, axis=1)[:, :n] / n
    within = acov[:, 0].mean(axis=0) * n / (n - 1)
    var_plus = within * (n - 1) / n
    if chains > 1:
        var_plus = var_plus + np.var(array.mean(axis=1), axis=0, ddof=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        rho = 1.0 - (within - acov.mean(axis=0)) / var_plus  # (n, k)
    rho[0] = 1.0
    first_pair = rho[0] + rho[1]
    # Geyer's initial monotone sequence, as in _ess_plain: pairs k = 1 ..
    # last with 2k < n - 2; the sum stops at the first pair that is not
    # positive (b), or at the last pair, which is then not counted.
    last = (n - 3) // 2 if n >= 3 else 0
    if last >= 1:
        pairs = rho[2:2 * last + 1:2] + rho[3:2 * last + 2:2]  # (last, k): k = 1 .. last
        monotone = np.minimum.accumulate(np.vstack([first_pair, pairs]), axis=0)[1:]
        stops = pairs <= 0.0
        b = np.where(stops.any(axis=0), np.argmax(stops, axis=0) + 1, last)
        counted = np.arange(1, last + 1)[:, np.newaxis] < b[np.newaxis, :]
        total = first_pair + np.where(counted, monotone, 0.0).sum(axis=0)
    else:
        b = np.ones(k, dtype=np.int64)
        total = first_pair
    index = 2 * b
    inside = index < n
    extra = np.zeros(k)
    columns = np.arange(k)
    extra[inside] = np.maximum(rho[index[inside], columns[inside]], 0.0)
    tau = -1.0 + 2.0 * total + extra
    tau = np.maximum(tau, 1.0 / math.log10(chains * n))
    result = chains * n / tau
    result[var_plus == 0.0] = math.nan
    return result


def _blocks(array: np.ndarray):
    for start in range(0, array.shape[2], COLUMN_BLOCK):
        yield slice(start, start + COLUMN_BLOCK), array[:, :, start:start + COLUMN_BLOCK]


def diagnostics_many(draws, tail: bool = True) -> dict[str, np.ndarray]:
    """R-hat, bulk ESS and (with `tail`) tail ESS of every column of
    (chains, draws, K) draws: arrays ``r_hat``, ``ess_bulk``, ``ess_tail``
    of K values, each that of `rhat`, `ess_bulk`, `ess_tail` of the column."""
    array = _as_many(draws)
    k = array.shape[2]
    names = ("r_hat", "ess_bulk") + (("ess_tail",) if tail else ())
    out = {name: np.full(k, math.nan) for name in names}
    for where, block in _blocks(array):
        usable = np.flatnonzero(_usable_many(block))
        if usable.size == 0:
            continue
        part = block[:, :, usable]
        split = _split_many(part)
        columns = np.arange(where.start, where.start + block.shape[2])[usable]
        normal = _rank_normalize_many(split)
        median = np.median(split.reshape(-1, split.shape[2]), axis=0)
        folded = _rank_normalize_many(np.abs(split - median))
        bulk, scale = _rhat_plain_many(normal), _rhat_plain_many(folded)
        # As max(bulk, scale): the scale R-hat only where it is the larger.
        out["r_hat"][columns] = np.where(scale > bulk, scale, bulk)
        out["ess_bulk"][columns] = _ess_plain_many(normal)
        if tail:
            quantiles = np.quantile(part.reshape(-1, part.shape[2]), TAIL_PROBS, axis=0)
            sizes = []
            for q in quantiles:
                indicator = (split <= q).astype(float)
                constant = indicator.max(axis=(0, 1)) == indicator.min(axis=(0, 1))
                size = np.full(indicator.shape[2], float(indicator.shape[0] * indicator.shape[1]))
                if (~constant).any():
                    size[~constant] = _ess_plain_many(indicator[:, :, ~constant])
                sizes.append(size)
            out["ess_tail"][columns] = np.minimum(*sizes)
    return out


def hdi_many(values, prob: float = 0.94) -> np.ndarray:
    """`hdi` of every column of (n, K) values: (K, 2) bounds."""
    x = np.asarray(values, dtype=float)
    if x.ndim != 2:
        raise ValueError(f"values must have shape (n, quantities), got {x.shape}")
    n, k = x.shape
    bounds = np.full((k, 2), math.nan)
    if n == 0:
        return bounds
    inside = min(n, max(1, math.ceil(prob * n)))
    for start in range(0, k, COLUMN_BLOCK * 10):
        block = np.sort(x[:, start:start + COLUMN_BLOCK * 10], axis=0)
        widths = block[inside - 1:] - block[: n - inside + 1]
        first = np.argmin(widths, axis=0)
        columns = np.arange(block.shape[1])
        bounds[start:start + block.shape[1], 0] = block[first, columns]
        bounds[start:start + block.shape[1], 1] = block[first + inside - 1, columns]
    return bounds
