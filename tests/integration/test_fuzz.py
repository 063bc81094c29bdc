"""Hostile values at every entry point end in a result or a clear Python
exception: never the end of the interpreter, never a hang.

Each entry point has a table of hostile values; the cases run in a
subprocess (several per subprocess, each case's outcome printed as it ends),
so that a case that ends the process or hangs is named by the output it cut
short."""

import json
import subprocess
import sys
import textwrap

import pytest

# Values as source text, evaluated in the child.
REALS = ["None", "'1'", "b'1'", "[1.0]", "{}", "True", "1j", "float('nan')", "float('inf')", "-float('inf')",
         "0", "0.0", "-1", "-0.0", "1e-300", "5e-324", "1e-9", "1e8", "1e160", "1e300", "1.7e308", "-1e308",
         "2**31", "2**63", "10**400", "np.float32(2.9)", "np.nan", "np.float64(1e308)", "np.int64(-5)"]
INTEGERS = ["None", "'2'", "2.0", "True", "np.float32(2.9)", "float('nan')", "-2**31", "-1", "0", "2**31 - 1",
            "2**31", "2**63", "10**400", "np.int64(2)", "np.uint64(2**64 - 1)"]
BOOLS = ["None", "0", "1", "'True'", "2.0", "np.bool_(True)", "[True]"]
# (partition, scores) of the six players, or of a wrong length.
WINS = "[{1: 2.0, 2: 1.0}, {2: 1.5, 0: 1.0}, {3: 1.0}, {4: 2.0, 0: 0.5}, {5: 1.0}, {0: 1.0, 3: 1.0}]"
TIES = "[{1: 1.0}, {0: 1.0}, {}, {5: 0.5}, {}, {3: 0.5}]"
CONTESTS = ["None", "'abc'", "[]", "{}", "[[1.0]] * 6", "[{}] * 6", "[{0: 1.0}] + [{}] * 5", "[{-1: 1.0}] + [{}] * 5",
            "[{99: 1.0}] + [{}] * 5", "[{2**31: 1.0}] + [{}] * 5", "[{'1': 1.0}] + [{}] * 5",
            "[{1: float('nan')}] + [{}] * 5", "[{1: -1.0}] + [{}] * 5", "[{1: float('inf')}] + [{}] * 5",
            "[{1: 1e308}] + [{}] * 5", "[{1: 1e300}] * 6", "[{1: 2.0**31}] + [{}] * 5", "[{1: 0.4}] + [{}] * 5",
            "[{1: None}] + [{}] * 5", "[{1: 1.0}] * 7", "[{1: 1.0}]"]
PARTITIONS = ["None", "'000111'", "[]", "[0]", "[0] * 1000", "[-1, 0, 0, 1, 1, 2]", "[2**31 - 1] * 6",
              "[0, 0, 1, 1, 2, 2**31 - 1]", "[0, 0, 1, 1, 2, 2.0]", "[5, 4, 3, 2, 1, 0]", "np.zeros(6, dtype=int)",
              "[0, 0, 1, 1, 2, None]"]
SCORES = ["None", "[]", "[0.0]", "[float('nan')] * 6", "[float('inf')] + [0.0] * 5", "[1e8] + [0.0] * 5",
          "[1e308, -1e308, 0, 0, 0, 0]", "[1e-320] * 6", "['x'] * 6", "np.ones(6) * 1e5", "[0.0] * 1000"]
REAL_PARAMETERS = ["variation_in", "variation_out", "degree_correction", "individual_depth", "group_depth",
                   "ties_parameter"]

PRELUDE = textwrap.dedent(f"""
    import json, math, signal, sys, threading
    import numpy as np
    import MCMC_core
    signal.signal(signal.SIGINT, signal.default_int_handler)
    WINS, TIES = {WINS}, {TIES}
    PARTITION, SCORES = [0, 0, 1, 1, 2, 2], [0.0, 0.1, -0.2, 0.3, 0.0, -0.1]

    def state(**kw):
        args = dict(wins=WINS, ties=TIES, partition=PARTITION, scores=SCORES, num_groups=3, seed=1)
        args.update(kw)
        return MCMC_core.MCMC(**args)

    def exercise(s):
        # A few sweeps at the temperatures of a tempering ladder.
        for beta in (1.0, 1e-3, 0.0, 100.0):
            s.MCMC_sweep(beta, 3)

    def fit(**kw):
        args = dict(wins=WINS, ties=TIES, initial_partition=PARTITION, initial_scores=SCORES, num_chains=2,
                    samples_per_chain=3, burn_sweeps=3, sweeps_per_sample=2, timeout=2.0, seed=1)
        args.update(kw)
        r = MCMC_core.fit_backend(**args)
        r.summary(), r.samples_df(), r.coincidence_matrix(), r.consensus_partition()
        return r

    def stopped():
        # A stop event set before the fit: a result without samples.
        event = threading.Event()
        event.set()
        return event

    class Alarm(Exception):
        pass

    def alarm(*_):
        raise Alarm()

    signal.signal(signal.SIGALRM, alarm)
""")

RUNNER = textwrap.dedent("""
    cases = json.loads(sys.argv[1])
    for name, statement in cases:
        try:
            exec(statement, dict(globals()))
            outcome = ("ok", "")
        except Exception as e:
            outcome = (type(e).__name__, str(e))
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
        print("@@" + json.dumps([name, *outcome]), flush=True)
    print("@@" + json.dumps(["done", "", ""]), flush=True)
""")


def keyword_cases(call, names, values):
    return [(f"{call}({n}={v})", f"{call}({n}={v})") for n in names for v in values]


MCMC_CASES = (
    [(f"MCMC({n}={v})", f"exercise(state({n}={v}))") for n in REAL_PARAMETERS + ["density_in", "density_out"]
     for v in REALS]
    + [(f"MCMC({n}={v})", f"exercise(state({n}={v}))") for n in ["num_groups", "seed"] for v in INTEGERS]
    + [(f"MCMC({n}={v})", f"exercise(state({n}={v}))")
       for n in ["partition_fixed", "scores_fixed", "num_groups_fixed", "assortative", "group_depth_fixed"]
       for v in BOOLS]
    + [(f"MCMC({n}={v})", f"exercise(state({n}={v}))") for n in ["wins", "ties"] for v in CONTESTS]
    + [(f"MCMC(partition={v})", f"exercise(state(partition={v}))") for v in PARTITIONS]
    + [(f"MCMC(scores={v})", f"exercise(state(scores={v}))") for v in SCORES]
    + [(f"MCMC(moves={v})", f"exercise(state(moves={v}))") for v in ["None", "'fast'", "1", "'posterior'"]]
    + [(f"MCMC(posterior, {n}={v})", f"exercise(state(moves='posterior', {n}={v}))")
       for n in ["individual_depth", "group_depth", "density_in"] for v in REALS[7:25]]
)

SWEEP_CASES = (
    [(f"MCMC_sweep({moves}, beta={v})", f"state(moves={moves!r}).MCMC_sweep({v}, 3)")
     for moves in ("classic", "posterior") for v in REALS]
    + [(f"MCMC_sweep(num_sweeps={v})", f"state().MCMC_sweep(1.0, {v})") for v in INTEGERS if "2**31 - 1" not in v]
    + [(f"MCMC_sweep(adapt={v})", f"state(moves='posterior').MCMC_sweep(1.0, 1, {v})") for v in BOOLS]
    # Endless unless a signal handler (here an alarm) can end it.
    + [(f"MCMC_sweep({moves}, 2**31 - 1)",
        f"signal.setitimer(signal.ITIMER_REAL, 0.3); state(moves={moves!r}).MCMC_sweep(1.0, 2**31 - 1)")
       for moves in ("classic", "posterior")]
)

CHANGE_CASES = [
    (f"change_parameter({n!r}, {v})", f"s = state(); s.change_parameter({n!r}, {v}); exercise(s)")
    for n in REAL_PARAMETERS + ["density_in", "density_out", "unknown", ""] for v in REALS
] + [(f"change_parameter({n}, 1.0)", f"state().change_parameter({n}, 1.0)") for n in ["None", "1", "b'group_depth'"]] + [
    (f"change_parameter(density_out) single density", "state(assortative=False).change_parameter('density_out', 0.5)")
]

FIT_CASES = (
    keyword_cases("fit", REAL_PARAMETERS + ["initial_individual_depth", "initial_group_depth", "beta", "timeout"],
                  REALS)
    + keyword_cases("fit", ["num_chains", "samples_per_chain", "sweeps_per_sample", "burn_sweeps",
                            "param_warmup_sweeps", "thinning", "num_tempering_chains", "seed", "num_groups"],
                    [v for v in INTEGERS if v not in ("2**31 - 1",)] + ["10**5"])
    + keyword_cases("fit", ["partition_fixed", "scores_fixed", "assortative", "num_groups_fixed", "show_progress"],
                    BOOLS)
    + keyword_cases("fit", ["wins", "ties"], CONTESTS)
    + keyword_cases("fit", ["initial_partition"], PARTITIONS)
    + keyword_cases("fit", ["initial_scores"], SCORES)
    + keyword_cases("fit", ["moves"], ["None", "'fast'", "1", "'posterior'"])
    + keyword_cases("fit", ["progress"], ["1", "'x'", "lambda: None", "lambda a, b: 1 / 0", "print"])
    + keyword_cases("fit", ["stop"], ["None", "True", "1", "'x'", "threading.Event()", "stopped()",
                                      "threading.Lock()", "type('E', (), {'is_set': lambda self: 1 / 0})()",
                                      "type('E', (), {'is_set': 5})()"])
    + [("fit(tempered, 50 rungs)", "fit(num_tempering_chains=50, samples_per_chain=20, moves='posterior')"),
       ("fit(tempered, classic, 11 rungs)", "fit(num_tempering_chains=11, samples_per_chain=50)"),
       ("fit(2**31 - 1 sweeps)", "fit(sweeps_per_sample=2**31 - 1, timeout=0.5)"),
       ("fit(2**31 - 1 thinning)", "fit(thinning=2**31 - 1, timeout=0.5)"),
       ("fit(2**31 - 1 samples)", "fit(samples_per_chain=2**31 - 1, num_chains=1, timeout=0.5)"),
       ("fit(10**6 chains)", "fit(num_chains=10**6, samples_per_chain=1, timeout=0.5)"),
       ("fit(10**6 rungs)", "fit(num_tempering_chains=10**6, timeout=0.5)")]
)

RESULT_CASES = (
    [(f"{which}.{m}({a})", f"getattr({which}, {m!r})({a})")
     for which in ("fit()", "fit(stop=stopped())", "fit(num_chains=0)")
     for m in ["summary", "samples_df", "coincidence_matrix", "mdl_partition", "consensus_partition",
               "score_means", "score_stds"]
     for a in ["", "1", "None"]]
    + [(f"{which}.{p}", f"{which}.{p}") for which in ("fit()", "MCMC_core.FitResult.__new__(MCMC_core.FitResult)")
       for p in ["num_samples", "mdl_value"]]
    + [(f"uninitialised.{m}()", f"MCMC_core.FitResult.__new__(MCMC_core.FitResult).{m}()")
       for m in ["summary", "samples_df", "coincidence_matrix", "mdl_partition", "consensus_partition",
                 "score_means", "score_stds"]]
    + [("MCMC_core.FitResult()", "MCMC_core.FitResult()"),
       ("FitResult.__init__ again", "r = fit(); r.__init__()")]
)

# Clear exceptions: the argument checks, a failed internal check, and what
# the cases themselves raise (the alarm, the progress callable's error).
CLEAR = {"TypeError", "ValueError", "BookkeepingError", "Alarm", "ZeroDivisionError"}

GROUPS = {"MCMC": MCMC_CASES, "MCMC_sweep": SWEEP_CASES, "change_parameter": CHANGE_CASES, "fit_backend": FIT_CASES,
          "FitResult": RESULT_CASES}
CHUNK = 150


CHUNKS = [pytest.param(cases[start:start + CHUNK], id=f"{group}-{start // CHUNK}")
          for group, cases in GROUPS.items() for start in range(0, len(cases), CHUNK)]


@pytest.mark.slow
@pytest.mark.parametrize("cases", CHUNKS)
def test_hostile_values_end_in_a_result_or_a_clear_exception(cases):
    try:
        result = subprocess.run([sys.executable, "-c", PRELUDE + RUNNER, json.dumps(cases)],
                                capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
        done = [line for line in out.splitlines() if line.startswith("@@")]
        pytest.fail(f"hung at case {cases[len(done)][0] if len(done) < len(cases) else '?'}")
    # The cases may print too (a progress callable): outcome lines are marked.
    lines = [json.loads(line[2:]) for line in result.stdout.splitlines() if line.startswith("@@")]
    if result.returncode != 0 or not lines or lines[-1][0] != "done":
        culprit = cases[len(lines)][0] if len(lines) < len(cases) else "?"
        pytest.fail(f"the interpreter ended (status {result.returncode}) at case {culprit}: {result.stderr[-2000:]}")
    assert [name for name, _, _ in lines[:-1]] == [name for name, _ in cases]
    unclear = [(name, kind, message) for name, kind, message in lines[:-1]
               if kind != "ok" and (kind not in CLEAR or not message and kind != "Alarm")]
    assert not unclear, unclear


def test_the_tables_reach_every_entry_point():
    # Each table holds cases that are accepted and cases that are refused;
    # the endless sweeps are there, and every FitResult method.
    assert len(MCMC_CASES) > 200 and len(FIT_CASES) > 200
    assert sum("2**31 - 1)" in name for name, _ in SWEEP_CASES) == 2
    assert {"summary", "samples_df", "coincidence_matrix"} <= {n.split(".")[-1].split("(")[0] for n, _ in RESULT_CASES}
