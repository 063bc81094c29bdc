"""Chains of one fit as tasks of an executor: a real Dask LocalCluster of
worker processes, a process pool and a thread pool give the samples of the
local fit; a worker killed mid-fit costs the engine's retry, never a wrong
or partial result; FitResult.combine joins the parts of a fit and refuses
what is not one."""

import concurrent.futures
import os
import signal
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import MCMC_core
import rankgroups

distributed = pytest.importorskip("distributed")

GAMES = pd.read_csv(os.path.join(os.path.dirname(__file__), "..", "..", "data", "icehockey",
                                 "games.csv"))
FIT = dict(first="visitor", second="opponent", first_score="v_goals", second_score="o_goals",
           progress=False)


def quiet_fit(**kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(GAMES, **FIT, **kwargs)


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local, \
            distributed.Client(local) as client:
        yield client


def executor_of(kind, cluster):
    if kind == "dask":
        return cluster
    if kind == "processes":
        return concurrent.futures.ProcessPoolExecutor(2)
    return concurrent.futures.ThreadPoolExecutor(2)


# The default start (the search, then tempered chains), a given start, and
# games with a home side (the tasks must get the advantaged contests: without
# them their chains would sample another model).
@pytest.mark.parametrize("options", [
    dict(seed=11, chains=3, samples=25, burn=15),
    dict(seed=12, chains=2, samples=20, burn=10, num_tempering_chains=1,
         initial_partition=[0] * 58),
    dict(seed=13, chains=2, samples=20, burn=10, home="first"),
])
@pytest.mark.parametrize("kind", ["dask", "processes", "threads"])
def test_an_executor_gives_the_samples_of_the_local_fit(cluster, kind, options):
    local = quiet_fit(**options)
    executor = executor_of(kind, cluster)
    try:
        remote = quiet_fit(executor=executor, **options)
    finally:
        if kind != "dask":
            executor.shutdown()
    assert remote.native == local.native
    assert remote.native.start_partition == local.native.start_partition
    assert remote.native.ladders == local.native.ladders
    assert remote == local
    pd.testing.assert_frame_equal(remote.ratings, local.ratings)
    pd.testing.assert_frame_equal(remote.acceptance, local.acceptance)
    if "home" in options:
        eta = remote.samples["order_effect"]
        assert eta.nunique() > 1  # free, and moved by the home games
        pd.testing.assert_series_equal(remote.home_advantage, local.home_advantage)


def test_the_progress_bar_hears_from_the_cluster(cluster):
    seen = []

    class Bar:
        def __init__(self, burn_total, total):
            pass

        def burn(self, completed, total):
            seen.append(("burn", completed, total))

        def __call__(self, completed, total):
            seen.append(("sample", completed, total))

        def close(self):
            pass

    import rankgroups.fitting.driver as fitting

    original = fitting.ProgressBar
    fitting.ProgressBar = Bar
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rankgroups.fit(GAMES, **dict(FIT, progress=True), executor=cluster, seed=2,
                           chains=2, samples=400, burn=50, num_tempering_chains=1)
    finally:
        fitting.ProgressBar = original
    samples = [c for kind, c, t in seen if kind == "sample"]
    assert samples[-1] == 800 and all(t == 800 for kind, c, t in seen if kind == "sample")
    # Reports came while the chains ran, not only at the end.
    assert any(0 < c < 800 for c in samples)
    assert samples == sorted(samples)


def test_a_stop_on_the_cluster_returns_what_was_recorded(cluster, monkeypatch):
    stop = threading.Event()

    class StopOnceSampling:
        """The progress bar: the stop is set once the chains report samples
        (a fixed delay may pass before the first sample on a busy machine)."""

        def __init__(self, burn_total, total):
            pass

        def burn(self, completed, total):
            pass

        def __call__(self, completed, total):
            if completed > 0:
                stop.set()

        def close(self):
            pass

    import rankgroups.fitting.driver as fitting

    monkeypatch.setattr(fitting, "ProgressBar", StopOnceSampling)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(GAMES, **dict(FIT, progress=True), executor=cluster, stop=stop,
                             seed=3, chains=2, samples=10**6, burn=5, num_tempering_chains=1)
    assert fit.interrupted and fit.native.stop_reason == "stopped"
    assert 0 < fit.native.num_samples < 2 * 10**6
    # What was recorded is the start of the complete fit's chains.
    local = quiet_fit(seed=3, chains=2, samples=20, burn=5, num_tempering_chains=1)
    mine = fit.native.sample_arrays()
    theirs = local.native.sample_arrays()
    # How many samples a chain records before the stop depends on the
    # machine's load, so the comparison covers what it recorded, up to 20.
    for chain in (0, 1):
        recorded = mine["scores"][mine["chain_id"] == chain][:20]
        np.testing.assert_array_equal(recorded, theirs["scores"][theirs["chain_id"] == chain][:len(recorded)])


def test_a_killed_worker_costs_a_retry_and_the_same_result():
    options = dict(seed=21, chains=2, samples=1500, burn=20, num_tempering_chains=1)
    local = quiet_fit(**options)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        outcome = {}

        def run():
            try:
                outcome["fit"] = quiet_fit(executor=client, **options)
            except BaseException as err:  # noqa: BLE001 - reported below
                outcome["error"] = err

        thread = threading.Thread(target=run)
        thread.start()
        pids = client.run(os.getpid)
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and time.monotonic() < deadline:
            for worker, keys in client.processing().items():
                if any("rankgroups-chain-1" in str(k) for k in keys):
                    os.kill(pids[worker], signal.SIGKILL)
                    killed = worker
                    break
            time.sleep(0.02)
        thread.join(120)
        assert killed is not None, "chain 1 never ran"
        assert "error" not in outcome, outcome.get("error")
    assert outcome["fit"].native == local.native


def test_an_error_of_a_task_is_raised(cluster):
    with pytest.raises(ValueError, match="ties_parameter"):
        quiet_fit(executor=cluster, seed=1, chains=2, samples=5, burn=2, ties_parameter=-1.0)


@pytest.mark.parametrize("executor", [object(), "processes", 3])
def test_an_executor_that_is_none_is_refused(executor):
    with pytest.raises(TypeError, match="executor must be None, a distributed.Client"):
        quiet_fit(executor=executor, seed=1, chains=1, samples=5, burn=2)


# --- FitResult.combine -------------------------------------------------------------

WINS = [{1: 2.0, 2: 1.0}, {2: 1.0}, {0: 1.0}, {0: 1.0, 1: 1.0}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}]


def part(first_chain, num_chains=1, seed=4, moves="posterior", **kwargs):
    return MCMC_core.fit_backend(WINS, TIES, [0] * 4, initial_scores=[0.0] * 4,
                                 num_chains=num_chains, first_chain=first_chain,
                                 samples_per_chain=15, burn_sweeps=5, seed=seed, moves=moves,
                                 num_tempering_chains=2, **kwargs)


def test_parts_of_a_fit_combine_into_the_fit():
    whole = part(0, num_chains=4)
    combined = MCMC_core.FitResult.combine([part(2, 2), part(0), part(1)])
    assert combined == whole
    assert combined.num_chains == 4 and combined.first_chain == 0
    assert [p.first_chain for p in (part(3),)] == [3]
    assert combined.ladders == whole.ladders and combined.exchange_rates == whole.exchange_rates
    assert combined.consensus_partition() == whole.consensus_partition()


def test_parts_with_advantaged_contests_combine_into_the_fit():
    advantaged = [{1: (1.0, 0.0, 1.0)}, {3: (0.0, 1.0, 0.0)}, {0: (2.0, 0.0, 0.0)}, {}]
    whole = part(0, num_chains=3, advantaged=advantaged)
    combined = MCMC_core.FitResult.combine([part(1, 2, advantaged=advantaged),
                                            part(0, advantaged=advantaged)])
    assert combined == whole
    eta = combined.sample_arrays()["order_effect"]
    np.testing.assert_array_equal(eta, whole.sample_arrays()["order_effect"])
    assert len(np.unique(eta)) > 1


def test_combine_reports_the_end_of_the_parts():
    stopped = threading.Event()
    stopped.set()
    cut = part(1, stop=stopped)
    assert cut.stop_reason == "stopped" and cut.num_samples == 0
    combined = MCMC_core.FitResult.combine([part(0), cut])
    assert combined.stop_reason == "stopped"
    assert combined.num_samples == 15 and combined.num_chains == 2


@pytest.mark.parametrize("parts, message", [
    (lambda: [part(0), part(2)], "chain 1 is missing"),
    (lambda: [part(0), part(0)], "chain 0 is held twice"),
    (lambda: [part(1)], "chain 0 is missing"),
    (lambda: [], "no results"),
    (lambda: [part(0), MCMC_core.fit_backend(WINS[:3] + [{}, {}], TIES + [{}], [0] * 5,
                                              initial_scores=[0.0] * 5, first_chain=1,
                                              samples_per_chain=2, burn_sweeps=1)],
     "4 and 5 nodes"),
    (lambda: [part(0), part(1, moves="classic")], "move sets 'posterior' and 'classic'"),
    (lambda: [part(0), part(1, advantaged=[{1: (1.0, 0.0, 0.0)}, {}, {}, {}])],
     "some results hold contests with an advantaged side"),
])
def test_combine_refuses_what_is_not_one_fit(parts, message):
    with pytest.raises(ValueError, match=message):
        MCMC_core.FitResult.combine(parts())


@pytest.mark.parametrize("parts", ["text", [1, 2], None])
def test_combine_refuses_other_objects(parts):
    with pytest.raises(TypeError, match="FitResult.combine: parts must"):
        MCMC_core.FitResult.combine(parts)


def test_first_chain_is_checked():
    with pytest.raises(ValueError, match="first_chain must not be negative"):
        part(-1)
    with pytest.raises(ValueError, match="first_chain \\+ num_chains must not exceed"):
        part(2**31 - 1, num_chains=2)


def test_the_search_alone_finds_the_start_of_the_fit():
    kwargs = dict(initial_partition=[0] * 4, initial_scores=[0.0] * 4, seed=9,
                  moves="posterior", start="search", samples_per_chain=10, burn_sweeps=5,
                  num_chains=2)
    whole = MCMC_core.fit_backend(WINS, TIES, **kwargs)
    partition, scores = MCMC_core.search_start(WINS, TIES, **kwargs)
    assert partition == whole.start_partition and len(scores) == 4
    given = dict(kwargs, start="given", initial_partition=partition, initial_scores=scores)
    parts = [MCMC_core.fit_backend(WINS, TIES, **dict(given, num_chains=1, first_chain=k))
             for k in (0, 1)]
    assert MCMC_core.FitResult.combine(parts, start_partition=partition) == whole
    # With a given start it hands that start back.
    assert MCMC_core.search_start(WINS, TIES, [1, 0, 1, 0], initial_scores=[0.5] * 4) == \
        ([1, 0, 1, 0], [0.5] * 4)
