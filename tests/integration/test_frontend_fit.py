"""rankgroups.fit and Fit: reading games, named tables, predictions, the
default arguments passed to the sampler, warnings and errors.

Most tests replace MCMC_core.fit_backend by a stand-in that records its
arguments and returns a FitResult of hand-made samples (the test binding's
fit_result), so that the front end is checked against known numbers."""

import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import MCMC_core
import rankgroups
from rankgroups import ConvergenceWarning
from rankgroups.fitting import defaults
from rankgroups.games.reading import components, read_games

# What fit() passes as `moves=` when the caller does not choose (None: the
# keyword is not passed at all).
EXPECTED_DEFAULT_MOVES = "posterior"


# --- a stand-in for the sampler ------------------------------------------------

@pytest.fixture
def backend(monkeypatch, nt):
    """Installs a fit_backend that records its keyword arguments and returns
    the samples made by `make(num_nodes, kwargs)` (a list of sample dicts)."""
    calls = []

    def install(make):
        def fake(wins, ties, **kwargs):
            calls.append(dict(kwargs, wins=wins, ties=ties))
            return nt.fit_result(len(wins), make(len(wins), kwargs))

        monkeypatch.setattr(MCMC_core, "fit_backend", fake)
        return calls

    return install


def iid_samples(num_nodes, kwargs, *, seed=0, offsets=None, ties_parameter=1.0,
                per_chain=None):
    """Independent normal scores (mean = player number / 2), so that every
    diagnostic should pass; `offsets[c]` shifts the last player's scores in
    chain c (a shift of every score would not show: ratings are relative)."""
    rng = np.random.default_rng(seed)
    out = []
    for chain in range(kwargs["num_chains"]):
        count = kwargs["samples_per_chain"] if per_chain is None else per_chain[chain]
        for _ in range(count):
            scores = np.arange(num_nodes) / 2 + rng.normal(size=num_nodes)
            if offsets is not None:
                scores[-1] += offsets[chain]
            out.append(dict(partition=[0] * num_nodes, scores=scores.tolist(), chain_id=chain,
                            num_groups=1, ties_parameter=ties_parameter, H_A_b=100.0,
                            beta=1.0))
    return out


SMALL = pd.DataFrame({
    "home team": ["a", "b", "c", "a", "b", "c", "a", "d"],
    "away team": ["b", "c", "a", "c", "a", "b", "d", "b"],
    "outcome": [1, 0.5, 0, 1, 0, 1, 1, 0],
})


# --- reading games ---------------------------------------------------------------

SAME = ([{1: 2.0}, {}, {}], [{}, {2: 1.0}, {1: 1.0}], 1.0)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        pytest.param(dict(result=[1, 0, 0.5]), SAME, id="numeric codes"),
        pytest.param(dict(result=np.array([1.0, 0.0, 0.5])), SAME, id="numpy codes"),
        pytest.param(dict(result=["W", "l", " D "]), SAME, id="W/D/L strings, any case"),
        pytest.param(dict(first_score=[3, 1, 2], second_score=[2, 4, 2]), SAME,
                     id="goals compared"),
        pytest.param(dict(result=[1, 1, 0.5], weight=[2.0, 0.5, 3.0]),
                     ([{1: 2.0}, {0: 0.5}, {}], [{}, {2: 3.0}, {1: 3.0}], 3.0), id="weights"),
    ],
)
def test_outcome_conversions(kwargs, expected):
    # Games: a against b, b against a, b against c.
    games = read_games(first=["a", "b", "b"], second=["b", "a", "c"], **kwargs)
    wins, ties, num_ties = expected
    assert games.contests == (["a", "b", "c"], wins, ties)
    assert (games.num_games, games.num_ties) == (3, num_ties)


def test_games_from_a_table_or_a_mapping_add_up():
    from_frame = read_games(SMALL, first="home team", second="away team", result="outcome")
    from_dict = read_games(SMALL.to_dict(orient="list"), first="home team",
                           second="away team", result="outcome")
    assert from_frame == from_dict
    lists = from_frame.contests
    assert lists.players == ["a", "b", "c", "d"]
    # a beat b and c twice each (once as the away side) and d; b beat d, c beat b.
    assert lists.wins == [{1: 2.0, 2: 2.0, 3: 1.0}, {3: 1.0}, {1: 1.0}, {}]
    assert lists.ties == [{}, {2: 1.0}, {1: 1.0}, {}]


@pytest.mark.parametrize(
    "data, kwargs, error, message",
    [
        (SMALL, dict(first="home", second="away team", result="outcome"), ValueError,
         r"first='home' is not a column of the data; its columns are 'home team', "),
        (SMALL, dict(first="home team", second="away team", result="score"), ValueError,
         r"result='score' is not a column"),
        (None, dict(first=[], second=[], result=[]), ValueError, r"there are no games"),
        (None, dict(first=["a", "b"], second=["b"], result=[1, 0]), ValueError,
         r"different lengths \(first 2, second 1, result 2\)"),
        (None, dict(first=["a", "b", "a"], second=["b", "a", "c"], result=[1, math.nan, None]),
         ValueError, r"result is missing in 2 rows \(row 1, row 2\)"),
        (None, dict(first=["a"], second=["b"], first_score=[1], second_score=[math.nan]),
         ValueError, r"second_score is missing \(NaN\) in row 0"),
        (pd.DataFrame({"p": ["a", "b"], "q": ["b", "a"], "w": pd.array([3, None], dtype="Int64")}),
         dict(first="p", second="q", result="p", first_score="w", second_score="w"), TypeError,
         r"not both or neither"),
        (pd.DataFrame({"p": ["a", "b"], "q": ["b", "a"], "r": ["W", "L"],
                       "w": pd.array([3, None], dtype="Int64")}),
         dict(first="p", second="q", result="r", weight="w"), ValueError,
         r"weight \(column 'w'\) is missing \(NaN\) in row 1"),
        (None, dict(first=["a"], second=["b"], first_score=["2-1"], second_score=[1]), ValueError,
         r"first_score, row 0: '2-1' is not a number of points or goals"),
        (None, dict(first=["a", None], second=["b", "a"], result=[1, 0]), ValueError,
         r"the first player is missing in row 1"),
        (None, dict(first=["a", "b"], second=["b", "b"], result=[1, 0]), ValueError,
         r"first and second hold the same player 'b' in row 1: a game needs two"),
        (None, dict(first=["a"], second=["b"], result=["won"]), ValueError,
         r"result, row 0: 'won' is not a result: use 1 .* 'W', 'D', 'L'"),
        (None, dict(first=["a"], second=["b"], result=[2]), ValueError,
         r"result, row 0: 2 is not a result"),
        (None, dict(first=["a"], second=["b"], result=[1], first_score=[1], second_score=[0]),
         TypeError, r"either as result= or as first_score= and second_score=, not both"),
        (None, dict(first=["a"], second=["b"]), TypeError, r"not both or neither"),
        (None, dict(first=["a"], second=["b"], first_score=[1]), TypeError,
         r"give both first_score= and second_score="),
        (None, dict(first=["a"], second=["b"], result=[1], weight=[-1.0]), ValueError,
         r"weight, row 0: -1.0 is negative"),
        (None, dict(first="a", second="b", result=[1]), TypeError,
         r"first= must be a sequence of values when no data table is given"),
        ([("a", "b", 1)], dict(first=0, second=1, result=2), TypeError,
         r"data must be a pandas DataFrame or a mapping of columns, got list"),
    ],
    ids=["unknown first column", "unknown result column", "no games", "lengths", "NaN result",
         "NaN score", "result and scores columns", "missing nullable weight", "score not a number",
         "missing player", "self-game", "bad result string", "bad result number",
         "result and scores", "no outcome", "one score column", "negative weight",
         "names without data", "rows as data"],
)
def test_input_errors(data, kwargs, error, message):
    with pytest.raises(error, match=message):
        rankgroups.fit(data, **kwargs)


def test_players_are_numbered_by_sorted_name_or_first_appearance():
    assert read_games(first=["b", "c"], second=["a", "b"], result=[1, 1]).contests.players \
        == ["a", "b", "c"]
    # Names that do not sort together keep their order of first appearance.
    assert read_games(first=["b", 2], second=[1, "b"], result=[1, 1]).contests.players \
        == ["b", 1, 2]


@pytest.mark.parametrize(
    "weight, expected",
    [(None, [[0, 1, 4, 5], [2, 3]]), ([1, 1, 1, 0], [[0, 1], [2, 3], [4, 5]])],
    ids=["linked through e", "a game of weight 0 links nobody"],
)
def test_components(weight, expected):
    lists = read_games(first=["a", "c", "e", "b"], second=["b", "d", "f", "e"],
                       result=[1, 1, 0.5, 0], weight=weight).contests
    assert components(lists) == expected


# --- what fit() passes to the sampler ----------------------------------------------

@pytest.mark.parametrize(
    "options, limit, expected",
    [({}, 10, {"start": "search", "initial_partition": [0, 0, 0, 0]}),
     ({}, 3, {"start": None, "initial_partition": [0, 0, 0, 0]}),
     ({"initial_partition": {"a": 0, "b": 0, "c": 1, "d": 1}}, 10,
      {"start": None, "initial_partition": [0, 0, 1, 1]}),
     ({"partition_fixed": True}, 10, {"start": None, "initial_partition": [0, 0, 0, 0]}),
     ({"start": "given"}, 10, {"start": "given", "initial_partition": [0, 0, 0, 0]})],
    ids=["searched", "too many players to search", "given partition", "held partition",
         "asked not to search"],
)
def test_where_the_chains_start(backend, monkeypatch, options, limit, expected):
    """Without a given partition the sampler searches for the start, unless
    the data are above the search limit (one group then) or the partition is
    held; the parameters are warmed up on the start first."""
    monkeypatch.setattr(defaults, "SEARCH_START_LIMIT", limit)
    calls = backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome", progress=False,
                       **options)
    (call,) = calls
    assert call.get("start") == expected["start"]
    assert call["initial_partition"] == expected["initial_partition"]
    assert call["param_warmup_sweeps"] == defaults.DEFAULT_WARMUP


def test_a_given_warm_up_is_passed_on(backend):
    calls = backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome", progress=False,
                       param_warmup_sweeps=0)
    assert calls[0]["param_warmup_sweeps"] == 0


def test_default_arguments_to_the_sampler(backend):
    calls = backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        result = rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                                progress=False)
    (call,) = calls
    assert call.get("moves") == EXPECTED_DEFAULT_MOVES
    assert ("moves" in call) == (EXPECTED_DEFAULT_MOVES is not None)
    assert call["initial_partition"] == [0, 0, 0, 0] and call["start"] == "search"
    assert call["initial_scores"] == [0.0, 0.0, 0.0, 0.0]
    assert (call["num_chains"], call["samples_per_chain"], call["burn_sweeps"]) \
        == (defaults.DEFAULT_CHAINS, defaults.DEFAULT_SAMPLES, defaults.DEFAULT_BURN)
    # What is left of the budget when the chains start: the whole call has one.
    assert 0.0 < defaults.DEFAULT_TIMEOUT - call["timeout"] < 5.0
    assert "progress" not in call and not call.get("show_progress", False)
    # The seed drawn at random is kept so that the fit can be repeated.
    assert result.seed == call["seed"] and 0 <= result.seed < 2**31


@pytest.mark.parametrize("players,expected", [
    (1, 1000), (500, 1000),  # tempered fits
    (501, 2004), (600, 2400), (1000, 4000),  # 4 per player, up to 4000
    (1001, 3996), (2000, 2000), (4000, 1000), (100_000, 1000),  # players x samples <= 4 million
])
def test_default_samples_grow_with_the_players_within_the_table_limit(players, expected):
    assert defaults.default_samples(players) == expected


def test_default_samples_follow_the_players_of_the_data(backend, monkeypatch):
    """Without `samples` the fit asks for default_samples(players) per chain
    (here with the rule scaled so that four players are past the tempering
    limit and get more than the floor) and records the number it asked for;
    a given number is kept."""
    monkeypatch.setattr(defaults, "TEMPERING_LIMIT", 3)
    monkeypatch.setattr(defaults, "SAMPLES_PER_PLAYER", 300)
    calls = backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        scaled = rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                                progress=False, seed=1)
        given = rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                               progress=False, seed=1, samples=30)
    assert [c["samples_per_chain"] for c in calls] == [1200, 30]
    assert (scaled.settings["samples"], given.settings["samples"]) == (1200, 30)
    assert len(scaled.samples) == 4 * 1200


def test_sampler_options_pass_through_by_name(backend):
    calls = backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                       chains=2, samples=50, burn=7, seed=3, timeout=9.5, progress=False,
                       moves="classic", ties_parameter=0.5, num_tempering_chains=3,
                       initial_partition={"a": "x", "b": "y", "c": "x", "d": "z"},
                       initial_scores=pd.Series({"d": 4.0, "c": 3.0, "b": 2.0, "a": 1.0}))
    (call,) = calls
    assert call["moves"] == "classic"
    assert (call["ties_parameter"], call["num_tempering_chains"]) == (0.5, 3)
    assert (call["num_chains"], call["samples_per_chain"], call["burn_sweeps"], call["seed"]) == (2, 50, 7, 3)
    assert 0.0 < 9.5 - call["timeout"] < 5.0  # what is left of the call's budget
    assert call["initial_partition"] == [0, 1, 0, 2]
    assert call["initial_scores"] == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize(
    "options, error, message",
    [
        (dict(num_chains=2), TypeError, r"sets fit_backend's 'num_chains' itself; pass fit's chains="),
        (dict(show_progress=True), TypeError, r"pass fit's progress="),
        (dict(ties_paramter=1.0), TypeError, r"unknown sampler option 'ties_paramter'; did you mean 'ties_parameter'"),
        (dict(initial_scores={"a": 1.0}), ValueError, r"initial_scores: no entry for 'b', 'c', 'd'"),
        (dict(initial_partition={"a": 0, "b": 0, "c": 0, "d": 0, "e": 1}), ValueError,
         r"initial_partition: unknown player\(s\) 'e'"),
        (dict(initial_scores=[0.0]), ValueError, r"initial_scores has 1 entries for 4 players"),
        (dict(chains=0), ValueError, r"chains must be a whole number of at least 1"),
        (dict(seed=-1), ValueError, r"seed must be a whole number from 0 to"),
        (dict(progress="yes"), TypeError, r"progress must be None, True or False"),
    ],
)
def test_option_errors(backend, options, error, message):
    calls = backend(iid_samples)
    with pytest.raises(error, match=message):
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome", **options)
    assert calls == []


@pytest.mark.parametrize(
    "args, message",
    [
        ((SMALL, SMALL), r"wins is a DataFrame; fit_backend takes contest lists .* rankgroups.fit"),
        ((["a", "b"], [{}, {}]), r"wins\[0\] is 'a', not a dict"),
        (([{"b": 1.0}, {}], [{}, {}]), r"wins\[0\] has the key 'b', not a player number"),
        (("ab", [{}, {}]), r"wins is a str"),
    ],
    ids=["DataFrame", "names", "names as keys", "string"],
)
def test_fit_backend_refuses_names_and_tables_briefly(args, message):
    with pytest.raises(TypeError, match=message) as caught:
        rankgroups.fit_backend(*args, initial_partition=[0, 0], initial_scores=[0.0, 0.0])
    assert len(str(caught.value)) < 400
    assert rankgroups.fit_backend.__doc__ == MCMC_core.fit_backend.__doc__


# --- progress ----------------------------------------------------------------------

@pytest.mark.parametrize("progress", [None, True, False])
def test_progress_choice(backend, capsys, progress):
    reported = []

    def make(num_nodes, kwargs):
        total = kwargs["num_chains"] * kwargs["samples_per_chain"]
        if kwargs.get("progress") is not None:
            for done in (0, total // 2, total):
                kwargs["progress"](done, total)
                reported.append(done)
        return iid_samples(num_nodes, kwargs)

    calls = backend(make)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                       chains=2, samples=30, progress=progress)
    shown = progress is True  # standard error is not a terminal under pytest
    (call,) = calls
    err = capsys.readouterr().err
    assert not call.get("show_progress", False)
    if shown:
        assert reported == [0, 30, 60]
        assert "60/60" in err.splitlines()[-1]
    else:
        assert "progress" not in call and not err


def test_progress_shown_on_a_terminal(backend, monkeypatch):
    calls = backend(iid_samples)

    class Terminal:
        def isatty(self):
            return True

        def write(self, text):
            return len(text)

        def flush(self):
            pass

    monkeypatch.setattr("sys.stderr", Terminal())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                       chains=2, samples=30)
    assert callable(calls[0]["progress"])


# --- named results on hand-made samples ----------------------------------------------

def test_named_tables(backend):
    # Player i has mean score i/2 - so d > c > b > a, with the consensus
    # partition {a, b} {c, d}.
    def make(num_nodes, kwargs):
        samples = iid_samples(num_nodes, kwargs)
        for s in samples:
            s["partition"] = [5, 5, 2, 2]
            s["num_groups"] = 2
        return samples

    backend(make)
    fit = rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                         chains=4, samples=500, seed=1, progress=False)
    ratings = fit.ratings
    assert list(ratings.index) == ["d", "c", "b", "a"] and ratings.index.name == "player"
    assert list(ratings.columns) == ["mean", "sd", "hdi_low", "hdi_high", "rank", "group",
                                     "r_hat", "ess_bulk", "games", "wins", "draws", "losses"]
    # a won all 5 games; b beat d, tied c; d lost both.
    assert ratings.loc[["a", "b", "c", "d"], ["games", "wins", "draws", "losses"]].to_numpy() \
        .tolist() == [[5, 5, 0, 0], [5, 1, 1, 3], [4, 1, 1, 2], [2, 0, 0, 2]]
    assert list(ratings["rank"]) == [1, 2, 3, 4]
    assert list(ratings["group"]) == [1, 1, 2, 2]
    average = fit.samples[[f"score[{name}]" for name in "abcd"]].mean(axis=1)
    for name in "abcd":
        column = fit.samples[f"score[{name}]"] - average  # relative to the average player
        assert ratings.loc[name, "mean"] == pytest.approx(column.mean())
        assert ratings.loc[name, "sd"] == pytest.approx(column.std())
        inside = ((column >= ratings.loc[name, "hdi_low"])
                  & (column <= ratings.loc[name, "hdi_high"])).mean()
        assert inside == pytest.approx(0.94, abs=1 / len(column))
    assert fit.groups.to_dict() == {"d": 1, "c": 1, "b": 2, "a": 2}
    table = fit.group_table
    assert list(table.index) == [1, 2]
    assert list(table["members"]) == ["d, c", "b, a"]
    assert list(table["size"]) == [2, 2]
    assert table["mean_score"].tolist() == pytest.approx(
        [ratings["mean"][:2].mean(), ratings["mean"][2:].mean()])
    assert set(fit.samples.columns) >= {"chain", "draw", "score[a]", "group[d]", "ties_parameter",
                                        "num_groups", "description_length"}
    assert fit.samples.groupby("chain")["draw"].max().tolist() == [499] * 4
    diagnostics = fit.diagnostics()
    assert list(diagnostics.columns) == ["r_hat", "ess_bulk", "ess_tail"]
    assert list(diagnostics.index[:4]) == ["score[a]", "score[b]", "score[c]", "score[d]"]
    # Constant quantities (all parameters here) have no diagnostics.
    assert diagnostics.loc["ties_parameter"].isna().all()
    summary = fit.summary()
    assert summary["num_samples"] == summary["num_samples_requested"] == 2000
    assert summary["ari_consensus_mdl"] == 1.0
    assert summary["max_r_hat_of"].startswith("score[")


def davidson(s_i, s_j, nu):
    """(P(i wins), P(tie), P(j wins)) written directly from the model."""
    z = math.exp(s_i) + math.exp(s_j) + nu * math.exp((s_i + s_j) / 2)
    return math.exp(s_i) / z, nu * math.exp((s_i + s_j) / 2) / z, math.exp(s_j) / z


def test_predict_averages_the_davidson_model_over_samples(backend):
    rows = [([0.0, 1.0, -2.0, 0.0], 1.0), ([0.5, 0.2, -1.0, 3.0], 0.3),
            ([-1.0, 2.5, 0.0, 0.0], 2.0), ([40.0, -40.0, 0.0, 0.0], 0.7)]

    def make(num_nodes, kwargs):
        return [dict(partition=[0] * 4, scores=s, ties_parameter=nu, chain_id=0) for s, nu in rows]

    backend(make)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                             chains=1, samples=4, progress=False)
    pairs = [("a", "b"), ("b", "a"), ("c", "d"), ("a", "c")]
    table = fit.predict([p for p, _ in pairs], [q for _, q in pairs])
    assert list(table.columns) == ["first", "second", "p_first", "p_tie", "p_second",
                                   "p_first_low", "p_first_high", "p_tie_low", "p_tie_high",
                                   "p_second_low", "p_second_high"]
    index = {"a": 0, "b": 1, "c": 2, "d": 3}
    for k, (p, q) in enumerate(pairs):
        per_sample = np.array([davidson(s[index[p]], s[index[q]], nu) for s, nu in rows])
        expected = per_sample.mean(axis=0)
        got = table.loc[k, ["p_first", "p_tie", "p_second"]].to_numpy(dtype=float)
        assert got == pytest.approx(expected, rel=1e-12, abs=1e-300)
        assert got.sum() == pytest.approx(1.0, rel=1e-12)
        # Four samples: the 94 % interval holds all four values.
        for m, name in enumerate(["p_first", "p_tie", "p_second"]):
            assert table.loc[k, name + "_low"] == pytest.approx(per_sample[:, m].min(), rel=1e-12)
            assert table.loc[k, name + "_high"] == pytest.approx(per_sample[:, m].max(), rel=1e-12)
    one = fit.predict("a", "b")
    assert len(one) == 1 and one.loc[0, "p_first"] == table.loc[0, "p_first"]
    with pytest.raises(KeyError, match=r"unknown player\(s\): 'x', 'y'"):
        fit.predict(["a", "x"], ["y", "b"])
    with pytest.raises(ValueError, match="first has 2 names and second 1"):
        fit.predict(["a", "b"], ["c"])


# --- warnings and errors after the run ------------------------------------------------

def fit_small(**kwargs):
    # d and c play 2 and 4 games: the few-games warning is tested on its own.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", category=rankgroups.FewGamesWarning)
        return rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                              chains=4, samples=500, seed=1, progress=False, **kwargs)


def test_well_mixed_chains_give_no_convergence_warning(backend):
    backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = fit_small()
    diagnostics = fit.diagnostics().dropna()
    assert (diagnostics["r_hat"] < 1.01).all() and (diagnostics["ess_bulk"] > 400).all()


def test_chains_that_disagree_give_a_convergence_warning(backend):
    backend(lambda n, kw: iid_samples(n, kw, offsets=[0.0, 0.0, 0.0, 2.0]))
    with pytest.warns(ConvergenceWarning) as caught:
        fit_small()
    (warning,) = caught
    message = str(warning.message)
    assert issubclass(ConvergenceWarning, UserWarning)
    # every relative score moves when one player's does
    assert re.search(r"R-hat above 1.01 for 4 quantities \(worst: score\[d\] \d\.\d{3}", message)
    assert "Raise samples (now 500 per chain), or chains or burn." in message
    assert warning.filename == __file__  # points at the caller


def test_short_chains_give_a_low_ess_warning(backend):
    backend(lambda n, kw: iid_samples(n, kw, per_chain=[60] * 4))
    with pytest.warns(ConvergenceWarning, match=r"bulk ESS below 400 for 4 quantities") as caught:
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                       chains=4, samples=60, seed=1, progress=False, min_games=1)
    assert "smallest: score[" in str(caught[0].message)


def test_time_limit_warning(backend):
    backend(lambda n, kw: iid_samples(n, kw, per_chain=[500, 500, 300, 450]))
    with pytest.warns(UserWarning) as caught:
        fit = fit_small()
    messages = [str(w.message) for w in caught if w.category is UserWarning]
    assert messages == ["the time budget of 600 s for the whole call cut sampling short: 1750 "
                        "of 2000 samples were recorded; chain 2 stopped early with 300 samples, "
                        "chain 3 with 450; raise timeout or lower samples"]
    # Diagnostics and the export use equal chains: the shortest length.
    assert fit.summary()["num_samples"] == 1750


def test_no_sample_is_an_error(backend):
    backend(lambda n, kw: [])
    with pytest.raises(RuntimeError, match=r"no sample was recorded within the time budget "
                                           r"of 600 s for the whole call; raise timeout"):
        fit_small()


def test_disconnected_players_warn(backend):
    backend(iid_samples)
    games = pd.DataFrame({"p": ["a", "b", "x", "y", "z"], "q": ["b", "c", "y", "z", "x"],
                          "r": [1, 0, 0.5, 1, 1]})
    with pytest.warns(UserWarning, match=r"2 components that never play each other \(sizes 3, "
                                         r"3; the smallest: 'x', 'y', 'z'\); scores are "
                                         r"comparable only within a component"):
        rankgroups.fit(games, first="p", second="q", result="r", chains=4, samples=500,
                       progress=False)


# --- a real fit ---------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore::rankgroups.ConvergenceWarning")
@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_real_fit_carries_names(moves):
    def run():
        return rankgroups.fit(SMALL, first="home team", second="away team", result="outcome",
                              chains=2, samples=1000, burn=100, seed=4, progress=False,
                              moves=moves)

    fit = run()
    assert sorted(fit.ratings.index) == ["a", "b", "c", "d"]
    assert len(fit.samples) == 2000
    # The same seed gives the same fit.
    pd.testing.assert_frame_equal(fit.samples, run().samples)
    # `a` won all its five games, the others at most one each: it leads.
    assert fit.ratings.index[0] == "a"


@pytest.mark.parametrize(
    "options, limit, expected",
    [({}, 10, {"num_tempering_chains": defaults.DEFAULT_RUNGS, "ladder": "adaptive",
               "sampling_rungs": defaults.DEFAULT_SAMPLING_RUNGS}),
     ({}, 3, {"num_tempering_chains": None, "ladder": None, "sampling_rungs": None}),
     ({"moves": "classic"}, 10, {"num_tempering_chains": None, "ladder": None, "sampling_rungs": None}),
     ({"num_tempering_chains": 3}, 10, {"num_tempering_chains": 3, "ladder": "adaptive",
                                        "sampling_rungs": min(3, defaults.DEFAULT_SAMPLING_RUNGS)}),
     ({"num_tempering_chains": 1}, 10, {"num_tempering_chains": 1, "ladder": None, "sampling_rungs": None}),
     ({"num_tempering_chains": 3, "ladder": "prior"}, 10,
      {"num_tempering_chains": 3, "ladder": "prior", "sampling_rungs": None}),
     ({"sampling_rungs": 4}, 10, {"num_tempering_chains": defaults.DEFAULT_RUNGS, "sampling_rungs": 4})],
    ids=["small data", "above the limit", "classic moves", "rungs given", "one rung", "ladder given",
         "sampling rungs given"],
)
def test_tempering_by_default(backend, monkeypatch, options, limit, expected):
    monkeypatch.setattr(defaults, "TEMPERING_LIMIT", limit)
    calls = backend(iid_samples)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome", progress=False,
                       **options)
    (call,) = calls
    for key, value in expected.items():
        assert call.get(key) == value, key


def offset_chains(description_lengths, groups=(1, 1, 1, 1)):
    """Samples whose description length sits at a given level per chain, with
    noise of one nat, and a given number of groups per chain."""
    def make(num_nodes, kwargs):
        samples = iid_samples(num_nodes, kwargs)
        rng = np.random.default_rng(1)
        for s in samples:
            s["H_A_b"] = description_lengths[s["chain_id"]] + rng.normal()
            s["num_groups"] = groups[s["chain_id"]]
        return samples
    return make


@pytest.mark.parametrize(
    "levels, groups, named",
    [((100.0, 100.0, 100.5, 99.8), (1, 1, 1, 1), []),
     ((100.0, 188.0, 100.2, 99.9), (4, 31, 4, 4), [1]),
     ((130.0, 100.0, 100.3, 125.0), (9, 3, 3, 8), [0, 3])],
    ids=["chains agree", "one chain stuck", "two chains stuck"],
)
def test_a_stuck_chain_is_named(backend, levels, groups, named):
    backend(offset_chains(levels, groups))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rankgroups.fit(SMALL, first="home team", second="away team", result="outcome", progress=False,
                       chains=4, samples=200)
    stuck = [str(w.message) for w in caught if "different modes" in str(w.message)]
    if not named:
        assert stuck == []
        return
    (message,) = stuck
    gaps = {int(c): float(g) for c, g in re.findall(r"chain (\d+) sits ([\d.]+) nats", message)}
    assert sorted(gaps) == named
    for c, gap in gaps.items():  # the chains' noise is one nat a draw
        assert gap == pytest.approx(levels[c] - min(levels), abs=0.5)
    assert f"num_tempering_chains={2 * defaults.DEFAULT_RUNGS}" in message
    assert issubclass(next(w.category for w in caught if "different modes" in str(w.message)),
                      ConvergenceWarning)
