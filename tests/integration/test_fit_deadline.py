"""`rankgroups.fit(timeout=...)` bounds the whole call: the deadline is fixed
once at the start, and every native call the fit makes (the search for a
start counts within the one fit_backend call) is given the time that is
left.  And what the front end makes of a native result marked interrupted."""

import time
import warnings

import numpy as np
import pytest

import MCMC_core
import rankgroups
from rankgroups.fitting.early_end import InterruptedFitWarning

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


def slow_reading(monkeypatch, seconds):
    """Makes the reading of the games take `seconds` more: time spent in the
    call before any native call."""
    import rankgroups.fitting.driver as fitting

    read = fitting.read_games

    def slow(*args, **kwargs):
        time.sleep(seconds)
        return read(*args, **kwargs)

    monkeypatch.setattr(fitting, "read_games", slow)


def test_the_native_call_gets_the_time_left(monkeypatch, nt):
    slow_reading(monkeypatch, 0.5)
    fake = FakeBackend(spend=lambda timeout: 0.0, answer=lambda call: made(nt, 40))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    start = time.monotonic()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rankgroups.fit(**GAMES, timeout=3.0, **QUIET)
    # The budget counts from the start of the call: what the reading took is
    # gone from what the chains are given.
    ((called, timeout, _),) = fake.calls
    assert timeout == pytest.approx(3.0 - (called - start), abs=0.05)
    assert timeout < 3.0 - 0.45


def test_a_budget_spent_before_the_chains_leaves_nothing_to_run(monkeypatch, nt):
    slow_reading(monkeypatch, 0.6)
    fake = FakeBackend(spend=lambda timeout: 0.0, answer=lambda call: made(nt, 40))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    with pytest.raises(RuntimeError, match="no sample was recorded within the time budget of 0.5 s"):
        rankgroups.fit(**GAMES, timeout=0.5, **QUIET)
    assert fake.calls == []  # no native call is made without time left


def test_a_long_fit_ends_within_its_budget():
    """The real thing: a start search and chains that would run far longer
    than the budget (a thousand burn-in iterations of a few hundred
    players)."""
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
    # About the budget: the reading of the games, the search, the chains and
    # the summaries together (a loaded machine may add to it).
    assert time.monotonic() - start < 1.5 + 3.0


def test_ctrl_c_before_any_sample_raises(monkeypatch, nt):
    fake = FakeBackend(spend=lambda timeout: 0.0, answer=lambda call: made(nt, 0, "interrupted"))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    with pytest.raises(KeyboardInterrupt):
        rankgroups.fit(**GAMES, timeout=10.0, **QUIET)
    assert len(fake.calls) == 1


def test_ctrl_c_after_some_samples_returns_them(monkeypatch, nt):
    fake = FakeBackend(spend=lambda timeout: 0.0, answer=lambda call: made(nt, 30, "interrupted"))
    monkeypatch.setattr(MCMC_core, "fit_backend", fake)
    with pytest.warns(InterruptedFitWarning, match="the fit was interrupted: 30 of 80 samples"), \
            warnings.catch_warnings():
        warnings.simplefilter("ignore", rankgroups.ConvergenceWarning)
        fit = rankgroups.fit(**GAMES, chains=2, samples=40, timeout=10.0, initial_partition=[0, 0, 1, 1],
                             **QUIET)
    assert fit.interrupted and len(fit.samples) == 30
