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

__all__ = [
    "fit",
    "Fit",
    "load",
    "SavedFormatError",
    "ClusterLostError",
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
# Where each name of the front end lives.  They are imported on first use,
# so that importing the package costs next to nothing (numpy, pandas and
# the sampler load with the first name that needs them) and the command
# line can answer Ctrl-C during its imports (see rankgroups.__main__).
_FRONT_END = {
    "fit": "rankgroups.fitting.driver",
    "Fit": "rankgroups.results.fit",
    "ConvergenceWarning": "rankgroups.results.fit",
    "load": "rankgroups.results.fit_file",
    "SavedFormatError": "rankgroups.results.fit_archive",
    "ClusterLostError": "rankgroups.fitting.executors",
    "backtest": "rankgroups.evaluation.backtest",
    "Backtest": "rankgroups.evaluation.backtest",
    "adjusted_rand_index": "rankgroups.evaluation.labelings",
    "contingency_table": "rankgroups.evaluation.labelings",
    "ContestLists": "rankgroups.games.contest_lists",
    "contests_to_lists": "rankgroups.games.contest_lists",
    "results_to_lists": "rankgroups.games.contest_lists",
    "NameWarning": "rankgroups.games.names",
    "FewGamesWarning": "rankgroups.games.records",
}

_SUBPACKAGES = ("games", "fitting", "results", "evaluation", "cli")


def _version() -> str:
    import importlib.metadata

    try:
        return importlib.metadata.version("rankgroups")
    except importlib.metadata.PackageNotFoundError:  # run from a source tree never installed
        return "0+unknown"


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
    if name in _FRONT_END:
        value = getattr(importlib.import_module(_FRONT_END[name]), name)
        globals()[name] = value
        return value
    if name in _SUBPACKAGES:
        # As when the names above were imported with the package: their
        # modules loaded, so that rankgroups.games.reading and the like work
        # after a plain `import rankgroups`.
        for module in sorted(set(_FRONT_END.values())):
            importlib.import_module(module)
        return importlib.import_module(f"{__name__}.{name}")
    if name == "__version__":
        globals()[name] = value = _version()
        return value
    if name == "fit_backend":
        from rankgroups.fitting.checked_backend import wrapped_fit_backend

        return wrapped_fit_backend()
    if name in _NATIVE_NAMES:
        return getattr(_native(), name)
    raise AttributeError(f"module 'rankgroups' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
