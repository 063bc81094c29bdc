"""Objects made by __new__ without __init__ cannot be used: every property
and method raises TypeError instead of reading unconstructed memory."""

import pickle

import pytest

import MCMC_core

from support.processes import run_python

# Arguments that would be valid for an initialised object, so that the only
# thing wrong with each call is the object itself.
METHOD_ARGS = {
    "MCMC_sweep": (1.0, 1),
    "change_parameter": ("group_depth", 0.5),
}


def of_the_class(value):
    """A static method or class constant (FitResult.combine, STATE_FORMAT):
    no object of the class is involved."""
    return isinstance(value, staticmethod) or type(value).__name__ == "pybind11_static_property"


def public_members(cls):
    """(name, is_property) of everything the class itself defines for users
    and that works on an object."""
    members = []
    for name, value in vars(cls).items():
        if name.startswith("_") or of_the_class(value):
            continue
        members.append((name, isinstance(value, property)))
    return sorted(members)


MEMBERS = [(cls, name, is_property) for cls in (MCMC_core.MCMC, MCMC_core.FitResult)
           for name, is_property in public_members(cls)]


def test_the_tables_cover_the_classes():
    names = {name for _, name, is_property in MEMBERS if not is_property}
    assert set(METHOD_ARGS) <= names
    assert {"partition", "num_groups", "scores", "H_A_b", "moves"} <= {
        name for cls, name, p in MEMBERS if p and cls is MCMC_core.MCMC}
    assert {"num_samples", "mdl_value"} <= {name for cls, name, p in MEMBERS if p and cls is MCMC_core.FitResult}
    assert {"summary", "samples_df", "coincidence_matrix", "mdl_partition", "consensus_partition",
            "score_means", "score_stds"} <= names


@pytest.mark.parametrize("cls, name, is_property", MEMBERS,
                         ids=[f"{c.__name__}.{n}" for c, n, _ in MEMBERS])
def test_every_member_of_an_uninitialised_object_raises_type_error(cls, name, is_property):
    obj = cls.__new__(cls)
    with pytest.raises(TypeError, match=f"{cls.__name__} object is not initialised"):
        if is_property:
            getattr(obj, name)
        else:
            getattr(obj, name)(*METHOD_ARGS.get(name, ()))


def test_uninitialised_objects_as_arguments_are_refused(nt):
    state = MCMC_core.MCMC.__new__(MCMC_core.MCMC)
    with pytest.raises(TypeError, match="not initialised"):
        nt.bookkeeping(state)
    with pytest.raises(TypeError, match="not initialised"):
        nt.copy_state(state)
    result = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    for use in (lambda: MCMC_core.FitResult.combine([result]), lambda: pickle.dumps(result),
                lambda: result == result):
        with pytest.raises(TypeError, match="not initialised"):
            use()


def test_initialising_afterwards_makes_the_object_usable():
    state = MCMC_core.MCMC.__new__(MCMC_core.MCMC)
    state.__init__([{1: 1.0}, {}], [{}, {}], [0, 1], scores=[0.0, 0.0], num_groups=2)
    assert state.partition == [0, 1]


def test_uninitialised_objects_do_not_end_the_interpreter():
    code = """
    import gc
    for cls in (MCMC_core.MCMC, MCMC_core.FitResult):
        for name, value in vars(cls).items():
            if name.startswith("_") or isinstance(value, staticmethod) or \
                    type(value).__name__ == "pybind11_static_property":
                continue
            obj = cls.__new__(cls)
            try:
                attr = getattr(obj, name)
                if callable(attr):
                    attr(*{"MCMC_sweep": (1.0, 1), "change_parameter": ("group_depth", 0.5)}.get(name, ()))
            except TypeError:
                pass
            else:
                print("not refused:", cls.__name__, name)
            del obj
            gc.collect()
    print("done")
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
