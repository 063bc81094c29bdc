"""A fit can be stopped from anywhere and keeps what it recorded: a stop event
set from another thread, Ctrl-C (the result is returned, marked as
interrupted), and interpreter exit while a fit runs in a daemon or
non-daemon thread (the process ends as Python's own would, never through
std::terminate)."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import MCMC_core
from support.fit_contests import PARTITION, SCORES, TIES, WINS

# A fit that would run for ten minutes unless stopped.
ENDLESS = dict(num_chains=2, samples_per_chain=10**8, burn_sweeps=2, sweeps_per_sample=1, timeout=600.0)


def fit(**settings):
    return MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, **settings)


# ---------------------------------------------------------------------------
# How a fit ended


@pytest.mark.parametrize(
    "settings, reason",
    [
        (dict(samples_per_chain=20, burn_sweeps=2), None),
        (dict(num_chains=0), None),
        (dict(samples_per_chain=10**8, burn_sweeps=0, timeout=0.3), "timeout"),
    ],
    ids=["complete", "no chains", "time out"],
)
def test_stop_reason_says_how_a_fit_ended(settings, reason):
    result = fit(**settings)
    assert result.stop_reason == reason
    assert result.interrupted is False


def test_a_stop_set_from_another_thread_ends_the_fit_with_its_samples():
    stop = threading.Event()
    timer = threading.Timer(0.5, stop.set)
    timer.start()
    try:
        start = time.monotonic()
        result = fit(stop=stop, **ENDLESS)
        seconds = time.monotonic() - start
    finally:
        timer.cancel()
    assert result.stop_reason == "stopped" and not result.interrupted
    assert result.num_samples > 0
    # Within about the 100 ms between looks at the event (a loaded machine
    # may add to that), not at the ten-minute budget.
    assert seconds < 10.0
    frame = result.samples_df()
    assert len(frame) == result.num_samples and set(frame["chain_id"]) == {0, 1}


def test_a_fit_in_a_thread_stopped_from_the_main_thread():
    """The way notebooks and servers run fits: in a background thread, with
    the main thread free to stop it."""
    stop = threading.Event()
    results = []
    worker = threading.Thread(target=lambda: results.append(fit(stop=stop, **ENDLESS)))
    worker.start()
    time.sleep(0.3)
    stop.set()
    worker.join(timeout=30)
    assert not worker.is_alive()
    (result,) = results
    assert result.stop_reason == "stopped" and result.num_samples > 0


def test_a_stop_already_set_runs_nothing():
    stop = threading.Event()
    stop.set()
    result = fit(stop=stop, **ENDLESS)
    assert result.num_samples == 0
    assert result.stop_reason == "stopped"


def test_a_stop_set_after_the_fit_ended_changes_nothing():
    class LateEvent:
        def is_set(self):
            return False

    result = fit(stop=LateEvent(), samples_per_chain=5, burn_sweeps=1)
    assert result.stop_reason is None and result.num_samples == 5


@pytest.mark.parametrize("stop", [True, 1, "yes", object(), threading.Lock()])
def test_stop_must_be_an_event(stop):
    with pytest.raises(TypeError, match=r"stop must be None or an event with is_set\(\)"):
        fit(stop=stop, samples_per_chain=2)


def test_an_error_from_the_event_stops_the_chains_and_is_raised():
    class Broken:
        def is_set(self):
            raise ZeroDivisionError("broken event")

    with pytest.raises(ZeroDivisionError, match="broken event"):
        fit(stop=Broken(), **ENDLESS)


# ---------------------------------------------------------------------------
# Ctrl-C keeps the samples


INTERRUPTED = textwrap.dedent(
    """
    import signal, sys, MCMC_core
    # A process started in the background may inherit SIGINT ignored; the
    # test is about what a fit does when Python handles the interrupt.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    wins, ties, partition, scores, settings = {data}
    result = MCMC_core.fit_backend(wins, ties, partition, initial_scores=scores, show_progress=True,
                                   **settings)
    frame = result.samples_df()
    print(result.interrupted, result.stop_reason, result.num_samples, len(frame),
          sorted(set(frame["chain_id"])), flush=True)
    """
)


def test_ctrl_c_returns_the_samples_marked_as_interrupted():
    code = INTERRUPTED.format(data=repr((WINS, TIES, PARTITION, SCORES, ENDLESS)))
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    watchdog = threading.Timer(60, proc.kill)
    watchdog.start()
    try:
        # Wait until samples are being recorded.
        err = b""
        while b"Sampling progress: 1" not in err:
            byte = proc.stderr.read(1)
            assert byte, "the fit ended before it could be interrupted"
            err += byte
        proc.send_signal(signal.SIGINT)
        out, rest = proc.communicate()
    finally:
        watchdog.cancel()
        proc.kill()
        proc.wait()
    assert proc.returncode == 0, rest
    interrupted, reason, samples, rows, chains = out.decode().split(maxsplit=4)
    assert (interrupted, reason) == ("True", "interrupted")
    assert int(samples) == int(rows) > 0
    assert chains.strip() == "[0, 1]"
    # The progress line was ended, showing the count the fit reached.
    progress = (err + rest).decode()
    assert progress.endswith("%)\n")
    assert progress.rsplit("Sampling progress: ", 1)[1].startswith(f"{samples}/")


# ---------------------------------------------------------------------------
# Interpreter exit while a fit runs


SHUTDOWN = textwrap.dedent(
    """
    import signal, sys, threading, time
    # Ctrl-C as at an interactive prompt, even when this test runs in a
    # background job, whose commands inherit SIGINT ignored (and a process
    # that starts with SIGINT ignored keeps it so).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import MCMC_core
    # Modules whose teardown makes the interpreter's own shutdown take a
    # while, as a real session's do: time enough for a fit thread to wake
    # up during it.
    import numpy, pandas
    wins, ties, partition, scores, settings = {data}
    def work():
        {work}
    threading.Thread(target=work, daemon={daemon}).start()
    # Printed by the interpreter's exit itself, just before it waits for
    # the non-daemon threads: a Ctrl-C sent earlier would interrupt the
    # script instead (which a loaded machine makes likely).
    threading._register_atexit(lambda: print("exiting", flush=True))
    time.sleep(0.3)
    print("main done", flush=True)
    """
)
FIT_WORK = ("MCMC_core.fit_backend(wins, ties, partition, initial_scores=scores, **settings); "
            "print('returned', flush=True)")
# The same thread doing pure Python work: what Python itself does at exit.
PYTHON_WORK = "while True: time.sleep(0.01)"


def run_shutdown(work, daemon, interrupts):
    """Runs the script; once the interpreter is exiting, sends `interrupts`
    SIGINTs 0.3 s apart.  Returns (exit status, stdout, stderr).

    A SIGINT that arrives after the exit hook has run but before the
    interpreter blocks in its wait for the threads is noted and never acted
    on: the interpreter then waits for the endless thread for ever.  Python
    itself does this with the pure-Python thread as often as with the fit
    (sent at once after "exiting", 5 and 2 of 40 runs), and a loaded machine
    can stretch the 0.3 s until the signal lands there.  So while the
    process still runs 5 s after the last SIGINT, that SIGINT counts as lost
    and is sent again."""
    code = SHUTDOWN.format(data=repr((WINS, TIES, PARTITION, SCORES, ENDLESS)), work=work, daemon=daemon)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert proc.stdout.readline() == b"main done\n"
        assert proc.stdout.readline() == b"exiting\n"
        for _ in range(interrupts):
            time.sleep(0.3)
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
        for _ in range(12 if interrupts else 0):
            try:
                proc.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGINT)
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            # Where it hangs, for whoever reads the failure: the native
            # stacks of every thread when gdb is at hand, then its output.
            stacks = native_stacks(proc.pid)
            proc.kill()
            out, err = proc.communicate()
            pytest.fail(f"the process did not end after SIGINTs\n--- stderr\n{err.decode()}\n"
                        f"--- stdout\n{out.decode()}\n--- threads\n{stacks}")
    finally:
        proc.kill()
        proc.wait()
    return proc.returncode, out.decode(), err.decode()


def native_stacks(pid):
    """Each thread's signal state (pending, blocked, ignored, caught: whether
    a SIGINT was never taken, and by which thread it could be) and, when gdb
    is at hand, its native stack."""
    import glob
    import shutil

    states = []
    for status in sorted(glob.glob(f"/proc/{pid}/task/*/status")):
        try:
            with open(status) as f:
                lines = [line.strip() for line in f if line.startswith(("Name", "Sig", "ShdPnd"))]
        except OSError:
            continue
        states.append(f"{status}: " + ", ".join(lines))
    if shutil.which("gdb") is None:
        return "\n".join(states) + "\n(no gdb)"
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                              capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "\n".join(states) + "\n(gdb did not answer)"
    return "\n".join(states) + "\n" + done.stdout[-20000:]


def test_exit_while_a_daemon_thread_fits_stops_the_fit():
    status, out, err = run_shutdown(FIT_WORK, daemon=True, interrupts=0)
    assert status == 0, err
    assert "terminate called" not in err
    assert err == ""
    # The fit did not run its ten minutes, and its thread never came back
    # into Python.
    assert "returned" not in out


def test_ctrl_c_while_the_interpreter_waits_for_a_fit_thread():
    """A non-daemon thread keeps the interpreter waiting at exit; Ctrl-C ends
    the wait and the interpreter shuts down with the fit still running.  The
    process must end as it does when the thread runs Python code instead."""
    status, out, err = run_shutdown(FIT_WORK, daemon=False, interrupts=1)
    expected_status, _, expected_err = run_shutdown(PYTHON_WORK, daemon=False, interrupts=1)
    assert "terminate called" not in err
    assert status == expected_status, (err, expected_err)
    assert ("KeyboardInterrupt" in err) == ("KeyboardInterrupt" in expected_err), (err, expected_err)


# ---------------------------------------------------------------------------
# rankgroups.fit(stop=...)

GAMES = dict(first=["a", "b", "c", "a", "b", "c", "a", "d"] * 3, second=["b", "c", "a", "c", "a", "b", "d", "b"] * 3,
             result=[1, 0.5, 0, 1, 0, 1, 1, 0] * 3)


def test_rankgroups_fit_in_a_thread_is_cancelled_from_the_main_thread():
    """A notebook's background fit: the main thread sets the event, the fit
    returns the samples recorded so far, marked interrupted, with a warning."""
    import warnings

    import rankgroups
    from rankgroups.fitting.early_end import InterruptedFitWarning

    stop = threading.Event()
    results, caught = [], []

    def run():
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            results.append(rankgroups.fit(**GAMES, chains=2, samples=10**7, burn=2, progress=False,
                                          timeout=600.0, stop=stop))
        caught.extend(seen)

    worker = threading.Thread(target=run)
    worker.start()
    time.sleep(2.0)
    started = time.monotonic()
    stop.set()
    worker.join(timeout=30)
    assert not worker.is_alive() and time.monotonic() - started < 10
    (result,) = results
    assert result.interrupted and len(result.samples) > 0
    assert any(issubclass(w.category, InterruptedFitWarning) for w in caught)


def test_rankgroups_fit_stopped_before_a_sample_says_so():
    import rankgroups

    stop = threading.Event()
    stop.set()
    with pytest.raises(RuntimeError, match="stopped before its first sample"):
        rankgroups.fit(**GAMES, chains=2, samples=10, progress=False, stop=stop)
