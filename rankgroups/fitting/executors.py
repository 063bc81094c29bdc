"""The chains of one fit as tasks of an executor: a Dask ``distributed.Client``
or any ``concurrent.futures.Executor``.

A chain's draws follow from the fit's seed and the chain's index alone
(``fit_backend(first_chain=k, num_chains=1)`` runs chain k of the fit), so
the chains can run anywhere, in any order, and `FitResult.combine` joins
their results into the result of one call running them all: the same
samples, sample for sample.

The start search (``start="search"``) runs once, as a task of its own, and
every chain task starts from the partition and scores it found; the
repeated search in every task would cost one search per chain.  Each task
receives the contest lists, the games with a home side (``advantaged``,
when the fit has them) and the settings (the data once per task) and
sends back its chain's samples.

A task that fails is not retried here: a worker that dies is the engine's
business (Dask reschedules the task of a lost worker on another worker), and
a task that raises makes the fit raise once the other tasks were told to
stop.  Nothing partial is combined but what a stop or Ctrl-C asked for.
"""

from __future__ import annotations

import concurrent.futures
import threading
import time
import uuid

__all__ = ["run_chains", "is_dask_client", "check_executor"]

# How often the caller's thread looks at the tasks, its stop event and
# Ctrl-C, and how often a Dask task reports its progress.
POLL_SECONDS = 0.1
REPORT_SECONDS = 0.25


def is_dask_client(executor) -> bool:
    """A ``distributed.Client`` (without importing Dask when it is absent)."""
    module = type(executor).__module__ or ""
    return module.split(".")[0] == "distributed" and hasattr(executor, "submit") \
        and hasattr(executor, "scheduler")


def check_executor(executor, name: str = "executor") -> None:
    if executor is None or isinstance(executor, concurrent.futures.Executor) \
            or is_dask_client(executor):
        return
    raise TypeError(f"{name} must be None, a distributed.Client or a concurrent.futures.Executor, "
                    f"got {type(executor).__name__}")


# --- what runs on the workers ------------------------------------------------------

class _DaskEvent:
    """The stop of a fit as a Dask task sees it: the fit's named
    ``distributed.Event`` (fit_backend looks at ``is_set()`` every 100 ms)."""

    def __init__(self, name: str):
        from distributed import Event

        self.event = Event(name)

    def is_set(self) -> bool:
        return self.event.is_set()


class _DaskReport:
    """Progress of one chain task into the fit's named ``distributed.Variable``:
    (burn-in iterations, samples), at most every REPORT_SECONDS."""

    def __init__(self, name: str):
        from distributed import Variable

        self.variable = Variable(name)
        self.burned = self.sampled = 0
        self.last = 0.0

    def burn(self, completed: int, total: int) -> None:
        self.burned = completed
        self._send(completed == total)

    def sample(self, completed: int, total: int) -> None:
        self.sampled = completed
        self._send(completed == total)

    def _send(self, now: bool) -> None:
        if now or time.monotonic() - self.last >= REPORT_SECONDS:
            self.last = time.monotonic()
            self.variable.set((self.burned, self.sampled))


def _search_task(wins, ties, settings: dict, deadline: float, stop):
    """The start search of the fit, on a worker."""
    import MCMC_core

    if isinstance(stop, str):
        stop = _DaskEvent(stop)
    left = max(deadline - time.time(), 1e-3)
    return MCMC_core.search_start(wins, ties, **dict(settings, timeout=left, num_chains=1,
                                                     stop=stop))


def _chain_task(wins, ties, settings: dict, chain: int, deadline: float, stop, report):
    """Chain `chain` of the fit, on a worker.  `stop` is None, an event
    (threads of this process) or the name of the fit's Dask event; `report`
    None or the name of the chain's Dask variable."""
    import MCMC_core

    if isinstance(stop, str):
        stop = _DaskEvent(stop)
    options = dict(settings, num_chains=1, first_chain=chain, stop=stop,
                   timeout=max(deadline - time.time(), 1e-3))
    if isinstance(report, str):
        reporter = _DaskReport(report)
        options.update(progress=reporter.sample, burn_progress=reporter.burn)
    return MCMC_core.fit_backend(wins, ties, **options)


# --- the caller's side ----------------------------------------------------------------

def _empty_chain(wins, ties, settings: dict, chain: int, reason: str):
    """The result of chain `chain`, which never started: no samples, ended
    by `reason`.  Its layout (move set, parameters, advantaged contests) is
    that of a call of the fit with no chain to run."""
    import MCMC_core

    options = dict(settings, num_chains=0, first_chain=chain, stop=None, progress=None,
                   burn_progress=None)
    state = MCMC_core.fit_backend(wins, ties, **options).__getstate__()
    state.update(stop_reason=reason, ladders=[[]], exchange_rates=[[]], first_chain=chain)
    template = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    template.__setstate__(state)
    return template


class _Progress:
    """The caller's burn_progress and progress callbacks, fed with the sums
    over the chains of their latest counts."""

    def __init__(self, chains: int, burn: int, samples: int, progress, burn_progress):
        self.progress, self.burn_progress = progress, burn_progress
        self.burned = [0] * chains
        self.sampled = [0] * chains
        self.burn_total, self.total = chains * burn, chains * samples
        self.shown = (-1, -1)

    def set(self, chain: int, burned: int, sampled: int) -> None:
        self.burned[chain], self.sampled[chain] = burned, sampled

    def show(self) -> None:
        now = (sum(self.burned), sum(self.sampled))
        if now == self.shown:
            return
        self.shown = now
        if self.burn_progress is not None:
            self.burn_progress(now[0], self.burn_total)
        if self.progress is not None:
            self.progress(now[1], self.total)


class _Submitter:
    """Tasks on a Dask client or a concurrent.futures executor, with the
    stop and progress channels each kind allows."""

    def __init__(self, executor, stop):
        self.executor = executor
        self.dask = is_dask_client(executor)
        self.threads = isinstance(executor, concurrent.futures.ThreadPoolExecutor)
        self.tag = uuid.uuid4().hex
        self.halt = None
        self.variables = {}
        self.caller_stop = stop
        if self.dask:
            from distributed import Event

            self.halt = Event(f"rankgroups-stop-{self.tag}", client=executor)
        elif self.threads:
            self.halt = threading.Event()

    def stop_channel(self):
        if self.dask:
            return self.halt.name
        return self.halt  # an event for threads, None for processes

    def report_channel(self, chain: int):
        if not self.dask:
            return None
        from distributed import Variable

        name = f"rankgroups-progress-{self.tag}-{chain}"
        variable = Variable(name, client=self.executor)
        variable.set((0, 0))
        self.variables[chain] = variable
        return name

    def submit(self, function, *args, key: str):
        if self.dask:
            return self.executor.submit(function, *args, pure=False, key=f"{key}-{self.tag}")
        return self.executor.submit(function, *args)

    def read_progress(self, progress: _Progress) -> None:
        for chain, variable in self.variables.items():
            try:
                burned, sampled = variable.get(timeout=POLL_SECONDS)
            except Exception:  # noqa: BLE001 - a late or lost report only delays the bar
                continue
            progress.set(chain, burned, sampled)

    def cancel_pending(self, futures: list) -> None:
        """Cancel the tasks not yet started.  A Dask task is left alone: its
        cancellation would drop what a running chain recorded, and one not
        yet started sees the stop event at once."""
        if not self.dask:
            for f in futures:
                f.cancel()

    def request_stop(self) -> None:
        if self.halt is not None:
            self.halt.set()

    def caller_stopped(self) -> bool:
        return self.caller_stop is not None and bool(self.caller_stop.is_set())

    def close(self) -> None:
        for variable in self.variables.values():
            try:
                variable.delete()
            except Exception:  # noqa: BLE001 - the scheduler may be gone
                pass
        if self.dask:
            try:
                self.halt.clear()
            except Exception:  # noqa: BLE001
                pass


def run_chains(executor, wins, ties, *, num_chains: int, samples_per_chain: int,
               burn_sweeps: int, seed: int, timeout: float, stop=None, progress=None,
               burn_progress=None, **settings):
    """`fit_backend(wins, ties, num_chains=..., ...)` with every chain a task
    of `executor`: the same FitResult, sample for sample.

    A set `stop` or Ctrl-C stops the chains (on a Dask client and on a
    thread pool within about 100 ms; on other executors the chains not yet
    started are cancelled and the running ones finish) and returns what they
    recorded; after Ctrl-C as the ``partial_result`` of the
    KeyboardInterrupt raised.  An error of a task is raised once every task
    has ended."""
    import MCMC_core

    settings = dict(settings, samples_per_chain=samples_per_chain, burn_sweeps=burn_sweeps,
                    seed=seed)
    # The deadline of the whole call as the wall clock of the workers reads it.
    deadline = time.time() + timeout
    submitter = _Submitter(executor, stop)
    bar = _Progress(num_chains, burn_sweeps, samples_per_chain, progress, burn_progress)
    futures: list = []
    interrupted = False
    try:
        start_partition = None
        if settings.get("start") == "search" and num_chains > 0:
            found = submitter.submit(_search_task, wins, ties, settings, deadline,
                                     submitter.stop_channel(), key="rankgroups-search")
            futures = [found]
            while not found.done():
                if submitter.caller_stopped():
                    submitter.request_stop()
                time.sleep(POLL_SECONDS)
            start_partition, start_scores = found.result()
            settings.update(start="given", initial_partition=start_partition,
                            initial_scores=start_scores)
        if submitter.caller_stopped():
            submitter.request_stop()
        futures = [submitter.submit(_chain_task, wins, ties, settings, k, deadline,
                                    submitter.stop_channel(), submitter.report_channel(k),
                                    key=f"rankgroups-chain-{k}")
                   for k in range(num_chains)]

        def on_stop():
            submitter.request_stop()
            submitter.cancel_pending(futures)

        stopped = False
        while True:
            if not stopped and submitter.caller_stopped():
                stopped = True
                on_stop()
            done = [f.done() for f in futures]
            submitter.read_progress(bar)
            for k, f in enumerate(futures):
                if done[k] and not submitter.dask and not f.cancelled() and f.exception() is None:
                    bar.set(k, burn_sweeps, samples_per_chain)
            bar.show()
            failed = any(done[k] and not f.cancelled() and f.exception() is not None
                         for k, f in enumerate(futures))
            if failed and not stopped:
                stopped = True
                on_stop()
            if all(done):
                break
            time.sleep(POLL_SECONDS)
    except KeyboardInterrupt:
        interrupted = True
        submitter.request_stop()
        submitter.cancel_pending(futures)
        # The running tasks return what they recorded within about 100 ms
        # (Dask, threads); other executors finish their running chains.
        while not all(f.done() for f in futures):
            time.sleep(POLL_SECONDS)
    finally:
        submitter.close()

    if len(futures) != num_chains:  # Ctrl-C before the chains were submitted
        raise KeyboardInterrupt
    parts = []
    for k, f in enumerate(futures):
        if f.cancelled():
            parts.append(_empty_chain(wins, ties, settings, k, "stopped"))
            continue
        error = f.exception()
        if error is not None:
            raise error
        parts.append(f.result())
    result = MCMC_core.FitResult.combine(parts, start_partition=start_partition)
    if interrupted:
        interrupt = KeyboardInterrupt()
        interrupt.partial_result = result
        raise interrupt
    return result
