"""A fit as ArviZ InferenceData: posterior, per-game log-likelihood,
observed outcomes, sample statistics and posterior predictive draws.

Outcomes are coded from the first player's side: 0 the first player won,
1 a tie, 2 the second player won.  The log-likelihood of a game is its
weight times the log-probability of its outcome under each draw, so that
``az.loo`` and ``az.compare`` count a game of weight w as w games.
"""

from __future__ import annotations

import inspect

import numpy as np

from rankgroups.games.names import label
from rankgroups.results.plots import require
from rankgroups.results.outcomes import outcome_probabilities, score_gaps

__all__ = ["to_inference_data", "OUTCOME_CODES", "game_outcome_codes", "sample_stats"]

# Outcome of the first player (1, 0.5, 0) -> the code of the InferenceData.
OUTCOME_CODES = {1.0: 0, 0.5: 1, 0.0: 2}


def sample_stats(fit) -> dict:
    """What describes the sampler's state rather than a model parameter:
    the description length, its terms (in the sampler's table order),
    ``beta``, and ``acceptance_{kind}`` for every move kind of the fit's move
    set (the share of the kind's proposals since the chain's previous sample
    that changed the state; NaN where none was proposed)."""
    names = ("description_length",) + fit.TERMS + ("beta",)
    stats = {name: fit._chain_draws(fit._scalars[name].to_numpy(dtype=float)) for name in names}
    for kind in fit.acceptance.columns:
        stats[f"acceptance_{kind}"] = fit._chain_draws(fit.acceptance[kind].to_numpy(dtype=float))
    return stats


def game_outcome_codes(outcome: np.ndarray) -> np.ndarray:
    codes = np.full(len(outcome), -1, dtype=np.int64)
    for value, code in OUTCOME_CODES.items():
        codes[outcome == value] = code
    return codes


def game_probabilities(scores: np.ndarray, nu: np.ndarray, first: np.ndarray,
                       second: np.ndarray, eta: np.ndarray | None = None,
                       home: np.ndarray | None = None) -> np.ndarray:
    """(..., games, 3): probabilities of the three outcome codes of every game
    under every draw of `scores` (..., players), `nu` (...) and, for the
    games with a home side (`home`), the order effect `eta` (...)."""
    p_first, p_tie, p_second = outcome_probabilities(
        score_gaps(scores, first, second, eta, home), nu[..., np.newaxis])
    return np.stack([p_first, p_tie, p_second], axis=-1)


def _from_dict(az, groups: dict, coords: dict, dims: dict):
    if "data" in inspect.signature(az.from_dict).parameters:
        return az.from_dict(groups, coords=coords, dims=dims)
    return az.from_dict(**groups, coords=coords, dims=dims)


def to_inference_data(fit, *, raw_scores: bool = False, log_likelihood: bool = True,
                      posterior_predictive: bool = True, seed: int | None = None):
    """See `Fit.to_arviz`."""
    az = require("arviz")
    scores = fit._chain_draws(fit._scores if raw_scores else fit._relative)
    posterior = {"score": scores}
    for name in fit.PARAMETERS + ("num_groups",):
        posterior[name] = fit._chain_draws(fit._scalars[name].to_numpy())
    groups = {"posterior": posterior, "sample_stats": sample_stats(fit)}
    # Objects, not numpy text, whose width would be the longest name's for
    # every player.
    coords = {"player": np.array([label(p) for p in fit.players], dtype=object)}
    dims = {"score": ["player"]}

    games = fit.games
    if games is not None and games.first is not None:
        codes = game_outcome_codes(games.outcome)
        coords["game"] = np.arange(len(codes))
        for name in ("outcome", "first", "second", "weight"):
            dims[name] = ["game"]
        groups["observed_data"] = {"outcome": codes}
        groups["constant_data"] = {
            "first": np.array([label(fit.players[i]) for i in games.first], dtype=object),
            "second": np.array([label(fit.players[i]) for i in games.second], dtype=object),
            "weight": games.weight.astype(float)}
        if log_likelihood or posterior_predictive:
            # Relative and raw scores give the same differences.
            nu = fit._chain_draws(fit._scalars["ties_parameter"].to_numpy(dtype=float))
            eta = fit._order_effect()
            probabilities = game_probabilities(scores, nu, games.first, games.second,
                                               None if eta is None else fit._chain_draws(eta), games.home)
            if log_likelihood:
                observed = np.take_along_axis(
                    probabilities, np.broadcast_to(codes[:, np.newaxis], probabilities.shape[:-1] + (1,)),
                    axis=-1)[..., 0]
                with np.errstate(divide="ignore"):
                    groups["log_likelihood"] = {"outcome": games.weight * np.log(observed)}
            if posterior_predictive:
                rng = np.random.default_rng(fit.seed if seed is None else seed)
                u = rng.random(probabilities.shape[:-1])
                cumulative = np.cumsum(probabilities, axis=-1)
                groups["posterior_predictive"] = {
                    "outcome": (u[..., np.newaxis] >= cumulative[..., :2]).sum(axis=-1)}
    return _from_dict(az, groups, coords, dims)
