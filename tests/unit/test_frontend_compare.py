"""Contingency table and adjusted Rand index of two labelings."""

import itertools
import math
import random

import pytest

from rankgroups.evaluation.labelings import adjusted_rand_index, contingency_table


def pair_confusion_ari(a, b):
    """Adjusted Rand index from the four pair counts, enumerating the pairs:
    an independent route to the same quantity."""
    same_both = same_a = same_b = neither = 0
    for i, j in itertools.combinations(range(len(a)), 2):
        in_a, in_b = a[i] == a[j], b[i] == b[j]
        same_both += in_a and in_b
        same_a += in_a and not in_b
        same_b += in_b and not in_a
        neither += not in_a and not in_b
    numerator = 2 * (same_both * neither - same_a * same_b)
    denominator = (same_both + same_a) * (same_a + neither) + (same_both + same_b) * (same_b + neither)
    return numerator / denominator


@pytest.mark.parametrize(
    "a, b, expected",
    [
        # index 2, expected 6*3/15 = 1.2, maximum 4.5
        ([0, 0, 0, 1, 1, 1], [0, 0, 1, 1, 2, 2], 8 / 33),
        # no pair together in both: index 0, expected 2*2/6, maximum 2
        ([0, 0, 1, 1], [0, 1, 0, 1], -0.5),
        # b coarsens a: index 3, expected 3*7/15, maximum 5
        ([0, 0, 1, 1, 2, 2], [0, 0, 0, 0, 1, 1], 4 / 9),
        # all together against all apart: index 0, expected 0
        ([0, 0, 0, 0], [0, 1, 2, 3], 0.0),
        (["x", "x", "y", "y", "z"], [5, 5, 7, 7, 9], 1.0),
        # the denominator vanishes only for equal trivial partitions
        ([0, 0, 0], [1, 1, 1], 1.0),
        ([0, 1, 2], [2, 1, 0], 1.0),
        ([4], [4], 1.0),
        ([], [], 1.0),
    ],
)
def test_adjusted_rand_index_values(a, b, expected):
    assert adjusted_rand_index(a, b) == pytest.approx(expected, abs=1e-15)
    assert adjusted_rand_index(b, a) == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("seed", range(5))
def test_adjusted_rand_index_properties(seed):
    rng = random.Random(seed)
    n = rng.randint(5, 40)
    a = [rng.randrange(rng.randint(1, 6)) for _ in range(n)]
    b = [rng.randrange(rng.randint(1, 6)) for _ in range(n)]
    ari = adjusted_rand_index(a, b)
    renamed = {label: f"g{k}" for k, label in enumerate(rng.sample(sorted(set(a)), len(set(a))))}
    assert adjusted_rand_index([renamed[x] for x in a], b) == ari
    assert adjusted_rand_index(b, a) == ari
    assert adjusted_rand_index(a, a) == 1.0
    assert ari <= 1.0
    if len(set(a)) not in (1, n) or len(set(b)) not in (1, n):
        assert ari == pytest.approx(pair_confusion_ari(a, b), abs=1e-12)


def test_adjusted_rand_index_is_zero_on_average_by_chance():
    # Target: with both sets of group sizes fixed and the players shuffled,
    # the expected index is exactly 0.  The mean of R independent shuffles is
    # compared with 0 within four standard errors.
    rng = random.Random(2024)
    a = [0] * 10 + [1] * 12 + [2] * 4 + [3] * 12 + [4] * 10 + [5] * 10
    b = [k % 5 for k in range(len(a))]
    values = []
    for _ in range(400):
        rng.shuffle(b)
        values.append(adjusted_rand_index(a, b))
    mean = sum(values) / len(values)
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))
    assert abs(mean) < 4 * sd / math.sqrt(len(values))


def test_contingency_table():
    table = contingency_table([1, 0, 1, 2, 1], ["x", "y", "y", "x", "x"],
                              name_a="group", name_b="conference")
    assert table.index.name == "group" and table.columns.name == "conference"
    assert list(table.index) == [0, 1, 2] and list(table.columns) == ["x", "y"]
    assert table.to_dict(orient="index") == {0: {"x": 0, "y": 1}, 1: {"x": 2, "y": 1},
                                             2: {"x": 1, "y": 0}}


def test_contingency_table_empty():
    assert contingency_table([], []).shape == (0, 0)


@pytest.mark.parametrize("function", [adjusted_rand_index, contingency_table])
def test_length_mismatch(function):
    with pytest.raises(ValueError, match="labels_a has 2 entries and labels_b has 3"):
        function([0, 1], [0, 1, 1])
