"""A `Fit` kept: pickled (to send between processes) or saved to a file
(`Fit.save`, `rankgroups.load`) that later versions of rankgroups read.

The file is a zip archive of members stored as they are (no compression),
written whole or not at all (into a temporary file beside the target,
renamed into place when complete):

- ``header.json``: ``{"format": "rankgroups-fit", "version": 2, ...}``: the
  version of rankgroups that wrote it, the players' names, the fit's
  settings, ``min_games``, the counts of games and ties (and whether the
  games have a home side), how the fit ended (``stop_reason``), its start
  partition, ladders and exchange rates, its move set, whether its data
  held games with a home side, and the names of the arrays;
- ``arrays/NAME.npy``: numpy's own array format (read without unpickling
  anything): the samples (``partitions`` and ``scores``,
  samples x players; one array per parameter, term and other value of a
  sample, the order effect ``order_effect`` among the parameters; the
  acceptance rates ``acceptance``, samples x move kinds), the games by
  player number (``first``, ``second``, ``outcome``, ``weight`` and, with a
  home side, ``home``), the contest lists row by row (``wins_rows``,
  ``wins_opponents``, ``wins_weights`` and the same for ties: row i is
  ``opponents[rows[i]:rows[i+1]]``, in the order of the lists), the games
  with a home side the same way (``advantaged_rows``,
  ``advantaged_opponents`` and ``advantaged_outcomes``, one row of wins,
  ties and losses of the home side per opponent) and the component of
  every player (``component``);
- ``checksums.json``: ``{"sha256": {MEMBER: [SIZE, SHA256], ...}}``, the
  size and checksum of every other member (the header says
  ``"checksums": true``; files saved before the checksums were added have
  neither and are read without them).

Names are written as JSON with their type: text, whole numbers (any size),
floating-point numbers, booleans, None and tuples of these; a fit whose
names are other objects can be pickled but not saved.

`load` gives back exactly the fit that was saved or raises
`SavedFormatError` with one line saying what is wrong: every member's size
is checked before it is read (see `rankgroups.results.fit_archive`), every
array's type and shape, every value's range (player numbers below the
number of players, group labels below the sample's number of groups,
finite numbers where numbers must be finite, outcomes among their codes),
and the arrays' agreement with the header and with each other (the contest
lists, the counts and the components are computed again from the games and
must be the saved ones).

``version`` numbers the layout.  A later rankgroups that changes it raises
the number and keeps reading every earlier one; this version reads
versions 1 and 2 and refuses a newer file with a message that says so.
Version 1 had no order effect, no acceptance rates and no move set: its
fits load with the order effect 0 (a fit without a home side), the rates
NaN (not recorded) and the move set of `rankgroups.fit`'s default.
"""

from __future__ import annotations

import json
import math
import numbers
import os
from pathlib import Path

import numpy as np

from rankgroups.results.fit_archive import (
    CHECKSUMS,
    HEADER,
    Archive,
    SavedFormatError,
    array_member,
    one_line,
    parse_json,
)
from rankgroups.results.whole_files import Digest, written_whole

__all__ = ["save", "load", "FORMAT", "VERSION", "SavedFormatError"]

FORMAT = "rankgroups-fit"
VERSION = 2
# How a fit can end early (FitResult.stop_reason); None: complete.
STOP_REASONS = (None, "timeout", "stopped", "interrupted")
# The arrays of a sample besides the parameters and the terms.
SAMPLE_VALUES = ("num_groups", "chain_id", "beta")
# Admissible values of the model parameters a sample records (the sampler's
# domains); a parameter not named here must be finite.
PARAMETER_RANGES = {"density_in": (0.0, math.inf), "density_out": (0.0, math.inf),
                    "variation_in": (0.0, 1.0), "variation_out": (0.0, 1.0),
                    "degree_correction": (0.0, 1.0), "individual_depth": (0.0, math.inf),
                    "group_depth": (0.0, math.inf), "ties_parameter": (0.0, math.inf)}
GAME_ARRAYS = ("first", "second", "outcome", "weight")
OUTCOMES = (0.0, 0.5, 1.0)


# --- names as JSON -----------------------------------------------------------------

def _encode_name(name, where: str):
    if isinstance(name, bool):
        return ["bool", name]
    if isinstance(name, str):
        return ["str", name]
    if isinstance(name, int):
        return ["int", str(name)]
    if isinstance(name, float):
        return ["float", repr(name)]
    if name is None:
        return ["none", None]
    if isinstance(name, tuple):
        return ["tuple", [_encode_name(part, where) for part in name]]
    raise TypeError(f"save: {where} is a {type(name).__name__} ({name!r}); a saved fit holds "
                    "names that are text, numbers, booleans, None or tuples of these "
                    "(pickle the fit to keep other names)")


def _decode_name(value):
    """A name from its JSON form; ValueError when it is not one."""
    if not (isinstance(value, list) and len(value) == 2 and isinstance(value[0], str)):
        raise ValueError("not a pair of a kind and a value")
    kind, content = value
    if kind == "bool" and isinstance(content, bool):
        return content
    if kind == "str" and isinstance(content, str):
        return content
    if kind == "int" and isinstance(content, str):
        return int(content)
    if kind == "float" and isinstance(content, str):
        return float(content)
    if kind == "none" and content is None:
        return None
    if kind == "tuple" and isinstance(content, list):
        return tuple(_decode_name(part) for part in content)
    raise ValueError(f"a name of kind {one_line(repr(kind))} holding a "
                     f"{type(content).__name__}")


def _plain(value, where: str):
    """Settings as JSON values (numbers, text, booleans, lists, dicts)."""
    if isinstance(value, (bool, str)) or value is None:
        return value
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        value = float(value)
        return value if math.isfinite(value) else repr(value)
    if isinstance(value, (list, tuple)):
        return [_plain(v, where) for v in value]
    if isinstance(value, dict):
        return {str(k): _plain(v, where) for k, v in value.items()}
    raise TypeError(f"save: {where} holds a {type(value).__name__}, which the saved format "
                    "does not keep")


def _restore_float(value):
    return float(value) if value in ("inf", "-inf", "nan") else value


# --- contest lists as arrays --------------------------------------------------------

def _lists_to_arrays(lists: list[dict]) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    rows = np.zeros(len(lists) + 1, dtype=np.int64)
    rows[1:] = np.cumsum([len(row) for row in lists])
    opponents = np.fromiter((k for row in lists for k in row), dtype=np.int64, count=int(rows[-1]))
    weights = np.fromiter((w for row in lists for w in row.values()), dtype=float,
                          count=int(rows[-1]))
    return rows, opponents, weights


def _arrays_to_lists(rows: np.ndarray, opponents: np.ndarray, weights: np.ndarray) -> list[dict]:
    keys, values = opponents.tolist(), weights.tolist()
    bounds = rows.tolist()
    return [dict(zip(keys[a:b], values[a:b])) for a, b in zip(bounds[:-1], bounds[1:])]


def _advantaged_to_arrays(lists: list[dict]) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The games with a home side: per home player, (wins, ties, losses)
    against each opponent, as rows, opponents and (count, 3) outcomes."""
    rows = np.zeros(len(lists) + 1, dtype=np.int64)
    rows[1:] = np.cumsum([len(row) for row in lists])
    count = int(rows[-1])
    opponents = np.fromiter((k for row in lists for k in row), dtype=np.int64, count=count)
    outcomes = np.array([tuple(v) for row in lists for v in row.values()],
                        dtype=float).reshape(count, 3)
    return rows, opponents, outcomes


def _arrays_to_advantaged(rows: np.ndarray, opponents: np.ndarray,
                          outcomes: np.ndarray) -> list[dict]:
    keys = opponents.tolist()
    values = [tuple(v) for v in outcomes.tolist()]
    bounds = rows.tolist()
    return [dict(zip(keys[a:b], values[a:b])) for a, b in zip(bounds[:-1], bounds[1:])]


# --- save ----------------------------------------------------------------------------

class _Hashing:
    """The stream of a member being written, fed to a Digest as it goes."""

    def __init__(self, stream):
        self.stream = stream
        self.digest = Digest()

    def write(self, data) -> int:
        self.digest.update(data)
        return self.stream.write(data)


def save(fit, path) -> None:
    """Write `fit` to `path` (see the module's description of the format)."""
    import zipfile

    from rankgroups import __version__

    path = Path(path)
    if path.is_dir():
        raise IsADirectoryError(f"save: {path} is a folder; give the path of a file")
    state = fit.native.__getstate__()
    players = [_encode_name(p, f"player {k}") for k, p in enumerate(fit.players)]
    arrays = dict(state["arrays"])
    component = np.full(len(fit.players), -1, dtype=np.int64)
    for c, members in enumerate(fit.components):
        component[np.asarray(members, dtype=np.int64)] = c
    arrays["component"] = component
    games = fit.games
    games_header = None
    if games is not None:
        games_header = {"num_games": int(games.num_games), "num_ties": float(games.num_ties),
                        "per_game": games.first is not None, "home": games.home is not None,
                        "advantaged": games.advantaged is not None}
        if games.first is not None:
            arrays.update(first=np.asarray(games.first), second=np.asarray(games.second),
                          outcome=np.asarray(games.outcome), weight=np.asarray(games.weight))
        if games.home is not None:
            arrays["home"] = np.asarray(games.home, dtype=bool)
        for kind in ("wins", "ties"):
            rows, opponents, weights = _lists_to_arrays(getattr(games.contests, kind))
            arrays.update({f"{kind}_rows": rows, f"{kind}_opponents": opponents,
                           f"{kind}_weights": weights})
        if games.advantaged is not None:
            rows, opponents, outcomes = _advantaged_to_arrays(games.advantaged)
            arrays.update(advantaged_rows=rows, advantaged_opponents=opponents,
                          advantaged_outcomes=outcomes)
    header = {
        "format": FORMAT, "version": VERSION, "written_by": f"rankgroups {__version__}",
        "players": players, "settings": _plain(fit.settings, "settings"),
        "min_games": fit.min_games, "games": games_header,
        "fit": {"num_nodes": state["num_nodes"], "stop_reason": state["stop_reason"],
                "start_partition": list(state["start_partition"]),
                "ladders": _plain(state["ladders"], "ladders"),
                "exchange_rates": _plain(state["exchange_rates"], "exchange rates"),
                "first_chain": state["first_chain"], "state_format": state["format"],
                "moves": state["moves"], "has_advantaged": state["has_advantaged"]},
        "arrays": sorted(arrays),
        "checksums": True,
    }
    checksums = {}
    with written_whole(path) as stream, \
            zipfile.ZipFile(stream, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        text = json.dumps(header).encode("utf-8")
        archive.writestr(HEADER, text)
        digest = Digest()
        digest.update(text)
        checksums[HEADER] = [digest.size, digest.hexdigest()]
        for name, array in arrays.items():
            member = array_member(name)
            with archive.open(member, "w", force_zip64=True) as entry:
                hashing = _Hashing(entry)
                np.lib.format.write_array(hashing, np.ascontiguousarray(array),
                                          allow_pickle=False)
            checksums[member] = [hashing.digest.size, hashing.digest.hexdigest()]
        archive.writestr(CHECKSUMS, json.dumps({"sha256": checksums}))


# --- load: the header ----------------------------------------------------------------

def _whole(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _real(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _finite_real(value) -> bool:
    return _real(value) and math.isfinite(value)


class _Loader:
    """One reading of a saved fit; `fail` raises the SavedFormatError."""

    def __init__(self, path, archive: Archive):
        self.path = path
        self.archive = archive
        self.fail = archive.fail

    def need(self, condition: bool, what: str) -> None:
        if not condition:
            self.fail(what)

    # -- header ----------------------------------------------------------------------

    def header(self, text: bytes) -> dict:
        header = parse_json(text, f"load: {self.path}: {HEADER}")
        if not isinstance(header, dict) or header.get("format") != FORMAT:
            raise SavedFormatError(f"load: {self.path} is not a saved rankgroups fit")
        version = header.get("version")
        if not _whole(version) or version < 1:
            raise SavedFormatError(f"load: {self.path} has no valid format version "
                                   f"({one_line(repr(version))})")
        if version > VERSION:
            from rankgroups import __version__

            written_by = header.get("written_by")
            if not isinstance(written_by, str):
                written_by = "a later rankgroups"
            raise SavedFormatError(
                f"load: {self.path} was saved in format version {version} "
                f"(by {one_line(written_by)}); rankgroups {__version__} "
                f"reads format versions up to {VERSION}: upgrade rankgroups to load it")
        return header

    def check_header(self, header: dict) -> None:
        """Every field of the header of its kind and range, before any array
        is read."""
        version = header["version"]
        for key in ("players", "settings", "min_games", "games", "fit", "arrays"):
            self.need(key in header, f"the header has no {key!r}")
        self.need(isinstance(header["players"], list), "the header's 'players' is not a list")
        self.need(isinstance(header["settings"], dict), "the header's 'settings' is not a dict")
        min_games = header["min_games"]
        self.need(min_games is None or (_whole(min_games) and min_games >= 1),
                  f"min_games is {one_line(repr(min_games))}, not a whole number of at least 1")
        arrays = header["arrays"]
        self.need(isinstance(arrays, list) and all(isinstance(a, str) for a in arrays)
                  and len(set(arrays)) == len(arrays),
                  "the header's 'arrays' is not a list of distinct names")
        info = header["fit"]
        self.need(isinstance(info, dict), "the header's 'fit' is not a dict")
        keys = ["num_nodes", "stop_reason", "start_partition", "ladders", "exchange_rates",
                "first_chain", "state_format"] + (["moves", "has_advantaged"] if version >= 2
                                                  else [])
        for key in keys:
            self.need(key in info, f"the header's 'fit' has no {key!r}")
        n = info["num_nodes"]
        self.need(_whole(n) and n == len(header["players"]),
                  f"num_nodes is {one_line(repr(n))} for {len(header['players'])} players")
        self.need(info["stop_reason"] in STOP_REASONS,
                  f"stop_reason {one_line(repr(info['stop_reason']))} is not one of "
                  f"{', '.join(map(repr, STOP_REASONS))}")
        start = info["start_partition"]
        self.need(isinstance(start, list) and len(start) in (0, n)
                  and all(_whole(x) and 0 <= x < n for x in start),
                  "start_partition is not a group label below the number of players for "
                  "every player")
        ladders, rates = info["ladders"], info["exchange_rates"]
        self.need(isinstance(ladders, list) and isinstance(rates, list)
                  and len(ladders) == len(rates),
                  "ladders and exchange_rates are not lists of one entry per chain")
        for chain, (ladder, rate) in enumerate(zip(ladders, rates)):
            self.need(isinstance(ladder, list) and isinstance(rate, list)
                      and len(rate) == max(len(ladder) - 1, 0),
                      f"the ladder of chain {chain} and its exchange rates do not match")
            betas = [_restore_float(x) for x in ladder]
            self.need(all(_finite_real(b) and b > 0 for b in betas),
                      f"the ladder of chain {chain} holds a beta that is not a positive number")
            exchange = [_restore_float(x) for x in rate]
            self.need(all(_real(r) and (math.isnan(r) or 0.0 <= r <= 1.0) for r in exchange),
                      f"the exchange rates of chain {chain} are not shares from 0 to 1")
        first_chain = info["first_chain"]
        self.need(_whole(first_chain) and first_chain >= 0 and first_chain + len(ladders) < 2**31,
                  f"first_chain is {one_line(repr(first_chain))}")
        state_format = info["state_format"]
        self.need(_whole(state_format) and 1 <= state_format <= version,
                  f"state_format is {one_line(repr(state_format))}")
        if version >= 2:
            from rankgroups import sampler_tables

            moves = info["moves"]
            try:
                known = isinstance(moves, str) and bool(sampler_tables.move_kinds(moves))
            except KeyError:
                known = False
            self.need(known, f"the move set {one_line(repr(moves))} is not one this version "
                      "knows")
            self.need(isinstance(info["has_advantaged"], bool), "has_advantaged is not a bool")
        games = header["games"]
        if games is not None:
            self.need(isinstance(games, dict), "the header's 'games' is not a dict")
            flags = ("per_game", "home", "advantaged") if version >= 2 else ("per_game",)
            for key in ("num_games", "num_ties") + flags:
                self.need(key in games, f"the header's 'games' has no {key!r}")
            for key in flags:
                self.need(isinstance(games[key], bool), f"games.{key} is not a bool")
            self.need(_whole(games["num_games"]) and games["num_games"] >= 0,
                      f"num_games is {one_line(repr(games['num_games']))}")
            self.need(_finite_real(games["num_ties"]) and games["num_ties"] >= 0,
                      f"num_ties is {one_line(repr(games['num_ties']))}")
            if version >= 2:
                self.need(not games["home"] or games["per_game"],
                          "the games have a home side but are not kept game by game")
                self.need(games["home"] == games["advantaged"] or not games["per_game"],
                          "the games' home side and their lists of home games disagree")
        self._check_settings(header["settings"], games)

    def _check_settings(self, settings: dict, games) -> None:
        kinds = {"chains": (_whole, 1), "samples": (_whole, 1), "burn": (_whole, 0),
                 "seed": (_whole, 0), "num_games": (_whole, 1)}
        for key, (kind, least) in kinds.items():
            if key in settings:
                value = settings[key]
                self.need(kind(value) and value >= least,
                          f"the setting {key} is {one_line(repr(value))}, not a whole number "
                          f"of at least {least}")
        if "timeout" in settings:
            timeout = _restore_float(settings["timeout"])
            self.need(_real(timeout) and timeout > 0,
                      f"the setting timeout is {one_line(repr(settings['timeout']))}")
        if "interrupted" in settings:
            self.need(isinstance(settings["interrupted"], bool), "the setting interrupted is "
                      "not a bool")
        if games is not None:
            for key in ("num_games", "num_ties"):
                if key in settings:
                    self.need(settings[key] == games[key],
                              f"the setting {key} ({one_line(repr(settings[key]))}) is not "
                              f"the games' ({games[key]!r})")

    def players(self, header: dict) -> list:
        names = []
        for k, value in enumerate(header["players"]):
            try:
                names.append(_decode_name(value))
            except (ValueError, RecursionError) as err:
                self.fail(f"player {k} is not a name ({one_line(err)})")
        try:
            distinct = len(set(names)) == len(names)
        except RecursionError:
            distinct = False
        self.need(distinct, "the players list a name twice")
        return names

    # -- arrays ----------------------------------------------------------------------

    def expected_arrays(self, header: dict) -> set[str]:
        from rankgroups import sampler_tables

        info = header["fit"]
        names = {"partitions", "scores", "component", *SAMPLE_VALUES, *sampler_tables.terms()}
        parameters = set(sampler_tables.parameters())
        if info["state_format"] >= 2:
            names |= parameters | {"acceptance"}
        else:
            # The first layout had no order effect; a file may hold it or not.
            names |= parameters - {"order_effect"}
            if "order_effect" in header["arrays"]:
                names.add("order_effect")
        games = header["games"]
        if games is not None:
            names |= {f"{kind}_{part}" for kind in ("wins", "ties")
                      for part in ("rows", "opponents", "weights")}
            if games["per_game"]:
                names |= set(GAME_ARRAYS)
            if games.get("home"):
                names.add("home")
            if games.get("advantaged"):
                names |= {"advantaged_rows", "advantaged_opponents", "advantaged_outcomes"}
        return names

    def read(self, name: str, kind: str, shape: tuple) -> np.ndarray:
        itemsize = {"i4": 4, "i8": 8, "f8": 8, "b1": 1}[kind]
        return self.archive.read_array(name, kind[0], itemsize, shape)

    def samples(self, header: dict, n: int) -> dict[str, np.ndarray]:
        """The arrays of the samples, checked for range and agreement."""
        from rankgroups import sampler_tables

        info = header["fit"]
        partitions = self.read("partitions", "i4", (None, n))
        m = partitions.shape[0]
        arrays = {"partitions": partitions, "scores": self.read("scores", "f8", (m, n))}
        for name in ("num_groups", "chain_id"):
            arrays[name] = self.read(name, "i8", (m,))
        for name in ("beta",) + sampler_tables.terms() + sampler_tables.parameters():
            if name == "order_effect" and name not in header["arrays"]:
                continue  # the first layout
            arrays[name] = self.read(name, "f8", (m,))
        if info["state_format"] >= 2:
            kinds = len(sampler_tables.move_kinds(info["moves"]))
            arrays["acceptance"] = self.read("acceptance", "f8", (m, kinds))

        groups = arrays["num_groups"]
        self.need(bool(((groups >= 1) & (groups <= n)).all()) if m else True,
                  "num_groups is not from 1 to the number of players in every sample")
        if m and n:
            self.need(int(partitions.min()) >= 0, "a partition holds a negative label")
            self.need(bool((partitions.max(axis=1) < groups).all()),
                      "a partition holds a label not below its sample's number of groups")
            ordered = np.sort(partitions, axis=1)
            distinct = 1 + np.count_nonzero(np.diff(ordered, axis=1), axis=1)
            self.need(bool((distinct == groups).all()),
                      "num_groups is not the number of groups of its sample's partition")
        self.need(bool(np.isfinite(arrays["scores"]).all()), "a score is not a finite number")
        chain = arrays["chain_id"]
        first, count = info["first_chain"], len(info["ladders"])
        self.need(bool(((chain >= first) & (chain < first + count)).all()),
                  "a sample's chain_id is not one of the fit's chains")
        self.need(bool((np.diff(chain) >= 0).all()),
                  "the samples are not in the order of their chains")
        settings = header["settings"]
        if m and "samples" in settings and _whole(settings["samples"]):
            recorded = np.bincount(chain - first, minlength=count)
            self.need(int(recorded.max()) <= settings["samples"],
                      "a chain holds more samples than the fit asked of it")
            self.need(info["stop_reason"] is not None
                      or bool((recorded == settings["samples"]).all()),
                      "the fit ended complete but a chain holds fewer samples than it asked")
        beta = arrays["beta"]
        self.need(bool((np.isfinite(beta) & (beta > 0)).all()),
                  "a sample's beta is not a positive number")
        for name in sampler_tables.terms():
            self.need(bool(np.isfinite(arrays[name]).all()),
                      f"the term {name} is not a finite number in every sample")
        for name in sampler_tables.parameters():
            if name not in arrays:
                continue
            values = arrays[name]
            low, high = PARAMETER_RANGES.get(name, (-math.inf, math.inf))
            self.need(bool((np.isfinite(values) & (values >= low) & (values <= high)).all()),
                      f"the parameter {name} is not a finite number from {low:g} to {high:g} "
                      "in every sample")
        if "acceptance" in arrays:
            rates = arrays["acceptance"]
            self.need(bool((np.isnan(rates) | ((rates >= 0) & (rates <= 1))).all()),
                      "an acceptance rate is not a share from 0 to 1")
        return arrays

    def games(self, header: dict, players: list, arrays: dict) -> object | None:
        """The games, every array checked and the derived ones (contest
        lists, counts of games and ties) computed again from the games."""
        from rankgroups.games.contest_lists import ContestLists, results_to_lists
        from rankgroups.games.home import advantaged_lists
        from rankgroups.games.reading import Games

        declared = header["games"]
        if declared is None:
            return None
        n = len(players)
        lists = {}
        for kind in ("wins", "ties"):
            lists[kind] = self._contest_arrays(kind, n, "f8", ())
        advantaged = None
        if declared.get("advantaged"):
            advantaged = self._contest_arrays("advantaged", n, "f8", (3,))
        per_game = [None] * 4
        home = None
        if declared["per_game"]:
            g = declared["num_games"]
            first, second = (self.read(name, "i8", (g,)) for name in ("first", "second"))
            outcome, weight = (self.read(name, "f8", (g,)) for name in ("outcome", "weight"))
            for name, numbers_ in (("first", first), ("second", second)):
                self.need(bool(((numbers_ >= 0) & (numbers_ < n)).all()),
                          f"the games' {name} players are not player numbers below {n}")
            self.need(not bool((first == second).any()), "a game has one player on both sides")
            self.need(bool(np.isin(outcome, OUTCOMES).all()),
                      "a game's outcome is not 1, 0.5 or 0")
            self.need(bool((np.isfinite(weight) & (weight >= 0)).all()),
                      "a game's weight is not a finite number, not negative")
            if declared.get("home"):
                home = self.read("home", "b1", (g,))
            per_game = [first, second, outcome, weight]
            # The contest lists, the games with a home side and the ties are
            # what the games make of them.
            neutral = np.ones(g, dtype=bool) if home is None else ~home
            made = results_to_lists(first[neutral].tolist(), second[neutral].tolist(),
                                    outcome[neutral].tolist(), players=list(range(n)),
                                    weights=weight[neutral].tolist())
            for kind in ("wins", "ties"):
                self.need(_same_lists(lists[kind], _lists_to_arrays(getattr(made, kind))),
                          f"the {kind} lists are not those of the games")
            if home is not None:
                self.need(_same_lists(advantaged, _advantaged_to_arrays(
                    advantaged_lists(first, second, outcome, weight, home, n))),
                    "the lists of home games are not those of the games")
            self.need(float(weight[outcome == 0.5].sum()) == declared["num_ties"],
                      "num_ties is not the weight of the games' ties")
        contests = ContestLists(players, *(_arrays_to_lists(*lists[kind])
                                           for kind in ("wins", "ties")))
        return Games(contests, declared["num_games"], float(declared["num_ties"]), *per_game, home,
                     None if advantaged is None else _arrays_to_advantaged(*advantaged))

    def _contest_arrays(self, kind: str, n: int, value_kind: str, width: tuple):
        rows = self.read(f"{kind}_rows", "i8", (n + 1,))
        self.need(int(rows[0]) == 0 and bool((np.diff(rows) >= 0).all()),
                  f"{kind}_rows does not start at 0 and grow")
        count = int(rows[-1])
        opponents = self.read(f"{kind}_opponents", "i8", (count,))
        values_name = f"{kind}_outcomes" if kind == "advantaged" else f"{kind}_weights"
        values = self.read(values_name, value_kind, (count,) + width)
        self.need(bool(((opponents >= 0) & (opponents < n)).all()),
                  f"{kind}_opponents holds a number that is not a player's")
        owner = np.repeat(np.arange(n), np.diff(rows))
        self.need(not bool((opponents == owner).any()), f"{kind}_opponents lists a player "
                  "against itself")
        pairs = np.unique(owner * n + opponents) if count else opponents
        self.need(len(pairs) == count, f"{kind}_opponents lists an opponent twice in a row")
        self.need(bool((np.isfinite(values) & (values >= 0)).all()),
                  f"{values_name} holds a value that is not a finite number, not negative")
        return rows, opponents, values

    def components(self, header: dict, games, n: int) -> list[list[int]]:
        from rankgroups.games.reading import components

        component = self.read("component", "i8", (n,))
        if not n:
            return []
        self.need(int(component.min()) >= 0 and int(component.max()) < n,
                  "a player's component is not a number below the number of players")
        counts = np.bincount(component)
        self.need(bool((counts > 0).all()), "the components are not numbered from 0 without gaps")
        order = np.argsort(component, kind="stable")
        parts = [part.tolist() for part in np.split(order, np.cumsum(counts)[:-1])]
        if games is not None:
            self.need(parts == components(games.contests, games.advantaged),
                      "the components are not those of the games")
        return parts


def _same_lists(saved: tuple, made: tuple) -> bool:
    return all(a.shape == b.shape and np.array_equal(a, b) for a, b in zip(saved, made))


def load(path):
    """The `Fit` saved at `path` by `Fit.save`, exactly as it was saved.

    Raises FileNotFoundError when there is no such file (OSError for other
    failures to read it), and `rankgroups.SavedFormatError` (a ValueError),
    with one line saying what is wrong, when the file is not a saved fit, is
    one in a newer format than this version reads, or was damaged after it
    was saved."""
    import warnings

    import MCMC_core

    from rankgroups.fitting import defaults
    from rankgroups.results.fit import Fit

    path = Path(path)
    with open(path, "rb") as stream:
        archive = Archive(path, stream)
        loader = _Loader(path, archive)
        with archive.zip:
            text = archive.read_bytes(HEADER)
            # The format and its version first, so that a newer file is told
            # as such whatever else it changed.
            header = loader.header(text)
            if CHECKSUMS in archive.members:
                archive.load_checksums()
                archive.check(HEADER, text)
            flag = header.get("checksums", False)
            loader.need(isinstance(flag, bool), "the header's 'checksums' is not a bool")
            if flag and archive.checksums is None:
                archive.info(CHECKSUMS)  # missing: says so
            loader.check_header(header)
            players = loader.players(header)
            n = len(players)
            expected = loader.expected_arrays(header)
            listed = set(header["arrays"])
            if listed != expected:
                missing, extra = sorted(expected - listed), sorted(listed - expected)
                loader.fail("the header's arrays are not those of a saved fit ("
                            + "; ".join(filter(None, [
                                missing and "missing " + ", ".join(missing),
                                extra and "unknown " + one_line(", ".join(extra))])) + ")")
            samples = loader.samples(header, n)
            games = loader.games(header, players, samples)
            components = loader.components(header, games, n)
    info = header["fit"]
    if games is not None and header["version"] >= 2:
        held = games.advantaged is not None and any(
            sum(outcomes) > 0 for row in games.advantaged for outcomes in row.values())
        loader.need(info["has_advantaged"] == held,
                    "has_advantaged does not say whether the games have a home side")
    if "order_effect" in samples and not (header["version"] >= 2 and info["has_advantaged"]):
        eta = samples["order_effect"]
        loader.need(bool((eta == eta[:1]).all()),
                    "the order effect moves in a fit without games at home")
    native = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    state = {
        "format": info["state_format"], "num_nodes": n, "arrays": samples,
        "stop_reason": info["stop_reason"], "start_partition": info["start_partition"],
        "ladders": [[_restore_float(x) for x in row] for row in info["ladders"]],
        "exchange_rates": [[_restore_float(x) for x in row] for row in info["exchange_rates"]],
        "first_chain": info["first_chain"]}
    if header["version"] >= 2:
        state.update(moves=info["moves"], has_advantaged=info["has_advantaged"])
    else:
        # Version 1 did not say: its fits came from `rankgroups.fit`'s
        # default move set as a rule; their rates are NaN either way.
        state["moves"] = defaults.DEFAULT_MOVES or "classic"
    try:
        native.__setstate__(state)
    except (TypeError, ValueError) as err:
        loader.fail(f"the samples cannot be read ({one_line(err)})")
    settings = {k: _restore_float(v) for k, v in header["settings"].items()}
    with warnings.catch_warnings():
        # The names were checked, and warned about, when the fit was made.
        warnings.simplefilter("ignore")
        try:
            return Fit(native, players, settings=settings, games=games,
                       min_games=header["min_games"], components=components)
        except ValueError as err:
            loader.fail(one_line(err))
