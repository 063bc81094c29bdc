"""`Fit`: the samples and summaries of a fit by player name, read from the
arrays of the native result."""

from __future__ import annotations

import math
import warnings
from collections.abc import Hashable, Mapping, Sequence

import numpy as np
import pandas as pd

from rankgroups import sampler_tables as tables
from rankgroups.fitting import defaults
from rankgroups.evaluation.labelings import adjusted_rand_index
from rankgroups.results.convergence import diagnostics_many, hdi, hdi_many
from rankgroups.results.description_length import description_length
from rankgroups.games.names import check_names, label
from rankgroups.results.outcomes import home_advantage_meaning, prediction_table
from rankgroups.games.records import RECORD_COLUMNS, records

__all__ = ["Fit", "ConvergenceWarning", "player_index"]


class ConvergenceWarning(UserWarning):
    """The chains of a fit have not mixed well enough for its summaries to be
    trusted: some R-hat is above 1.01 or some bulk effective sample size is
    below 400."""


def _score_column(name) -> str:
    return f"score[{label(name)}]"


def _group_column(name) -> str:
    return f"group[{label(name)}]"


def player_index(names) -> pd.Index:
    """An index of player names that keeps tuple names whole (no MultiIndex)."""
    return pd.Index(list(names), dtype=object, tupleize_cols=False, name="player")


def _neutral_flags(neutral, count: int) -> np.ndarray:
    """`Fit.predict`'s neutral=: True/False for every pair, or one per pair."""
    if isinstance(neutral, (bool, np.bool_)):
        return np.full(count, bool(neutral))
    if isinstance(neutral, (list, tuple, np.ndarray, pd.Series)):
        values = list(neutral)
        if len(values) != count:
            raise ValueError(f"neutral has {len(values)} entries for {count} pairs; give one "
                             "True/False per pair, or one for all")
        for k, value in enumerate(values):
            if not isinstance(value, (bool, np.bool_)):
                raise ValueError(f"neutral[{k}] = {value!r} is not True or False")
        return np.array(values, dtype=bool)
    raise ValueError(f"neutral must be True, False or one True/False per pair, got {neutral!r}")


class Fit:
    """The result of `rankgroups.fit`: samples and summaries by player name.

    Attributes
    ----------
    players : list
        The player names, in the sampler's numbering.
    samples : pandas.DataFrame
        One row per recorded sample: ``chain``, ``draw`` (position in its
        chain), ``score[NAME]`` and ``group[NAME]`` of every player (raw group
        labels of that sample), the model parameters (``order_effect`` too for
        a fit with ``home=``; see `home_advantage`), ``num_groups``, the
        description-length terms, ``description_length`` and ``beta``.
    acceptance : pandas.DataFrame
        One row per recorded sample (in the order of ``samples``), one column
        per move kind of the fit's move set that the fit proposed: the share
        of the kind's proposals since the chain's previous sample that changed
        the state (NaN for a kind not proposed in between).
    seed : int
        The seed the fit ran with.
    settings : dict
        chains, samples, burn, seed, timeout, the numbers of games and ties,
        and ``interrupted``.
    interrupted : bool
        True when Ctrl-C stopped the fit: the samples are those recorded
        until then.
    games : rankgroups.games.reading.Games or None
        The games fitted, by player number (for records, per-game
        likelihoods and predictive checks); None for a Fit built from a
        native result alone.
    records : pandas.DataFrame or None
        ``games``, ``wins``, ``draws``, ``losses`` of every player (in the
        order of ``players``), from ``games``.
    min_games : int or None
        Players with fewer games are left out of ``ratings``, ``groups``,
        ``group_table`` and the plots (they are still part of the fit).
    native : MCMC_core.FitResult
        The sampler's own result.
    components : list of list of int
        The players (by position in ``players``) of each set of players that
        never meet the others through any chain of games; one list holding
        everyone when the games connect them all.
    """

    def __init__(self, native, players, *, settings: Mapping | None = None, games=None,
                 min_games: int | None = None, components: Sequence[Sequence[int]] | None = None):
        self.native = native
        self.players = list(players)
        num_nodes = len(native.score_means())
        if len(self.players) != num_nodes:
            raise ValueError(f"players has {len(self.players)} names but the fit has "
                             f"{num_nodes} players; give one name per player number")
        if len(set(self.players)) != len(self.players):
            raise ValueError("players lists a name twice; give one name per player number")
        # Collisions only: the look-alikes were refused, or warned about once,
        # when the games were read.
        check_names(self.players, look_alikes=False)
        self.settings = dict(settings or {})
        self.seed = self.settings.get("seed")
        self.interrupted = bool(self.settings.get("interrupted", False))
        self.games = games
        self.min_games = min_games
        self.records = None
        if games is not None and games.first is not None:
            self.records = records(games.first, games.second, games.outcome, games.weight,
                                   num_nodes).set_axis(player_index(self.players))
        n = len(self.players)
        # The samples as arrays (samples x players for the scores and the
        # groups): the tables are made from them, never cell by cell.
        arrays = native.sample_arrays()
        self._scores = np.asarray(arrays["scores"], dtype=float)
        # The outcomes fix score differences; the common level of all scores is
        # held only by the prior and wanders widely, and so does the level of
        # each group of players that never meets the others.  Ratings and
        # their diagnostics use each draw's scores relative to the average
        # player of their component, which is what comparisons of players need.
        self.components = ([list(c) for c in components] if components is not None
                           else [list(range(n))])
        if len(self.components) == 1 and len(self.components[0]) == n:
            self._relative = self._scores - self._scores.mean(axis=1, keepdims=True)
        else:
            self._relative = self._scores.copy()
            for members in self.components:
                if members:
                    part = self._scores[:, members]
                    self._relative[:, members] = part - part.mean(axis=1, keepdims=True)
        self._partitions = arrays["partitions"]
        chain = np.asarray(arrays["chain_id"], dtype=np.int64)
        # Samples come chain by chain: a draw's number is its place in its chain.
        starts = np.flatnonzero(np.r_[True, chain[1:] != chain[:-1]]) if len(chain) else \
            np.zeros(0, dtype=np.int64)
        lengths = np.diff(np.r_[starts, len(chain)])
        draw = np.arange(len(chain)) - np.repeat(starts, lengths)
        # The parameters the fit recorded: the order effect only for data
        # with an advantaged side.
        self.PARAMETERS = tuple(p for p in tables.parameters() if p in arrays)
        self.TERMS = tables.terms()
        scalars = {"chain": chain, "draw": draw}
        for name in self.PARAMETERS + ("num_groups",) + self.TERMS:
            scalars[name] = arrays[name]
        scalars["description_length"] = description_length(arrays)
        scalars["beta"] = arrays["beta"]
        # Any further value the sampler records with a sample, under its name.
        handled = {"partitions", "scores", "chain_id"}
        for name, values in arrays.items():
            if name not in scalars and name not in handled and not name.startswith("acceptance_"):
                scalars[name] = values
        # The share of each move kind's proposals that changed the state
        # between a sample and the one before it in its chain (NaN for a kind
        # not proposed then); in sample_stats of `to_arviz`.  A kind the fit
        # never proposed (a weight of 0 in its sweeps, or a move of what the
        # fit holds fixed) has no rate at all and no column.
        self.acceptance = pd.DataFrame(
            {name[len("acceptance_"):]: arrays[name] for name in arrays
             if name.startswith("acceptance_") and not np.all(np.isnan(arrays[name]))},
            index=pd.RangeIndex(len(chain)))
        # Everything per sample but the per-player columns.
        self._scalars = pd.DataFrame(scalars)
        self._index = {p: i for i, p in enumerate(self.players)}
        self._cache: dict[str, object] = {}

    # -- persistence --------------------------------------------------------------

    def __getstate__(self) -> dict:
        # What the fit is made of; the tables are made again from it.
        return {"native": self.native, "players": self.players, "settings": self.settings,
                "games": self.games, "min_games": self.min_games,
                "components": self.components}

    def __setstate__(self, state: dict) -> None:
        with warnings.catch_warnings():
            # The names were checked, and warned about, when the fit was made.
            warnings.simplefilter("ignore")
            self.__init__(state["native"], state["players"], settings=state["settings"],
                          games=state["games"], min_games=state["min_games"],
                          components=state["components"])

    def __eq__(self, other) -> bool:
        if not isinstance(other, Fit):
            return NotImplemented
        mine, theirs = self.__getstate__(), other.__getstate__()
        return all(mine[k] == theirs[k] for k in mine if k not in ("games", "native")) \
            and (mine["games"] is None) == (theirs["games"] is None) \
            and (mine["games"] is None or mine["games"] == theirs["games"]) \
            and self.native == other.native

    __hash__ = None

    def save(self, path) -> None:
        """Write the fit to the file `path`, whole or not at all; `rankgroups.load`
        reads it back, in this version and later ones.  The format (a zip of
        numpy arrays and a JSON header with a format version) is described in
        `rankgroups.results.fit_file`.  Player names must be text, numbers,
        booleans, None or tuples of these (pickle keeps any)."""
        from rankgroups.results.fit_file import save

        save(self, path)

    @property
    def samples(self) -> pd.DataFrame:
        """One row per recorded sample: ``chain``, ``draw``, ``score[NAME]`` and
        ``group[NAME]`` of every player, the model parameters, ``num_groups``,
        the description-length terms, ``description_length`` and ``beta``.
        Made on first use (two columns per player: large for a large fit)."""
        if "samples" not in self._cache:
            scalars = self._scalars
            scores = pd.DataFrame(self._scores, copy=False,
                                  columns=[_score_column(p) for p in self.players])
            groups = pd.DataFrame(np.asarray(self._partitions, dtype=np.int64), copy=False,
                                  columns=[_group_column(p) for p in self.players])
            self._cache["samples"] = pd.concat(
                [scalars[["chain", "draw"]], scores, groups,
                 scalars.drop(columns=["chain", "draw"])], axis=1)
        return self._cache["samples"]

    def __repr__(self) -> str:
        return (f"<Fit of {len(self.players)} players: {len(self._scalars)} samples in "
                f"{self._scalars['chain'].nunique()} chain(s), seed {self.seed}>")

    # -- draws by chain ---------------------------------------------------------

    def _chain_draws(self, values: np.ndarray) -> np.ndarray:
        """(chains, draws, ...) of per-sample values, every chain cut to the
        length of the shortest chain that recorded anything."""
        chains = self._scalars["chain"].to_numpy()
        ids = np.unique(chains)
        length = min(int(np.sum(chains == c)) for c in ids)
        return np.stack([values[chains == c][:length] for c in ids])

    # -- tables -----------------------------------------------------------------

    def diagnostics(self) -> pd.DataFrame:
        """R-hat, bulk and tail ESS of every score and model quantity.

        Rows are ``score[NAME]`` for every player (relative to the average
        player of its component, as in `ratings`), then the model parameters,
        ``num_groups`` and ``description_length``; a quantity that never
        changed (a fixed parameter) has NaN.  Chains of different lengths (a
        time budget ran out) are cut to the shortest.
        """
        if "diagnostics" not in self._cache:
            scalars = self.PARAMETERS + ("num_groups", "description_length")
            names = [_score_column(p) for p in self.players] + list(scalars)
            values = np.column_stack([self._relative] + [self._scalars[s].to_numpy(dtype=float)
                                                       for s in scalars])
            found = diagnostics_many(self._chain_draws(values))
            table = pd.DataFrame(found, index=pd.Index(names, name="quantity"),
                                 columns=["r_hat", "ess_bulk", "ess_tail"])
            self._cache["diagnostics"] = table
        return self._cache["diagnostics"].copy()

    def _group_numbers(self) -> tuple[np.ndarray, np.ndarray]:
        """(the consensus labels, and the number of every player's group):
        1, 2, ... in decreasing order of the group's mean score (mean over
        its members of their posterior means), the group of the earlier
        first member first on equal means.  Linear in the players."""
        if "group_numbers" not in self._cache:
            n = len(self.players)
            consensus = np.asarray(self.native.consensus_partition()[:n], dtype=np.int64)
            means = self._scores.mean(axis=0)
            labels, inverse = np.unique(consensus, return_inverse=True)
            sizes = np.bincount(inverse, minlength=len(labels))
            group_mean = np.bincount(inverse, weights=means, minlength=len(labels)) / sizes
            first_member = np.full(len(labels), n)
            np.minimum.at(first_member, inverse, np.arange(n))
            order = np.lexsort((first_member, -group_mean))
            number = np.empty(len(labels), dtype=np.int64)
            number[order] = np.arange(1, len(labels) + 1)
            self._cache["group_numbers"] = (labels, number[inverse])
        return self._cache["group_numbers"]

    def _group_labels(self) -> dict[int, int]:
        """Consensus group label -> 1, 2, ... (see `_group_numbers`)."""
        _, numbers = self._group_numbers()
        labels = np.asarray(self.native.consensus_partition()[: len(self.players)])
        return dict(zip(labels.tolist(), numbers.tolist()))

    @property
    def ratings(self) -> pd.DataFrame:
        """One row per player, best first: posterior ``mean`` and ``sd`` of the
        score relative to the average player (each draw's scores minus their
        mean: the data fix only differences of scores, so the common level is
        left out; when the players fall into components that never meet, the
        average player of their own component), the 94 % highest-density interval ``hdi_low`` .. ``hdi_high``,
        ``rank`` (1 = highest mean), consensus ``group`` (1 = the group with
        the highest mean score; groups are who plays whom, not tiers),
        ``r_hat``, ``ess_bulk`` and, for a fit of games, the player's
        ``games``, ``wins``, ``draws`` and ``losses``.  With ``min_games``,
        players with fewer games are left out and the others ranked among
        themselves."""
        if "ratings" not in self._cache:
            means = self._relative.mean(axis=0)
            sds = (self._relative.std(axis=0, ddof=1) if len(self._relative) > 1
                   else np.full(len(self.players), math.nan))
            intervals = hdi_many(self._relative, defaults.HDI_PROB)
            _, numbers = self._group_numbers()
            diag = self.diagnostics()
            table = pd.DataFrame({
                "mean": means, "sd": sds, "hdi_low": intervals[:, 0],
                "hdi_high": intervals[:, 1],
                "group": numbers,
                "r_hat": diag["r_hat"].to_numpy()[: len(self.players)],
                "ess_bulk": diag["ess_bulk"].to_numpy()[: len(self.players)],
            }, index=player_index(self.players))
            if self.records is not None:
                for name in RECORD_COLUMNS:
                    table[name] = self.records[name].to_numpy()
                if self.min_games is not None:
                    table = table[self.records["games"].to_numpy() >= self.min_games]
            order = np.argsort(-table["mean"].to_numpy(), kind="stable")
            table = table.iloc[order]
            table.insert(4, "rank", np.arange(1, len(table) + 1))
            self._cache["ratings"] = table
        return self._cache["ratings"].copy()

    @property
    def groups(self) -> pd.Series:
        """Player -> consensus group (1 = highest mean score), best player first."""
        return self.ratings["group"].copy()

    @property
    def group_table(self) -> pd.DataFrame:
        """One row per consensus group: ``size``, ``mean_score`` (mean of its
        members' posterior means) and ``members`` (best first)."""
        ratings = self.ratings
        rows = []
        for group, members in ratings.groupby("group", sort=True):
            rows.append((group, len(members), float(members["mean"].mean()),
                         ", ".join(label(p) for p in members.index)))
        table = pd.DataFrame(rows, columns=["group", "size", "mean_score", "members"])
        return table.set_index("group")

    # -- predictions ------------------------------------------------------------

    def _numbers(self, names: list) -> np.ndarray:
        unknown = [n for n in names if not isinstance(n, Hashable) or n not in self._index]
        if unknown:
            raise KeyError(f"unknown player(s): {', '.join(dict.fromkeys(map(repr, unknown)))}")
        return np.array([self._index[n] for n in names], dtype=int)

    def _names(self, value) -> list:
        """A player name, or a sequence of names, as a list of names.  A known
        player is one name even when it is a tuple."""
        if isinstance(value, Hashable) and not isinstance(value, (list, np.ndarray)) \
                and value in self._index:
            return [value]
        sequences = (list, tuple, np.ndarray, pd.Series, pd.Index)
        return list(value) if isinstance(value, sequences) else [value]

    def _order_effect(self) -> np.ndarray | None:
        """The draws of the order effect eta, or None for a fit of neutral games."""
        return (self._scalars["order_effect"].to_numpy(dtype=float)
                if "order_effect" in self.PARAMETERS else None)

    def predict(self, first, second, neutral=False) -> pd.DataFrame:
        """Probabilities of a win of ``first``, a tie and a win of ``second``.

        ``first`` and ``second`` are two player names, or two sequences of
        names of equal length (a name that is a tuple is one name).  Under the
        Davidson model with scores s_i, s_j and ties parameter nu,

            P(i wins) = e^s_i / Z,  P(tie) = nu e^((s_i + s_j) / 2) / Z,
            Z = e^s_i + e^s_j + nu e^((s_i + s_j) / 2),

        evaluated on every sample and averaged (``p_first``, ``p_tie``,
        ``p_second``, summing to 1), with the 94 % highest-density interval
        of each over the samples (``*_low``, ``*_high``).  For a fit with
        ``home=`` the first player plays at home, its score raised by the
        order effect eta of each sample, unless ``neutral`` (True, or one
        True/False per pair) says the game is on neutral ground.

        Raises KeyError naming players the fit does not know, and ValueError
        for a player against itself (the model has no such games) and for a
        ``neutral`` that is not True/False or one per pair.
        """
        firsts, seconds = self._names(first), self._names(second)
        if len(firsts) != len(seconds):
            raise ValueError(f"first has {len(firsts)} names and second {len(seconds)}; "
                             "give one pair per prediction")
        numbers = self._numbers(firsts + seconds)
        i, j = numbers[: len(firsts)], numbers[len(firsts):]
        same = np.flatnonzero(i == j)
        if same.size:
            k = int(same[0])
            raise ValueError(f"predict: {firsts[k]!r} against itself (pair {k}); a game needs "
                             "two different players")
        home = ~_neutral_flags(neutral, len(firsts))
        return prediction_table(firsts, seconds, self._scores, i, j,
                                self._scalars["ties_parameter"].to_numpy(dtype=float),
                                defaults.HDI_PROB, self._order_effect(), home)

    @property
    def home_advantage(self) -> pd.Series | None:
        """For a fit with ``home=``: the order effect eta (what playing at home
        adds to a score) with its posterior ``mean``, ``sd``, 94 % interval
        ``hdi_low`` .. ``hdi_high``, ``r_hat`` and ``ess_bulk``, and in
        games' terms, between players of equal score: how often the home
        side wins (``p_home_win``), ties (``p_tie``) and loses
        (``p_away_win``), against ``p_neutral_win``, either side's share on
        neutral ground (posterior means).  None for a fit of neutral games."""
        eta = self._order_effect()
        if eta is None:
            return None
        from rankgroups.results.outcomes import outcome_probabilities

        nu = self._scalars["ties_parameter"].to_numpy(dtype=float)
        low, high = hdi(eta, defaults.HDI_PROB)
        home_win, tie, away_win = outcome_probabilities(eta, nu)
        diag = self.diagnostics().loc["order_effect"]
        return pd.Series({
            "mean": float(eta.mean()), "sd": float(eta.std(ddof=1)) if len(eta) > 1 else math.nan,
            "hdi_low": low, "hdi_high": high, "r_hat": float(diag["r_hat"]),
            "ess_bulk": float(diag["ess_bulk"]), "p_home_win": float(home_win.mean()),
            "p_tie": float(tie.mean()), "p_away_win": float(away_win.mean()),
            "p_neutral_win": float(outcome_probabilities(np.zeros_like(eta), nu)[0].mean()),
        }, name="order_effect")

    def home_advantage_line(self) -> str | None:
        """The order effect in one line for reports (None without ``home=``)."""
        eta = self._order_effect()
        if eta is None:
            return None
        return home_advantage_meaning(eta, self._scalars["ties_parameter"].to_numpy(dtype=float),
                                      defaults.HDI_PROB)

    # -- summaries --------------------------------------------------------------

    def summary(self) -> pd.Series:
        """The fit in a few numbers: for a fit with ``home=`` the order effect
        (its mean and 94 % interval, ``order_effect``, ``order_effect_low``,
        ``order_effect_high``), minimum description length and mean
        description length, mean number of groups, the groups of the consensus
        and of the MDL partition and their adjusted Rand index, samples
        recorded and requested, and the worst R-hat and smallest bulk ESS
        with the quantity they belong to."""
        diag = self.diagnostics()
        consensus = self.native.consensus_partition()
        mdl = self.native.mdl_partition()
        r_hat = diag["r_hat"].dropna()
        ess = diag["ess_bulk"].dropna()
        requested = self.settings.get("chains", 0) * self.settings.get("samples", 0)
        home = {}
        eta = self._order_effect()
        if eta is not None:
            low, high = hdi(eta, defaults.HDI_PROB)
            home = {"order_effect": float(eta.mean()), "order_effect_low": low,
                    "order_effect_high": high}
        return pd.Series({
            **home,
            "mdl": float(self.native.mdl_value),
            "mean_description_length": float(self._scalars["description_length"].mean()),
            "mean_num_groups": float(self._scalars["num_groups"].mean()),
            "consensus_num_groups": len(set(consensus)),
            "mdl_num_groups": len(set(mdl)),
            "ari_consensus_mdl": adjusted_rand_index(consensus, mdl),
            "num_samples": len(self._scalars),
            "num_samples_requested": requested or len(self._scalars),
            "max_r_hat": float(r_hat.max()) if len(r_hat) else math.nan,
            "max_r_hat_of": r_hat.idxmax() if len(r_hat) else None,
            "min_ess_bulk": float(ess.min()) if len(ess) else math.nan,
            "min_ess_bulk_of": ess.idxmin() if len(ess) else None,
            "interrupted": self.interrupted,
        }, dtype=object)

    def _convergence_message(self) -> str | None:
        diag = self.diagnostics()
        high = diag["r_hat"][diag["r_hat"] > defaults.MAX_R_HAT].sort_values(ascending=False)
        low = diag["ess_bulk"][diag["ess_bulk"] < defaults.MIN_ESS_BULK].sort_values()
        if high.empty and low.empty:
            return None
        parts = []
        if not high.empty:
            worst = ", ".join(f"{q} {v:.3f}" for q, v in high.head(3).items())
            parts.append(f"R-hat above {defaults.MAX_R_HAT} for {len(high)} "
                         f"quantit{'ies' if len(high) > 1 else 'y'} (worst: {worst})")
        if not low.empty:
            worst = ", ".join(f"{q} {v:.0f}" for q, v in low.head(3).items())
            parts.append(f"bulk ESS below {defaults.MIN_ESS_BULK:.0f} for {len(low)} "
                         f"quantit{'ies' if len(low) > 1 else 'y'} (smallest: {worst})")
        samples = self.settings.get("samples")
        now = f" (now {samples} per chain)" if samples else ""
        return ("the chains have not converged well enough: " + "; ".join(parts)
                + f". Raise samples{now}, or chains or burn.")

    # -- exports and plots --------------------------------------------------------

    def to_arviz(self, *, raw_scores: bool = False, log_likelihood: bool = True,
                 posterior_predictive: bool = True, seed: int | None = None):
        """The fit as ArviZ InferenceData (dims ``chain``, ``draw``, ``player``,
        ``game``; players labelled by their names as text).

        - ``posterior``: ``score`` relative to the average player, as in
          `ratings` (``raw_scores=True``: the sampled scores, whose common
          level only the prior holds), the model parameters and ``num_groups``;
        - ``sample_stats``: ``description_length``, its terms, ``beta`` and
          ``acceptance_{kind}`` of every move kind (as in ``acceptance``);
        - for a fit of games: ``observed_data`` ``outcome`` of every game (0
          the first player won, 1 tie, 2 the second won), ``constant_data``
          ``first``, ``second``, ``weight``; ``log_likelihood`` ``outcome``
          (weight times the log-probability of the game's outcome per draw, for
          ``az.loo`` and ``az.compare``) and ``posterior_predictive``
          ``outcome`` (one outcome of every game drawn per draw, from ``seed``,
          by default the fit's).  These two hold chains x draws x games
          numbers each: leave them out of a very large fit with
          ``log_likelihood=False`` / ``posterior_predictive=False``.

        Chains of different lengths are cut to the shortest.  Needs the plot
        extra (``pip install rankgroups[plot]``)."""
        from rankgroups.results.inference_data import to_inference_data

        return to_inference_data(self, raw_scores=raw_scores, log_likelihood=log_likelihood,
                                 posterior_predictive=posterior_predictive, seed=seed)

    def coincidence(self) -> pd.DataFrame:
        """Fraction of samples in which two players share a group, by name."""
        matrix = np.asarray(self.native.coincidence_matrix())
        return pd.DataFrame(matrix, index=player_index(self.players),
                            columns=player_index(self.players))

    def plot_ratings(self, ax=None):
        """Posterior mean scores, best at the top, with 94 % intervals,
        coloured by consensus group; returns the matplotlib Axes."""
        from rankgroups.results.plots import plot_ratings

        return plot_ratings(self, ax=ax)

    def plot_coincidence(self, ax=None):
        """How often two players share a group, players ordered by consensus
        group and rank; returns the matplotlib Axes."""
        from rankgroups.results.plots import plot_coincidence

        return plot_coincidence(self, ax=ax)

    def plot_ppc(self, ax=None, *, bins: int = 8):
        """Posterior predictive check: the observed shares of wins, ties and
        losses of the first player against the shares the fit predicts, in
        `bins` bins of the posterior mean score difference; returns the
        matplotlib Axes."""
        from rankgroups.results.plots import plot_ppc

        return plot_ppc(self, ax=ax, bins=bins)
