"""Fits with the posterior move set: selection, reproducibility, and the
arguments that choose it."""

import pytest

import MCMC_core
from support.fit_contests import N, PARTITION, SCORES, TIES, WINS


def fit(**options):
    settings = dict(initial_scores=SCORES, samples_per_chain=20, sweeps_per_sample=3, burn_sweeps=10,
                    timeout=600.0, moves="posterior")
    settings.update(options)
    return MCMC_core.fit_backend(WINS, TIES, PARTITION, **settings)


@pytest.mark.parametrize("chains,rungs", [(1, 1), (3, 1), (2, 3)])
def test_same_seed_same_samples(chains, rungs):
    first = fit(num_chains=chains, num_tempering_chains=rungs, seed=4).samples_df()
    second = fit(num_chains=chains, num_tempering_chains=rungs, seed=4).samples_df()
    assert first.equals(second)
    assert len(first) == 20 * chains
    assert fit(num_chains=chains, num_tempering_chains=rungs, seed=5).samples_df()[
        [f"{i}_score" for i in range(N)]].ne(first[[f"{i}_score" for i in range(N)]]).any().any()


def test_the_move_sets_give_different_chains():
    classic = fit(moves="classic", seed=4).samples_df()
    posterior = fit(moves="posterior", seed=4).samples_df()
    assert not classic.equals(posterior)


@pytest.mark.parametrize("value", ["Posterior", "", "exact", "classic "])
def test_unknown_move_set_is_refused(value):
    with pytest.raises(ValueError, match="moves must be 'classic' or 'posterior'"):
        MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=2, moves=value)
    with pytest.raises(ValueError, match="moves must be 'classic' or 'posterior'"):
        fit(moves=value)


def test_move_set_is_a_read_only_property():
    state = MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=2, moves="posterior")
    assert state.moves == "posterior"
    assert MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=2).moves == "classic"
    with pytest.raises(AttributeError):
        state.moves = "classic"


@pytest.mark.parametrize("beta", [-0.5, float("nan")])
def test_posterior_moves_refuse_a_negative_beta(beta):
    state = MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=2, moves="posterior")
    before = state.scores
    with pytest.raises(ValueError, match="beta must be non-negative"):
        state.MCMC_sweep(beta, 3)
    assert state.scores == before


def test_progress_callable_sees_the_final_count():
    seen = []
    fit(num_chains=2, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (40, 40)
    assert all(total == 40 for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


def test_progress_callable_that_raises_stops_the_fit():
    def stop(done, total):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        fit(samples_per_chain=10**6, timeout=60.0, progress=stop)


def test_progress_must_be_callable():
    with pytest.raises(TypeError, match="progress must be None or a callable"):
        fit(progress=3)
