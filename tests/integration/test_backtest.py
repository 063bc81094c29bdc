"""Rolling backtests: the cuts, the games each step trains on and predicts,
the baseline and the scores against a hand computation on a tiny season;
the same predictions serially, on local processes and on a Dask cluster;
the command line."""

import math
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import rankgroups
from rankgroups.evaluation.backtest import cut_positions

# Three months.  Player E plays first in March: the step that cuts on
# March 1 cannot predict E's game.
TINY = pd.DataFrame({
    "date": ["2024-01-05", "2024-01-09", "2024-01-20", "2024-01-31",
             "2024-02-02", "2024-02-10", "2024-02-11", "2024-02-28",
             "2024-03-01", "2024-03-03", "2024-03-15", "2024-03-30"],
    "home": ["A", "C", "A", "B", "A", "B", "C", "D", "A", "E", "C", "B"],
    "away": ["B", "D", "C", "D", "D", "C", "A", "B", "B", "A", "D", "C"],
    "result": [1, 0.5, 1, 0, 1, 0.5, 0, 0, 0, 1, 1, 0.5],
})
OPTIONS = dict(seed=5, chains=2, samples=30, burn=10)


def run(**kwargs):
    return rankgroups.backtest(TINY, first="home", second="away", result="result",
                               **{**OPTIONS, "date": "date", **kwargs})


def direct_predictions(train, test):
    """What a step must predict: the fit of its training games, by hand."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(first=list(train["home"]), second=list(train["away"]),
                             result=list(train["result"].astype(float)), progress=False,
                             **OPTIONS)
    return fit.predict(list(test["home"]), list(test["away"]))[["p_first", "p_tie", "p_second"]]


def test_a_tiny_backtest_against_a_hand_computation():
    result = run(executor="serial", every="month")
    table = result.predictions
    # Cuts on February 1 and March 1: 4 games predicted by the fit of
    # January, 4 by the fit of January and February (not E's game).
    assert list(result.steps["cut"]) == [pd.Timestamp("2024-02-01"), pd.Timestamp("2024-03-01")]
    assert list(result.steps["train_games"]) == [4, 8]
    assert list(result.steps["test_games"]) == [4, 4]
    assert list(table["step"]) == [0] * 4 + [1] * 4
    assert list(table["predicted"]) == [True] * 5 + [False] + [True] * 2

    np.testing.assert_allclose(table[["p_first", "p_tie", "p_second"]].to_numpy()[:4],
                               direct_predictions(TINY[:4], TINY[4:8]).to_numpy())
    march = TINY.iloc[[8, 10, 11]]
    np.testing.assert_allclose(table[["p_first", "p_tie", "p_second"]].to_numpy()[[4, 6, 7]],
                               direct_predictions(TINY[:8], march).to_numpy())
    assert table.loc[5, ["p_first", "p_tie", "p_second"]].isna().all()

    # The baseline: outcome shares before each cut.  January: 2 first-player
    # wins, 1 tie, 1 loss; January and February: 3, 2, 3.
    base = table[["base_first", "base_tie", "base_second"]].to_numpy()
    np.testing.assert_allclose(base[:4], [[0.5, 0.25, 0.25]] * 4)
    np.testing.assert_allclose(base[[4, 6, 7]], [[3 / 8, 2 / 8, 3 / 8]] * 3)
    # Outcomes predicted: Feb 1, 0.5, 0, 0; March 0, 1, 0.5.
    log_loss = (math.log(2) + 3 * math.log(4) + 2 * math.log(8 / 3) + math.log(4)) / 7
    brier_feb = [0.25 + 0.0625 + 0.0625, 0.25 + 0.5625 + 0.0625, 0.25 + 0.0625 + 0.5625,
                 0.25 + 0.0625 + 0.5625]
    brier_mar = [(3 / 8) ** 2 + (2 / 8) ** 2 + (5 / 8) ** 2] * 2 + [2 * (3 / 8) ** 2 + (6 / 8) ** 2]
    # The most probable outcome: a first-player win in February (1 of 4 came
    # true); in March first and second tie for it, each given half the credit.
    accuracy = (1 + 0.5 + 0.5 + 0) / 7
    scores = result.scores
    assert scores.loc["baseline", "log_loss"] == pytest.approx(log_loss)
    assert scores.loc["baseline", "brier"] == pytest.approx((sum(brier_feb) + sum(brier_mar)) / 7)
    assert scores.loc["baseline", "accuracy"] == pytest.approx(accuracy)
    assert scores.loc["model", "games"] == scores.loc["baseline", "games"] == 7

    predicted = table[table["predicted"]]
    p = predicted[["p_first", "p_tie", "p_second"]].to_numpy()
    happened = p[np.arange(7), [{1.0: 0, 0.5: 1, 0.0: 2}[r] for r in predicted["result"]]]
    assert scores.loc["model", "log_loss"] == pytest.approx(-np.log(happened).mean())


# The same season with a home side: the games of March 3 and 15 were on
# neutral ground, and so was one in January.
NEUTRAL = [False, False, True, False, False, False, False, False, False, True, True, False]


def test_a_backtest_with_a_home_side_fits_and_predicts_it():
    """Every step fits the home advantage on its own games and gives it to
    the side that had it: the predictions equal a fit with home= of the
    games before the cut and predict(neutral=) of the games after, even when
    the rows come out of date order."""
    shuffled = TINY.assign(neutral=NEUTRAL).iloc[[3, 0, 7, 11, 1, 9, 2, 4, 10, 5, 8, 6]]
    result = rankgroups.backtest(shuffled, first="home", second="away", result="result", home="first",
                                 neutral="neutral", executor="serial", **{**OPTIONS, "date": "date"})
    table = result.predictions
    assert list(table["home"]) == [not n for n in NEUTRAL[4:]]
    assert list(table["predicted"]) == [True] * 5 + [False] + [True] * 2
    for train, test, rows in [(slice(0, 4), [4, 5, 6, 7], [0, 1, 2, 3]), (slice(0, 8), [8, 10, 11], [4, 6, 7])]:
        games = TINY.assign(neutral=NEUTRAL)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fit = rankgroups.fit(first=list(games["home"][train]), second=list(games["away"][train]),
                                 result=list(games["result"][train].astype(float)),
                                 home="first", neutral=list(games["neutral"][train]), progress=False,
                                 **OPTIONS)
        assert fit.home_advantage is not None
        by_hand = fit.predict(list(games["home"][test]), list(games["away"][test]),
                              neutral=list(games["neutral"][test]))
        np.testing.assert_allclose(table[["p_first", "p_tie", "p_second"]].to_numpy()[rows],
                                   by_hand[["p_first", "p_tie", "p_second"]].to_numpy())
    # Without home= the table has no home column, and the fits no advantage.
    plain = run(executor="serial")
    assert "home" not in plain.predictions
    assert not np.allclose(plain.predictions["p_first"].to_numpy()[:4], table["p_first"].to_numpy()[:4])


@pytest.mark.parametrize("every, cuts", [(3, [3, 6, 9]), (5, [5, 10]), ("week", None)])
def test_cuts(every, cuts):
    dates = pd.Series(pd.to_datetime(TINY["date"]))
    positions, labels = cut_positions(dates, every, len(TINY))
    if cuts is not None:
        assert list(positions) == cuts == labels
    else:
        # Mondays after the first game, each where its week's games begin.
        assert all(label.weekday() == 0 for label in labels)
        assert all(dates[p] >= label and (p == 0 or dates[p - 1] < label)
                   for p, label in zip(positions, labels))
        assert labels[0] == pd.Timestamp("2024-01-08")


def test_the_steps_run_in_parallel_to_the_same_predictions():
    serial = run(executor="serial", every=4)
    processes = run(executor="processes", workers=2, every=4)
    pd.testing.assert_frame_equal(serial.predictions, processes.predictions)
    pd.testing.assert_frame_equal(serial.scores, processes.scores)


def test_a_backtest_on_a_local_cluster_matches_the_serial_one():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        remote = run(executor=client, every="month")
    pd.testing.assert_frame_equal(remote.predictions, run(executor="serial").predictions)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(every="year"), ValueError, "every must be 'month', 'week'"),
    (dict(every=0), ValueError, "at least 1"),
    (dict(every=100), ValueError, "no cut with games before and after it"),
    (dict(date="when"), ValueError, "date='when' is not a column"),
    (dict(executor="cluster"), TypeError, "executor must be None"),
    (dict(progress=True, stop=None), TypeError, "'stop', which it sets itself"),
    (dict(neutral="home"), ValueError, "give home='first' too"),
    (dict(home="second"), ValueError, "home must be 'first'"),
    (dict(home="first", neutral="result"), ValueError, r"row 1: 0.5 is not True or False"),
])
def test_bad_settings_are_refused(kwargs, error, message):
    with pytest.raises(error, match=message):
        run(**kwargs)


def test_months_need_dates():
    with pytest.raises(ValueError, match="needs date="):
        rankgroups.backtest(TINY, first="home", second="away", result="result", every="month")


def test_the_command_line_writes_the_predictions_whole(tmp_path):
    games = tmp_path / "games.csv"
    TINY.to_csv(games, sep=";", index=False)
    out = tmp_path / "predictions.csv"
    done = subprocess.run(
        [sys.executable, "-m", "rankgroups", "backtest", str(games), "--sep", ";",
         "--first", "home", "--second", "away", "--result", "result", "--date", "date",
         "--every", "month", "--chains", "2", "--samples", "30", "--burn", "10", "--seed", "5",
         "--workers", "1", "--out", str(out)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "2 steps, 7 of 8 games predicted" in done.stdout and "baseline" in done.stdout
    written = pd.read_csv(out)
    assert len(written) == 8 and written["predicted"].sum() == 7
    # The same predictions as from Python (names read as text).
    np.testing.assert_allclose(written["p_first"].to_numpy(),
                               run(executor="serial").predictions["p_first"].to_numpy())
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []


@pytest.mark.parametrize("args, message", [
    (["--every", "year"], "argument --every: must be month, week or a number of games"),
    (["--every", "week"], "needs date="),
    (["--date", "nope"], "date='nope' is not a column"),
    (["--neutral", "home"], "give home='first' too"),
    (["--home", "first", "--neutral", "result"], "neutral (column 'result'), row 1: '0.5' is not True or False"),
])
def test_command_line_errors_are_one_line(tmp_path, args, message):
    games = tmp_path / "games.csv"
    TINY.to_csv(games, index=False)
    done = subprocess.run([sys.executable, "-m", "rankgroups", "backtest", str(games), "--first",
                           "home", "--second", "away", "--result", "result", *args],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 2
    assert len(done.stderr.strip().splitlines()) == 1 and message in done.stderr
