"""Predictions from a fit written by ``python -m rankgroups fit --out DIR``.

The folder holds the fit saved by `Fit.save` (fit.rgfit, read with
`rankgroups.load`): every sample's scores, ties parameter and, for a fit
with a home side, order effect are all a prediction needs.  A folder
written before the fit was saved there is read from its samples.csv
(columns ``score[NAME]``, ``ties_parameter`` and ``order_effect`` when
there is one), which must hold finite numbers and as many samples as the
settings say the fit recorded.  Only a complete folder (with its marker) is
read, and every file its marker lists must have the size and checksum the
marker records.
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import NamedTuple

import numpy as np
import pandas as pd

from rankgroups.fitting import defaults
from rankgroups.cli.output_folder import MARKER, SETTINGS, is_complete, marker_entries
from rankgroups.games.home import neutral_values
from rankgroups.results.outcomes import prediction_table
from rankgroups.results.whole_files import digest_of, written_whole

__all__ = ["SavedFit", "SavedFitError", "read_saved_fit", "write_csv_whole"]

SCORE_PREFIX, SCORE_SUFFIX = "score[", "]"
SAVED_FIT = "fit.rgfit"


class SavedFitError(Exception):
    """The folder is not a complete output of fit --out."""


class SavedFit(NamedTuple):
    players: list[str]
    scores: np.ndarray  # (samples, players)
    ties_parameter: np.ndarray  # (samples,)
    order_effect: np.ndarray | None = None  # (samples,), for a fit with a home side

    def predict_table(self, fixtures: pd.DataFrame, first: str, second: str,
                      row_name=lambda k: f"row {k}", neutral: str | None = None) -> pd.DataFrame:
        """Predictions of every row of `fixtures` (names as text in columns
        `first` and `second`); errors name the column, the row and the name.
        For a fit with a home side the first player plays at home unless the
        column `neutral` says True (1, yes)."""
        index = {name: i for i, name in enumerate(self.players)}
        numbers = {}
        for role, column in (("first", first), ("second", second)):
            if column not in fixtures.columns:
                shown = ", ".join(repr(c) for c in list(fixtures.columns)[:20])
                raise ValueError(f"{role}={column!r} is not a column of the fixtures; "
                                 f"its columns are {shown}")
            names = fixtures[column].tolist()
            for k, name in enumerate(names):
                if name not in index:
                    raise ValueError(f"{role} (column {column!r}), {row_name(k)}: {name!r} is "
                                     "not a player of the fit")
            numbers[role] = np.array([index[name] for name in names], dtype=np.int64)
        same = np.flatnonzero(numbers["first"] == numbers["second"])
        if same.size:
            k = int(same[0])
            raise ValueError(f"{row_name(k)}: {fixtures[first].iloc[k]!r} against itself; a game "
                             "needs two different players")
        if len(fixtures) == 0:
            raise ValueError("there are no fixtures to predict")
        home = np.ones(len(fixtures), dtype=bool)
        if neutral is not None:
            if neutral not in fixtures.columns:
                raise ValueError(f"neutral={neutral!r} is not a column of the fixtures")
            home = ~neutral_values(fixtures[neutral].tolist(),
                                   lambda k: f"neutral (column {neutral!r}), {row_name(k)}")
        return prediction_table(fixtures[first].tolist(), fixtures[second].tolist(), self.scores,
                                numbers["first"], numbers["second"], self.ties_parameter,
                                defaults.HDI_PROB, self.order_effect, home)


def _verified(folder: Path) -> dict:
    """The files the marker lists, each checked against the size and
    checksum it records (markers of earlier versions record none)."""
    listed = marker_entries(folder)
    if listed is None:
        raise SavedFitError(f"--fit {folder}: its marker {MARKER} is damaged")
    for name, recorded in listed.items():
        if recorded is None:
            continue
        try:
            found = digest_of(folder / name)
        except OSError as err:
            raise SavedFitError(f"--fit {folder}: cannot read {name}, which {MARKER} lists "
                                f"({err.strerror})") from None
        if found[0] != recorded[0]:
            raise SavedFitError(f"--fit {folder}: {name} holds {found[0]} bytes where "
                                f"{MARKER} records {recorded[0]}; it was changed or cut after "
                                "the fit wrote it")
        if found[1] != recorded[1]:
            raise SavedFitError(f"--fit {folder}: {name} is not the file the fit wrote (its "
                                f"checksum differs from the one in {MARKER})")
    return listed


def read_saved_fit(folder: Path) -> SavedFit:
    if not folder.is_dir():
        raise SavedFitError(f"--fit {folder} is not a folder")
    if not is_complete(folder):
        raise SavedFitError(f"--fit {folder} is not a complete output of `fit --out` "
                            "(its marker is missing)")
    listed = _verified(folder)
    if SAVED_FIT in listed:
        from rankgroups.results.fit_file import load

        try:
            fitted = load(folder / SAVED_FIT)
        except (OSError, ValueError) as err:
            raise SavedFitError(f"--fit {folder}: cannot read {SAVED_FIT}: {err}") from None
        arrays = fitted.native.sample_arrays()
        return SavedFit([str(p) for p in fitted.players], arrays["scores"],
                        arrays["ties_parameter"], arrays.get("order_effect"))
    # A folder written before the fit was saved there: its samples as a table.
    try:
        samples = pd.read_csv(folder / "samples.csv", dtype={"chain": "Int64"})
    except (OSError, ValueError) as err:
        raise SavedFitError(f"--fit {folder}: cannot read samples.csv: "
                            f"{' '.join(str(err).split())}") from None
    columns = [c for c in samples.columns
               if c.startswith(SCORE_PREFIX) and c.endswith(SCORE_SUFFIX)]
    if not columns or "ties_parameter" not in samples.columns or samples.empty:
        raise SavedFitError(f"--fit {folder}: samples.csv holds no scores")
    players = [c[len(SCORE_PREFIX):-len(SCORE_SUFFIX)] for c in columns]
    values = [*columns, "ties_parameter"] + (["order_effect"] if "order_effect" in samples else [])
    try:
        table = samples[values].to_numpy(dtype=float)
    except (TypeError, ValueError):
        table = np.full((1, 1), np.nan)
    if not np.isfinite(table).all():
        raise SavedFitError(f"--fit {folder}: samples.csv holds a value that is not a finite "
                            "number (cut short?)")
    recorded = _recorded_samples(folder)
    if recorded is not None and recorded != len(samples):
        raise SavedFitError(f"--fit {folder}: samples.csv holds {len(samples)} samples where "
                            f"the fit recorded {recorded} ({SETTINGS}); it was cut or changed")
    order_effect = (samples["order_effect"].to_numpy(dtype=float)
                    if "order_effect" in samples.columns else None)
    return SavedFit(players, samples[columns].to_numpy(dtype=float),
                    samples["ties_parameter"].to_numpy(dtype=float), order_effect)


def _recorded_samples(folder: Path) -> int | None:
    """The number of samples the fit recorded, as its settings say."""
    try:
        settings = json.loads((folder / SETTINGS).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    recorded = settings.get("samples_recorded") if isinstance(settings, dict) else None
    return recorded if isinstance(recorded, int) and not isinstance(recorded, bool) else None


def write_csv_whole(table: pd.DataFrame, path: Path) -> None:
    """Write `table` to a temporary file beside `path` and rename it into
    place: the file is the whole table or the earlier file."""
    if path.is_dir():
        raise OSError(f"--out {path} is a folder")
    with written_whole(path, "w", encoding="utf-8") as stream:
        table.to_csv(stream, index=False)
