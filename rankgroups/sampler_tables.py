"""The sampler's names, read from the native module: the model parameters,
the description-length terms, the move kinds of each move set and the
arguments of the native functions.

Kept in the module's own tables so that a new parameter, term, move kind or
fit option reaches the Python layer without a list to copy here.  Read on first use,
so that the pure-Python front end still imports without the native build.
"""

from __future__ import annotations

import functools

__all__ = ["parameters", "terms", "move_kinds", "arguments"]


@functools.cache
def _tables():
    from rankgroups import _native

    return _native()._tables


def parameters() -> tuple[str, ...]:
    """The model parameters recorded with every sample, in table order."""
    return tuple(_tables().PARAMETERS)


def terms() -> tuple[str, ...]:
    """The description-length terms recorded with every sample, in table order."""
    return tuple(_tables().TERMS)


def move_kinds(moves: str) -> tuple[str, ...]:
    """The move kinds of the move set `moves` ("classic" or "posterior")."""
    return tuple(_tables().MOVE_KINDS[moves])


def arguments(function: str) -> tuple[tuple[str, str, str | None], ...]:
    """The arguments of a native function ("fit_backend", "search_start",
    "MCMC.__init__") in their order: (name, type of the stubs, default as
    Python source or None when required)."""
    return tuple(tuple(row) for row in _tables().ARGUMENTS[function])
