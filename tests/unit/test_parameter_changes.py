"""A change of one model parameter: the terms its row of the parameter table
says it enters are the terms it changes, and the change that computes those
terms anew (for a parameter without a formula of its own) judges and leaves
states as the parameters' own formulas do."""

import math

import numpy as np
import pytest

import MCMC_core

from support.states import make_state

WINS = [{1: 2.0, 2: 1.0}, {2: 1.0, 3: 1.0}, {0: 1.0, 3: 2.0}, {1: 1.0, 0: 1.0}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}]
ADVANTAGED = [{1: (1.0, 0.0, 1.0)}, {}, {3: (1.0, 1.0, 0.0)}, {}]
PARTITION = [0, 0, 1, 1]
SCORES = [0.4, -0.2, 0.3, -0.1]
PARAMETERS = MCMC_core._tables.PARAMETERS
TERMS = MCMC_core._tables.TERMS
# Sums of parts, which follow whatever their parts do.
SUMS = {"H_A_G_b": {"H_M", "H_k", "H_A_G_k_M_b"}, "H_A_b": {"H_M", "H_k", "H_A_G_k_M_b", "H_b"}}
# A value of each parameter away from the starting one.
OTHER_VALUE = dict(density_in=0.4, density_out=0.2, variation_in=0.3, variation_out=0.7, degree_correction=0.4,
                   individual_depth=1.7, group_depth=0.6, ties_parameter=0.5, order_effect=0.3)


def state(moves="classic", seed=1):
    # Small variations, so that the block counts follow the densities closely
    # and a change of a density is refused now and then.
    return make_state(WINS, TIES, PARTITION, SCORES, moves=moves, seed=seed, advantaged=ADVANTAGED,
                      variation_in=0.1, variation_out=0.1, degree_correction=0.3)


def terms_of(s):
    return {name: getattr(s, name) for name in TERMS}


@pytest.mark.parametrize("name", PARAMETERS)
def test_a_change_moves_the_terms_its_row_names_and_no_other(nt, name):
    """At beta 0 the classic moves keep every change; the terms that moved
    are those the row names (and the sums that hold them)."""
    s = state()
    nt.set_beta(s, 0.0)
    before = terms_of(s)
    s.change_parameter(name, OTHER_VALUE[name])
    assert getattr(s, name) == OTHER_VALUE[name]
    entered = set(nt.parameter_enters(name))
    allowed = entered | {total for total, parts in SUMS.items() if parts & entered}
    moved = {t for t in TERMS if getattr(s, t) != before[t]}
    assert entered, name
    assert moved <= allowed, (name, moved - allowed)
    assert entered - set(SUMS) <= moved, (name, entered - moved)


# The parameters whose own formula is the computation of the terms they
# enter (individual_depth rescales the scores with it; without
# assortativity density_in sets density_out too).
GENERIC_ALIKE = ["density_in", "density_out", "variation_in", "variation_out", "degree_correction", "group_depth",
                 "ties_parameter", "order_effect"]


@pytest.mark.parametrize("moves", ["classic", "posterior"])
@pytest.mark.parametrize("beta", [1.0, 0.3])
@pytest.mark.parametrize("name", GENERIC_ALIKE)
def test_the_change_of_the_entered_terms_is_the_formulas_change(nt, moves, beta, name):
    """From the same state and draws, a run of changes by the parameter's own
    formula and by the computation of its entered terms keeps the same
    proposals and leaves the same terms (to the rounding of the sums)."""
    rng = np.random.default_rng(3)
    values = OTHER_VALUE[name] * np.exp(rng.normal(0.0, 1.5, 300))
    if name in ("variation_in", "variation_out", "degree_correction"):
        values = np.clip(values, 0.0, 1.0)
    own, generic = state(moves, seed=5), state(moves, seed=5)
    nt.set_beta(own, beta)
    nt.set_beta(generic, beta)
    kept = 0
    for v in values:
        own.change_parameter(name, float(v))
        kept += nt.change_entered_terms(generic, name, float(v))
        assert getattr(generic, name) == getattr(own, name)
        for t in TERMS:
            assert math.isclose(getattr(generic, t), getattr(own, t), rel_tol=1e-12, abs_tol=1e-9), t
    assert 0 < kept < len(values)
    nt.check_state_bookkeeping(generic, True)


def test_unknown_parameter(nt):
    with pytest.raises(ValueError, match="no parameter colour"):
        nt.change_entered_terms(state(), "colour", 1.0)
