"""The adaptive tempering ladder: its rungs adapt during burn-in only, stay
ordered between a floor and the target's beta, exchange at about the target
rate, and the top rung of the frozen ladder samples the exact posterior.

Exactness: with the scores and every parameter but the one density held
(assortative=False), the top rung's set partitions have the probability
K! integral of exp(-(H_A_G_b + H_b + H_s_G_b_depths)) ref(density) over the
density, computed by enumeration of every set partition of five players
and a midpoint rule in the probability space of the density's reference
distribution (where that distribution is uniform)."""

import math

import numpy as np
import pytest

import MCMC_core
from support.states import make_state
from support.exact_partitions import DATA, assert_matches, canonical, set_partitions

HELD = dict(variation_in=0.6, variation_out=0.4, degree_correction=0.7, individual_depth=0.9,
            group_depth=1.3, ties_parameter=0.8)


def fit(data, **options):
    n = len(data["scores"])
    settings = dict(initial_scores=data["scores"], scores_fixed=True, assortative=False, moves="posterior",
                    num_chains=1, samples_per_chain=200, sweeps_per_sample=1, burn_sweeps=300,
                    num_tempering_chains=4, ladder="adaptive", seed=9, timeout=600.0, **HELD)
    settings.update(options)
    return MCMC_core.fit_backend(data["wins"], data["ties"], settings.pop("initial_partition", [0] * n),
                                 **settings)


def exact_distribution(data, points=400):
    n = len(data["scores"])
    partitions = list(set_partitions(n))
    u = (np.arange(points) + 0.5) / points
    densities = -np.log1p(-u)  # the exponential reference distribution, mean 1
    log_w = []
    for p in partitions:
        energies = []
        for density in densities:
            state = make_state(data["wins"], data["ties"], list(p), data["scores"], assortative=False,
                               density_in=float(density), density_out=float(density), **HELD)
            energies.append(state.H_A_G_b + state.H_b + state.H_s_G_b_depths)
        energies = np.array(energies)
        low = energies.min()
        log_w.append(math.lgamma(max(p) + 2) - low + math.log(np.mean(np.exp(-(energies - low)))))
    log_w = np.array(log_w)
    w = np.exp(log_w - log_w.max())
    return partitions, w / w.sum()


@pytest.mark.slow
@pytest.mark.parametrize("sampling_rungs", [None, 2, 1])
def test_top_rung_of_an_adapted_ladder_samples_the_posterior(sampling_rungs):
    # Whichever rungs go on sampling after burn-in, the top one's draws are
    # the posterior's.
    data = DATA["five"]
    partitions, probabilities = exact_distribution(data)
    result = fit(data, samples_per_chain=120_000, burn_sweeps=2000, sampling_rungs=sampling_rungs)
    frame = result.samples_df()
    visits = [canonical(row) for row in frame[[f"{i}_group" for i in range(5)]].to_numpy().tolist()]
    assert_matches(visits, partitions, probabilities)
    assert 0.2 - 1e-12 <= result.ladders[0][0] < result.ladders[0][-1] == 1.0


@pytest.mark.parametrize("beta", [1.0, 0.6])
def test_rungs_are_ordered_between_the_floor_and_beta(beta):
    result = fit(DATA["four"], num_chains=3, beta=beta)
    for ladder, rates in zip(result.ladders, result.exchange_rates):
        assert len(ladder) == 4 and len(rates) == 3
        assert ladder[-1] == beta
        assert all(a < b for a, b in zip(ladder, ladder[1:]))
        assert ladder[0] >= 0.2 * beta - 1e-12 if beta < 0.4 else ladder[0] >= 0.2 - 1e-12
        assert all(0.0 <= r <= 1.0 for r in rates)


def test_rungs_below_the_sampling_rungs_are_reported_without_exchanges():
    result = fit(DATA["four"], num_chains=2, sampling_rungs=2)
    for ladder, rates in zip(result.ladders, result.exchange_rates):
        assert len(ladder) == 4 and ladder[-1] == 1.0
        assert all(math.isnan(r) for r in rates[:2])
        assert 0.0 < rates[2] <= 1.0


def test_rungs_of_little_data_spread_down_to_the_floor():
    """Five players tell rungs far apart little: every pair exchanges more
    often than the target, so the gaps grow until the bottom rung sits at
    the floor."""
    result = fit(DATA["five"], samples_per_chain=500, burn_sweeps=2000, scores_fixed=False)
    assert result.ladders[0][0] == pytest.approx(0.2)
    assert all(r > 0.3 for r in result.exchange_rates[0])


def test_adapted_rungs_exchange_near_the_target_rate():
    """On 32 players in four cliques the rungs settle well above the floor,
    and over the sampling the pairs exchange about 30 % of the time on
    average (single pairs vary more: the states on neighbouring rungs can
    sit in different partitions for a while)."""
    from support.contest_data import cliques

    wins, ties, _ = cliques([8, 8, 8, 8], seed=3)
    n = len(wins)
    result = MCMC_core.fit_backend(wins, ties, [0] * n, initial_scores=[0.0] * n, moves="posterior",
                                   num_chains=2, samples_per_chain=4000, sweeps_per_sample=1,
                                   burn_sweeps=4000, num_tempering_chains=4, ladder="adaptive", seed=9,
                                   timeout=600.0, start="search")
    for ladder, rates in zip(result.ladders, result.exchange_rates):
        assert ladder[0] > 0.25
        assert 0.15 < np.mean(rates) < 0.45, rates


def test_the_designed_ladder_is_unchanged_and_reported():
    result = fit(DATA["four"], ladder="prior", num_tempering_chains=3, beta=0.8)
    assert result.ladders[0] == pytest.approx([0.0, math.sqrt(0.4 * 0.8), 0.8])
    single = fit(DATA["four"], ladder="prior", num_tempering_chains=1)
    assert single.ladders == [[1.0]]
    assert all(math.isnan(r) for r in single.exchange_rates[0]) or single.exchange_rates[0] == []


def test_the_ladder_is_reproducible_from_the_seed():
    first, second = fit(DATA["five"]), fit(DATA["five"])
    assert first.ladders == second.ladders
    assert first.samples_df().equals(second.samples_df())
    assert fit(DATA["five"], seed=10).ladders != first.ladders


@pytest.mark.parametrize("value", ["Adaptive", "", "geometric", 1])
def test_unknown_ladders_are_refused(value):
    with pytest.raises((ValueError, TypeError), match="ladder"):
        fit(DATA["four"], ladder=value)
