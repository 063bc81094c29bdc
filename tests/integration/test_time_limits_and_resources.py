"""Long calls end at their time limit and on Ctrl-C whatever their sizes, and
a fit's threads and memory stay bounded."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import MCMC_core

WINS = [{1: 2.0, 2: 1.0}, {2: 1.0}, {0: 1.0}, {1: 1.0}, {0: 1.0, 3: 2.0}, {4: 1.0}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}, {}, {}]
PARTITION = [0, 0, 1, 1, 2, 2]
SCORES = [0.5, -0.25, 0.25, 0.0, 0.1, -0.1]
BIG = 2**31 - 1

# Settings that each make one fit run for ever unless the budget is looked at
# inside an iteration (or, for the ladder, while it is built); timeout 1 s.
ENDLESS_FITS = {
    "sweeps per sample": dict(sweeps_per_sample=BIG),
    "thinning": dict(thinning=BIG, sweeps_per_sample=1),
    "burn-in": dict(burn_sweeps=BIG, sweeps_per_sample=BIG),
    "warm-up": dict(param_warmup_sweeps=BIG, sweeps_per_sample=BIG),
    "samples": dict(samples_per_chain=BIG, sweeps_per_sample=1, burn_sweeps=0),
    "ladder": dict(num_tempering_chains=10**6, samples_per_chain=5),
    "posterior moves": dict(sweeps_per_sample=BIG, moves="posterior", num_chains=3),
}

ENDLESS_SCRIPT = textwrap.dedent(
    """
    import json, sys, time
    import MCMC_core
    wins, ties, partition, scores, cases = json.loads(sys.argv[1])
    for name, settings in cases.items():
        start = time.monotonic()
        result = MCMC_core.fit_backend(wins, ties, partition, initial_scores=scores, timeout=1.0,
                                       **dict(dict(burn_sweeps=10, samples_per_chain=100), **settings))
        print(json.dumps([name, time.monotonic() - start, result.num_samples]), flush=True)
    """
)


def test_a_fit_ends_at_its_time_limit_whatever_its_sizes():
    # Keys of the contest dicts must be ints: pass them as lists of pairs.
    data = json.dumps([[{str(k): v for k, v in d.items()} for d in WINS], [{}] * len(WINS), PARTITION, SCORES,
                       ENDLESS_FITS])
    code = ENDLESS_SCRIPT.replace("wins, ties, partition, scores, cases = json.loads(sys.argv[1])",
                                  "wins, ties, partition, scores, cases = json.loads(sys.argv[1])\n"
                                  "wins = [{int(k): v for k, v in d.items()} for d in wins]")
    result = subprocess.run([sys.executable, "-c", code, data], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    assert [name for name, _, _ in lines] == list(ENDLESS_FITS)
    for name, seconds, samples in lines:
        # About a second: the chains look at the budget every few ms of work;
        # the rest is the interpreter's 100 ms wake-ups and a loaded machine.
        assert seconds < 4.0, (name, seconds)
    samples = {name: n for name, _, n in lines}
    assert samples["sweeps per sample"] == 0  # no iteration completed: nothing half-recorded
    assert samples["samples"] > 100  # stored as they came, no reservation for 2**31-1


def test_samples_are_not_reserved_for_the_maximum():
    result = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, samples_per_chain=BIG,
                                   burn_sweeps=0, sweeps_per_sample=1, timeout=0.3)
    assert 0 < result.num_samples < BIG
    assert result.samples_df().shape[0] == result.num_samples


INTERRUPTED_SWEEP = textwrap.dedent(
    """
    import signal, sys, time
    import MCMC_core
    nt = MCMC_core._testing
    signal.signal(signal.SIGINT, signal.default_int_handler)
    state = MCMC_core.MCMC({wins!r}, {ties!r}, {partition!r}, scores={scores!r}, num_groups=3, moves={moves!r})
    print("ready", flush=True)
    try:
        state.MCMC_sweep(1.0, 10**9)
    except KeyboardInterrupt:
        interrupted = time.monotonic()
        nt.check_state_bookkeeping(state, True)  # consistent, between two proposals
        state.MCMC_sweep(1.0, 3)
        print("interrupted", flush=True)
        sys.exit(3)
    print("finished", flush=True)
    """
)


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_ctrl_c_stops_a_long_sweep_with_the_state_consistent(moves):
    code = INTERRUPTED_SWEEP.format(wins=WINS, ties=TIES, partition=PARTITION, scores=SCORES, moves=moves)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    watchdog = threading.Timer(60, proc.kill)  # a billion sweeps would take hours
    watchdog.start()
    try:
        assert proc.stdout.readline() == b"ready\n"
        time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate()
        ended = time.monotonic()
    finally:
        watchdog.cancel()
        proc.kill()
        proc.wait()
    assert proc.returncode == 3, err
    assert out == b"interrupted\n"
    assert ended - sent < 5.0


# Every player in a group of its own: 40,000 groups.  The block pieces of a
# move and the closing check used to cost time in the square of the number of
# groups, so that Ctrl-C waited for the end of the check (17 s).
SINGLETONS_SWEEP = textwrap.dedent(
    """
    import signal, sys
    import MCMC_core
    signal.signal(signal.SIGINT, signal.default_int_handler)
    n = 40_000
    # A ring of wins, with a tie every tenth player.
    wins = [{{(i + 1) % n: 1.0, (i + 7) % n: 1.0}} for i in range(n)]
    ties = [dict() for _ in range(n)]
    for i in range(0, n, 10):
        ties[i][(i + 3) % n] = ties[(i + 3) % n][i] = 1.0
    state = MCMC_core.MCMC(wins, ties, list(range(n)), scores=[0.0] * n, num_groups=n, moves={moves!r})
    print("ready", flush=True)
    try:
        state.MCMC_sweep(1.0, 10**9)
    except KeyboardInterrupt:
        print("interrupted", state.num_groups > 30_000, flush=True)
        sys.exit(3)
    print("finished", flush=True)
    """
)


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_ctrl_c_is_quick_with_many_groups(moves):
    proc = subprocess.Popen([sys.executable, "-c", SINGLETONS_SWEEP.format(moves=moves)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    watchdog = threading.Timer(120, proc.kill)
    watchdog.start()
    try:
        assert proc.stdout.readline() == b"ready\n"
        time.sleep(0.5)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate()
        ended = time.monotonic()
    finally:
        watchdog.cancel()
        proc.kill()
        proc.wait()
    assert proc.returncode == 3, err
    assert out == b"interrupted True\n"
    assert ended - sent < 5.0


def test_no_iterations_run_after_the_last_sample():
    # Thinning iterations lead from one sample to the next; after the last
    # one they used to run all the same, here until the time limit.
    start = time.monotonic()
    result = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=2,
                                   samples_per_chain=1, thinning=BIG, burn_sweeps=0, sweeps_per_sample=1,
                                   timeout=30.0)
    assert result.num_samples == 2 and result.stop_reason is None
    assert time.monotonic() - start < 10.0


def test_chains_run_on_a_bounded_pool(nt):
    cores = os.cpu_count() or 1
    assert nt.chain_threads(0) == 1 and nt.chain_threads(1) == 1
    assert 1 <= nt.chain_threads(10**6) <= cores
    assert nt.chain_threads(2) == min(2, nt.chain_threads(10**6))

    num_chains = 4 * nt.chain_threads(10**6) + 1
    before = set(os.listdir("/proc/self/task"))
    seen = []

    def progress(done, total):
        seen.append(len(set(os.listdir("/proc/self/task")) - before))

    MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=num_chains,
                          samples_per_chain=200, burn_sweeps=200, sweeps_per_sample=20, seed=3,
                          progress=progress)
    assert seen
    # The pool, and the thread that runs the fit while Python waits.
    assert max(seen) <= nt.chain_threads(num_chains) + 1, seen


def test_more_chains_than_threads_give_each_chains_own_result(nt):
    # With one rung, chain i of seed s starts and draws exactly as chain 0 of
    # seed s + i: whichever thread ran it and whatever ran there before.
    settings = dict(samples_per_chain=5, burn_sweeps=5, sweeps_per_sample=2)
    num_chains = 2 * nt.chain_threads(10**6) + 1
    together = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=num_chains,
                                     seed=40, **settings).samples_df()
    for i in range(num_chains):
        alone = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, seed=40 + i,
                                      **settings).samples_df()
        chain = together[together["chain_id"] == i].drop(columns="chain_id").reset_index(drop=True)
        assert chain.equals(alone.drop(columns="chain_id")), i


def test_a_failing_chain_stops_the_others(nt):
    start = time.monotonic()
    with pytest.raises(MCMC_core.BookkeepingError):
        nt.fit_failing_on_a_chain(WINS, TIES, PARTITION, SCORES, num_chains=3, samples_per_chain=10**8,
                                  timeout=120.0, raise_errors=True)
    # The other chains would otherwise sample for the whole two minutes.
    assert time.monotonic() - start < 30.0


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_looking_for_a_stop_changes_no_sweep(nt, moves):
    # The stop is asked between proposals and draws nothing: the same state
    # and generator give the same sweeps with and without it.
    base = MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=3, seed=4, moves=moves)
    ends = []
    for sweep in (lambda s: s.MCMC_sweep(0.7, 3000), lambda s: nt.sweep_without_stop(s, 0.7, 3000)):
        state = nt.copy_state(base)
        nt.seed_state(state, 11)
        sweep(state)
        ends.append((state.partition, state.scores, state.H_A_b, state.H_s_G_b_depths, state.group_depth))
    assert ends[0] == ends[1]
