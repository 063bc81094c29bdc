"""The classic moves are frozen: the recorded runs of tests/support/classic_reference.py
must come out the same, sample for sample.

Partitions, group counts, scores and parameters must be identical to the last
bit; the description-length terms, which are recomputed sums, to a relative
1e-12.  A failure here means the classic chain changed: a different decision,
draw or value somewhere.
"""

import json
import math

import pytest

from support import classic_reference as ref

RECORDED = json.loads(ref.REFERENCE.read_text())
RERUN = dict(ref.scenarios())


def close(a, b):
    return a == b or math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


@pytest.mark.parametrize("name", sorted(n for n, v in RECORDED.items() if isinstance(v, list)))
def test_state_runs_unchanged(name):
    recorded, rerun = RECORDED[name], RERUN[name]
    assert len(rerun) == len(recorded)
    for step, (old, new) in enumerate(zip(recorded, rerun)):
        where = f"{name}, snapshot {step}"
        assert new["partition"] == old["partition"], where
        assert new["num_groups"] == old["num_groups"], where
        assert new["scores"] == old["scores"], where
        assert new["parameters"] == old["parameters"], where
        for term, value in old["terms"].items():
            assert close(new["terms"][term], value), f"{where}: {term} {new['terms'][term]!r} != {value!r}"


@pytest.mark.parametrize("name", sorted(n for n, v in RECORDED.items() if isinstance(v, dict)))
def test_fit_runs_unchanged(name):
    recorded, rerun = RECORDED[name], RERUN[name]
    assert sorted(rerun) == sorted(recorded)
    for column, values in recorded.items():
        if column.startswith("H_"):
            assert all(close(a, b) for a, b in zip(rerun[column], values)), f"{name}: {column}"
            assert len(rerun[column]) == len(values)
        else:
            assert rerun[column] == values, f"{name}: {column}"
