"""The scale and memory benchmarks run end to end at a tiny size, and a phase
over its limit is reported as broken and skipped at the larger sizes (figures
are not checked: speed belongs to the benchmarks, not to tests)."""

import json
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

BENCHMARKS = Path(__file__).resolve().parents[2] / "benchmarks"


def run(script, *args):
    return subprocess.run([sys.executable, str(BENCHMARKS / script), *args], capture_output=True, text=True,
                          timeout=120)


def test_bench_scale_runs_every_phase_at_a_tiny_size():
    done = run("bench_scale.py", "--players", "300", "--groups", "5", "--time-limit", "60")
    assert done.returncode == 0, done.stdout + done.stderr
    rows = [line for line in done.stdout.splitlines() if line.strip().startswith("300")]
    assert len(rows) == 6 and not any("BROKE" in row for row in rows), done.stdout
    for row in rows[2:]:  # the sweep phases time the closing check and one sweep
        assert "check alone" in row and "us/proposal" in row, row
    assert "list entries" in rows[0] and "construct" in rows[1]


def test_bench_scale_reports_a_phase_over_its_time_limit_and_skips_it_afterwards():
    done = run("bench_scale.py", "--players", "300", "400", "--groups", "5", "--phases", "lists",
               "--time-limit", "0.01")
    assert done.returncode == 1, done.stdout + done.stderr
    assert "BROKE: killed after 0.01 s (time limit)" in done.stdout
    assert "not run: broke at 300 players" in done.stdout


def test_bench_fit_memory_runs_both_layouts_at_a_tiny_size():
    done = run("bench_fit_memory.py", "--nodes", "200", "--samples", "2", "--layouts", "1x1", "2x2")
    assert done.returncode == 0, done.stdout + done.stderr
    rows = [line.split() for line in done.stdout.splitlines() if line[:3] in ("1x1", "2x2")]
    assert [row[0] for row in rows] == ["1x1", "2x2"] and rows[0][4] == "1.00", done.stdout


def test_bench_outcome_term_runs_at_a_tiny_size_and_its_two_forms_agree():
    done = run("bench_outcome_term.py", "--nodes", "300", "--repeats", "2")
    assert done.returncode == 0, done.stdout + done.stderr
    difference = [line for line in done.stdout.splitlines() if "relative difference" in line]
    assert len(difference) == 1 and float(difference[0].split()[-1]) < 1e-12, done.stdout
    for name in ("record by record", "summed form", "change_parameter individual_depth",
                 "change_parameter ties_parameter"):
        assert any(line.startswith(name) for line in done.stdout.splitlines()), name


def test_compare_builds_runs_a_benchmark_against_two_builds_and_sets_them_side_by_side(tmp_path):
    """The same module as both builds (figures are not checked): every timed
    row of the benchmark's output appears once, with both medians."""
    import MCMC_core

    build = str(Path(MCMC_core.__file__).parent)
    done = run("compare_builds.py", "--builds", build, build, "--rounds", "2", "--",
               str(BENCHMARKS / "bench_sweep.py"), "--nodes", "300", "--groups", "3", "--proposals", "200",
               "--seconds", "0.05", "--sweeps", "1", "--clock", "cpu")
    assert done.returncode == 0, done.stdout + done.stderr
    rows = {line[:46].strip(): line[46:].split() for line in done.stdout.splitlines()[2:]}
    for name in ["single_site_move", "score_move", "individual_depth", "MCMC_sweep(1, 10), per sweep",
                 "classic moves, us per proposal in a sweep"]:
        assert name in rows and len(rows[name]) == 3, done.stdout
        old, new, ratio = map(float, rows[name])
        assert old > 0 and new > 0 and abs(ratio - new / old) < 0.01 + 1e-9 * ratio, rows[name]


def test_compare_builds_reads_the_time_column_of_each_row():
    sys.path.insert(0, str(BENCHMARKS))
    try:
        from compare_builds import timed_rows
    finally:
        sys.path.pop(0)
    output = "\n".join([
        "proposals, one call each                      per second   us each",
        "single-site move                                 352,782      2.83",
        "single_site_move                                 298,368      3.35  10 -> 10",
        "MCMC_sweep(1, 10), per sweep                       30.73",
        "classic moves, us per proposal in a sweep          3.073  (MCMC_sweep(1, 10), 10000 proposals per sweep)",
    ])
    assert timed_rows(output) == {"single-site move": 2.83, "single_site_move": 3.35,
                                  "MCMC_sweep(1, 10), per sweep": 30.73,
                                  "classic moves, us per proposal in a sweep": 3.073}


def test_bench_agreement_judges_fits_and_tabulates_them(tmp_path):
    out = tmp_path / "fits.json"
    done = run("bench_agreement.py", "--quick", "--data", "divisions", "--seeds", "2", "--json", str(out))
    assert done.returncode == 0, done.stdout + done.stderr
    lines = [line for line in done.stdout.splitlines() if line.startswith("divisions  seed")]
    assert len(lines) == 2 and "agrees" in lines[0], done.stdout
    import json
    fits = json.loads(out.read_text())
    assert [f["seed"] for f in fits] == [1000, 1010]
    for f in fits:
        assert f["agrees"] == (f["spread"] <= 3 and f["worst_r_hat"] <= 1.01 and f["smallest_ess"] >= 400)
        assert f["worst_r_hat"] >= max(f["r_hat_dl"], f["r_hat_groups"] if f["r_hat_groups"] == f["r_hat_groups"] else 0)
        # a chain mean's error is its draws' spread shrunk by more than one effective draw
        assert 0 < f["dl_mcse"] < f["dl_sd"] and 0 < f["dl_mcse_plain"] < f["dl_sd"]
        # the front end's rule: a chain stuck is 3 nats above the best at least
        assert f["stuck"] in (True, False) and (not f["stuck"] or f["spread"] > 3)
    # a table run a few seeds at a time: each fit in a file of its own, read back together
    parts = []
    for k, f in enumerate(fits):
        parts.append(tmp_path / f"fit{k}.json")
        parts[-1].write_text(json.dumps([f]))
    done = run("bench_agreement.py", "--table", *map(str, parts))
    assert done.returncode == 0, done.stdout + done.stderr
    row = next(line.split() for line in done.stdout.splitlines() if line.startswith("divisions"))
    assert int(row[1]) == 2 and int(row[2]) == sum(f["agrees"] for f in fits), done.stdout
    assert float(row[3]) == pytest.approx(max(f["spread"] for f in fits), abs=1e-3)
    assert "99th percentile" in done.stdout


def test_bench_agreement_noise_check_counts_spreads_beyond_noise():
    """Chains that differ by noise alone spread like the range of four
    standard normals in units of a chain mean's error: median about 1.98,
    99th percentile about 4.4."""
    sys.path.insert(0, str(BENCHMARKS))
    try:
        import bench_agreement as bench
    finally:
        sys.path.pop(0)
    rows = [dict(data="a", spread=s, dl_mcse_plain=0.5) for s in (0.5, 1.0, 1.5, 2.5)]
    rows += [dict(data="b", spread=s, dl_mcse_plain=1.0) for s in (2.0, 5.0)]
    check = bench.noise_check(rows)
    assert check.loc["a", "ratio_median"] == pytest.approx(2.5) and check.loc["a", "ratio_max"] == pytest.approx(5.0)
    assert check.loc["a", "beyond_p99"] == 1 and check.loc["b", "beyond_p99"] == 1
    assert "median 1.9" in check.attrs["reference"] or "median 2.0" in check.attrs["reference"]


def test_bench_agreement_data_sets_have_their_shape():
    sys.path.insert(0, str(BENCHMARKS))
    try:
        import bench_agreement as bench
    finally:
        sys.path.pop(0)
    divisions = bench.divisions_league(1)["data"]
    assert len(divisions) == 720 and divisions["home"].nunique() == 32
    leagues = bench.separate_leagues(0)["data"]
    assert len(leagues) == sum(k * (k - 1) for k in (18, 20, 20, 18, 20))
    planted = bench.planted(0, n=200, groups=4)["data"]
    assert set(planted["result"]) <= {0.0, 0.5, 1.0} and (planted["first"] != planted["second"]).all()
def _modes_script():
    sys.path.insert(0, str(BENCHMARKS))
    try:
        import ice_hockey_modes
    finally:
        sys.path.pop(0)
    return ice_hockey_modes


def test_ice_hockey_modes_quick_run_reports_every_part(tmp_path):
    """The quick run (figures too rough to check): both methods, the check on
    four players and the two modes, in the shape the report is read in."""
    out = tmp_path / "modes.json"
    done = run("ice_hockey_modes.py", "--quick", "--json", str(out))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "mode (a) holds" in done.stdout and "chains that cross" in done.stdout, done.stdout
    report = json.loads(out.read_text())
    quick = _modes_script().QUICK

    small = report["small_check"]
    # The prior's mass over the 15 set partitions of four players is exact, not sampled.
    assert len(small["partitions"]) == 15 and abs(small["prior_mass"] - 1.0) < 1e-9
    assert sorted(tuple(p["partition"]) for p in small["partitions"]) == sorted(
        _modes_script().set_partitions(4))
    for key in ("log_sum_w", "log_Z_free", "difference", "difference_error"):
        assert math.isfinite(small[key]), key

    evidence = report["evidence"]
    a, b = evidence["mode_a"], evidence["mode_b"]
    assert a["K"] == 6 and a["frequency"] > 0 and math.isfinite(a["log_W"])
    assert len(b["partitions"]) == quick.ti_partitions_b
    assert all(p["K"] >= 8 and 0 <= p["frequency"] <= 1 for p in b["partitions"])
    assert len(evidence["consistency"]) == quick.ti_partitions_b - 1
    lo, hi = evidence["share_a_95"]
    assert 0 <= lo <= evidence["share_a"] <= hi <= 1

    exits = report["exits"]
    for mode, chains in (("a", 1), ("b", quick.freq_chains_b)):
        e = exits[mode]
        assert e["sweeps"] == chains * quick.freq_sweeps * (quick.freq_factor_a if mode == "a" else 1)
        assert e["committed"] + e["returned"] + e["undecided"] == e["trials"]
        assert e["trials"] <= quick.exits_kept * quick.trials_per_exit
    assert set(exits["ratio"]) == {"log_ratio", "lower_95", "upper_95"}

    cross = report["crossing"]
    assert set(cross["ratio"]) == {"log_ratio", "lower_95", "upper_95"}
    assert len(cross["chains"]) == quick.cross_chains
    assert [c["start"] for c in cross["chains"]] == ["a", "b"] * (quick.cross_chains // 2)
    assert sum(cross["sweeps"].values()) == quick.cross_chains * quick.cross_sweeps


def test_ice_hockey_modes_helpers():
    modes = _modes_script()
    # Bell numbers count the set partitions; each appears once, canonically labelled.
    for n, bell in ((1, 1), (3, 5), (4, 15), (5, 52)):
        parts = list(modes.set_partitions(n))
        assert len(parts) == len(set(parts)) == bell
        assert all(modes.canonical(p) == p for p in parts)
    assert modes.canonical(["x", "y", "x", "z"]) == (0, 1, 0, 2)
    # Simpson's rule integrates cubics exactly.
    u = np.linspace(0.0, 1.0, 9)
    assert modes.simpson_weights(8, 1 / 8) @ (4 * u**3 - u + 2) == pytest.approx(2.5, abs=1e-12)
    # Mass of a mode from two partitions: log(w1 + w2) - log(f1 + f2).
    evidences = [{"log_w": math.log(3.0), "error": 0.0}, {"log_w": math.log(1.0), "error": 0.0}]
    mass = modes.mode_mass(evidences, {"f": 0.4, "se": 0.0})
    assert mass["log_W"] == pytest.approx(math.log(4.0 / 0.4)) and mass["error"] == 0.0
    assert modes.share_of_a(0.0, 0.0) == (0.5, 0.5, 0.5)


def test_ice_hockey_modes_evidence_of_every_partition_adds_up_to_the_free_integral():
    """On three players the masses of the five set partitions, each K! times
    the integral with the partition held, add up to Z(1) of the same
    integration with the partition free: a missing K!, a wrong prior mass or
    a biased integration would part them by far more than their errors."""
    modes = _modes_script()
    lists = modes.results_to_lists(["x", "x", "y", "z", "z", "y"], ["y", "y", "z", "x", "x", "x"],
                                   [1.0, 0.5, 1.0, 0.0, 1.0, 0.0])
    settings = modes.Settings(small_ti_points=16, small_ti_burn=200, small_ti_sweeps=3000, small_thin=2,
                              batches=20)
    check = modes.small_check(settings, seed=3, lists=lists)
    assert len(check["partitions"]) == 5 and abs(check["prior_mass"] - 1.0) < 1e-12
    # The apart partition, with 3! labellings, must matter: the check has teeth.
    apart = next(p for p in check["partitions"] if p["K"] == 3)
    assert math.exp(apart["log_w"] - check["log_sum_w"]) > 0.2
    assert abs(check["difference"]) < 4 * check["difference_error"], check


def test_ice_hockey_modes_rates_and_their_bounds():
    modes = _modes_script()
    # Garwood's interval of a Poisson mean: 0 seen bounds it by 3.689 (two-sided 95 %).
    assert modes.poisson_interval(0, 0.95) == pytest.approx((0.0, 3.6889), abs=1e-4)
    twice = modes.ratio_of_rates([modes.poisson_rate(40, 1000, 0.975)], [modes.poisson_rate(20, 1000, 0.975)])
    assert twice["log_ratio"] == pytest.approx(math.log(2.0))
    assert twice["lower_95"] < math.log(2.0) < twice["upper_95"]
    # A direction never seen leaves only the bound that it allows.
    unseen = modes.ratio_of_rates([modes.poisson_rate(0, 1000, 0.975)], [modes.poisson_rate(20, 1000, 0.975)])
    assert unseen["log_ratio"] is None and unseen["lower_95"] is None and unseen["upper_95"] < 0
    # Undecided trials count against each end of the interval.
    p, lo, hi = modes.commit_probability({"trials": 10, "committed": 0, "returned": 8, "undecided": 2}, 0.95)
    _, _, hi_decided = modes.commit_probability({"trials": 10, "committed": 0, "returned": 10, "undecided": 0},
                                                0.95)
    assert p == 0.0 and lo == 0.0 and hi > hi_decided > 0


def test_bench_mixing_runs_each_measurement_at_a_tiny_size():
    """Every subcommand that runs chains of states reports its line, with
    the table's sweep and with rounds of chosen kinds (figures unchecked)."""
    for args, start in [
        (["k-ess", "--chains", "2", "--warm", "5", "--sweeps", "30"], "k-ess rounds=table"),
        (["k-ess", "--chains", "2", "--warm", "5", "--sweeps", "30", "--rounds", "node_move=20,gibbs_split_merge=0.5"],
         "k-ess rounds=node_move=20"),
        (["crossings", "--betas", "0.5", "--chains", "1", "--warm", "5", "--sweeps", "20",
          "--rounds", "node_move=20,block_split_merge=1,score_walk=20"], "crossings rounds=node_move=20"),
        (["group-depth", "--seeds", "1", "--chains", "2", "--warm", "5", "--sweeps", "30"], "group-depth rounds=table"),
    ]:
        done = run("bench_mixing.py", *args)
        assert done.returncode == 0, done.stdout + done.stderr
        assert done.stdout.startswith(start), done.stdout
