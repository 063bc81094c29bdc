"""What the arithmetic can carry: values beyond the limits are refused with a
ValueError naming the argument, the value and the limit; values within them
run without a failed bookkeeping check, at every beta, including the regime
(depths far apart at low beta, all groups singletons) where the score prior's
incremental updates used to lose more than the check's tolerance."""

import math
import textwrap

import pytest

import MCMC_core
from support.processes import run_python

W6 = [{1: 2.0, 2: 1.0}, {2: 1.5, 0: 1.0}, {3: 1.0}, {4: 2.0, 0: 0.5}, {5: 1.0}, {0: 1.0, 3: 1.0}]
T6 = [{1: 1.0}, {0: 1.0}, {}, {5: 0.5}, {}, {3: 0.5}]
P6 = [0, 0, 1, 1, 2, 2]
S6 = [0.0, 0.1, -0.2, 0.3, 0.0, -0.1]
SINGLETONS = [0, 1, 2, 3, 4, 5]

# The limits (numerics/constants.hpp).
MAX_SCALED_SCORE = 1e3
MAX_SCORE = 1e6
MIN_DEPTH, MAX_DEPTH = 1e-70, 1e70
MIN_DENSITY, MAX_DENSITY = 1e-300, 1e289


def state(**overrides):
    args = dict(wins=W6, ties=T6, partition=P6, scores=S6, num_groups=3, seed=1)
    args.update(overrides)
    return MCMC_core.MCMC(args.pop("wins"), args.pop("ties"), args.pop("partition"), **args)


REFUSED_BY_MCMC = [
    # the values
    (dict(scores=[0.0, 1e8, 0, 0, 0, 0]), ["scores[1] = 1e+08", "limit 1e+06"]),
    (dict(individual_depth=1e-9), ["scores[1] / individual_depth = 0.1 / 1e-09", "limit 1000"]),
    (dict(group_depth=1e160), ["group_depth must lie in [1e-70, 1e+70]", "got 1e+160"]),
    (dict(density_in=0.0), ["density_in must be positive when the data hold contests", "got 0"]),
    (dict(density_in=1e308), ["density_in must be 0 or lie in [1e-300, 1e+289]", "got 1e+308"]),
    (dict(density_out=1e-310), ["density_out must be 0 or lie in [1e-300, 1e+289]", "got 1e-310"]),
    (dict(density_out=0.0), ["density_out must be positive when the data hold contests"]),
    # just beyond each limit
    (dict(scores=[0, 0, 0, 0, 0, -1.0000001e3]), ["scores[5] / individual_depth", "limit 1000"]),
    (dict(scores=[0, 0, 0, 2e6, 0, 0], individual_depth=1e4), ["scores[3] = 2e+06", "limit 1e+06"]),
    (dict(individual_depth=1e-71, scores=[0.0] * 6), ["individual_depth must lie in [1e-70, 1e+70]"]),
    (dict(individual_depth=2e70), ["individual_depth must lie in [1e-70, 1e+70]"]),
    (dict(group_depth=1e-71), ["group_depth must lie in [1e-70, 1e+70]"]),
]


@pytest.mark.parametrize("change, parts", REFUSED_BY_MCMC, ids=[str(c) for c, _ in REFUSED_BY_MCMC])
def test_mcmc_refuses_values_the_arithmetic_cannot_carry(change, parts):
    with pytest.raises(ValueError) as error:
        state(**change)
    for part in parts:
        assert part in str(error.value)


@pytest.mark.parametrize(
    "name, value",
    [("individual_depth", 1e-80), ("group_depth", 1e100), ("density_in", 1e300), ("density_in", 0.0)],
)
def test_change_parameter_refuses_them_too(name, value):
    s = state()
    with pytest.raises(ValueError, match=name):
        s.change_parameter(name, value)
    assert getattr(s, name) != value


def test_zero_density_is_fine_without_contests():
    s = state(wins=[{}] * 6, ties=[{}] * 6, density_in=0.0, density_out=0.0)
    s.MCMC_sweep(1.0, 3)
    assert math.isfinite(s.H_M)


# Values at the limits are accepted and run.  Each in a subprocess: a failed
# check would end the interpreter.
AT_THE_LIMITS = [
    dict(scores=[0.0, 1e3, -1e3, 0.0, 0.0, 0.0]),
    dict(scores=[0.0, 1e6, -1e6, 0.0, 0.0, 0.0], individual_depth=1e3),
    dict(scores=[0.0] * 6, individual_depth=MIN_DEPTH),
    dict(individual_depth=MAX_DEPTH, group_depth=MIN_DEPTH),
    dict(scores=[0.0] * 6, individual_depth=MIN_DEPTH, group_depth=MAX_DEPTH),
    dict(density_in=MIN_DENSITY, density_out=MIN_DENSITY),
    dict(density_in=MAX_DENSITY, density_out=MAX_DENSITY),
]


@pytest.mark.parametrize("change", AT_THE_LIMITS, ids=[str(c) for c in AT_THE_LIMITS])
def test_values_at_the_limits_run(change):
    code = f"""
        import math
        kwargs = dict(scores={S6})
        kwargs.update({change!r})
        s = MCMC_core.MCMC({W6}, {T6}, {SINGLETONS}, num_groups=6, seed=2, **kwargs)
        for beta in (1.0, 1e-3, 100.0):
            s.MCMC_sweep(beta, 20)
        terms = [s.H_A_b, s.H_Adir_G_A_s_nu, s.H_s_G_b_depths]
        print(all(math.isfinite(t) for t in terms))
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True"]


def test_scaled_scores_stay_within_the_limit_where_depths_are_far_apart():
    """All groups singletons, a tiny individual_depth and a large
    group_depth: a singleton's conditional prior has a scaled-score spread of
    about group_depth / individual_depth (1e6 here).  Unbounded, its x^2 of
    1e12 cost the score prior's running sum 1e-4 per update and the first
    check ended the process."""
    code = f"""
        s = MCMC_core.MCMC({W6}, {T6}, {SINGLETONS}, scores=[0.0] * 6, num_groups=6, seed=3,
                           individual_depth=1e-4, individual_depth_fixed=True,
                           group_depth=100.0, group_depth_fixed=True, num_groups_fixed=True,
                           partition_fixed=True)
        largest = 0.0
        for _ in range(300):
            s.MCMC_sweep(0.01, 5)
            largest = max(largest, max(abs(v) / s.individual_depth for v in s.scores))
        print(largest)
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    largest = float(result.stdout)
    # the walk explores up to the limit, and never beyond it
    assert 100.0 < largest <= MAX_SCALED_SCORE


REFUSED_BY_FIT = [
    (dict(initial_scores=[0.0, 1e8, 0, 0, 0, 0]), ["initial_scores[1] = 1e+08", "limit 1e+06"]),
    (dict(individual_depth=1e-9), ["initial_scores[1] / individual_depth = 0.1 / 1e-09", "limit 1000"]),
    (dict(initial_individual_depth=1e-9), ["initial_scores[1] / initial_individual_depth", "limit 1000"]),
    (dict(group_depth=1e160), ["group_depth must lie in [1e-70, 1e+70]"]),
    (dict(initial_group_depth=1e-100), ["initial_group_depth", "group_depth must lie in [1e-70, 1e+70]"]),
    (dict(individual_depth=1e71), ["individual_depth must lie in [1e-70, 1e+70]"]),
]


@pytest.mark.parametrize("change, parts", REFUSED_BY_FIT, ids=[str(c) for c, _ in REFUSED_BY_FIT])
def test_fit_backend_refuses_them_before_anything_runs(change, parts):
    args = dict(initial_partition=P6, initial_scores=S6, samples_per_chain=2, burn_sweeps=0)
    args.update(change)
    with pytest.raises(ValueError) as error:
        MCMC_core.fit_backend(W6, T6, **args)
    for part in parts:
        assert part in str(error.value)


def test_a_drawn_depth_never_refuses_large_starting_scores():
    """Starting depths that are not given are drawn from [0, 1); with starting
    scores up to 900 most draws would make scaled scores beyond the limit, so
    the draw is raised to the smallest usable depth instead of failing."""
    scores = [900.0, -900.0, 450.0, 0.0, 1.0, -3.0]
    for seed in range(5):
        result = MCMC_core.fit_backend(W6, T6, P6, initial_scores=scores, samples_per_chain=2,
                                       burn_sweeps=0, sweeps_per_sample=1, seed=seed, num_chains=2)
        assert result.num_samples == 4


# Short forms of benchmarks/stress_numerics.py, which runs each for minutes.
@pytest.mark.slow
def test_tempered_six_player_fit_runs_without_a_failed_check():
    code = f"""
        r = MCMC_core.fit_backend({W6}, {T6}, {P6}, initial_scores={S6}, num_tempering_chains=50,
                                  samples_per_chain=10**4, thinning=5, burn_sweeps=0,
                                  sweeps_per_sample=5, timeout=8.0, seed=1)
        print(r.num_samples)
    """
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) > 0


@pytest.mark.slow
def test_one_state_at_every_beta_runs_without_a_failed_check():
    code = f"""
        import time
        for beta in (1e-6, 1e-5, 1e-4, 1e-3, 3e-3, 1e-2, 3e-2, 0.1, 0.3, 1.0, 10.0, 100.0):
            s = MCMC_core.MCMC({W6}, {T6}, {P6}, scores={S6}, num_groups=3, seed=4)
            start = time.monotonic()
            while time.monotonic() - start < 0.6:
                s.MCMC_sweep(beta, 5)
        print("done")
    """
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["done"]
