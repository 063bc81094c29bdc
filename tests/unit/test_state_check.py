"""Construction of a state from Python: input checks, properties, verbose
output, and the bookkeeping check that guards the cached values."""

import math
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import MCMC_core
from support.processes import run_python
from support.states import make_state

WINS = [{1: 2.0, 2: 1.0}, {2: 1.0}, {0: 1.0}, {1: 1.0}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}]
PARTITION = [0, 0, 1, 1]
SCORES = [0.5, -0.5, 0.25, 0.0]

# ---- input checks ----

BAD_INPUT = [
    (dict(partition=[]), "partition must hold at least one node"),
    (dict(partition=[0, -1, 0, 0]), "partition[1] is a negative label -1"),
    (dict(wins=WINS[:3]), "wins has 3 entries, fewer than the 4 nodes"),
    (dict(ties=TIES[:2]), "ties has 2 entries, fewer than the 4 nodes"),
    (dict(scores=SCORES[:3]), "scores has 3 entries, fewer than the 4 nodes"),
    (dict(scores=[0.0, math.nan, 0.0, 0.0]), "scores[1] must be finite, got nan"),
    (dict(scores=[0.0, 0.0, math.inf, 0.0]), "scores[2] must be finite, got inf"),
    (dict(wins=[{4: 1.0}, {}, {}, {}]), "wins[0] names node 4, outside 0..3"),
    (dict(wins=[{-1: 1.0}, {}, {}, {}]), "wins[0] names node -1, outside 0..3"),
    (dict(ties=[{}, {}, {9: 1.0}, {}]), "ties[2] names node 9, outside 0..3"),
    (dict(wins=[{1: -1.0}, {}, {}, {}]), "wins[0][1] must be a non-negative finite weight, got -1"),
    (dict(wins=[{1: math.nan}, {}, {}, {}]), "wins[0][1] must be a non-negative finite weight, got nan"),
    (dict(ties=[{1: math.inf}, {0: math.inf}, {}, {}]), "ties[0][1] must be a non-negative finite weight, got inf"),
    (dict(wins=[{1: 1e12}, {}, {}, {}]), "total contest weight"),
    (dict(ties=[{1: 1.0}, {}, {}, {}]), "ties[0][1] has no matching entry ties[1][0]"),
    (dict(ties=[{1: 1.0}, {0: 2.0}, {}, {}]), "ties[0][1] = 1 differs from ties[1][0] = 2"),
    (dict(wins=[{}, {}, {2: 1.5}, {}]), "node 2 has an odd self-contest count 3"),
    (dict(ties=[{0: 1.0}, {}, {}, {}]), "node 0 has an odd self-contest count 1"),
    (dict(variation_in=1.5), "variation_in must lie in [0, 1], got 1.5"),
    (dict(variation_out=-0.1), "variation_out must lie in [0, 1], got -0.1"),
    (dict(degree_correction=math.nan), "degree_correction must lie in [0, 1], got nan"),
    (dict(individual_depth=0.0), "individual_depth must be positive and finite, got 0"),
    (dict(group_depth=-2.0), "group_depth must be positive and finite, got -2"),
    (dict(group_depth=math.inf), "group_depth must be positive and finite, got inf"),
    (dict(ties_parameter=-1.0), "ties_parameter must be non-negative and finite, got -1"),
    (dict(ties_parameter=math.nan), "ties_parameter must be non-negative and finite, got nan"),
    (dict(ties_parameter=0.0), "ties_parameter must be positive when the data hold ties"),
    (dict(density_in=math.nan), "density_in must be non-negative and finite, got nan"),
    (dict(density_out=math.inf), "density_out must be non-negative and finite, got inf"),
]


@pytest.mark.parametrize("change, message", BAD_INPUT, ids=[m for _, m in BAD_INPUT])
def test_bad_input_raises_value_error(change, message):
    args = dict(wins=WINS, ties=TIES, partition=PARTITION, scores=SCORES)
    args.update(change)
    with pytest.raises(ValueError) as error:
        MCMC_core.MCMC(args.pop("wins"), args.pop("ties"), args.pop("partition"), num_groups=2, **args)
    assert message in str(error.value)


def test_rejected_input_leaves_the_generator_alone(nt):
    nt.seed_rng(17)
    expected = nt.uniform_random()
    nt.seed_rng(17)
    with pytest.raises(ValueError):
        MCMC_core.MCMC(WINS, TIES, [0, -1, 0, 0], scores=SCORES, num_groups=2, seed=3)
    assert nt.uniform_random() == expected


def test_no_ties_allows_ties_parameter_zero():
    s = make_state([{1: 1.0}, {0: 1.0}], [{}, {}], [0, 0], ties_parameter=0.0)
    assert s.H_Adir_G_A_s_nu == pytest.approx(math.log(2))


@pytest.mark.parametrize(
    "call",
    [
        lambda: MCMC_core.MCMC([{}], [{}], [0]),  # scores and num_groups are required
        lambda: MCMC_core.MCMC([{}], [{}], "0", scores=[0.0], num_groups=1),
        lambda: MCMC_core.MCMC([{"a": 1.0}], [{}], [0], scores=[0.0], num_groups=1),
        lambda: MCMC_core.MCMC([{}], [{}], [0], scores=["x"], num_groups=1),
    ],
)
def test_unconvertible_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


# ---- the Python surface ----

def test_defaults_and_properties():
    s = MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=7)
    assert s.num_groups == 2  # derived from the partition
    assert s.partition == PARTITION
    assert s.scores == SCORES
    assert (s.variation_in, s.variation_out, s.degree_correction) == (1.0, 1.0, 1.0)
    assert (s.individual_depth, s.group_depth, s.ties_parameter) == (1.0, 1.0, 1.0)
    # 6 wins count at both ends, 2 tie entries once each: 14 / 2 = 7 contests over 16 / 2 pairs
    assert s.density_in == s.density_out == pytest.approx(7 / 8)
    for name in ("time_H_k", "time_H_M", "time_H_A_G_k_M_b", "time_single_site_proposals",
                 "time_parameter_proposals"):
        assert getattr(s, name) == 0.0


FLIP_TIMERS = ("time_H_k", "time_H_M", "time_H_A_G_k_M_b")


@pytest.mark.parametrize("moves, timing, timed", [
    ("classic", True, True),
    ("classic", False, False),
    # The posterior moves evaluate flips by the hundred per proposal; their
    # flips are never timed, so that no clock is read in their scans.
    ("posterior", True, False),
])
def test_flip_timers_grow_only_for_timed_classic_flips(nt, moves, timing, timed):
    nt.set_timing(timing)
    s = make_state(WINS, TIES, PARTITION, SCORES, moves=moves, seed=3)
    s.MCMC_sweep(1.0, 200)
    times = [getattr(s, name) for name in FLIP_TIMERS]
    if timed:
        assert all(t > 0.0 for t in times), times
    else:
        assert times == [0.0, 0.0, 0.0]


def test_properties_are_read_only_copies():
    s = make_state(WINS, TIES, PARTITION, SCORES)
    first = s.partition
    first.append(5)
    assert s.partition == PARTITION and s.partition is not s.partition
    scores = s.scores
    scores[0] = 99.0
    assert s.scores == SCORES
    before = s.H_b
    for name in ("H_b", "partition", "num_groups", "density_in", "time_H_k"):
        with pytest.raises(AttributeError):
            setattr(s, name, 0.0)
    assert s.H_b == before
    with pytest.raises(AttributeError):
        s.extra = 1  # no instance dictionary


def test_public_surface_of_the_module():
    public = sorted(n for n in dir(MCMC_core) if not n.startswith("_"))
    assert public == ["BookkeepingError", "FitResult", "MCMC", "fit_backend", "search_start"]


def test_same_seed_same_stream_and_reseeding(nt):
    first = make_state(WINS, TIES, PARTITION, SCORES, seed=7)
    a = [nt.state_uniform_random(first) for _ in range(3)]
    second = make_state(WINS, TIES, PARTITION, SCORES, seed=7)
    assert [nt.state_uniform_random(second) for _ in range(3)] == a
    other = make_state(WINS, TIES, PARTITION, SCORES, seed=8)
    assert [nt.state_uniform_random(other) for _ in range(3)] != a
    # The state's stream is the one seed_rng gives the thread's generator.
    nt.seed_rng(7)
    assert [nt.uniform_random() for _ in range(3)] == a


# ---- verbose output ----

def test_constructor_verbose_output(nt, capfd):
    nt.set_verbose(True)
    make_state([{1: 3.0}, {}], [{1: 1.0}, {0: 1.0}], [0, 0], [0.0, 0.5])
    lines = capfd.readouterr().out.splitlines()
    assert lines[:15] == [
        "Neighbors of node 0:", "  Node 1 with weight 4.000000",
        "Wins of node 0:", "  Wins against node 1 with weight 3.000000",
        "Ties of node 0:", "  Ties with node 1 with weight 1.000000",
        "Losses of node 0:",
        "Neighbors of node 1:", "  Node 0 with weight 4.000000",
        "Wins of node 1:",
        "Ties of node 1:", "  Ties with node 0 with weight 1.000000",
        "Losses of node 1:", "  Loses to node 0 with weight 3.000000",
        "Checking state bookkeeping consistency, current partition:",
    ]
    assert lines[15] == "0 0 "
    # ln P(0 beats 1) = -ln(1 + e^0.5 + e^0.25) with equal... scores 0 and 0.5, nu = 1
    assert "Edge (0 -> 1): Awins_ij = 3.000000, log_p_win_ij = -1.369338, contribution = 5.899774" in lines
    assert "Edge (0 <-> 1): Aties_ij = 1.000000, log_p_tie_ij = -1.119338, contribution = 1.119338" in lines
    assert "Edge (0 -- 1): A_ij = 4.000000, contribution = -3.178054" in lines
    assert "Contribution to H_s_G_b_depths from node 1: 0.822365" in lines
    assert lines[-1] == "Bookkeeping initialized."


def test_term_functions_verbose_output(nt, capfd):
    s = make_state([{1: 3.0}, {}], [{1: 1.0}, {0: 1.0}], [0, 0], [0.0, 0.5], variation_in=0.5)
    nt.set_verbose(True)
    nt.calculate_H_k(s)
    assert capfd.readouterr().out == (
        "Calculating H_k with current edge counts and parameters:\n"
        "degree_correction_concentration: 0.000000\n"
        "Degrees k_i:\n4 4 \nedge_counts_sum[r]:\n8 \n"
    )
    nt.calculate_H_M(s)
    out = capfd.readouterr().out.splitlines()
    assert out[0] == "Calculating H_M with current edge counts and parameters:"
    assert out[1] == "density_in: 2.000000, density_out: 2.000000"
    assert out[2].startswith("concentration_in: 1.000000") or out[2].startswith("concentration_in: 0.999999")
    one = make_state([{}], [{}], [0], [0.25])
    nt.calculate_H_s_G_b_depths(one)
    out = capfd.readouterr().out
    assert "score of node 0: 0.250000\n" in out and "score of node 1" not in out


def test_verbose_off_prints_nothing(capfd):
    s = make_state(WINS, TIES, PARTITION, SCORES)
    s.MCMC_sweep(1.0, 2)
    assert capfd.readouterr() == ("", "")


# ---- the bookkeeping check ----

def test_fresh_state_passes_the_check(nt):
    s = make_state(WINS, TIES, PARTITION, SCORES, degree_correction=0.3)
    before = {k: getattr(s, k) for k in ("H_b", "H_k", "H_M", "H_A_G_k_M_b", "H_Adir_G_A_s_nu", "H_s_G_b_depths")}
    nt.check_state_bookkeeping(s, True)
    assert {k: getattr(s, k) for k in before} == before


def test_check_sorts_member_lists(nt):
    s = make_state([{}] * 5, [{}] * 5, [0, 0, 0, 1, 1])
    nt.reorder_members(s, 0)
    assert nt.bookkeeping(s)["group_members"][0] == [2, 1, 0]
    nt.check_state_bookkeeping(s, True)
    assert nt.bookkeeping(s)["group_members"] == [[0, 1, 2], [3, 4]]


@pytest.mark.parametrize("offset", [0.9e-6, -0.9e-6])
def test_small_drift_passes_and_is_replaced(nt, offset):
    s = make_state(WINS, TIES, PARTITION, SCORES)
    exact = s.H_k
    nt.set_cached(s, "H_k", exact + offset)
    nt.check_state_bookkeeping(s, True)
    assert s.H_k == exact


def test_relative_tolerance_for_large_positive_values(nt):
    s = make_state(WINS, TIES, PARTITION, SCORES)
    exact = s.H_A_G_b
    nt.set_cached(s, "H_A_G_b", exact * (1 + 0.5e-6))
    nt.check_state_bookkeeping(s, True)
    assert s.H_A_G_b == exact


def test_initialising_overwrites_without_report(nt):
    s = make_state(WINS, TIES, PARTITION, SCORES)
    exact = s.H_M
    nt.set_cached(s, "H_M", 123.0)
    nt.set_cached(s, "edge_counts", 99, (0, 1))
    nt.check_state_bookkeeping(s, False)
    assert s.H_M == exact
    assert nt.bookkeeping(s)["edge_counts"][0][1] != 99


SETUP = f"""
s = MCMC_core.MCMC({WINS!r}, {TIES!r}, {PARTITION!r}, scores={SCORES!r}, num_groups=2)
e = nt.bookkeeping(s)
"""

def fresh_bookkeeping():
    return MCMC_core._testing.bookkeeping(make_state(WINS, TIES, PARTITION, SCORES))


def report(name, cached, actual):
    return f"Error: {name} does not match the actual value.\n{name}: {cached:g}, {name}_actual: {actual:g}\n"


TAMPERING = {
    "edge count off by one": (
        "nt.set_cached(s, 'edge_counts', e['edge_counts'][0][1] + 1, (0, 1))",
        lambda: report("edge_counts[0][1]", fresh_bookkeeping()["edge_counts"][0][1] + 1,
                       fresh_bookkeeping()["edge_counts"][0][1])),
    "edge total": (
        "nt.set_cached(s, 'edge_counts_sum', 0, 1)",
        lambda: report("edge_counts_sum[1]", 0, fresh_bookkeeping()["edge_counts_sum"][1])),
    "group size": (
        "nt.set_cached(s, 'node_counts', 3, 0)",
        lambda: "Error: node_counts does not match the actual value.\nnode_counts[0]: 3, node_counts_actual[0]: 2\n"),
    "H_k": (
        "nt.set_cached(s, 'H_k', s.H_k + 1.0)",
        lambda: report("H_k", make_state(WINS, TIES, PARTITION, SCORES).H_k + 1.0,
                       make_state(WINS, TIES, PARTITION, SCORES).H_k)),
    "H_s_G_b_depths": (
        "nt.set_cached(s, 'H_s_G_b_depths', s.H_s_G_b_depths - 0.01)",
        lambda: report("H_s_G_b_depths", make_state(WINS, TIES, PARTITION, SCORES).H_s_G_b_depths - 0.01,
                       make_state(WINS, TIES, PARTITION, SCORES).H_s_G_b_depths)),
    "group score sum": (
        "nt.set_cached(s, 'group_scaled_score_sums', 7.0, 1)",
        lambda: "Error: group_scaled_score_sums does not match the actual value for group 1.\n"
                "group_scaled_score_sums[1]: 7, group_scaled_score_sums_actual[1]: 0.25\n"
                "node_counts[1]: 2\ngroup_members[1]: 2 3 \n"
                "scores of nodes in group 1: node 2: score 0.25, scaled_score 0.25\n"
                "node 3: score 0, scaled_score 0\nindividual_depth: 1\n"),
    "squared sizes": (
        "nt.set_cached(s, 'node_counts_norm_2', 9.0)",
        lambda: report("node_counts_norm_2", 9, 8)),
    "concentration": (
        "nt.set_cached(s, 'concentration_in', 5.0)",
        lambda: report("concentration_in", 5, 0)),
}


@pytest.mark.parametrize("case", TAMPERING)
def test_tampered_state_ends_the_process(case):
    tamper, expected = TAMPERING[case]
    result = run_python(SETUP + tamper + "\nnt.check_state_bookkeeping(s, True)\nprint('survived')\n")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == expected()


# One group of 200,000 players with scores of about 1: the sum's magnitude
# m = sum |x| is about 1.6e5, and a sum kept step by step drifts by rounding
# alone at u m a step (u = 2^-53), past 1e-6 within a sweep at a million
# players.  The check allows (steps + 2 n) u m beside its tolerance: here,
# right after construction (no steps), 2 n u m ~ 7e-6.
BIG_GROUP = """
import random
n = 200000
rng = random.Random(3)
wins = [{(i + 1) % n: 1.0} for i in range(n)]
s = MCMC_core.MCMC(wins, [{} for _ in range(n)], [0] * n,
                   scores=[rng.gauss(0.0, 1.0) for _ in range(n)], num_groups=1)
actual = nt.bookkeeping(s)["group_scaled_score_sums"][0]
"""


@pytest.mark.parametrize("drift, survives", [(3e-6, True), (-3e-6, True), (1e-3, False),
                                             (-0.05, False)])
def test_the_group_sums_of_a_large_group_are_allowed_their_rounding(drift, survives):
    result = run_python(BIG_GROUP + f"nt.set_cached(s, 'group_scaled_score_sums', actual + {drift!r}, 0)\n"
                        "nt.check_state_bookkeeping(s, True)\nprint('survived')\n")
    if survives:
        assert result.returncode == 0, result.stderr[-2000:]
        assert result.stdout == "survived\n"
    else:
        assert result.returncode == 1
        assert result.stderr.startswith("Error: group_scaled_score_sums does not match the actual "
                                        "value for group 0.\n")
        # 200,000 members are not listed.
        assert "the members are not listed" in result.stderr and len(result.stderr) < 1000


@pytest.mark.parametrize(
    "members, message",
    [
        ([0], "Error: student 1 from actual group 0 not found in bookkeeping group_members[0]\n"),
        ([0, 1, 3], "Error: student 3 from bookkeeping group 0 not found in the actual group_members[0]\n"),
    ],
)
def test_wrong_member_list_is_reported_on_standard_output(members, message):
    result = run_python(SETUP + f"nt.set_members(s, 0, {members!r})\nnt.check_state_bookkeeping(s, True)\n")
    assert result.returncode == 1
    assert result.stdout == message


def test_single_density_mismatch_is_reported_only_with_several_groups(nt):
    code = """
s = MCMC_core.MCMC([{1: 1.0}, {}], [{}, {}], [0, 1], scores=[0.0, 0.0], num_groups=2, assortative=False)
nt.set_cached(s, 'density_out', s.density_in + 0.5)
nt.check_state_bookkeeping(s, True)
"""
    result = run_python(code)
    assert result.returncode == 1
    assert result.stderr.startswith("Error: density_out does not match the actual value.\n")
    lone = make_state([{1: 1.0}, {}], [{}, {}], [0, 0], assortative=False)
    nt.set_cached(lone, "density_out", 5.0)
    nt.check_state_bookkeeping(lone, True)
    assert lone.density_out == 5.0
    several = make_state([{1: 1.0}, {}], [{}, {}], [0, 1], assortative=False)
    nt.set_cached(several, "density_out", 5.0)
    nt.check_state_bookkeeping(several, False)
    assert several.density_out == several.density_in


# ---- module import guard ----

def other_interpreter():
    for version in ("3.12", "3.11"):
        path = shutil.which(f"python{version}")
        candidates = [path] if path else []
        candidates += sorted(Path.home().glob(f".pyenv/versions/{version}*/bin/python{version}"))
        for candidate in candidates:
            try:
                subprocess.run([str(candidate), "-c", "pass"], check=True, capture_output=True, timeout=30)
                return str(candidate)
            except (OSError, subprocess.SubprocessError):
                continue
    return None


def test_import_under_another_interpreter_fails_with_version_mismatch(tmp_path):
    interpreter = other_interpreter()
    if interpreter is None:
        pytest.skip("no second Python interpreter on this machine")
    # A plain .so name so that the other interpreter's import system tries it.
    shutil.copy(MCMC_core.__file__, tmp_path / "MCMC_core.so")
    # Lazy binding, as a loader of any version would have to allow for the
    # guard to run at all: the symbols of another version are never reached.
    code = "import os, sys; sys.setdlopenflags(os.RTLD_LAZY); import MCMC_core"
    result = subprocess.run([interpreter, "-c", code], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode != 0
    running = subprocess.run([interpreter, "-c", "import sys; print(sys.version)"], capture_output=True,
                             text=True).stdout.strip()
    built = "%d.%d" % sys.version_info[:2]
    assert (f"ImportError: Python version mismatch: module was compiled for Python {built}, "
            f"but the interpreter version is incompatible: {running}.") in result.stderr


def test_single_density_cannot_be_split_from_python():
    s = make_state([{1: 1.0}, {}], [{}, {}], [0, 1], assortative=False)
    before = (s.density_in, s.density_out)
    with pytest.raises(ValueError, match="density_out follows density_in"):
        s.change_parameter("density_out", 0.5)
    assert (s.density_in, s.density_out) == before
    s.MCMC_sweep(1.0, 1)  # the closing check still passes
