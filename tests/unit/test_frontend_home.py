"""Who played at home, in the front end: fit(home="first", neutral=COLUMN),
Fit.predict(..., neutral=...), Fit.home_advantage, the per-game likelihood,
and the command line's --home and --neutral."""

import math
import os
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import rankgroups
from rankgroups.games.reading import read_games
from rankgroups.results.outcomes import outcome_probabilities

ROOT = Path(__file__).resolve().parents[2]

# A double round robin of four teams, home teams winning more often; the
# last two games on neutral ground.
TEAMS = ["a", "b", "c", "d"]
ROWS = [(h, g, (1.0 if (i + 2 * j) % 5 else 0.0) if (i + j) % 4 else 0.5)
        for i, h in enumerate(TEAMS) for j, g in enumerate(TEAMS) if h != g]
GAMES = pd.DataFrame({"host": [r[0] for r in ROWS], "guest": [r[1] for r in ROWS],
                      "outcome": [r[2] for r in ROWS],
                      "venue neutral": [False] * (len(ROWS) - 2) + [True, True]})
QUICK = dict(chains=2, samples=60, burn=20, seed=5, progress=False)


def quick_fit(**options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(GAMES, first="host", second="guest", result="outcome",
                              **dict(QUICK, **options))


@pytest.fixture(scope="module")
def home_fit():
    return quick_fit(home="first", neutral="venue neutral")


# --- reading ---------------------------------------------------------------------

def test_games_with_a_home_side_go_to_the_advantaged_lists():
    games = read_games(GAMES, first="host", second="guest", result="outcome", home="first",
                       neutral="venue neutral")
    assert games.home.tolist() == [True] * (len(ROWS) - 2) + [False, False]
    lists = games.contests
    index = {name: k for k, name in enumerate(lists.players)}
    hosted = sum(sum(outcomes) for row in games.advantaged for outcomes in row.values())
    neutral = sum(sum(row.values()) for row in lists.wins) + 0.5 * sum(sum(row.values()) for row in lists.ties)
    assert (hosted, neutral) == (len(ROWS) - 2, 2)
    # a's home game against b: a won (row 0)
    assert games.advantaged[index["a"]][index["b"]] == (1.0, 0.0, 0.0)
    plain = read_games(GAMES, first="host", second="guest", result="outcome")
    assert plain.home is None and plain.advantaged is None


def test_home_games_link_players_into_components():
    """a and b meet only at a's home, c and d only on neutral ground."""
    from rankgroups.games.reading import components

    games = read_games(None, first=["a", "c"], second=["b", "d"], result=[1, 0], home="first",
                       neutral=[False, True])
    assert components(games.contests, games.advantaged) == [[0, 1], [2, 3]]
    assert components(games.contests) == [[2, 3], [0], [1]]


@pytest.mark.parametrize("options, message", [
    (dict(home="second"), "home must be 'first'"),
    (dict(home=True), "home must be 'first'"),
    (dict(neutral="venue neutral"), "give home='first' too"),
    (dict(home="first", neutral="venue"), "neutral='venue' is not a column of the data"),
    (dict(home="first", neutral=[True, False]), "different lengths"),
], ids=["other side", "not a side", "neutral without home", "no such column", "short sequence"])
def test_bad_home_arguments_are_refused_by_name(options, message):
    if isinstance(options.get("neutral"), list):  # sequences, without a table
        columns = dict(first=list(GAMES["host"]), second=list(GAMES["guest"]), result=list(GAMES["outcome"]))
        with pytest.raises(ValueError, match=message):
            read_games(None, **columns, **options)
        return
    with pytest.raises(ValueError, match=message):
        read_games(GAMES, first="host", second="guest", result="outcome", **options)


@pytest.mark.parametrize("value, row", [("maybe", 3), (None, 5), (2, 0), ("", 1), ("0.5", 2), ("nan", 4)])
def test_a_neutral_value_that_is_not_yes_or_no_names_its_row(value, row):
    table = GAMES.copy()
    table["venue neutral"] = table["venue neutral"].astype(object)
    table.loc[row, "venue neutral"] = value
    with pytest.raises(ValueError, match=rf"neutral \(column 'venue neutral'\), row {row}: "):
        read_games(table, first="host", second="guest", result="outcome", home="first",
                   neutral="venue neutral")


@pytest.mark.parametrize("values", [["1", "0"], ["yes", "No"], [1, 0], [True, False], ["TRUE", "false"],
                                    ["1.0", " 0.0"], [1.0, 0.0]])
def test_neutral_columns_take_yes_no_values_as_written(values):
    table = GAMES.copy()
    table["venue neutral"] = [values[1]] * (len(ROWS) - 2) + [values[0]] * 2
    games = read_games(table, first="host", second="guest", result="outcome", home="first",
                       neutral="venue neutral")
    assert games.home.tolist() == [True] * (len(ROWS) - 2) + [False, False]


# --- the fit -------------------------------------------------------------------------

def test_predictions_add_each_sample_s_order_effect_at_home(home_fit):
    """p_first at home is the mean over the samples of the model's
    probability at s_first + eta - s_second; on neutral ground without eta."""
    samples = home_fit.samples
    gap = (samples["score[a]"] - samples["score[c]"]).to_numpy()
    eta, nu = samples["order_effect"].to_numpy(), samples["ties_parameter"].to_numpy()
    table = home_fit.predict(["a", "a"], ["c", "c"], neutral=[False, True])
    for k, shift in enumerate((eta, 0.0)):
        expected = [p.mean() for p in outcome_probabilities(gap + shift, nu)]
        assert table.loc[k, ["p_first", "p_tie", "p_second"]].tolist() == pytest.approx(expected, rel=1e-12)
    numbers = ["p_first", "p_tie", "p_second", "p_first_low", "p_first_high"]
    assert home_fit.predict("a", "c")[numbers].iloc[0].tolist() == pytest.approx(table[numbers].iloc[0].tolist(),
                                                                                rel=1e-12)
    assert home_fit.predict("a", "c", neutral=True)[numbers].iloc[0].tolist() == pytest.approx(
        table[numbers].iloc[1].tolist(), rel=1e-12)


@pytest.mark.parametrize("neutral, message", [
    ("yes", "neutral must be True, False"), ([True], "neutral has 1 entries for 2 pairs"),
    ([True, 1], r"neutral\[1\] = 1 is not True or False")])
def test_bad_neutral_in_predict_is_refused(home_fit, neutral, message):
    with pytest.raises(ValueError, match=message):
        home_fit.predict(["a", "b"], ["c", "d"], neutral=neutral)


def test_home_advantage_is_reported_with_its_interval(home_fit):
    eta = home_fit.samples["order_effect"]
    table = home_fit.home_advantage
    assert table["mean"] == pytest.approx(eta.mean())
    assert table["hdi_low"] < table["mean"] < table["hdi_high"]
    assert table["p_home_win"] + table["p_tie"] + table["p_away_win"] == pytest.approx(1.0)
    assert table["p_neutral_win"] == pytest.approx(
        (1.0 / (2.0 + home_fit.samples["ties_parameter"])).mean())
    assert "order_effect" in home_fit.diagnostics().index
    summary = home_fit.summary()
    assert summary["order_effect"] == pytest.approx(table["mean"])
    assert (summary["order_effect_low"], summary["order_effect_high"]) == (table["hdi_low"], table["hdi_high"])
    line = home_fit.home_advantage_line()
    assert line.startswith(f"Home advantage: eta = {table['mean']:.3f}")
    assert f"home side wins {table['p_home_win']:.1%}" in line


def test_fits_without_home_have_no_order_effect():
    fit = quick_fit()
    assert fit.home_advantage is None and fit.home_advantage_line() is None
    assert "order_effect" not in fit.samples.columns
    assert "order_effect" not in fit.summary().index
    assert fit.predict("a", "c").equals(fit.predict("a", "c", neutral=True))


def test_the_likelihood_of_a_home_game_includes_eta(home_fit):
    pytest.importorskip("arviz")
    data = home_fit.to_arviz()
    assert "order_effect" in data.posterior
    eta = data.posterior["order_effect"].values
    nu = data.posterior["ties_parameter"].values
    scores = data.posterior["score"].values  # relative scores: the same differences
    players = list(data.posterior["player"].values)
    for game, (host, guest, outcome) in enumerate(ROWS[-3:], start=len(ROWS) - 3):
        at_home = game < len(ROWS) - 2
        gap = scores[..., players.index(host)] - scores[..., players.index(guest)] + (eta if at_home else 0.0)
        p = outcome_probabilities(gap, nu)[{1.0: 0, 0.5: 1, 0.0: 2}[outcome]]
        assert data.log_likelihood["outcome"].values[..., game] == pytest.approx(np.log(p), rel=1e-10)


def test_the_order_effect_can_be_held():
    fit = quick_fit(home="first", order_effect=0.4)
    assert (fit.samples["order_effect"] == 0.4).all()
    with pytest.raises(TypeError, match="pass fit's home= instead"):
        quick_fit(advantaged=[{}] * 4)


# --- the command line ------------------------------------------------------------

def run_cli(args, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT), env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "rankgroups", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)


def test_command_line_home_and_neutral(tmp_path):
    games = tmp_path / "games.csv"
    GAMES.assign(**{"venue neutral": GAMES["venue neutral"].map({True: "yes", False: "no"})}).to_csv(
        games, index=False)
    out = tmp_path / "fit"
    done = run_cli(["fit", str(games), "--first", "host", "--second", "guest", "--result", "outcome",
                    "--home", "first", "--neutral", "venue neutral", "--chains", "2", "--samples", "40",
                    "--burn", "10", "--seed", "2", "--out", str(out), "--no-progress"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert "Home advantage: eta = " in done.stdout
    assert "order_effect" in pd.read_csv(out / "samples.csv").columns

    fixtures = tmp_path / "fixtures.csv"
    pd.DataFrame({"h": ["a", "a"], "g": ["c", "c"], "n": ["0", "1"]}).to_csv(fixtures, index=False)
    done = run_cli(["predict", str(fixtures), "--fit", str(out), "--first", "h", "--second", "g",
                    "--neutral", "n", "--out", str(tmp_path / "p.csv")], tmp_path)
    assert done.returncode == 0, done.stderr
    predicted = pd.read_csv(tmp_path / "p.csv")
    samples = pd.read_csv(out / "samples.csv")
    gap = (samples["score[a]"] - samples["score[c]"]).to_numpy()
    for k, shift in enumerate((samples["order_effect"].to_numpy(), 0.0)):
        expected = outcome_probabilities(gap + shift, samples["ties_parameter"].to_numpy())[0].mean()
        assert predicted.loc[k, "p_first"] == pytest.approx(expected, rel=1e-9)

    pd.DataFrame({"h": ["a"], "g": ["c"], "n": ["perhaps"]}).to_csv(fixtures, index=False)
    done = run_cli(["predict", str(fixtures), "--fit", str(out), "--first", "h", "--second", "g",
                    "--neutral", "n"], tmp_path)
    assert done.returncode == 2
    assert "neutral (column 'n'), line 2: 'perhaps' is not True or False" in done.stderr


@pytest.mark.parametrize("args, message", [
    (["--home", "second"], "invalid choice: 'second'"),
    (["--neutral", "venue neutral"], "give home='first' too"),
])
def test_command_line_refuses_bad_home_options(tmp_path, args, message):
    games = tmp_path / "games.csv"
    GAMES.to_csv(games, index=False)
    done = run_cli(["fit", str(games), "--first", "host", "--second", "guest", "--result", "outcome",
                    "--chains", "1", "--samples", "5", "--burn", "0", *args], tmp_path)
    assert done.returncode == 2
    assert message in done.stderr
