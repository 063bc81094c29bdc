"""Player names as the user wrote them.

A player is one name.  Two spellings that Python holds equal (1, 1.0 and
True; 1 and numpy.int64(1) are one spelling) would silently become one
player, and two different names that print the same (1 and '1'; 'é' as one
character and as 'e' with a combining accent) would share a label in the
samples, the exports and the plots, or look like one player in them, so
both are refused with the two spellings named.  Names that differ only in
case or surrounding spaces are most often one player typed twice: they are
kept apart, with a warning.
"""

from __future__ import annotations

import unicodedata
import warnings
from collections.abc import Hashable, Iterable

__all__ = ["check_names", "NameWarning", "label"]

# Pairs of suspicious names listed in the warning before "...".
SHOWN_PAIRS = 5


class NameWarning(UserWarning):
    """Two player names differ only in case or surrounding spaces."""


def label(name: Hashable) -> str:
    """The text that labels a player in column names, coordinates and files."""
    return name if isinstance(name, str) else str(name)


def check_names(*columns: Iterable[Hashable], stacklevel: int = 2,
                look_alikes: bool = True) -> None:
    """Refuse equal names of different spellings and different names with
    one label (ValueError naming both).  With `look_alikes` (names read from
    games), also refuse names whose labels print the same in different
    Unicode characters, and warn (NameWarning, once) about names that differ
    only in case or surrounding spaces."""
    first_spelling: dict[Hashable, Hashable] = {}
    for column in columns:
        for name in column:
            seen = first_spelling.setdefault(name, name)
            if seen is not name and (type(seen) is not type(name)
                                     or (type(name) is not str and repr(seen) != repr(name))):
                raise ValueError(
                    f"the player names {seen!r} ({type(seen).__name__}) and {name!r} "
                    f"({type(name).__name__}) are equal in Python and would be one player; "
                    "write every player's name one way")
    by_label: dict[str, Hashable] = {}
    for name in first_spelling:
        other = by_label.setdefault(label(name), name)
        if other is not name:
            raise ValueError(
                f"the player names {other!r} and {name!r} are different but both read "
                f"{label(name)!r} in tables and files; write every player's name one way")
    if not look_alikes:
        return
    # Canonically equivalent texts (NFC) are drawn alike by every font.
    composed: dict[str, str] = {}
    for text in by_label:
        form = unicodedata.normalize("NFC", text)
        other = composed.setdefault(form, text)
        if other != text:
            raise ValueError(
                f"the player names {other!r} and {text!r} print the same but are written with "
                f"different Unicode characters ({ascii(other)} and {ascii(text)}); write every "
                "player's name one way")
    folded: dict[str, list[str]] = {}
    for form, text in composed.items():
        folded.setdefault(form.strip().casefold(), []).append(text)
    similar = sorted(sorted(names) for names in folded.values() if len(names) > 1)
    if similar:
        shown = "; ".join(" and ".join(repr(n) for n in names) for names in similar[:SHOWN_PAIRS])
        more = "; ..." if len(similar) > SHOWN_PAIRS else ""
        warnings.warn(
            f"player names that differ only in case or surrounding spaces are different players: "
            f"{shown}{more}; if they are one player, write the name one way",
            NameWarning, stacklevel=stacklevel)
