"""Plots of a `Fit` with matplotlib (the plot extra: ``pip install rankgroups[plot]``)."""

from __future__ import annotations

import importlib

import numpy as np

from rankgroups.results.convergence import hdi
from rankgroups.games.names import label

__all__ = ["require", "plot_ratings", "plot_coincidence", "plot_ppc", "ppc_table"]

EXTRA_HINT = "pip install rankgroups[plot]"


def require(module: str):
    """Import an optional dependency of the plot extra, or raise ImportError
    saying how to install it."""
    try:
        return importlib.import_module(module)
    except ImportError as err:
        raise ImportError(f"this needs {module.split('.')[0]}, which is not installed "
                          f"({err}); install the plot extra: {EXTRA_HINT}") from err


def _group_colours(groups):
    plt = require("matplotlib.pyplot")
    labels = sorted(set(groups))
    cmap = plt.get_cmap("tab10" if len(labels) <= 10 else "tab20")
    return {g: cmap(k % cmap.N) for k, g in enumerate(labels)}


def plot_ratings(fit, ax=None):
    """Mean score of every player, best at the top, with its 94 % interval,
    coloured by consensus group."""
    plt = require("matplotlib.pyplot")
    ratings = fit.ratings
    n = len(ratings)
    if ax is None:
        _, ax = plt.subplots(figsize=(8.0, max(3.0, 0.2 * n + 1.2)), layout="constrained")
    colours = _group_colours(ratings["group"])
    y = np.arange(n)[::-1]  # best player on top
    for group, colour in colours.items():
        rows = (ratings["group"] == group).to_numpy()
        ax.hlines(y[rows], ratings["hdi_low"][rows], ratings["hdi_high"][rows],
                  color=colour, linewidth=1.5, alpha=0.8)
        ax.plot(ratings["mean"][rows], y[rows], "o", color=colour, markersize=4,
                label=f"group {group}")
    ax.set_yticks(y)
    ax.set_yticklabels([label(p) for p in ratings.index], fontsize=7 if n > 30 else 9)
    ax.set_ylim(-0.7, n - 0.3)
    ax.axvline(0.0, color="0.6", linewidth=0.8, zorder=0)
    ax.grid(axis="x", color="0.9")
    ax.set_axisbelow(True)
    ax.set_xlabel("score relative to the average player (posterior mean and 94 % interval)")
    ax.set_title("Ratings by posterior mean score")
    # Outside the axes, where it can hide no interval.
    ax.legend(title="consensus group", loc="upper left", bbox_to_anchor=(1.01, 1.0),
              fontsize=8, title_fontsize=8, frameon=False)
    return ax


def plot_coincidence(fit, ax=None):
    """Fraction of samples in which two players share a group, players in
    order of consensus group and, within a group, of rank."""
    plt = require("matplotlib.pyplot")
    ratings = fit.ratings
    order = ratings.sort_values(["group", "rank"]).index
    matrix = fit.coincidence().loc[order, order].to_numpy()
    n = len(order)
    if ax is None:
        size = max(4.0, 0.16 * n + 2.5)
        _, ax = plt.subplots(figsize=(size + 1.0, size), layout="constrained")
    image = ax.imshow(matrix, cmap="Greys", vmin=0.0, vmax=1.0, interpolation="nearest")
    ax.figure.colorbar(image, ax=ax, shrink=0.7, label="fraction of samples in the same group")
    labels = [label(p) for p in order]
    fontsize = 6 if n > 40 else 8
    ax.set_xticks(range(n))
    ax.set_xticklabels(labels, rotation=90, fontsize=fontsize)
    ax.set_yticks(range(n))
    ax.set_yticklabels(labels, fontsize=fontsize)
    # Outline the consensus groups.
    groups = ratings.loc[order, "group"].to_numpy()
    colours = _group_colours(groups)
    start = 0
    for k in range(1, n + 1):
        if k == n or groups[k] != groups[start]:
            colour = colours[groups[start]]
            ax.add_patch(plt.Rectangle((start - 0.5, start - 0.5), k - start, k - start,
                                       fill=False, edgecolor=colour, linewidth=1.5))
            # The group's number under the box (above the last one), where
            # the matrix is mostly empty, in the colour of the group's points
            # in the ratings plot.
            if len(colours) > 1:
                last = k == n
                ax.text(start - 0.5, start - 0.7 if last else k - 0.3, f"group {groups[start]}",
                        color=colour, fontsize=fontsize + 1, ha="left",
                        va="bottom" if last else "top", fontweight="bold")
            start = k
    ax.set_title("Co-membership of players, ordered by consensus group")
    return ax


def ppc_table(fit, bins: int = 8, seed: int | None = None):
    """Observed and predicted shares of the first player's wins, ties and
    losses by bins of the posterior mean score difference (equal numbers of
    games per bin): one row per bin and outcome, with ``gap`` (the bin's mean
    difference, the order effect included in games with a home side),
    ``observed``, ``predicted`` (posterior mean) and the 94 % interval
    ``low`` .. ``high`` of the share in replicated data."""
    import pandas as pd

    from rankgroups.results.inference_data import game_outcome_codes, game_probabilities
    from rankgroups.results.outcomes import score_gaps

    games = fit.games
    if games is None or games.first is None:
        raise ValueError("a posterior predictive check needs the games of the fit; this Fit "
                         "was built from a native result alone")
    if isinstance(bins, bool) or not isinstance(bins, int) or bins < 1:
        raise ValueError(f"bins must be a whole number of at least 1, got {bins!r}")
    nu = fit._scalars["ties_parameter"].to_numpy(dtype=float)
    eta = fit._order_effect()
    probabilities = game_probabilities(fit._scores, nu, games.first, games.second, eta,
                                       games.home)  # (S, G, 3)
    gap = score_gaps(fit._scores, games.first, games.second, eta, games.home).mean(axis=0)
    order = np.argsort(gap, kind="stable")
    codes = game_outcome_codes(games.outcome)
    weight = games.weight
    rng = np.random.default_rng(fit.seed if seed is None else seed)
    u = rng.random(probabilities.shape[:-1])
    replicated = (u[..., np.newaxis] >= np.cumsum(probabilities, axis=-1)[..., :2]).sum(axis=-1)
    rows = []
    for members in np.array_split(order, min(bins, len(order))):
        w = weight[members]
        total = w.sum()
        if not total > 0:
            continue
        for code, name in enumerate(("first won", "tie", "second won")):
            draws = (replicated[:, members] == code) @ w / total
            low, high = hdi(draws, 0.94)
            rows.append({"gap": float(np.average(gap[members], weights=w)), "outcome": name,
                         "observed": float(w[codes[members] == code].sum() / total),
                         "predicted": float(probabilities[:, members, code].mean(axis=0) @ w / total),
                         "low": low, "high": high, "games": len(members)})
    return pd.DataFrame(rows)


def plot_ppc(fit, ax=None, bins: int = 8):
    """Observed against predicted shares of wins, ties and losses by score
    difference, with the 94 % interval of replicated data."""
    plt = require("matplotlib.pyplot")
    table = ppc_table(fit, bins=bins)
    if ax is None:
        _, ax = plt.subplots(figsize=(7.0, 4.5), layout="constrained")
    colours = {"first won": "tab:blue", "tie": "tab:gray", "second won": "tab:red"}
    for outcome, rows in table.groupby("outcome", sort=False):
        colour = colours[outcome]
        ax.fill_between(rows["gap"], rows["low"], rows["high"], color=colour, alpha=0.2,
                        linewidth=0)
        ax.plot(rows["gap"], rows["predicted"], "-", color=colour, label=f"{outcome}: predicted")
        ax.plot(rows["gap"], rows["observed"], "o", color=colour, label=f"{outcome}: observed")
    ax.set_ylim(0.0, 1.0)
    ax.set_xlabel("score difference, first minus second player (posterior mean), binned")
    ax.set_ylabel("share of games")
    ax.set_title("Posterior predictive check: outcomes by score difference")
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)
    ax.grid(color="0.9")
    return ax
