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
stop.  Nothing partial is combined but what a stop, Ctrl-C or the end of
the time budget asked for.  The caller's own clock bounds the call: a chain
that has not returned shortly after the time budget ended (no worker took
it, or its workers keep dying) is given up on.  A chain's samples are
fetched as soon as it finishes, so that a cluster lost later (a closed
client, a scheduler gone) costs only the chains still running: the fit then
raises ClusterLostError, which says so and holds the finished chains.
"""

from __future__ import annotations

import concurrent.futures
import threading
import time
import uuid

__all__ = ["run_chains", "is_dask_client", "check_executor", "ClusterLostError"]

# How often the caller's thread looks at the tasks, its stop event and
# Ctrl-C, and how often a Dask task reports its progress.
POLL_SECONDS = 0.1
REPORT_SECONDS = 0.25
# How long the caller waits for the chains to return what they recorded
# after it asked them to stop (a stop, Ctrl-C, the end of the time budget):
# a chain stops within about 100 ms of the request, so a chain that has not
# returned by then never started or lost its worker.
LATE_SECONDS = 2.0
# The longest a finished chain's samples take to come from its worker.
FETCH_SECONDS = 60.0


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


class ClusterLostError(RuntimeError):
    """The executor of a fit went away while it ran (a closed Dask client, a
    scheduler that was lost, tasks cancelled by someone else).

    ``partial_result`` holds the chains that had finished before (a
    FitResult in which the others recorded nothing), or None when none had;
    `rankgroups.fit` adds them as a `Fit` in ``fit``."""

    def __init__(self, message: str, partial_result=None):
        super().__init__(message)
        self.partial_result = partial_result
        self.fit = None


class _Submitter:
    """Tasks on a Dask client or a concurrent.futures executor, with the
    stop and progress channels each kind allows."""

    def __init__(self, executor, stop):
        self.executor = executor
        self.dask = is_dask_client(executor)
        self.threads = isinstance(executor, concurrent.futures.ThreadPoolExecutor)
        self.stoppable = self.dask or self.threads  # running tasks hear a stop
        self.tag = uuid.uuid4().hex
        self.halt = None
        self.variables = {}
        self.caller_stop = stop
        lost = self.lost()
        if lost is not None:
            raise ClusterLostError(f"executor: {lost}; connect a new client")
        if self.dask:
            from distributed import Event

            self.halt = Event(f"rankgroups-stop-{self.tag}", client=executor)
        elif self.threads:
            self.halt = threading.Event()

    def lost(self) -> str | None:
        """Why the executor can run no more tasks, or None."""
        if not self.dask:
            return None
        status = getattr(self.executor, "status", "running")
        if status == "running":
            return None
        if status in ("connecting", "failed"):
            return "the Dask client lost its scheduler"
        return f"the Dask client is {status}"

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
        if self.lost() is not None:
            return
        for chain, variable in self.variables.items():
            try:
                burned, sampled = variable.get(timeout=POLL_SECONDS)
            except Exception:  # noqa: BLE001 - a late or lost report only delays the bar
                continue
            progress.set(chain, burned, sampled)

    def cancel(self, futures) -> None:
        """Give up on `futures`: those not started never start (and a Dask
        cluster drops them); a running process-pool task runs on."""
        if self.lost() is not None:
            return  # nothing left to cancel, and the request could only wait
        for f in futures:
            try:
                f.cancel()
            except Exception:  # noqa: BLE001 - a lost cluster has nothing left to cancel
                pass

    def request_stop(self) -> None:
        # Through a lost scheduler the event could only wait for a reconnection.
        if self.halt is not None and self.lost() is None:
            try:
                self.halt.set()
            except Exception:  # noqa: BLE001 - lost meanwhile: the tasks are gone with it
                pass

    def caller_stopped(self) -> bool:
        return self.caller_stop is not None and bool(self.caller_stop.is_set())

    def close(self) -> None:
        if self.lost() is not None:
            return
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


class _Tasks:
    """Submitted tasks by index.  The result of each is fetched as soon as it
    is done, so that a cluster lost later takes none of it along."""

    def __init__(self, submitter: _Submitter):
        self.submitter = submitter
        self.futures: dict[int, object] = {}
        self.results: dict[int, object] = {}
        self.errors: dict[int, BaseException] = {}
        self.cancelled: dict[int, str] = {}

    def pending(self) -> list[int]:
        return [k for k in self.futures
                if k not in self.results and k not in self.errors and k not in self.cancelled]

    def collect(self) -> None:
        for k in self.pending():
            future = self.futures[k]
            if not future.done():
                continue
            try:
                self.results[k] = (future.result(timeout=FETCH_SECONDS) if self.submitter.dask
                                   else future.result())
            except concurrent.futures.CancelledError as err:
                self.cancelled[k] = getattr(err, "reason", "cancelled")
            except Exception as err:  # noqa: BLE001 - a task's error, raised by the fit
                if self.submitter.lost() is not None:
                    self.cancelled[k] = "lost"
                else:
                    self.errors[k] = err

    def wait(self, end: float, asked: str | None = None, bar: _Progress | None = None,
             done_counts: tuple[int, int] | None = None) -> str | None:
        """Wait until every task has ended.  Returns None then, or why the
        wait ended early: "lost" (the cluster, or tasks cancelled by someone
        else), or what asked the tasks to stop ("stopped" by the caller,
        "timeout" at `end` on the monotonic clock, "failed" when a task
        raised, "interrupted" when `asked` says Ctrl-C came) once they did
        not end within LATE_SECONDS of it."""
        since = time.monotonic()
        while True:
            self.collect()
            if bar is not None:
                self.submitter.read_progress(bar)
                for k in self.results:
                    bar.set(k, *done_counts)
                bar.show()
            if self.cancelled or self.submitter.lost() is not None:
                return "lost"
            if not self.pending():
                return asked
            now = time.monotonic()
            if asked is None:
                asked = ("stopped" if self.submitter.caller_stopped() else
                         "failed" if self.errors else "timeout" if now > end else None)
                if asked is not None:
                    since = now
                    self.submitter.request_stop()
            elif now > since + LATE_SECONDS and (self.submitter.stoppable or asked == "timeout"
                                                 or now > end + LATE_SECONDS):
                # A process pool's running chains cannot be stopped: they
                # finish, by the end of the budget at the latest.
                return asked
            time.sleep(POLL_SECONDS)

    def lost_message(self, phase: str) -> str:
        why = self.submitter.lost()
        if why is None:
            reasons = sorted(set(self.cancelled.values()))
            why = f"its tasks were cancelled on the cluster ({', '.join(reasons)})"
        return f"executor: {why} during {phase}"


def _listed(numbers: list[int]) -> str:
    items = [str(k) for k in numbers]
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def run_chains(executor, wins, ties, *, num_chains: int, samples_per_chain: int,
               burn_sweeps: int, seed: int, timeout: float, stop=None, progress=None,
               burn_progress=None, **settings):
    """`fit_backend(wins, ties, num_chains=..., ...)` with every chain a task
    of `executor`: the same FitResult, sample for sample.

    The call ends within LATE_SECONDS (and the fetch of what finished) of
    `timeout` whatever the workers do: chains that did not return by then
    (no worker ever took them, workers that keep dying) count as having
    recorded nothing.  A set `stop` or Ctrl-C stops the chains (on a Dask
    client and on a thread pool within about 100 ms, and the call waits
    LATE_SECONDS for them; on other executors the chains not yet started are
    cancelled and the running ones finish, by the end of the budget) and
    returns what they recorded; after Ctrl-C as the ``partial_result`` of the
    KeyboardInterrupt raised.  A second Ctrl-C gives up on the chains at
    once.  An error of a task is raised once every task has ended; a lost
    executor raises ClusterLostError with the chains that had finished."""
    import MCMC_core

    settings = dict(settings, samples_per_chain=samples_per_chain, burn_sweeps=burn_sweeps,
                    seed=seed)
    # The deadline of the whole call as the wall clock of the workers reads
    # it, and as this process's monotonic clock does (which bounds the call).
    deadline = time.time() + timeout
    end = time.monotonic() + timeout
    submitter = _Submitter(executor, stop)
    bar = _Progress(num_chains, burn_sweeps, samples_per_chain, progress, burn_progress)
    chains = _Tasks(submitter)
    start_partition = None
    ended = None
    try:
        if settings.get("start") == "search" and num_chains > 0:
            search = _Tasks(submitter)
            search.futures[0] = submitter.submit(_search_task, wins, ties, settings, deadline,
                                                 submitter.stop_channel(), key="rankgroups-search")
            try:
                ended = search.wait(end)
            except KeyboardInterrupt:
                submitter.request_stop()
                submitter.cancel(search.futures.values())
                raise
            if ended == "lost":
                raise ClusterLostError(f"{search.lost_message('the start search')}; no chain "
                                       "had started")
            if search.errors:
                raise search.errors[0]
            if ended is not None:
                submitter.cancel(search.futures.values())
            else:
                start_partition, start_scores = search.results[0]
                settings.update(start="given", initial_partition=start_partition,
                                initial_scores=start_scores)
        if ended is None:
            if submitter.caller_stopped():
                submitter.request_stop()
            try:
                for k in range(num_chains):
                    chains.futures[k] = submitter.submit(
                        _chain_task, wins, ties, settings, k, deadline, submitter.stop_channel(),
                        submitter.report_channel(k), key=f"rankgroups-chain-{k}")
            except KeyboardInterrupt:
                submitter.request_stop()
                submitter.cancel(chains.futures.values())
                raise
            try:
                ended = chains.wait(end, bar=bar, done_counts=(burn_sweeps, samples_per_chain))
            except KeyboardInterrupt:
                submitter.request_stop()
                try:
                    # The running tasks return what they recorded within
                    # about 100 ms (Dask, threads); a second Ctrl-C waits no
                    # longer.
                    ended = chains.wait(end, asked="interrupted")
                except KeyboardInterrupt:
                    ended = "interrupted"
        submitter.cancel(chains.futures[k] for k in chains.pending())
    finally:
        submitter.close()

    finished = sorted(chains.results)
    if ended == "lost":
        parts = [chains.results[k] if k in chains.results
                 else _empty_chain(wins, ties, settings, k, "stopped") for k in range(num_chains)]
        partial = (MCMC_core.FitResult.combine(parts, start_partition=start_partition)
                   if finished else None)
        kept = ("no chain had finished" if not finished else
                f"chain {finished[0]} had finished; its samples are kept in the error"
                if len(finished) == 1 else
                f"chains {_listed(finished)} had finished; their samples are kept in the error")
        raise ClusterLostError(f"{chains.lost_message('the chains')}; {kept}", partial)
    for k in sorted(chains.errors):
        raise chains.errors[k]
    # A chain given up on counts as having recorded nothing, ended by what
    # ended the wait.
    reason = {"timeout": "timeout"}.get(ended, "stopped")
    parts = [chains.results[k] if k in chains.results
             else _empty_chain(wins, ties, settings, k, reason) for k in range(num_chains)]
    result = MCMC_core.FitResult.combine(parts, start_partition=start_partition)
    if ended == "interrupted":
        interrupt = KeyboardInterrupt()
        interrupt.partial_result = result
        raise interrupt
    return result
