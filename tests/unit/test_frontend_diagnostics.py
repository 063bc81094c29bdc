"""R-hat, bulk and tail ESS and the highest-density interval, against ArviZ
and against cases whose answer is known."""

import math

import numpy as np
import pytest

from rankgroups.results.convergence import ess_bulk, ess_tail, hdi, rank_normalize, rhat, split_chains

az = pytest.importorskip("arviz")


def ar1(rng, phi, chains, draws):
    """Stationary AR(1) chains with unit marginal variance."""
    x = np.empty((chains, draws))
    x[:, 0] = rng.normal(size=chains)
    noise = rng.normal(size=(chains, draws)) * math.sqrt(1 - phi * phi)
    for t in range(1, draws):
        x[:, t] = phi * x[:, t - 1] + noise[:, t]
    return x


def arrays():
    rng = np.random.default_rng(2021)
    return {
        "iid normal": rng.normal(size=(4, 500)),
        "autocorrelated": ar1(rng, 0.9, 4, 400),
        "shifted chain": rng.normal(size=(3, 200)) + np.array([[0.0], [0.0], [1.5]]),
        "heavy tails, odd length": rng.standard_cauchy(size=(3, 101)),
        "discrete with ties": rng.integers(0, 3, size=(4, 200)).astype(float),
        "random walks": np.cumsum(rng.normal(size=(2, 1000)), axis=1),
    }


@pytest.mark.parametrize("name", list(arrays()))
def test_against_arviz(name):
    x = arrays()[name]
    assert rhat(x) == pytest.approx(float(az.rhat(x)), rel=1e-10)
    assert ess_bulk(x) == pytest.approx(float(az.ess(x, method="bulk")), rel=1e-10)
    assert ess_tail(x) == pytest.approx(float(az.ess(x, method="tail", prob=(0.05, 0.95))),
                                        rel=1e-10)


def test_known_cases():
    rng = np.random.default_rng(7)
    chains, draws = 4, 2000
    total = chains * draws
    iid = rng.normal(size=(chains, draws))
    # R-hat - 1 of independent draws is of order 1/draws; ESS of the order of
    # the draws, with a relative error of a few per cent.
    assert abs(rhat(iid) - 1) < 0.005
    assert ess_bulk(iid) == pytest.approx(total, rel=0.1)
    assert ess_tail(iid) == pytest.approx(total, rel=0.15)
    # AR(1) with phi = 0.5: integrated autocorrelation time (1 + phi) / (1 - phi) = 3.
    assert ess_bulk(ar1(rng, 0.5, chains, draws)) == pytest.approx(total / 3, rel=0.1)
    # Two chains three standard deviations apart have not mixed.
    apart = rng.normal(size=(2, 1000)) + np.array([[0.0], [3.0]])
    assert rhat(apart) > 1.5
    # A chain that drifts disagrees with itself: split R-hat sees it in one chain.
    drift = rng.normal(size=(1, 1000)) + np.linspace(0, 4, 1000)
    assert rhat(drift) > 1.5
    # Invariance under monotone transforms.
    assert rhat(np.exp(apart)) == rhat(apart)
    assert ess_bulk(np.exp(iid)) == pytest.approx(ess_bulk(iid), rel=1e-12)


@pytest.mark.parametrize(
    "draws, r_hat",
    [(np.full((4, 100), 2.5), "nan"), (np.array([[1.0] * 50, [2.0] * 50]), "inf"),
     (np.ones((4, 3)), "nan"), (np.array([[0.0, 1.0, np.nan, 2.0, 3.0]]), "nan")],
    ids=["constant", "constant per chain, different chains", "too short", "NaN draw"],
)
def test_degenerate_draws(draws, r_hat):
    value = rhat(draws)
    assert math.isnan(value) if r_hat == "nan" else math.isinf(value)
    if r_hat == "nan":
        assert math.isnan(ess_bulk(draws)) and math.isnan(ess_tail(draws))


def test_rank_normalize_and_split():
    x = np.array([[3.0, 1.0, 2.0, 2.0, 7.0]])
    assert split_chains(x).tolist() == [[3.0, 1.0], [2.0, 7.0]]
    # Average ranks 4, 1, 2.5, 2.5, 5 of 5 draws.
    from statistics import NormalDist

    expected = [NormalDist().inv_cdf((r - 0.375) / 5.25) for r in (4, 1, 2.5, 2.5, 5)]
    assert rank_normalize(x)[0] == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize(
    "values, prob, expected",
    [
        ([0, 1, 2, 3, 4, 5, 6, 7, 8, 100], 0.9, (0, 8)),
        ([-100, 1, 2, 3, 4, 5, 6, 7, 8, 9], 0.9, (1, 9)),
        ([5, 1, 3], 0.5, (1, 3)),
        ([2.0], 0.94, (2.0, 2.0)),
        ([], 0.94, (math.nan, math.nan)),
    ],
    ids=["outlier above", "outlier below", "unsorted, shortest of two", "one value", "empty"],
)
def test_hdi(values, prob, expected):
    low, high = hdi(values, prob)
    if math.isnan(expected[0]):
        assert math.isnan(low) and math.isnan(high)
    else:
        assert (low, high) == expected


def test_hdi_of_a_normal_sample():
    # The shortest 94 % interval of a symmetric unimodal sample is close to
    # the central one, +-1.881 standard deviations.
    x = np.random.default_rng(3).normal(size=100_000)
    low, high = hdi(x)
    assert low == pytest.approx(-1.881, abs=0.03) and high == pytest.approx(1.881, abs=0.03)
    assert np.mean((x >= low) & (x <= high)) == pytest.approx(0.94, abs=1e-4)
