"""What a Fit tells an analyst: records beside the ratings, the few-games
warning and filter, a complete InferenceData, the predictive check, names
of any hashable kind, and fits that stopped early (time budget, Ctrl-C).

Most fits are built on hand-made samples (the test binding's fit_result)
with the games read by read_games, so that every number can be checked."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest

import MCMC_core
import rankgroups
from rankgroups import Fit
from rankgroups.games.reading import read_games
from rankgroups.fitting.early_end import InterruptedFitWarning

GAMES = dict(first=["a", "b", "c", "a", "a", "d"], second=["b", "c", "a", "c", "b", "b"],
             result=[1, 0.5, 0, "W", "L", 1])
# a: beat b, beat c (twice: as first and as second), lost to b -> 4 games 3-0-1.
RECORDS = {"a": [4, 3, 0, 1], "b": [4, 1, 1, 2], "c": [3, 0, 1, 2], "d": [1, 1, 0, 0]}


def hand_made(nt, players, *, draws=40, chains=2, scores=None, nu=0.8, seed=0):
    rng = np.random.default_rng(seed)
    n = len(players)
    base = np.arange(n, dtype=float) if scores is None else np.asarray(scores, dtype=float)
    samples = []
    for chain in range(chains):
        for _ in range(draws):
            s = base if scores is not None else base + 0.3 * rng.normal(size=n)
            samples.append(dict(partition=[0] * n, scores=list(s), chain_id=chain,
                                ties_parameter=nu, num_groups=1, H_A_b=5.0))
    return nt.fit_result(n, samples)


@pytest.fixture
def games():
    return read_games(**GAMES)


@pytest.fixture
def fit(nt, games):
    players = games.contests.players
    return Fit(hand_made(nt, players), players, games=games, settings=dict(seed=3))


def davidson(gap, nu):
    z = math.exp(gap / 2) + math.exp(-gap / 2) + nu
    return math.exp(gap / 2) / z, nu / z, math.exp(-gap / 2) / z


# --- records, the few-games warning and filter -----------------------------------------

def test_records_beside_the_ratings(fit):
    ratings = fit.ratings
    for player, record in RECORDS.items():
        assert ratings.loc[player, ["games", "wins", "draws", "losses"]].tolist() == record


def test_min_games_leaves_players_out_and_ranks_the_rest(nt, games):
    players = games.contests.players
    fit = Fit(hand_made(nt, players), players, games=games, min_games=2)
    ratings = fit.ratings
    assert "d" not in ratings.index and list(ratings["rank"]) == [1, 2, 3]
    assert "d" not in fit.groups.index and "d" not in fit.group_table["members"].iloc[0]


def test_few_games_warning_and_min_games_option(monkeypatch, nt):
    def fake(wins, ties, **kwargs):
        return hand_made(nt, range(len(wins)), draws=kwargs["samples_per_chain"],
                         chains=kwargs["num_chains"])

    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    options = dict(chains=2, samples=40, seed=1, progress=False, initial_partition=[0] * 4)
    with pytest.warns(rankgroups.FewGamesWarning,
                      match=r"4 players have fewer than 5 games \('d' \(1\), 'c' \(3\), 'a' \(4\), "
                            r"'b' \(4\)\).*fit\(min_games=5\)"):
        rankgroups.fit(**GAMES, **options)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        filtered = rankgroups.fit(**GAMES, min_games=4, **options)
    assert not any(issubclass(w.category, rankgroups.FewGamesWarning) for w in caught)
    assert sorted(filtered.ratings.index) == ["a", "b"]
    with pytest.raises(ValueError, match="min_games must be a whole number of at least 1"):
        rankgroups.fit(**GAMES, min_games=0, **options)


@pytest.mark.parametrize("weight, min_games, named", [
    (1e-300, None, []),  # every player has fewer than 5 games: the count warning says it
    (1e-300, 3, ["a", "b", "c"]),
    (0.6, 3, ["a", "b", "c"]),  # a and b: 4 games of 0.6, 2.4 in all; c: 3 games, 1.8
    (0.8, 3, ["c"]),  # a and b: 3.2; c: 2.4
    (1.0, 3, []),
    (1.0, 4, []),
], ids=["tiny, without min_games", "tiny", "0.6", "0.8", "1", "1 with min_games 4"])
def test_games_of_little_weight_are_warned_about(monkeypatch, nt, weight, min_games, named):
    def fake(wins, ties, **kwargs):
        return hand_made(nt, range(len(wins)), draws=kwargs["samples_per_chain"],
                         chains=kwargs["num_chains"])

    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rankgroups.fit(**GAMES, weight=[weight] * 6, min_games=min_games, chains=2, samples=40,
                       seed=1, progress=False, initial_partition=[0] * 4)
    light = [str(w.message) for w in caught if issubclass(w.category, rankgroups.FewGamesWarning)
             and "weigh" in str(w.message)]
    if not named:
        assert light == []
        return
    (message,) = light
    limit = min_games or 5
    who = "player's" if len(named) == 1 else "players'"
    assert message.startswith(f"{len(named)} {who} games weigh less than {limit} games of "
                              "weight 1 together")
    assert [n for n in "abcd" if f"'{n}' (" in message] == named
    assert "check the weights (weight=)" in message


# --- InferenceData ---------------------------------------------------------------------

def test_inference_data_groups_and_log_likelihood(fit, games):
    data = fit.to_arviz()
    assert {"posterior", "sample_stats", "log_likelihood", "observed_data",
            "posterior_predictive", "constant_data"} <= set(data.children)
    assert data["observed_data"]["outcome"].values.tolist() == [0, 1, 2, 0, 2, 0]
    assert data["constant_data"]["first"].values.tolist() == GAMES["first"]
    log_lik = data["log_likelihood"]["outcome"].values
    assert log_lik.shape == (2, 40, 6)
    scores = data["posterior"]["score"].values
    index = {p: k for k, p in enumerate(fit.players)}
    for c, d, g in [(0, 0, 0), (1, 7, 1), (1, 39, 4), (0, 12, 5)]:
        gap = scores[c, d, index[GAMES["first"][g]]] - scores[c, d, index[GAMES["second"][g]]]
        code = data["observed_data"]["outcome"].values[g]
        assert log_lik[c, d, g] == pytest.approx(math.log(davidson(gap, 0.8)[code]), rel=1e-12)


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_sample_stats_hold_each_move_kinds_acceptance_rate(moves):
    # A real fit: the rates come from the sampler's counts, per sample and
    # per kind of the move set, as in Fit.acceptance, chains cut to the
    # shortest like every other per-sample quantity.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = rankgroups.fit(**GAMES, chains=2, samples=15, burn=2, seed=4, progress=False,
                                moves=moves, num_tempering_chains=1)
    # Every kind that the fit proposes has a rate somewhere, and a column;
    # the plain merge-split and the score walk have weight 0 in sweeps and
    # the component shift needs players that never meet: never proposed
    # here, no rate at all and no column (the native arrays keep them).  The
    # library jump is proposed even after a burn-in this short, since every
    # library holds one group and every player apart.
    never = {"merge_split", "score_walk", "component_shift"}
    kinds = [kind for kind in MCMC_core._tables.MOVE_KINDS[moves] if kind not in never]
    assert list(fitted.acceptance.columns) == kinds
    assert len(fitted.acceptance) == len(fitted.samples)
    stats = fitted.to_arviz(log_likelihood=False, posterior_predictive=False)["sample_stats"]
    assert not any(f"acceptance_{kind}" in stats for kind in never)
    for kind in kinds:
        values = stats[f"acceptance_{kind}"].values
        assert values.shape == (2, 15)
        by_chain = fitted.acceptance[kind].to_numpy().reshape(2, 15)
        np.testing.assert_array_equal(values, by_chain)
        assert np.all(np.isnan(values) | ((values >= 0) & (values <= 1)))
        assert fitted.acceptance[kind].notna().any(), kind


def test_weighted_games_weigh_their_log_likelihood(nt):
    games = read_games(first=["a", "b"], second=["b", "a"], result=[1, 1], weight=[2.0, 0.5])
    fit = Fit(hand_made(nt, ["a", "b"], scores=[0.3, 0.0]), ["a", "b"], games=games)
    log_lik = fit.to_arviz(posterior_predictive=False)["log_likelihood"]["outcome"].values
    assert log_lik[0, 0].tolist() == pytest.approx(
        [2.0 * math.log(davidson(0.3, 0.8)[0]), 0.5 * math.log(davidson(-0.3, 0.8)[0])])


def test_posterior_predictive_draws_follow_the_model(nt):
    """With every draw equal, each game's replicated outcomes are draws of
    one categorical distribution: their shares lie within 5 standard errors."""
    games = read_games(first=["a", "b", "c"], second=["b", "c", "a"], result=[1, 1, 0])
    scores = [1.0, 0.0, -0.5]
    fit = Fit(hand_made(nt, ["a", "b", "c"], scores=scores, draws=2000), ["a", "b", "c"],
              games=games, settings=dict(seed=11))
    draws = fit.to_arviz(log_likelihood=False)["posterior_predictive"]["outcome"].values
    assert draws.shape == (2, 2000, 3)
    for g, gap in enumerate([1.0, 0.5, -1.5]):
        expected = np.array(davidson(gap, 0.8))
        shares = np.bincount(draws[:, :, g].ravel(), minlength=3) / draws[:, :, g].size
        bound = 5 * np.sqrt(expected * (1 - expected) / draws[:, :, g].size)
        assert np.all(np.abs(shares - expected) < bound), (g, shares, expected)


def test_loo_and_compare_run_on_a_real_fit():
    az = pytest.importorskip("arviz")
    data = pd.read_csv("data/icehockey/games.csv").head(300)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fits = {moves: rankgroups.fit(data, first="visitor", second="opponent", result="result",
                                      chains=2, samples=200, burn=50, seed=5, progress=False,
                                      moves=moves)
                for moves in ("posterior", "classic")}
        loo = az.loo(fits["posterior"].to_arviz())
        compared = az.compare({k: f.to_arviz() for k, f in fits.items()})
    # 300 games of three outcomes: better than guessing, worse than certainty.
    assert -300 * math.log(3) < float(loo.elpd) < 0
    assert len(compared) == 2


def test_ppc_table_and_plot(fit):
    from rankgroups.results.plots import ppc_table

    table = ppc_table(fit, bins=2)
    assert len(table) == 6 and set(table["outcome"]) == {"first won", "tie", "second won"}
    # Shares within a bin sum to 1, observed and predicted alike.
    for _, rows in table.groupby("gap"):
        assert rows["observed"].sum() == pytest.approx(1.0)
        assert rows["predicted"].sum() == pytest.approx(1.0)
        assert (rows["low"] <= rows["high"]).all()
    import matplotlib

    matplotlib.use("Agg")
    ax = fit.plot_ppc(bins=2)
    assert ax.get_title().startswith("Posterior predictive check")


# --- names of any hashable kind -----------------------------------------------------------

def test_tuple_names_work_in_every_table_plot_and_export(nt):
    names = [("north", 1), ("north", 2), ("south", 1)]
    games = read_games(first=[names[0], names[1], names[2]], second=[names[1], names[2], names[0]],
                       result=[1, 0.5, 0])
    players = games.contests.players
    fit = Fit(hand_made(nt, players), players, games=games)
    assert set(fit.ratings.index) == set(names) and fit.ratings.index.nlevels == 1
    assert set(fit.groups.index) == set(names)
    assert "('north', 1)" in fit.group_table["members"].iloc[0]
    assert fit.coincidence().loc[[names[0]], [names[2]]].shape == (1, 1)
    one = fit.predict(names[0], names[2])
    assert len(one) == 1 and one.loc[0, "first"] == names[0]
    many = fit.predict([names[0], names[1]], [names[2], names[0]])
    assert many["second"].tolist() == [names[2], names[0]]
    assert f"score[{names[0]}]" in fit.samples.columns
    assert list(fit.to_arviz()["posterior"]["score"].coords["player"].values) == \
        [str(p) for p in players]
    import matplotlib

    matplotlib.use("Agg")
    fit.plot_ratings()
    fit.plot_coincidence()


def test_predict_refuses_self_play_and_unknown_players(fit):
    with pytest.raises(ValueError, match=r"predict: 'a' against itself \(pair 1\)"):
        fit.predict(["b", "a"], ["c", "a"])
    with pytest.raises(KeyError, match=r"unknown player\(s\): 'zz'"):
        fit.predict("zz", "a")


@pytest.mark.parametrize(
    "players, message",
    [(["a", "b", "c"], r"players has 3 names but the fit has 4 players"),
     (["a", "b", "c", "d", "e"], r"players has 5 names but the fit has 4"),
     (["a", "b", "b", "c"], r"players lists a name twice"),
     (["a", 1, "1", "c"], r"1 and '1' are different but both read '1'")],
    ids=["too few", "too many", "twice", "colliding"],
)
def test_fit_refuses_players_that_do_not_match(nt, players, message):
    with pytest.raises(ValueError, match=message):
        Fit(hand_made(nt, range(4)), players)


# --- fits that stopped early -----------------------------------------------------------------

def test_budget_warning_names_chains_that_never_ran(monkeypatch, nt):
    def fake(wins, ties, **kwargs):
        samples = [dict(partition=[0] * 4, scores=[0.0, 1.0, 2.0, 3.0], chain_id=c,
                        ties_parameter=1.0) for c, count in ((0, 40), (2, 25)) for _ in range(count)]
        return nt.fit_result(len(wins), samples)

    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rankgroups.fit(**GAMES, chains=4, samples=40, seed=1, progress=False, min_games=1,
                       initial_partition=[0] * 4)
    messages = [str(w.message) for w in caught if "time budget" in str(w.message)]
    assert messages == ["the time budget of 600 s for the whole call cut sampling short: 65 of "
                        "160 samples were recorded; chains 1 and 3 recorded nothing; chain 2 "
                        "stopped early with 25 samples; raise timeout or lower samples"]


@pytest.mark.parametrize("recorded", [30, 0], ids=["samples kept", "nothing recorded"])
def test_ctrl_c_returns_what_was_recorded(monkeypatch, nt, recorded):
    def fake(wins, ties, **kwargs):
        interrupt = KeyboardInterrupt()
        interrupt.partial_result = hand_made(nt, range(len(wins)), draws=recorded, chains=1)
        raise interrupt

    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    options = dict(chains=2, samples=40, seed=1, progress=False, min_games=1,
                   initial_partition=[0] * 4)
    if recorded == 0:
        with pytest.raises(KeyboardInterrupt):
            rankgroups.fit(**GAMES, **options)
        return
    with pytest.warns(InterruptedFitWarning, match=r"the fit was interrupted: 30 of 80 samples "
                                                   r"were recorded \(chain 1 recorded nothing; "
                                                   r"chain 0 stopped early with 30 samples\)"):
        fit = rankgroups.fit(**GAMES, **options)
    assert fit.interrupted and fit.summary()["interrupted"] and len(fit.samples) == 30


def test_a_long_name_costs_its_length_once_in_inference_data(nt):
    # Numpy text would give every player the width of the longest name.
    pytest.importorskip("arviz")
    import tracemalloc

    long = "x" * 2**21
    games = read_games(first=[long, "b", "c", "d"] * 2, second=["b", "c", "d", long] * 2,
                       result=[1, 0, 0.5, 1] * 2)
    players = games.contests.players
    fit = Fit(hand_made(nt, players, draws=5), players, games=games)
    tracemalloc.start()
    try:
        data = fit.to_arviz(log_likelihood=False, posterior_predictive=False)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert data["posterior"]["score"].coords["player"].values.tolist() == players
    # Four players of 2**21 characters as numpy text: 32 MiB.
    assert peak < 16 * 2**20
