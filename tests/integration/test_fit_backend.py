"""fit_backend: the chain schedule, seeding, exchange, time budget, progress
line, input checks, interruption and the empty results.

The schedule is checked against a replica of a chain built in Python from
MCMC objects: a chain's states draw from the generator of the thread they
run on, and building a state reseeds that generator, so the same
constructions and sweeps in the same order on the test's thread must give
bit-identical samples.  Any wrong sweep count, seed, starting value, rung or
exchange decision makes the two diverge.
"""

import ast
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pandas as pd
import pytest

import MCMC_core
from support.fit_contests import N, PARTITION, SCORES, TIES, WINS

# Small enough to be quick, large enough to exercise every phase.
QUICK = dict(samples_per_chain=4, burn_sweeps=3, sweeps_per_sample=2)

NAMED_COLUMNS = [
    "num_groups",
    "density_in",
    "density_out",
    "variation_in",
    "variation_out",
    "degree_correction",
    "individual_depth",
    "group_depth",
    "ties_parameter",
    "H_A_b",
    "H_b",
    "H_M",
    "H_k",
    "H_A_G_k_M_b",
    "H_A_G_b",
    "H_Adir_G_A_s_nu",
    "H_s_G_b_depths",
    "chain_id",
    "beta",
]


def run_fit(**overrides):
    kwargs = dict(wins=WINS, ties=TIES, initial_partition=PARTITION, initial_scores=SCORES)
    kwargs.update(QUICK)
    kwargs.update(overrides)
    return MCMC_core.fit_backend(**kwargs)


def native_threads():
    """The ids of the process's threads.  A check compares sets of ids: a
    thread of an earlier test may still be exiting and vanish meanwhile,
    which is not a thread left running."""
    return set(os.listdir("/proc/self/task"))


# ---------------------------------------------------------------------------
# The chain replica


class MT19937_64:
    """The 64-bit Mersenne Twister with its standard seeding."""

    MASK = (1 << 64) - 1

    def __init__(self, seed):
        mt = [seed & self.MASK]
        for i in range(1, 312):
            prev = mt[-1]
            mt.append((6364136223846793005 * (prev ^ (prev >> 62)) + i) & self.MASK)
        self.mt = mt
        self.index = 312

    def _twist(self):
        mt = self.mt
        for i in range(312):
            x = (mt[i] & 0xFFFFFFFF80000000) | (mt[(i + 1) % 312] & 0x7FFFFFFF)
            xa = x >> 1
            if x & 1:
                xa ^= 0xB5026F5AA96619E9
            mt[i] = mt[(i + 156) % 312] ^ xa
        self.index = 0

    def next(self):
        if self.index >= 312:
            self._twist()
        x = self.mt[self.index]
        self.index += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & self.MASK

    def uniform(self):
        """One 64-bit output scaled to [0, 1)."""
        u = float(self.next()) / 2.0**64
        return u if u < 1.0 else math.nextafter(1.0, 0.0)


def wrap32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


def ladder(beta, rungs):
    if rungs == 1:
        return [beta]
    lo, hi = math.log(beta / (rungs - 1)), math.log(beta)
    return [0.0] + [math.exp(lo + i * (hi - lo) / (rungs - 1)) for i in range(1, rungs)]


def start_value(given, initial, gen, always_draw):
    """Starting value and fixed flag of one parameter, drawing as the chain does."""
    draw = gen.uniform() if always_draw or (given is None and initial is None) else None
    if given is not None:
        return float(given), True
    if initial is not None:
        return float(initial), False
    return draw, False


def replicate_chain(nt, chain_id, kw):
    """The samples that chain `chain_id` of fit_backend(**kw) must record, and
    the number of exchanges made and refused."""
    T, seed = kw["num_tempering_chains"], kw["seed"]
    c = wrap32(chain_id + seed)
    init_rng = MT19937_64((c * 2654435761) % 2**64)
    states = []
    for j in range(T):
        args = {}
        for name, initial, always in [
            ("variation_in", None, True),
            ("variation_out", None, True),
            ("degree_correction", None, True),
            ("individual_depth", kw.get("initial_individual_depth"), False),
            ("group_depth", kw.get("initial_group_depth"), False),
            ("ties_parameter", None, True),
        ]:
            args[name], args[name + "_fixed"] = start_value(kw.get(name), initial, init_rng, always)
        given_groups = kw.get("num_groups")
        states.append(
            MCMC_core.MCMC(
                kw["wins"],
                kw["ties"],
                kw["initial_partition"],
                kw.get("partition_fixed", False),
                kw["initial_scores"],
                kw.get("scores_fixed", False),
                given_groups if given_groups is not None else max(kw["initial_partition"]) + 1,
                given_groups is not None or kw.get("num_groups_fixed", False),
                kw.get("assortative", True),
                seed=wrap32(T * chain_id + seed + j),
                density_in=-1.0,
                density_out=-1.0,
                **args,
            )
        )
    # The rungs draw from one generator, the top rung's.
    for state in states[:-1]:
        nt.use_generator_of(state, states[-1])
    betas = ladder(kw["beta"], T)
    swap_rng = MT19937_64((c + 999983) % 2**64)
    exchanges = {"made": 0, "refused": 0}
    # The rungs that sweep (from `first` up) and their sweeps per iteration:
    # all of them until burn-in ends.
    schedule = {"first": 0, "sweeps": kw["sweeps_per_sample"]}

    def iterate():
        for state, b in list(zip(states, betas))[schedule["first"]:]:
            state.MCMC_sweep(b, schedule["sweeps"])

    def exchange_pass():
        for j in range(schedule["first"], T - 1):
            upper, lower = states[j + 1], states[j]
            d_energy = (upper.H_A_G_b + upper.H_Adir_G_A_s_nu) - (
                lower.H_A_G_b + lower.H_Adir_G_A_s_nu
            )
            x = (betas[j + 1] - betas[j]) * d_energy
            u = swap_rng.uniform()
            if x > 700 or math.exp(x) > u:
                states[j], states[j + 1] = upper, lower
                exchanges["made"] += 1
            else:
                exchanges["refused"] += 1

    if kw.get("param_warmup_sweeps", 0) > 0:
        for state in states:
            nt.set_flag(state, "partition_fixed", True)
            nt.set_flag(state, "scores_fixed", True)
        for _ in range(kw["param_warmup_sweeps"]):
            iterate()
        for state in states:
            nt.set_flag(state, "partition_fixed", kw.get("partition_fixed", False))
            nt.set_flag(state, "scores_fixed", kw.get("scores_fixed", False))
    for _ in range(kw["burn_sweeps"]):
        iterate()
        if T > 1:
            exchange_pass()
    kept = kw.get("sampling_rungs") or T
    if kept < T:
        schedule["first"] = T - kept
        schedule["sweeps"] = -(-kw["sweeps_per_sample"] * T // kept)
    rows = []
    for k in range(kw["samples_per_chain"]):
        iterate()
        top = states[-1]
        row = {f"{i}_group": b for i, b in enumerate(top.partition[:N])}
        row.update({f"{i}_score": s for i, s in enumerate(top.scores[:N])})
        row.update({name: getattr(top, name) for name in NAMED_COLUMNS[:-2]})
        row.update(chain_id=chain_id, beta=betas[-1])
        rows.append(row)
        if k + 1 == kw["samples_per_chain"]:
            break  # nothing runs after the last sample
        for _ in range(kw.get("thinning", 1) - 1):
            iterate()
        if T - schedule["first"] > 1:
            exchange_pass()
    return rows, exchanges


def test_mt19937_64_replica_matches_the_reference_output():
    # The 10000th output of the generator seeded with 5489 is the published
    # check value of the 64-bit Mersenne Twister.
    gen = MT19937_64(5489)
    for _ in range(9999):
        gen.next()
    assert gen.next() == 9981545732273789042


REPLICA_CASES = {
    # name: settings beyond QUICK; every unspecified parameter is drawn
    "one rung, all drawn": dict(num_tempering_chains=1, beta=1.0, seed=0),
    "thinning": dict(thinning=3, seed=11),
    "two chains, some values given": dict(
        num_chains=2,
        seed=3,
        variation_in=0.4,
        ties_parameter=2,
        individual_depth=0.8,
        initial_individual_depth=5.0,
        initial_group_depth=0.6,
    ),
    "three rungs, exchanges": dict(num_tempering_chains=3, beta=1.0, seed=7, burn_sweeps=6),
    "four rungs, two chains, low beta": dict(
        num_tempering_chains=4, beta=0.5, num_chains=2, seed=-5, samples_per_chain=6
    ),
    "warm-up with two rungs": dict(
        param_warmup_sweeps=4, num_tempering_chains=2, beta=0.3, seed=1, samples_per_chain=12
    ),
    "warm-up, partition held": dict(param_warmup_sweeps=3, partition_fixed=True, seed=2),
    "warm-up, scores held": dict(param_warmup_sweeps=3, scores_fixed=True, seed=2),
    "group count given": dict(num_groups=2, seed=4),
    "group count held": dict(num_groups_fixed=True, group_depth=0.3, seed=4),
    # The bottom rung stops at the end of burn-in; the top two share its sweeps.
    "four rungs, top three sample": dict(
        num_tempering_chains=4, beta=1.0, seed=7, burn_sweeps=6, sampling_rungs=3, sweeps_per_sample=2
    ),
    "three rungs, top alone samples": dict(
        num_tempering_chains=3, beta=0.8, seed=8, burn_sweeps=6, sampling_rungs=1, samples_per_chain=6
    ),
    "seed wraps at the int range": dict(
        num_chains=2, num_tempering_chains=2, beta=0.3, seed=2**31 - 1
    ),
}


@pytest.mark.parametrize("settings", REPLICA_CASES.values(), ids=REPLICA_CASES.keys())
def test_chain_schedule_matches_replica(nt, settings):
    kw = dict(wins=WINS, ties=TIES, initial_partition=PARTITION, initial_scores=SCORES)
    kw.update(QUICK)
    kw.update(num_chains=1, num_tempering_chains=1, beta=1.0, timeout=60.0)
    kw.update(settings)
    got = MCMC_core.fit_backend(**kw).samples_df()

    rows, made, refused = [], 0, 0
    for chain_id in range(kw["num_chains"]):
        chain_rows, exchanges = replicate_chain(nt, chain_id, kw)
        rows += chain_rows
        made += exchanges["made"]
        refused += exchanges["refused"]
    if kw["num_tempering_chains"] > 1:
        # Otherwise the exchange rule would go untested.
        assert made > 0 and refused > 0
    expected = pd.DataFrame({column: [row[column] for row in rows] for column in got.columns})
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


@pytest.mark.parametrize(
    "variant, reference",
    [
        # Thinning of 1 or less adds no iterations.
        (dict(thinning=0), dict(thinning=1)),
        (dict(thinning=-3), dict(thinning=1)),
        # A warm-up on a partition and scores that are held anyway is a
        # burn-in without exchanges: it runs the given number of iterations.
        (
            dict(param_warmup_sweeps=5, burn_sweeps=0, partition_fixed=True, scores_fixed=True),
            dict(param_warmup_sweeps=0, burn_sweeps=5, partition_fixed=True, scores_fixed=True),
        ),
        # Given values beat starting values; a given value is held.
        (
            dict(individual_depth=0.7, initial_individual_depth=3.0),
            dict(individual_depth=0.7),
        ),
        # Positional and keyword passing are the same call.
        (dict(seed=9, thinning=2), "positional"),
    ],
    ids=["thinning 0", "negative thinning", "warm-up length", "given over initial", "positional"],
)
def test_equivalent_settings_give_identical_samples(variant, reference):
    got = run_fit(**variant).samples_df()
    if reference == "positional":
        # Every argument up to the last one set, positionally, in the order of
        # the signature; the others at their defaults.
        given = dict(wins=WINS, ties=TIES, initial_partition=PARTITION, initial_scores=SCORES, **QUICK, **variant)
        rows = MCMC_core._tables.ARGUMENTS["fit_backend"]
        last = max(k for k, (name, _, _) in enumerate(rows) if name in given)
        args = [given[name] if name in given else ast.literal_eval(default) for name, _, default in rows[:last + 1]]
        assert len(args) > 30
        expected = MCMC_core.fit_backend(*args).samples_df()
    else:
        expected = run_fit(**reference).samples_df()
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


@pytest.mark.parametrize("rungs", [1, 3])
@pytest.mark.parametrize("chains", [1, 3])
def test_fit_is_reproducible(chains, rungs):
    settings = dict(num_chains=chains, num_tempering_chains=rungs, seed=42, samples_per_chain=5)
    first = run_fit(**settings).samples_df()
    pd.testing.assert_frame_equal(first, run_fit(**settings).samples_df(), check_exact=True)
    other_seed = run_fit(**{**settings, "seed": 43}).samples_df()
    assert not first.equals(other_seed)
    if chains > 1:
        # Chains start from different seeds and so differ.
        by_chain = [part.drop(columns="chain_id").reset_index(drop=True) for _, part in first.groupby("chain_id")]
        assert not by_chain[0].equals(by_chain[1])


@pytest.mark.parametrize(
    "beta, rungs, expected",
    [
        (0.4, 1, [0.4]),
        (1.0, 2, [0.0, 1.0]),
        (1.0, 3, [0.0, 0.7071067811865476, 1.0]),
        (1.0, 4, [0.0, 0.4807498567691361, 0.6933612743506347, 1.0]),
        (1.0, 5, [0.0, 0.3535533905932738, 0.5, 0.7071067811865475, 1.0]),
    ],
)
def test_tempering_ladder(nt, beta, rungs, expected):
    if not hasattr(nt, "tempering_ladder"):
        pytest.skip("the test-only binding lacks tempering_ladder(beta, num_rungs)")
    assert nt.tempering_ladder(beta, rungs) == expected


def test_tempering_ladder_refuses_an_empty_ladder(nt):
    if not hasattr(nt, "tempering_ladder"):
        pytest.skip("the test-only binding lacks tempering_ladder(beta, num_rungs)")
    with pytest.raises(ValueError, match="num_tempering_chains"):
        nt.tempering_ladder(1.0, 0)


def test_samples_are_gathered_in_chain_order():
    df = run_fit(num_chains=3, samples_per_chain=2, num_tempering_chains=3, beta=0.8).samples_df()
    assert df["chain_id"].tolist() == [0, 0, 1, 1, 2, 2]
    # The recorded state is the top rung, at the target beta.
    assert df["beta"].tolist() == [0.8] * 6


def test_defaults_run_the_documented_schedule(nt):
    # Default burn-in of 500 iterations of 10 sweeps, then one more
    # iteration per sample; only the sample count is cut down here.
    kw = dict(wins=WINS, ties=TIES, initial_partition=PARTITION, initial_scores=SCORES)
    got = MCMC_core.fit_backend(**kw, samples_per_chain=2).samples_df()
    replica_kw = dict(kw, samples_per_chain=2, sweeps_per_sample=10, burn_sweeps=500)
    replica_kw.update(num_chains=1, num_tempering_chains=1, beta=1.0, seed=0, thinning=1)
    rows, _ = replicate_chain(nt, 0, replica_kw)
    expected = pd.DataFrame({column: [row[column] for row in rows] for column in got.columns})
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


@pytest.mark.parametrize("held", ["partition_fixed", "scores_fixed"])
def test_warm_up_restores_the_fixed_flags(held):
    # After a warm-up that holds both, the flag given stays on and the other
    # comes back off: only the free one moves.
    # The scores scale with individual_depth, so it is held too.
    df = run_fit(
        param_warmup_sweeps=5, samples_per_chain=30, individual_depth=1.0, **{held: True}
    ).samples_df()
    groups = df[[f"{i}_group" for i in range(N)]]
    scores = df[[f"{i}_score" for i in range(N)]]
    if held == "partition_fixed":
        assert (groups.values == PARTITION).all()
        assert scores.nunique().max() > 1
    else:
        assert (scores.values == SCORES).all()
        assert groups.drop_duplicates().shape[0] > 1


# ---------------------------------------------------------------------------
# Time budget and progress line

PROGRESS = re.compile(r"\rSampling progress: (\d+)/(\d+) \((\d+\.\d)%\)")


def progress_lines(err):
    """The (count, total, percent) of every line, checking the whole text."""
    assert err.endswith("\n") and err.count("\n") == 1, repr(err)
    lines = PROGRESS.findall(err)
    assert "".join(f"\rSampling progress: {c}/{t} ({p}%)" for c, t, p in lines) + "\n" == err
    return [(int(c), int(t), p) for c, t, p in lines]


def test_progress_line_counts_every_sample(capfd):
    result = run_fit(num_chains=2, samples_per_chain=3, show_progress=True)
    lines = progress_lines(capfd.readouterr().err)
    assert lines[0] == (0, 6, "0.0")
    assert lines[-1] == (6, 6, "100.0")
    counts = [count for count, _, _ in lines]
    assert counts == sorted(counts)
    assert all(p == f"{c * 100.0 / t:.1f}" for c, t, p in lines)
    assert result.num_samples == 6


def test_no_progress_line_unless_asked(capfd):
    run_fit(num_chains=2)
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("timeout", [0.0, -0.0, -1.0, float("nan"), -float("inf")])
def test_a_timeout_that_allows_nothing_is_refused(capfd, timeout):
    # It used to return a result without samples, whose all-zero summaries
    # read like a fit; now nothing starts, not even the progress line.
    with pytest.raises(ValueError, match=f"^timeout must be a positive number of seconds, got {timeout:g}$"):
        run_fit(num_chains=2, timeout=timeout, show_progress=True)
    assert capfd.readouterr().err == ""


def test_no_time_limit_at_all():
    assert run_fit(num_chains=2, timeout=float("inf")).num_samples == 8


def test_a_fit_stopped_before_it_starts_records_nothing(capfd):
    stop = threading.Event()
    stop.set()
    result = run_fit(num_chains=2, stop=stop, show_progress=True)
    assert result.num_samples == 0
    assert progress_lines(capfd.readouterr().err)[-1] == (0, 8, "0.0")


def test_timeout_returns_what_was_recorded(capfd):
    # Far more samples than the budget allows: each chain stops on its own
    # clock, and the line ends at the count actually reached.
    total = 2 * 200_000
    result = run_fit(num_chains=2, samples_per_chain=200_000, timeout=0.3, show_progress=True)
    lines = progress_lines(capfd.readouterr().err)
    assert 0 < result.num_samples < total
    assert lines[-1] == (result.num_samples, total, f"{result.num_samples * 100.0 / total:.1f}")
    # The line follows the fit as it goes, not only at its start and end.
    assert len({count for count, _, _ in lines}) >= 3
    df = result.samples_df()
    assert set(df["chain_id"]) == {0, 1}
    assert df["chain_id"].is_monotonic_increasing


def test_other_python_threads_run_during_a_fit():
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        run_fit(samples_per_chain=10**6, timeout=0.4)
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    # Holding the interpreter lock for the whole fit would allow at most the
    # tick already under way.
    assert sum(start < t < end for t in ticks) > 10


INTERRUPTED_FIT = textwrap.dedent(
    """
    import signal, sys, MCMC_core
    # A process started in the background may inherit SIGINT ignored; the
    # test is about what a fit does when Python handles the interrupt.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    wins, ties, partition, scores = {data}
    result = MCMC_core.fit_backend(wins, ties, partition, initial_scores=scores, num_chains=2,
                                   burn_sweeps=10**9, timeout=600.0, show_progress=True)
    if result.interrupted and result.num_samples == 0:  # stopped in the burn-in
        print("interrupted", flush=True)
        sys.exit(3)
    print("finished", flush=True)
    """
)


def test_ctrl_c_stops_the_fit():
    code = INTERRUPTED_FIT.format(data=repr((WINS, TIES, PARTITION, SCORES)))
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Without the interrupt the burn-in would run for ten minutes.
    watchdog = threading.Timer(60, proc.kill)
    watchdog.start()
    try:
        # The progress line appears once the fit is under way.
        err = b""
        while b"Sampling progress" not in err:
            byte = proc.stderr.read(1)
            assert byte, "the fit ended before it could be interrupted"
            err += byte
        proc.send_signal(signal.SIGINT)
        out = proc.stdout.read()
        err += proc.stderr.read()
        proc.wait()
    finally:
        watchdog.cancel()
        proc.kill()
        proc.wait()
    assert proc.returncode == 3, err
    assert out == b"interrupted\n"
    # The display was stopped and its line ended before the call returned.
    assert err.endswith(b"\rSampling progress: 0/2000 (0.0%)\n")


# ---------------------------------------------------------------------------
# Input checks and errors


@pytest.mark.parametrize(
    "overrides, argument",
    [
        (dict(initial_partition=[]), "initial_partition"),
        (dict(initial_partition=PARTITION[:-1]), "initial_partition"),
        (dict(initial_scores=SCORES[:-1]), "initial_scores"),
        (dict(num_tempering_chains=0), "num_tempering_chains"),
        (dict(num_tempering_chains=-2), "num_tempering_chains"),
        (dict(num_tempering_chains=2, beta=0.0), "beta"),
        (dict(num_tempering_chains=3, beta=-1.0), "beta"),
        (dict(num_tempering_chains=2, beta=float("inf")), "beta"),
        (dict(num_tempering_chains=2, beta=float("nan")), "beta"),
        (dict(num_tempering_chains=2, sampling_rungs=3), "sampling_rungs"),
        (dict(num_tempering_chains=2, sampling_rungs=-1), "sampling_rungs"),
        (dict(num_tempering_chains=4, sampling_rungs=2, sweeps_per_sample=2**30), "sweeps_per_sample"),
        (dict(num_chains=-1), "num_chains"),
        (dict(samples_per_chain=-1), "samples_per_chain"),
        (dict(num_chains=3, samples_per_chain=2**30), "num_chains x samples_per_chain"),
        (dict(variation_in=1.5), "variation_in"),
        (dict(variation_out=float("nan")), "variation_out"),
        (dict(degree_correction=-0.1), "degree_correction"),
        (dict(individual_depth=0.0), "individual_depth"),
        (dict(initial_individual_depth=float("inf")), "initial_individual_depth"),
        (dict(group_depth=-2.0), "group_depth"),
        (dict(initial_group_depth=0), "initial_group_depth"),
        (dict(ties_parameter=-1.0), "ties_parameter"),
        (dict(ties_parameter=0.0), "ties_parameter"),  # the data hold ties
    ],
)
def test_bad_input_is_refused_before_anything_starts(capfd, overrides, argument):
    threads_before = native_threads()
    with pytest.raises(ValueError, match=re.escape(argument)):
        run_fit(show_progress=True, **overrides)
    assert capfd.readouterr().err == ""  # the display never started
    assert native_threads() <= threads_before  # no new thread survives


def test_ties_parameter_zero_is_accepted_without_ties():
    result = run_fit(ties=[{}] * N, ties_parameter=0.0)
    assert result.samples_df()["ties_parameter"].eq(0.0).all()


@pytest.mark.parametrize("num_chains", [1, 3])
def test_errors_in_chains_reach_python_after_every_thread_ended(capfd, num_chains):
    # The contest lists are checked when the states are built, on the chain
    # threads.
    bad_wins = [dict(w) for w in WINS]
    bad_wins[0][9] = 1.0
    threads_before = native_threads()
    with pytest.raises(ValueError, match="names node 9"):
        run_fit(wins=bad_wins, num_chains=num_chains, show_progress=True)
    assert native_threads() <= threads_before  # no new thread survives
    assert progress_lines(capfd.readouterr().err) == [(0, num_chains * 4, "0.0")] * 2


@pytest.mark.parametrize(
    "overrides, error, message",
    [
        (dict(variation_in="0.5"), TypeError, "variation_in must be a real number, got str"),
        (dict(ties_parameter=[1.0]), TypeError, "ties_parameter must be a real number, got list"),
        (dict(num_groups=3.0), TypeError, "num_groups must be an integer, got float"),
        (dict(num_groups=2**40), ValueError, "num_groups must be an integer from -2147483648 to 2147483647"),
    ],
    ids=["string", "list", "float group count", "group count beyond int"],
)
def test_unconvertible_optional_values_name_the_argument(overrides, error, message):
    # These raised pybind11's "RuntimeError: Unable to cast ..." before the
    # arguments were converted one by one.
    with pytest.raises(error, match="^fit_backend: " + re.escape(message)):
        run_fit(**overrides)


def test_optional_values_are_converted():
    df = run_fit(variation_in=1, degree_correction=np.float32(0.25), num_groups=np.int64(2)).samples_df()
    assert df["variation_in"].eq(1.0).all()
    assert df["degree_correction"].eq(0.25).all()
    assert df["num_groups"].eq(2).all()


@pytest.mark.parametrize("overrides", [dict(wins="abc"), dict(num_chains=1.5), dict(initial_partition=None)])
def test_unconvertible_arguments_raise_type_error(overrides):
    with pytest.raises(TypeError, match="fit_backend"):
        run_fit(**overrides)


# ---------------------------------------------------------------------------
# The result object


def test_fit_result_cannot_be_built_from_python():
    with pytest.raises(TypeError):
        MCMC_core.FitResult()


def test_methods_must_be_called():
    result = run_fit()
    assert callable(result.mdl_partition)
    assert isinstance(result.mdl_value, float) and isinstance(result.num_samples, int)


@pytest.mark.parametrize(
    "overrides", [dict(num_chains=0), dict(samples_per_chain=0), dict(stop="set before the call")]
)
def test_result_without_samples(overrides):
    if "stop" in overrides:
        overrides = dict(stop=threading.Event())
        overrides["stop"].set()
    result = run_fit(**overrides)
    assert result.num_samples == 0
    assert math.isnan(result.mdl_value)
    summary = result.summary()
    assert list(summary) == ["num_samples", "mean_num_groups", "mean_description_length", "mdl_value"]
    assert summary["num_samples"] == 0
    assert summary["mean_num_groups"] == 0.0 and summary["mean_description_length"] == 0.0
    assert math.isnan(summary["mdl_value"])
    df = result.samples_df()
    assert df.shape == (0, 2 * N + 19)
    matrix = result.coincidence_matrix()
    assert matrix.shape == (N, N) and not matrix.any()
    assert result.mdl_partition() == [0] * N
    assert result.consensus_partition() == [0] * N
    assert result.score_means() == [0.0] * N
    assert result.score_stds() == [0.0] * N


def test_result_with_no_nodes():
    # No contests at all; the partition still needs one label to be valid.
    result = MCMC_core.fit_backend([], [], [0], initial_scores=[0.0], num_chains=0)
    assert result.coincidence_matrix().shape == (0, 0)
    assert list(result.samples_df().columns) == NAMED_COLUMNS
    assert result.mdl_partition() == [] and result.score_means() == []


def test_sample_table_layout():
    df = run_fit(
        wins=[{1: 1.0}, {}], ties=[{}, {}], initial_partition=[0, 1], initial_scores=[0.0, 0.0],
        samples_per_chain=3,
    ).samples_df()
    assert list(df.columns) == ["0_group", "1_group", "0_score", "1_score"] + NAMED_COLUMNS
    assert len(df) == 3
    assert list(df.index) == [0, 1, 2]
    ints = ["0_group", "1_group", "num_groups", "chain_id"]
    assert all(pd.api.types.is_integer_dtype(df[c]) for c in ints)
    assert all(pd.api.types.is_float_dtype(df[c]) for c in df.columns if c not in ints)
