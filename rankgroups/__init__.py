"""Groups and rankings from pairwise contests.

``rankgroups.fit`` fits a table of games and returns a ``Fit`` with ratings,
groups, predictions, diagnostics and plots by player name.

The pure-Python front end is importable on its own.  The sampler lives in the
native module ``MCMC_core``; its names ``MCMC``, ``fit_backend``,
``FitResult`` and ``BookkeepingError`` (raised when an internal consistency
check fails inside a call) are re-exported here and imported on first use, so that a
missing or broken native build shows up as a clear ImportError where the
sampler is needed, not when the package loads.  ``rankgroups.fit_backend``
is the native function behind a check of its contest lists, which turns
names or tables passed by mistake into a short error.
"""

from __future__ import annotations

import importlib
import importlib.metadata

from rankgroups.evaluation.backtest import Backtest, backtest
from rankgroups.evaluation.labelings import adjusted_rand_index, contingency_table
from rankgroups.fitting.driver import ConvergenceWarning, Fit, fit
from rankgroups.games.contest_lists import ContestLists, contests_to_lists, results_to_lists
from rankgroups.games.names import NameWarning
from rankgroups.games.records import FewGamesWarning
from rankgroups.results.fit_file import load

__all__ = [
    "fit",
    "Fit",
    "load",
    "backtest",
    "Backtest",
    "ConvergenceWarning",
    "FewGamesWarning",
    "NameWarning",
    "__version__",
    "ContestLists",
    "contests_to_lists",
    "results_to_lists",
    "contingency_table",
    "adjusted_rand_index",
    "MCMC",
    "fit_backend",
    "FitResult",
    "BookkeepingError",
]

_NATIVE_NAMES = ("MCMC", "fit_backend", "FitResult", "BookkeepingError")

try:
    __version__ = importlib.metadata.version("rankgroups")
except importlib.metadata.PackageNotFoundError:  # run from a source tree never installed
    __version__ = "0+unknown"


def _native():
    try:
        return importlib.import_module("MCMC_core")
    except ImportError as err:
        raise ImportError(
            "the sampler of rankgroups is the native extension module MCMC_core, "
            f"which could not be imported ({err}); install the package with "
            "`pip install .` into a CPython 3.13 environment, for example with "
            "`bash scripts/setup_env.sh`"
        ) from err


def __getattr__(name: str):
    if name == "fit_backend":
        from rankgroups.fitting.checked_backend import wrapped_fit_backend

        return wrapped_fit_backend()
    if name in _NATIVE_NAMES:
        return getattr(_native(), name)
    raise AttributeError(f"module 'rankgroups' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_NATIVE_NAMES))
