"""`rankgroups.fit(timeout=...)` bounds the whole call: the deadline is fixed
once at the start, and every native call the fit makes (the pilot chains
that choose the start, then the chains) is given the time that is left.
And what the front end makes of a native result marked interrupted."""

import time
import warnings

import numpy as np
import pytest

import MCMC_core
import rankgroups
from rankgroups.stopping import InterruptedFitWarning

# Four players, so that a fit without a starting partition runs its pilots.
GAMES = dict(first=["a", "b", "c", "a", "a", "d", "c"], second=["b", "c", "a", "c", "b", "b", "d"],
             result=[1, 0.5, 0, 1, 0, 1, 0.5])
QUIET = dict(seed=1, progress=False, min_games=1)


def made(nt, samples, end=None):
    """A native result of `samples` samples of the four players, ended as
    `end` says."""
    result = nt.fit_result(4, [dict(partition=[0, 0, 1, 1], scores=[0.1 * k, 0.0, -0.1, 0.2],
                                    chain_id=k % 2, num_groups=2, ties_parameter=0.5, H_A_b=3.0)
                               for k in range(samples)])
    if end is not None:
        nt.set_end(result, end)
    return result


class FakeBackend:
    """Stands for fit_backend: notes the timeout of every call, spends
    `spend(timeout)` seconds, and returns what `answer(call)` gives."""

    def __init__(self, spend, answer):
        self.spend, self.answer, self.calls = spend, answer, []

    def __call__(self, wins, ties, **kwargs):
        self.calls.append((time.monotonic(), kwargs["timeout"], kwargs.get("samples_per_chain")))
        time.sleep(self.spend(kwargs["timeout"]))
        return self.answer(len(self.calls))


def test_every_native_call_gets_the_time_left(monkeypatch, nt):
    fake = FakeBackend(spend=lambda timeout: 0.3, answer=lambda call: made(nt, 40))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    start = time.monotonic()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rankgroups.fit(**GAMES, timeout=3.0, **QUIET)
    # Two pilots, then the chains: each is given what is left of the 3 s
    # counted from the start of the call, not a budget of its own.
    assert len(fake.calls) == 3
    for called, timeout, _ in fake.calls:
        left = 3.0 - (called - start)
        assert 0.0 < timeout <= 3.0
        assert timeout == pytest.approx(left, abs=0.05)
    timeouts = [timeout for _, timeout, _ in fake.calls]
    assert timeouts[0] > timeouts[1] + 0.25 > timeouts[2] + 0.5


def test_a_budget_spent_in_the_pilots_leaves_nothing_to_run(monkeypatch, nt):
    # A pilot that takes all the time it is given (as a long pilot does).
    fake = FakeBackend(spend=lambda timeout: timeout, answer=lambda call: made(nt, 5, "timeout"))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    start = time.monotonic()
    with pytest.raises(RuntimeError, match="no sample was recorded within the time budget of 0.5 s"):
        rankgroups.fit(**GAMES, timeout=0.5, **QUIET)
    # One pilot, then nothing: no native call is made without time left.
    assert len(fake.calls) == 1
    assert time.monotonic() - start < 0.5 + 0.5


def test_a_long_fit_ends_within_its_budget():
    """The real thing: pilots and chains that would each run far longer than
    the budget (a thousand burn-in iterations of a few hundred players)."""
    gen = np.random.default_rng(5)
    first = gen.integers(0, 300, 30_000)
    second = (first + gen.integers(1, 300, 30_000)) % 300
    start = time.monotonic()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rankgroups.fit(first=first.tolist(), second=second.tolist(), result=gen.integers(0, 2, 30_000).tolist(),
                           burn=1000, timeout=1.5, **QUIET)
    except RuntimeError as error:
        assert "no sample was recorded" in str(error)
    # About the budget: the reading of the games, the pilots, the chains and
    # the summaries together (a loaded machine may add to it).
    assert time.monotonic() - start < 1.5 + 3.0


@pytest.mark.parametrize("pilot", [True, False], ids=["in a pilot", "in the chains"])
def test_ctrl_c_before_any_sample_raises(monkeypatch, nt, pilot):
    fake = FakeBackend(spend=lambda timeout: 0.0, answer=lambda call: made(nt, 0, "interrupted"))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    options = {} if pilot else dict(initial_partition=[0, 0, 1, 1])
    with pytest.raises(KeyboardInterrupt):
        rankgroups.fit(**GAMES, timeout=10.0, **QUIET, **options)
    assert len(fake.calls) == 1  # nothing ran after the interrupt


def test_ctrl_c_after_some_samples_returns_them(monkeypatch, nt):
    fake = FakeBackend(spend=lambda timeout: 0.0, answer=lambda call: made(nt, 30, "interrupted"))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    with pytest.warns(InterruptedFitWarning, match="the fit was interrupted: 30 of 80 samples"), \
            warnings.catch_warnings():
        warnings.simplefilter("ignore", rankgroups.ConvergenceWarning)
        fit = rankgroups.fit(**GAMES, chains=2, samples=40, timeout=10.0, initial_partition=[0, 0, 1, 1],
                             **QUIET)
    assert fit.interrupted and len(fit.samples) == 30
