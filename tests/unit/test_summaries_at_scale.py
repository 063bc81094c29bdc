"""The summaries of a Fit from arrays, linear in players x samples: the
diagnostics and intervals of many quantities at once agree with those of one
quantity at a time, tables and predictions made block by block agree with
those made whole."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest

import rankgroups
from rankgroups.results import convergence as diagnostics
from rankgroups.results import outcomes as predictions
from rankgroups.results.convergence import diagnostics_many, ess_bulk, ess_tail, hdi, hdi_many, rhat


def awkward_draws(chains, draws, seed):
    """Columns of every kind the diagnostics meet: random walks, ties,
    constants, a NaN, chains that never move but differ, two values."""
    rng = np.random.default_rng(seed)
    d = rng.normal(size=(chains, draws, 12)).cumsum(axis=1) * rng.random(12)
    d[:, :, 0] = 1.0
    d[:, :, 1] = np.round(d[:, :, 1])
    d[0, 0, 2] = np.nan
    d[:, :, 3] = np.arange(chains)[:, np.newaxis]
    d[:, :, 4] = rng.integers(0, 2, (chains, draws))
    d[:, :, 5] = rng.normal(size=(chains, draws))  # independent draws
    return d


def same(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    # Chains that never move within but differ give a within-chain variance
    # of rounding noise: both huge, not equal.
    return (a > 1e6 and b > 1e6) or math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


@pytest.mark.parametrize("chains, draws", [(4, 100), (2, 20), (1, 9), (3, 4), (2, 3), (4, 7),
                                           (2, 1000)])
def test_many_quantities_at_once_as_one_at_a_time(chains, draws, monkeypatch):
    # Blocks of 5 columns: the blocks' seams are crossed too.
    monkeypatch.setattr(diagnostics, "COLUMN_BLOCK", 5)
    d = awkward_draws(chains, draws, seed=chains * 1000 + draws)
    many = diagnostics_many(d)
    for k in range(d.shape[2]):
        for name, one in (("r_hat", rhat), ("ess_bulk", ess_bulk), ("ess_tail", ess_tail)):
            assert same(one(d[:, :, k]), many[name][k]), (k, name)
    flat = d.reshape(-1, d.shape[2])
    bounds = hdi_many(flat)
    for k in range(flat.shape[1]):
        if not np.isnan(flat[:, k]).any():
            assert tuple(bounds[k]) == hdi(flat[:, k])


def test_shapes_are_checked():
    with pytest.raises(ValueError, match="shape \\(chains, draws, quantities\\)"):
        diagnostics_many(np.zeros((3, 4)))
    with pytest.raises(ValueError, match="shape \\(n, quantities\\)"):
        hdi_many(np.zeros(3))


@pytest.fixture(scope="module")
def small_fit():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(first=["a", "b", "c", "a", "d", "b", "e", "c"],
                              second=["b", "c", "d", "c", "a", "d", "a", "e"],
                              result=[1, 0.5, 0, 1, 0, 1, 0.5, 1], seed=4, chains=3, samples=25,
                              burn=5, progress=False)


def test_the_sample_table_holds_every_sample_cell_by_cell(small_fit):
    fit = small_fit
    raw = fit.native.samples_df()
    table = fit.samples
    assert table is fit.samples  # made once
    assert list(table.columns[:2]) == ["chain", "draw"]
    for i, p in enumerate(fit.players):
        np.testing.assert_array_equal(table[f"score[{p}]"], raw[f"{i}_score"])
        np.testing.assert_array_equal(table[f"group[{p}]"], raw[f"{i}_group"])
    np.testing.assert_array_equal(table["chain"], raw["chain_id"])
    np.testing.assert_array_equal(table["draw"], raw.groupby("chain_id").cumcount())
    for name in fit.PARAMETERS + ("num_groups", "beta"):
        np.testing.assert_array_equal(table[name], raw[name])
    np.testing.assert_allclose(table["description_length"],
                               raw["H_A_b"] + raw["H_Adir_G_A_s_nu"] + raw["H_s_G_b_depths"])


def test_groups_are_numbered_by_mean_score(small_fit):
    fit = small_fit
    consensus = np.asarray(fit.native.consensus_partition())
    means = fit.native.score_means()
    labels = sorted(set(consensus.tolist()),
                    key=lambda g: (-np.mean([means[i] for i in np.flatnonzero(consensus == g)]),
                                   int(np.argmax(consensus == g))))
    expected = {fit.players[i]: labels.index(consensus[i]) + 1 for i in range(len(consensus))}
    assert fit.groups.to_dict() == expected


def test_predictions_block_by_block_as_whole(small_fit, monkeypatch):
    firsts = ["a", "b", "c", "d", "e", "a", "c"]
    seconds = ["b", "c", "d", "e", "a", "e", "a"]
    whole = small_fit.predict(firsts, seconds)
    monkeypatch.setattr(predictions, "PAIR_BLOCK", 2)
    pd.testing.assert_frame_equal(small_fit.predict(firsts, seconds), whole)
    # Every pair against a direct computation from the samples.
    samples = small_fit.samples
    gap = (samples["score[c]"] - samples["score[d]"]).to_numpy()
    p_first, tie, _ = predictions.outcome_probabilities(gap, samples["ties_parameter"])
    row = whole.iloc[2]
    assert row["p_first"] == pytest.approx(p_first.mean())
    assert (row["p_tie_low"], row["p_tie_high"]) == hdi(tie)


def test_the_fit_and_its_summaries_never_make_the_sample_table():
    # Two columns per player: at a million players, a table of two million
    # columns that no summary needs.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(first=["a", "b", "c", "a", "d"], second=["b", "c", "d", "c", "a"],
                             result=[1, 0.5, 0, 1, 0], seed=4, chains=2, samples=10, burn=2,
                             progress=False)
    fit.ratings, fit.groups, fit.group_table, fit.summary(), fit.diagnostics(), repr(fit)
    fit.predict(["a", "b"], ["c", "d"])
    assert "samples" not in fit._cache
