"""Where a fit's chains start and whether they temper: the defaults `fit`
sets for fit_backend when the caller does not choose."""

from __future__ import annotations

from rankgroups.fitting import defaults

__all__ = ["choose_start", "choose_tempering"]


def choose_start(num_players: int, options: dict) -> None:
    """Where the chains start, set in `options` for fit_backend.

    Single-node moves cross slowly between distant partitions, and the
    block-model parameters settle to fit whatever partition a chain holds, so
    chains started from one group or from every player alone can stay far
    from the posterior's main mode.  Without a given starting partition the
    sampler first searches for a partition of small description length
    (``start="search"``: agglomeration from every player alone, then node
    moves and merges with the parameters at their best values) and every
    chain starts there, its parameters first warmed up on that partition.
    The search holds a groups-by-groups table of every player alone, so
    data sets above the limit start in one group instead."""
    if "initial_partition" in options:
        return
    options["initial_partition"] = [0] * num_players
    if num_players <= defaults.SEARCH_START_LIMIT and not options.get("partition_fixed"):
        options.setdefault("start", "search")


def choose_tempering(num_players: int, options: dict) -> None:
    """Replica exchange, set in `options` for fit_backend.

    The partition and the block-model parameters together can have modes
    that single chains leave only rarely (groups split along a conference
    or not, with the dispersion of the between-group counts following); a
    few rungs at lower beta, whose spacing adapts during burn-in, carry the
    chain between them and also help the parameters whose posteriors are
    long, narrow valleys.  It costs one sweep per rung: the default is
    DEFAULT_RUNGS rungs for the posterior moves up to TEMPERING_LIMIT
    players, and none with the classic moves or beyond (where each sweep
    is already long).  Rungs given by the caller get the adaptive ladder
    unless a ladder is given too.

    An adaptive ladder does its crossing work during burn-in: there its
    lower rungs carry the chain between modes and fill the chain's library
    of partitions, which the top rung then jumps between.  For sampling
    only the top DEFAULT_SAMPLING_RUNGS rungs go on (unless the caller
    chooses ``sampling_rungs``), with the sweeps of the whole ladder: the
    same cost, more of it spent on the draws that are recorded."""
    if options.get("moves", defaults.DEFAULT_MOVES) != "posterior":
        return
    if "num_tempering_chains" not in options:
        if num_players > defaults.TEMPERING_LIMIT:
            return
        options["num_tempering_chains"] = defaults.DEFAULT_RUNGS
    rungs = options["num_tempering_chains"]
    if rungs > 1:
        options.setdefault("ladder", "adaptive")
        if options["ladder"] == "adaptive":
            options.setdefault("sampling_rungs", min(rungs, defaults.DEFAULT_SAMPLING_RUNGS))
