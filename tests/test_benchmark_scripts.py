"""The scale and memory benchmarks run end to end at a tiny size, and a phase
over its limit is reported as broken and skipped at the larger sizes (figures
are not checked: speed belongs to the benchmarks, not to tests)."""

import subprocess
import sys
from pathlib import Path

BENCHMARKS = Path(__file__).resolve().parents[1] / "benchmarks"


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
