"""Shared fixtures: the native module, the test-only binding, small states."""

import os
import subprocess
import sys
import textwrap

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


def run_python(code, timeout=120):
    """Runs code in a fresh interpreter (for behaviour that ends the process)."""
    preamble = textwrap.dedent(
        """
        import MCMC_core
        nt = MCMC_core._testing
        """
    )
    return subprocess.run(
        [sys.executable, "-c", preamble + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
    )


def make_state(wins, ties, partition, scores=None, **kwargs):
    n = len(partition)
    if scores is None:
        scores = [0.0] * n
    return MCMC_core.MCMC(
        wins, ties, partition, scores=scores, num_groups=max(partition) + 1, **kwargs
    )


def advance(nt, state, beta, kinds, rounds, adapt):
    """`rounds` rounds of proposals on `state` at `beta`: one sweep of its
    move set per round when `kinds` is None, else `count` proposals of each
    kind in `kinds` per round, followed by the bookkeeping check.  The
    posterior moves' scales adapt only when `adapt` is set."""
    if kinds is None:
        state.MCMC_sweep(beta, rounds, adapt=adapt)
        return
    nt.set_adapting(state, adapt)
    for _ in range(rounds):
        for kind, count in kinds.items():
            nt.propose(state, kind, count)
    nt.set_adapting(state, False)
    nt.check_state_bookkeeping(state, True)


def symmetric_ties(n, pairs):
    """Tie lists of n nodes with each (i, j, weight) listed under both nodes."""
    ties = [{} for _ in range(n)]
    for i, j, w in pairs:
        ties[i][j] = w
        ties[j][i] = w
    return ties
