"""A `Fit` kept: pickled (to send between processes) or saved to a file
(`Fit.save`, `rankgroups.load`) that later versions of rankgroups read.

The file is a zip archive, written whole or not at all (into a temporary
file beside the target, renamed into place when complete):

- ``header.json``: ``{"format": "rankgroups-fit", "version": 2, ...}``: the
  version of rankgroups that wrote it, the players' names, the fit's
  settings, ``min_games``, the counts of games and ties (and whether the
  games have a home side), how the fit ended (``stop_reason``), its start
  partition, ladders and exchange rates, its move set, whether its data
  held games with a home side, and the names of the arrays;
- ``arrays/NAME.npy``: numpy's own array format (read with
  ``allow_pickle=False``): the samples (``partitions`` and ``scores``,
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
  every player (``component``).

Names are written as JSON with their type: text, whole numbers (any size),
floating-point numbers, booleans, None and tuples of these; a fit whose
names are other objects can be pickled but not saved.

``version`` numbers the layout.  A later rankgroups that changes it raises
the number and keeps reading every earlier one; this version reads
versions 1 and 2 and refuses a newer file with a message that says so.
Version 1 had no order effect, no acceptance rates and no move set: its
fits load with the order effect 0 (a fit without a home side), the rates
NaN (not recorded) and the move set of `rankgroups.fit`'s default.
"""

from __future__ import annotations

import io
import json
import math
import os
import tempfile
import zipfile
from pathlib import Path

import numpy as np

__all__ = ["save", "load", "FORMAT", "VERSION", "SavedFormatError"]

FORMAT = "rankgroups-fit"
VERSION = 2


class SavedFormatError(ValueError):
    """The file is not a saved fit this version of rankgroups reads."""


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
    kind, content = value
    if kind == "bool":
        return bool(content)
    if kind == "str":
        return str(content)
    if kind == "int":
        return int(content)
    if kind == "float":
        return float(content)
    if kind == "none":
        return None
    if kind == "tuple":
        return tuple(_decode_name(part) for part in content)
    raise SavedFormatError(f"a player name of unknown kind {kind!r}")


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


# --- save and load -------------------------------------------------------------------

def save(fit, path) -> None:
    """Write `fit` to `path` (see the module's description of the format)."""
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
    }
    folder = path.absolute().parent
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.tmp-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as stream, \
                zipfile.ZipFile(stream, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
            archive.writestr("header.json", json.dumps(header))
            for name, array in arrays.items():
                with archive.open(f"arrays/{name}.npy", "w", force_zip64=True) as entry:
                    np.lib.format.write_array(entry, np.ascontiguousarray(array),
                                              allow_pickle=False)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def _read_header(archive: zipfile.ZipFile, path) -> dict:
    try:
        header = json.loads(archive.read("header.json"))
    except (KeyError, ValueError) as err:
        raise SavedFormatError(f"load: {path} is not a saved rankgroups fit "
                               f"(no readable header.json: {err})") from None
    if not isinstance(header, dict) or header.get("format") != FORMAT:
        raise SavedFormatError(f"load: {path} is not a saved rankgroups fit")
    version = header.get("version")
    if not isinstance(version, int) or isinstance(version, bool) or version < 1:
        raise SavedFormatError(f"load: {path} has no valid format version ({version!r})")
    if version > VERSION:
        from rankgroups import __version__

        raise SavedFormatError(
            f"load: {path} was saved in format version {version} "
            f"(by {header.get('written_by', 'a later rankgroups')}); rankgroups {__version__} "
            f"reads format versions up to {VERSION}: upgrade rankgroups to load it")
    return header


def load(path):
    """The `Fit` saved at `path` by `Fit.save`.

    Raises FileNotFoundError when there is no such file, and
    `SavedFormatError` (a ValueError) when it is not a saved fit, or one in
    a newer format than this version reads."""
    import warnings

    import MCMC_core

    from rankgroups.fitting import defaults
    from rankgroups.games.contest_lists import ContestLists
    from rankgroups.results.fit import Fit
    from rankgroups.games.reading import Games

    path = Path(path)
    try:
        archive = zipfile.ZipFile(path)
    except zipfile.BadZipFile:
        raise SavedFormatError(f"load: {path} is not a saved rankgroups fit "
                               "(not a zip archive)") from None
    with archive:
        header = _read_header(archive, path)
        arrays = {}
        for name in header["arrays"]:
            try:
                with archive.open(f"arrays/{name}.npy") as entry:
                    arrays[name] = np.lib.format.read_array(io.BufferedReader(entry),
                                                            allow_pickle=False)
            except (KeyError, ValueError, OSError) as err:
                raise SavedFormatError(f"load: {path}: the array {name!r} cannot be read "
                                       f"({err})") from None
    info = header["fit"]
    not_samples = {"component", "first", "second", "outcome", "weight", "home",
                   "advantaged_rows", "advantaged_opponents", "advantaged_outcomes"} | {
        f"{kind}_{part}" for kind in ("wins", "ties") for part in ("rows", "opponents", "weights")}
    sample_arrays = {k: v for k, v in arrays.items() if k not in not_samples}
    native = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    try:
        state = {
            "format": info["state_format"], "num_nodes": info["num_nodes"],
            "arrays": sample_arrays, "stop_reason": info["stop_reason"],
            "start_partition": info["start_partition"],
            "ladders": [[_restore_float(x) for x in row] for row in info["ladders"]],
            "exchange_rates": [[_restore_float(x) for x in row]
                               for row in info["exchange_rates"]],
            "first_chain": info["first_chain"]}
        if header["version"] >= 2:
            state.update(moves=info["moves"], has_advantaged=info["has_advantaged"])
        else:
            # Version 1 did not say: its fits came from `rankgroups.fit`'s
            # default move set as a rule; their rates are NaN either way.
            state["moves"] = defaults.DEFAULT_MOVES or "classic"
        native.__setstate__(state)
    except (KeyError, TypeError, ValueError) as err:
        raise SavedFormatError(f"load: {path}: the samples cannot be read ({err})") from None
    players = [_decode_name(p) for p in header["players"]]
    component = arrays["component"]
    order = np.argsort(component, kind="stable")
    counts = np.bincount(component, minlength=int(component.max()) + 1 if component.size else 0)
    components = [part.tolist() for part in np.split(order, np.cumsum(counts)[:-1])] \
        if component.size else []
    games = None
    if header["games"] is not None:
        contests = ContestLists(players, *(
            _arrays_to_lists(arrays[f"{kind}_rows"], arrays[f"{kind}_opponents"],
                             arrays[f"{kind}_weights"]) for kind in ("wins", "ties")))
        per_game = ([arrays[k] for k in ("first", "second", "outcome", "weight")]
                    if header["games"]["per_game"] else [None] * 4)
        home = arrays["home"] if header["games"].get("home") else None
        advantaged = (_arrays_to_advantaged(arrays["advantaged_rows"],
                                            arrays["advantaged_opponents"],
                                            arrays["advantaged_outcomes"])
                      if header["games"].get("advantaged") else None)
        games = Games(contests, header["games"]["num_games"], header["games"]["num_ties"],
                      *per_game, home, advantaged)
    settings = {k: _restore_float(v) for k, v in header["settings"].items()}
    with warnings.catch_warnings():
        # The names were checked, and warned about, when the fit was made.
        warnings.simplefilter("ignore")
        return Fit(native, players, settings=settings, games=games,
                   min_games=header["min_games"], components=components)
