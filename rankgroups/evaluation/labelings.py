"""Compare two labelings of the same players (for example inferred groups and
known conferences).

Labels are arbitrary hashable values; only which players share a label
matters, so both functions are invariant under renaming the labels.
"""

from __future__ import annotations

from collections import Counter
from collections.abc import Hashable, Iterable
from fractions import Fraction
from math import comb

import pandas as pd

__all__ = ["contingency_table", "adjusted_rand_index"]


def _paired(labels_a: Iterable[Hashable], labels_b: Iterable[Hashable]) -> tuple[list, list]:
    a, b = list(labels_a), list(labels_b)
    if len(a) != len(b):
        raise ValueError(
            f"labels_a has {len(a)} entries and labels_b has {len(b)}; "
            "both must label the same players"
        )
    return a, b


def contingency_table(
    labels_a: Iterable[Hashable],
    labels_b: Iterable[Hashable],
    *,
    name_a: str = "a",
    name_b: str = "b",
) -> pd.DataFrame:
    """Count the players for every pair (label in ``labels_a``, label in ``labels_b``).

    Rows are the labels of ``labels_a``, columns those of ``labels_b``, both
    sorted; the axes are named ``name_a`` and ``name_b``.
    """
    a, b = _paired(labels_a, labels_b)
    table = pd.crosstab(
        pd.Series(a, name=name_a, dtype=object), pd.Series(b, name=name_b, dtype=object)
    )
    return table.astype(int)


def adjusted_rand_index(labels_a: Iterable[Hashable], labels_b: Iterable[Hashable]) -> float:
    """Rand index of two partitions, corrected for chance agreement.

    From the contingency counts n_ij, row sums a_i, column sums b_j and n
    players, with every count c standing for its C(c, 2) pairs:

        index    = sum_ij C(n_ij, 2)
        expected = sum_i C(a_i, 2) * sum_j C(b_j, 2) / C(n, 2)
        maximum  = (sum_i C(a_i, 2) + sum_j C(b_j, 2)) / 2
        ARI      = (index - expected) / (maximum - expected)

    It is 1 for identical partitions, near 0 for independent ones and can be
    negative.  The denominator vanishes only when both partitions put every
    player alone, or both put all players together (or there are fewer than
    two players); the partitions are then identical and the result is 1.
    """
    a, b = _paired(labels_a, labels_b)
    pairs_total = comb(len(a), 2)
    pairs_joint = sum(comb(c, 2) for c in Counter(zip(a, b)).values())
    pairs_a = sum(comb(c, 2) for c in Counter(a).values())
    pairs_b = sum(comb(c, 2) for c in Counter(b).values())
    if pairs_total == 0:
        return 1.0
    # Exact rational arithmetic: counts of pairs can be large and the
    # difference of index and expectation small.
    expected = Fraction(pairs_a * pairs_b, pairs_total)
    maximum = Fraction(pairs_a + pairs_b, 2)
    if maximum == expected:
        return 1.0
    return float((pairs_joint - expected) / (maximum - expected))
