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
