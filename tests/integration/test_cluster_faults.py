"""Faults of a Dask cluster during a fit: the time budget bounds the call
whatever the workers do, the first Ctrl-C ends it, and a client or
scheduler lost before or during the fit raises an error that says so,
holding the samples of every chain that had finished.  Real LocalClusters
of worker processes; a scheduler killed outright runs with its workers in a
process group of its own."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from pathlib import Path

import pandas as pd
import pytest

import rankgroups

distributed = pytest.importorskip("distributed")

ROOT = Path(__file__).resolve().parents[2]
GAMES = pd.read_csv(ROOT / "data" / "icehockey" / "games.csv")
FIT = dict(first="visitor", second="opponent", first_score="v_goals", second_score="o_goals",
           progress=False)
# What a bound on the time of a call allows beyond the budget: a generous
# margin over the caller's wait for late chains (about 2 s) on a busy machine.
MARGIN = 30.0


def quiet_fit(**kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(GAMES, **FIT, **kwargs)


@pytest.mark.parametrize("workers", [
    dict(n_workers=0),
    # The nanny kills and restarts a worker over its memory limit, without end.
    dict(n_workers=1, memory_limit="30MB"),
], ids=["no workers", "workers that keep dying"])
@pytest.mark.parametrize("start", ["search", "given"])
def test_the_time_budget_bounds_the_call(workers, start):
    options = dict(seed=1, chains=2, samples=10, burn=5, timeout=8)
    if start == "given":
        options.update(initial_partition=[0] * 58, num_tempering_chains=1)
    with distributed.LocalCluster(threads_per_worker=1, processes=True, dashboard_address=None,
                                  **workers) as cluster, distributed.Client(cluster) as client:
        started = time.monotonic()
        with pytest.raises(RuntimeError, match="no sample was recorded within the time budget "
                                               "of 8 s"):
            quiet_fit(executor=client, **options)
        assert time.monotonic() - started < options["timeout"] + MARGIN


CTRL_C = textwrap.dedent("""
    import json, os, signal, sys, threading, time, warnings
    import pandas as pd
    import distributed, rankgroups
    signal.signal(signal.SIGINT, signal.default_int_handler)
    games = pd.read_csv({games!r})
    if __name__ == "__main__":
        with distributed.LocalCluster(n_workers=0, dashboard_address=None) as cluster, \\
                distributed.Client(cluster) as client:
            threading.Timer(2.0, os.kill, (os.getpid(), signal.SIGINT)).start()
            started = time.monotonic()
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    rankgroups.fit(games, first="visitor", second="opponent",
                                   first_score="v_goals", second_score="o_goals", progress=False,
                                   executor=client, seed=1, chains=2, samples=10, burn=5,
                                   timeout=3600, **{options!r})
                outcome = "returned"
            except KeyboardInterrupt:
                outcome = "KeyboardInterrupt"
            print(json.dumps([outcome, time.monotonic() - started]), flush=True)
""")


@pytest.mark.parametrize("options", [{}, dict(initial_partition=[0] * 58,
                                              num_tempering_chains=1)],
                         ids=["during the search", "during the chains"])
def test_the_first_ctrl_c_ends_a_fit_no_worker_takes(options):
    # Nothing was recorded, so the fit raises KeyboardInterrupt: at the first
    # Ctrl-C, not after waiting for tasks that never start.
    code = CTRL_C.format(games=str(ROOT / "data" / "icehockey" / "games.csv"), options=options)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, PYTHONPATH=str(ROOT)),
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert done.returncode == 0, done.stderr[-2000:]
    outcome, seconds = json.loads(done.stdout.splitlines()[-1])
    assert outcome == "KeyboardInterrupt" and seconds < 2.0 + MARGIN


def test_a_closed_client_is_named():
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        client = distributed.Client(cluster)
        client.close()
        with pytest.raises(rankgroups.ClusterLostError,
                           match="executor: the Dask client is closed; connect a new client") \
                as lost:
            quiet_fit(executor=client, seed=1, chains=2, samples=10, burn=5)
    assert lost.value.fit is None and isinstance(lost.value, RuntimeError)


CLUSTER = textwrap.dedent("""
    import time, distributed
    if __name__ == "__main__":
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
        print(cluster.scheduler_address, flush=True)
        while True:
            time.sleep(60)
""")


@pytest.fixture
def killable():
    """A LocalCluster (scheduler and one worker process) in a process group
    of its own, to be killed outright, and a client of it."""
    process = subprocess.Popen([sys.executable, "-c", CLUSTER], stdout=subprocess.PIPE,
                               text=True, start_new_session=True)
    try:
        address = process.stdout.readline().strip()
        client = distributed.Client(address, timeout=5)
        try:
            yield client, process
        finally:
            client.close(timeout=5)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=60)


def wait_for(client, key, state, seconds=120):
    """Until the scheduler has a task whose key holds `key` in `state`."""
    def task_states(dask_scheduler):  # local: sent to the scheduler by value
        return {str(key): task.state for key, task in dask_scheduler.tasks.items()}

    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if any(key in k and s == state for k, s in client.run_on_scheduler(task_states).items()):
            return
        time.sleep(0.05)
    raise AssertionError(f"no task {key} became {state}")


@pytest.mark.parametrize("phase", ["the search", "the chains", "after chain 0 finished"])
def test_a_killed_scheduler_is_named_and_finished_chains_are_kept(killable, phase):
    client, process = killable
    # One worker thread: chain 1 starts once chain 0 has finished.
    options = dict(seed=4, chains=2, burn=5, num_tempering_chains=1, timeout=600,
                   samples=10**6 if phase != "after chain 0 finished" else 1000)
    outcome = {}

    def run():
        try:
            outcome["fit"] = quiet_fit(executor=client, **options)
        except BaseException as err:  # noqa: BLE001 - looked at below
            outcome["error"] = err

    thread = threading.Thread(target=run)
    thread.start()
    if phase == "the search":
        wait_for(client, "rankgroups-search", "processing")
    elif phase == "the chains":
        wait_for(client, "rankgroups-chain-0", "processing")
    else:
        wait_for(client, "rankgroups-chain-0", "memory")
        # Chain 1 takes as long as chain 0 (seconds); the caller fetches
        # chain 0's samples within a tenth of a second of its end.
        time.sleep(3.0)
    os.killpg(process.pid, signal.SIGKILL)
    thread.join(MARGIN)
    assert not thread.is_alive()
    error = outcome.get("error")
    assert isinstance(error, rankgroups.ClusterLostError), outcome
    where = "the start search" if phase == "the search" else "the chains"
    assert str(error).startswith(f"executor: the Dask client lost its scheduler during {where}")
    if phase == "after chain 0 finished":
        assert "chain 0 had finished; its samples are kept in the error" in str(error)
        local = quiet_fit(**options)
        kept = error.fit
        assert kept.interrupted and len(kept.samples) == 1000
        assert set(kept.samples["chain"]) == {0}
        pd.testing.assert_frame_equal(kept.samples.reset_index(drop=True),
                                      local.samples[local.samples["chain"] == 0]
                                      .reset_index(drop=True))
    else:
        assert str(error).endswith("no chain had started" if phase == "the search"
                                   else "no chain had finished")
        assert error.fit is None and error.partial_result is None
