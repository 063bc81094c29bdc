"""Predictions from a fit written by ``python -m rankgroups fit --out DIR``.

The folder holds the fit saved by `Fit.save` (fit.rgfit, read with
`rankgroups.load`): every sample's scores, ties parameter and, for a fit
with a home side, order effect are all a prediction needs.  A folder
written before the fit was saved there is read from its samples.csv
(columns ``score[NAME]``, ``ties_parameter`` and ``order_effect`` when
there is one).  Only a complete folder (with its marker) is read.
"""

from __future__ import annotations

import os
import tempfile
from pathlib import Path
from typing import NamedTuple

import numpy as np
import pandas as pd

from rankgroups.fitting import defaults
from rankgroups.cli.output_folder import is_complete
from rankgroups.games.home import neutral_values
from rankgroups.results.outcomes import prediction_table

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


def read_saved_fit(folder: Path) -> SavedFit:
    if not folder.is_dir():
        raise SavedFitError(f"--fit {folder} is not a folder")
    if not is_complete(folder):
        raise SavedFitError(f"--fit {folder} is not a complete output of `fit --out` "
                            "(its marker is missing)")
    saved = folder / SAVED_FIT
    if saved.exists():
        from rankgroups.results.fit_file import load

        try:
            fitted = load(saved)
        except (OSError, ValueError) as err:
            raise SavedFitError(f"--fit {folder}: cannot read {SAVED_FIT}: {err}") from None
        arrays = fitted.native.sample_arrays()
        return SavedFit([str(p) for p in fitted.players], arrays["scores"],
                        arrays["ties_parameter"], arrays.get("order_effect"))
    try:
        samples = pd.read_csv(folder / "samples.csv", dtype={"chain": "Int64"})
    except (OSError, ValueError) as err:
        raise SavedFitError(f"--fit {folder}: cannot read samples.csv: {err}") from None
    columns = [c for c in samples.columns
               if c.startswith(SCORE_PREFIX) and c.endswith(SCORE_SUFFIX)]
    if not columns or "ties_parameter" not in samples.columns or samples.empty:
        raise SavedFitError(f"--fit {folder}: samples.csv holds no scores")
    players = [c[len(SCORE_PREFIX):-len(SCORE_SUFFIX)] for c in columns]
    order_effect = (samples["order_effect"].to_numpy(dtype=float)
                    if "order_effect" in samples.columns else None)
    return SavedFit(players, samples[columns].to_numpy(dtype=float),
                    samples["ties_parameter"].to_numpy(dtype=float), order_effect)


def write_csv_whole(table: pd.DataFrame, path: Path) -> None:
    """Write `table` to a temporary file beside `path` and rename it into
    place: the file is the whole table or the earlier file."""
    if path.is_dir():
        raise OSError(f"--out {path} is a folder")
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.tmp-", dir=path.absolute().parent)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            table.to_csv(stream, index=False)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise
