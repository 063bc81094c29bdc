"""Shared fixtures: the native module, the test-only binding and the default
switches around every test.  Helpers live in tests/support."""

import pytest

import MCMC_core

# Present in test builds only (the test command builds with it).
native = MCMC_core._testing


@pytest.fixture(scope="session")
def core():
    return MCMC_core


@pytest.fixture(scope="session")
def nt():
    return native


@pytest.fixture(autouse=True)
def quiet_switches():
    """Every test starts and ends with the default switches."""
    native.set_verbose(False)
    native.set_timing(True)
    yield
    native.set_verbose(False)
    native.set_timing(True)
