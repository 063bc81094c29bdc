"""Out-of-sample forecasts of the ice hockey season: rankgroups against the
rating methods analysts use, each fitted on the games before a date and
judged on the games after it (log-loss, Brier score, accuracy over home
win / tie / away win).

The peers, each with its settings tuned on the training games only:

- outcome frequencies (home win, tie, away win shares; neutral games the
  mean of both orientations);
- a maximum-likelihood Davidson model (Bradley-Terry with ties) with a home
  parameter, its small ridge on the scores chosen by a split of the
  training games;
- an Elo rater with draws (Davidson's tie term on the Elo difference) and a
  home bonus, its K factor, home bonus and tie propensity chosen on a grid
  by the log-loss of its own sequential forecasts of the training games; it
  forecasts the test games with the ratings it ended the training with;
- rankgroups without a home effect (a default `rankgroups.fit`), and with
  one (`home="first"`, the neutral games marked): the order effect eta in
  the model, its prior N(0, 1), sampled with everything else.

    .venv/bin/python benchmarks/bench_predictions.py [--split 0.667] [--seed 1]
"""

from __future__ import annotations

import argparse
import itertools
import math
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd
from scipy.optimize import minimize

import rankgroups
from rankgroups.evaluation.scoring_rules import forecast_scores, outcome_frequencies, outcome_index

ROOT = Path(__file__).resolve().parents[1]


def season() -> pd.DataFrame:
    """The games with the home team first: the opponent is at home unless
    home.ice says the ground was neutral; results for the home team."""
    raw = pd.read_csv(ROOT / "data" / "icehockey" / "games.csv")
    games = pd.DataFrame({
        "date": raw["date"],
        "home": raw["opponent"], "away": raw["visitor"],
        "result": 1.0 - raw["result"],
        "neutral": raw["home.ice"] == 0,
    })
    return games.sort_values("date", kind="stable").reset_index(drop=True)


def split(games: pd.DataFrame, share: float):
    """Training games before the date at `share` of the season, test games from it on."""
    cut = games["date"].iloc[int(len(games) * share)]
    return games[games["date"] < cut], games[games["date"] >= cut], cut


# --- Davidson model with a home parameter -------------------------------------

def davidson_probabilities(gap, nu):
    """P(first wins), P(tie), P(second wins) at score difference `gap` (first minus second)."""
    x = np.exp(-0.5 * np.abs(gap))
    z = 1.0 + nu * x + x * x
    strong, weak, tie = 1.0 / z, x * x / z, nu * x / z
    return np.stack([np.where(gap >= 0, strong, weak), tie, np.where(gap >= 0, weak, strong)], axis=1)


class DavidsonHome:
    def __init__(self, ridge: float):
        self.ridge = ridge

    def fit(self, games: pd.DataFrame, players: list):
        index = {p: k for k, p in enumerate(players)}
        h = games["home"].map(index).to_numpy()
        a = games["away"].map(index).to_numpy()
        home = (~games["neutral"]).to_numpy(dtype=float)
        y = outcome_index(games["result"])
        n = len(players)

        def loss(theta):
            s, log_nu, eta = theta[:n], theta[n], theta[n + 1]
            nu = math.exp(log_nu)
            gap = s[h] - s[a] + eta * home
            # -log P with the softmax over (gap/2, log nu, -gap/2)
            logits = np.stack([gap / 2, np.full_like(gap, log_nu), -gap / 2], axis=1)
            top = logits.max(axis=1, keepdims=True)
            log_z = top[:, 0] + np.log(np.exp(logits - top).sum(axis=1))
            p = np.exp(logits - log_z[:, None])
            nll = -(logits[np.arange(len(y)), y] - log_z).sum() + self.ridge * (s @ s)
            # gradient
            g_logit = p.copy()
            g_logit[np.arange(len(y)), y] -= 1.0
            g_gap = 0.5 * (g_logit[:, 0] - g_logit[:, 2])
            grad = np.zeros_like(theta)
            np.add.at(grad, h, g_gap)
            np.add.at(grad, a, -g_gap)
            grad[:n] += 2 * self.ridge * s
            grad[n] = g_logit[:, 1].sum()
            grad[n + 1] = (g_gap * home).sum()
            return nll, grad

        start = np.zeros(n + 2)
        start[n] = math.log(0.3)
        done = minimize(loss, start, jac=True, method="L-BFGS-B")
        self.players, self.index = players, index
        self.scores, self.nu, self.eta = done.x[:n], math.exp(done.x[n]), done.x[n + 1]
        return self

    def predict(self, games: pd.DataFrame) -> np.ndarray:
        s = np.array([self.scores[self.index[p]] if p in self.index else 0.0 for p in games["home"]])
        t = np.array([self.scores[self.index[p]] if p in self.index else 0.0 for p in games["away"]])
        gap = s - t + self.eta * (~games["neutral"]).to_numpy(dtype=float)
        return davidson_probabilities(gap, self.nu)


def tuned_davidson(train: pd.DataFrame, players: list) -> DavidsonHome:
    """The ridge with the best log-loss on the last quarter of the training
    games, fitted on the first three quarters; then refitted on all."""
    inner, held = split(train, 0.75)[:2]
    best = min((forecast_scores(DavidsonHome(r).fit(inner, players).predict(held), held["result"])["log_loss"], r)
               for r in (1e-3, 1e-2, 0.03, 0.1, 0.3, 1.0, 2.0, 4.0, 8.0))
    return DavidsonHome(best[1]).fit(train, players)


# --- Elo with draws and a home bonus --------------------------------------------

class Elo:
    def __init__(self, k: float, home: float, nu: float):
        self.k, self.home, self.nu = k, home, nu
        self.ratings: dict = {}

    def probabilities(self, home_player, away_player, neutral) -> np.ndarray:
        gap = (self.ratings.get(home_player, 0.0) - self.ratings.get(away_player, 0.0)
               + (0.0 if neutral else self.home)) * math.log(10) / 400
        return davidson_probabilities(np.array([gap]), self.nu)[0]

    def run(self, games: pd.DataFrame) -> np.ndarray:
        """Sequential forecasts of the games, each made before its update."""
        out = np.empty((len(games), 3))
        for k, (h, a, r, neutral) in enumerate(zip(games["home"], games["away"], games["result"],
                                                   games["neutral"])):
            p = self.probabilities(h, a, neutral)
            out[k] = p
            expected = p[0] + 0.5 * p[1]
            change = self.k * (r - expected)
            self.ratings[h] = self.ratings.get(h, 0.0) + change
            self.ratings[a] = self.ratings.get(a, 0.0) - change
        return out

    def predict(self, games: pd.DataFrame) -> np.ndarray:
        return np.array([self.probabilities(h, a, n) for h, a, n in
                         zip(games["home"], games["away"], games["neutral"])])


def tuned_elo(train: pd.DataFrame) -> Elo:
    best = None
    for k, home, nu in itertools.product((8, 16, 24, 32, 48, 64), (0, 25, 50, 75, 100), (0.2, 0.3, 0.4, 0.5)):
        elo = Elo(k, home, nu)
        loss = forecast_scores(elo.run(train), train["result"])["log_loss"]
        if best is None or loss < best[0]:
            best = (loss, elo)
    return best[1]


# --- the benchmark ----------------------------------------------------------------

def neutral_frequencies(train: pd.DataFrame, test: pd.DataFrame) -> np.ndarray:
    at_home = outcome_frequencies(train.loc[~train["neutral"], "result"])
    neutral = 0.5 * (at_home + at_home[::-1])
    return np.array([neutral if n else at_home for n in test["neutral"]])


def rankgroups_forecasts(train: pd.DataFrame, test: pd.DataFrame, seed: int,
                         home: bool = False) -> tuple[np.ndarray, object]:
    """The forecasts of a default fit on the training games (with the home
    side in the model when `home`), and the fit."""
    import warnings

    venue = dict(home="first", neutral="neutral") if home else {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(train, first="home", second="away", result="result", seed=seed,
                             progress=False, **venue)
    known = test["home"].isin(fit.players) & test["away"].isin(fit.players)
    out = np.tile(neutral_frequencies(train, test[~known].head(1)) if (~known).any() else np.zeros(3),
                  (len(test), 1))
    table = fit.predict(list(test.loc[known, "home"]), list(test.loc[known, "away"]),
                        neutral=list(test.loc[known, "neutral"].to_numpy(dtype=bool)))
    out[known.to_numpy()] = table[["p_first", "p_tie", "p_second"]].to_numpy()
    return out, fit


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--split", type=float, default=2 / 3, help="share of the season trained on")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--skip-rankgroups", action="store_true", help="the peers only")
    args = parser.parse_args(argv)
    games = season()
    train, test, cut = split(games, args.split)
    players = sorted(set(games["home"]) | set(games["away"]))
    print(f"ice hockey 2009-10: {len(train)} games before {cut} to train on, {len(test)} to forecast")
    rows = {}
    rows["outcome frequencies"] = neutral_frequencies(train, test)
    started = time.perf_counter()
    davidson = tuned_davidson(train, players)
    rows[f"Davidson MLE with home (ridge {davidson.ridge:g}, home {davidson.eta:.3f})"] = davidson.predict(test)
    elo = tuned_elo(train)
    rows[f"Elo with draws and home bonus (K {elo.k}, home {elo.home}, nu {elo.nu})"] = elo.predict(test)
    peers = time.perf_counter() - started
    if not args.skip_rankgroups:
        started = time.perf_counter()
        rows["rankgroups (no home effect)"] = rankgroups_forecasts(train, test, args.seed)[0]
        middle = time.perf_counter()
        forecasts, fit = rankgroups_forecasts(train, test, args.seed, home=True)
        eta = fit.home_advantage
        rows[f"rankgroups with home (eta {eta['mean']:.3f}, {eta['hdi_low']:.3f} to "
             f"{eta['hdi_high']:.3f})"] = forecasts
        print(f"rankgroups fits: {middle - started:.1f} s without home, "
              f"{time.perf_counter() - middle:.1f} s with home; peers {peers:.1f} s")
    table = pd.DataFrame({name: forecast_scores(p, test["result"]) for name, p in rows.items()}).T
    print(table[["log_loss", "brier", "accuracy"]].to_string(float_format=lambda v: f"{v:.4f}"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
