"""The sampler's names, read from the native module: the model parameters,
the description-length terms and the move kinds of each move set.

Kept in the module's own tables so that a new parameter, term or move kind
reaches the Python layer without a list to copy here.  Read on first use,
so that the pure-Python front end still imports without the native build.
"""

from __future__ import annotations

import functools

__all__ = ["parameters", "terms", "move_kinds"]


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
