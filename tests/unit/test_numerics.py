"""Log-combinatorics, special functions, kernels and sampling helpers."""

import math
import random

import pytest

from support.processes import run_python

inf = math.inf


@pytest.mark.parametrize(
    "n, k, expected",
    [
        (5, 2, math.log(10)),
        (10, 3, math.log(120)),
        (4, 4, 0.0),
        (-3.5, 0, 0.0),  # k == 0 is 0 whatever n is
        (7.25, 0, 0.0),
        (float("nan"), 0, 0.0),
        # generalised through the gamma function: C(1.5, 0.5) = G(2.5) / (G(1.5) G(2))
        (1.5, 0.5, math.lgamma(2.5) - math.lgamma(1.5) - math.lgamma(2.0)),
    ],
)
def test_log_binom(nt, n, k, expected):
    assert nt.log_binom(n, k) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("n, expected", [(0, 0.0), (1, 0.0), (5, math.log(120)), (10, math.log(3628800))])
def test_log_factorial(nt, n, expected):
    assert nt.log_factorial(n) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("n, expected", [(0, 0.0), (2, math.log(2)), (6, math.log(48)), (10, math.log(3840))])
def test_log_factorial2(nt, n, expected):
    assert nt.log_factorial2(n) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("n", [3, -1])
def test_log_factorial2_of_odd_ends_process(n):
    result = run_python(f"nt.log_factorial2({n}); print('survived')")
    assert result.returncode == 1
    assert result.stdout == "Error: log_factorial2 called with odd integer.\n"


LOG_GAMMA_POINTS = [1e-300, 1e-12, 0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 171.5, 1e5, 1e300, -0.5, -2.5, -1e-9]


def test_log_gamma_is_libm_lgamma_without_touching_signgam(nt):
    """The same values as the C library's lgamma, bit for bit, and the
    process-wide sign variable that lgamma writes (a data race between
    chains) is left alone."""
    import ctypes
    import ctypes.util

    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    libm.lgamma.restype = ctypes.c_double
    libm.lgamma.argtypes = [ctypes.c_double]
    signgam = ctypes.c_int.in_dll(libm, "signgam")
    for x in LOG_GAMMA_POINTS:
        expected = libm.lgamma(x)
        signgam.value = 12345
        assert nt.log_gamma(x) == expected, x
        assert signgam.value == 12345, x
    # the sentinel is really what lgamma would overwrite
    libm.lgamma(-0.5)
    assert signgam.value == -1


def neg_binom_reference(k, mean, r):
    p = math.comb(k + r - 1, k) * (r / (r + mean)) ** r * (mean / (r + mean)) ** k
    return math.log(p)


@pytest.mark.parametrize("k, mean, r", [(0, 1.5, 2), (2, 1.5, 2), (5, 0.3, 1), (3, 7.0, 4)])
def test_log_neg_binom_matches_the_distribution(nt, k, mean, r):
    assert nt.log_neg_binom(k, mean, r) == pytest.approx(neg_binom_reference(k, mean, r), rel=1e-12)


def test_remembered_log_neg_binom_is_the_plain_value_to_the_last_bit(nt):
    """One memo across concentrations that change and come back, counts
    repeated, an empty block, counts past what it remembers, the floor and
    the Poisson limit: every value equals the plain computation exactly."""
    rng = random.Random(7)
    concentrations = [2.0, 0.37, 2.0, 1e-15, 5e11, 1e13, 0.37]
    calls = []
    for r in concentrations:
        ks = [0, 1, 1, 7, 0, 65535, 65536, 200000, -1] + [rng.randrange(300) for _ in range(40)]
        calls += [(k, rng.uniform(0.01, 500.0), r) for k in ks]
    remembered = nt.log_neg_binom_remembered(calls)
    plain = [nt.log_neg_binom(k, mean, r) for k, mean, r in calls]
    assert remembered == plain


def test_log_neg_binom_limits(nt):
    assert nt.log_neg_binom(-1, 2.0, 3.0) == -inf
    poisson = 4 * math.log(2.5) - 2.5 - math.log(24)
    assert nt.log_neg_binom(4, 2.5, 1e13) == pytest.approx(poisson, rel=1e-12)
    assert nt.log_neg_binom(4, 2.5, 0.0) == nt.log_neg_binom(4, 2.5, 1e-12)
    # no contests expected and none seen: probability 1, not 0 * log 0
    assert nt.log_neg_binom(0, 0.0, 2.0) == 0.0
    assert nt.log_neg_binom(0, 0.0, 1e13) == 0.0
    assert nt.log_neg_binom(1, 0.0, 2.0) == -inf


@pytest.mark.parametrize(
    "values, expected",
    [([], -inf), ([0.0, 0.0], math.log(2)), ([1000.0, 1000.0], 1000 + math.log(2)), ([-1000.0], -1000.0),
     ([0.0, math.log(3)], math.log(4))],
)
def test_log_sum_exp(nt, values, expected):
    assert nt.log_sum_exp(values) == pytest.approx(expected, abs=1e-12)
    if len(values) == 2:
        assert nt.log_sum_exp2(*values) == pytest.approx(expected, abs=1e-12)


def erf_inverse_by_bisection(x):
    lo, hi = -10.0, 10.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if math.erf(mid) < x:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


@pytest.mark.parametrize("x", [-0.998, -0.9, -0.5, -1e-3, 1e-6, 0.1, 0.3, 0.7, 0.95, 0.99, 0.9985, 0.999])
def test_inverse_erf_polynomial_path_is_single_precision(nt, x):
    reference = erf_inverse_by_bisection(x)
    # Single precision: the argument is rounded to float (relative 2^-24),
    # amplified by dy/dx = sqrt(pi)/2 exp(y^2), plus a few float roundings of y.
    eps = 2.0**-24
    slope = math.sqrt(math.pi) / 2 * math.exp(reference**2)
    tolerance = slope * eps * abs(x) + 4 * eps * abs(reference)
    assert abs(nt.inverse_erf(x) - reference) <= tolerance


@pytest.mark.parametrize("x", [0.9990001, 0.9995, 0.99999, -0.99999999])
def test_inverse_erf_tail_path(nt, x):
    t = -math.log(1 - abs(x)) - 0.5723649429247001
    t -= 0.5 * math.log(t)
    assert nt.inverse_erf(x) == pytest.approx(math.copysign(math.sqrt(t), x), rel=1e-15)
    # one step of the asymptotic expansion: close to the true inverse, not exact
    assert nt.inverse_erf(x) == pytest.approx(erf_inverse_by_bisection(x), rel=0.02)


def test_inverse_erf_special_values(nt):
    assert nt.inverse_erf(0.0) == 0.0
    assert nt.inverse_erf(1.0) == inf
    assert nt.inverse_erf(-1.0) == -inf


@pytest.mark.parametrize(
    "call, message",
    [
        ("nt.inverse_erf(1.5)", "Error: inverse_erf called with argument outside [-1, 1].\n"),
        ("nt.concentration_to_variation(-0.5)", "Error: Concentration parameter cannot be negative.\n"),
        ("nt.variation_to_concentration(1.2, 1e-8, 100)", "Error: Variation parameter must be in [0, 1].\n"),
        (
            "nt.value_check(1.0, 1.5, 1e-6, True, 'H_k')",
            "Error: H_k does not match the actual value.\nH_k: 1.5, H_k_actual: 1\n",
        ),
    ],
)
def test_fatal_argument_errors(call, message):
    result = run_python(call + "; print('survived')")
    assert result.returncode == 1
    assert result.stderr == message
    assert "survived" not in result.stdout


@pytest.mark.parametrize(
    "c, expected", [(0.0, 1.0), (1.0, 0.5), (2.0, 0.375), (3.0, 20 / 64), (inf, 0.0)]
)
def test_concentration_to_variation(nt, c, expected):
    assert nt.concentration_to_variation(c) == pytest.approx(expected, rel=1e-12)


def test_variation_to_concentration(nt):
    assert nt.variation_to_concentration(0.5, 1e-8, 100) == pytest.approx(1.0, abs=1e-6)
    assert nt.variation_to_concentration(1.0, 1e-8, 100) == 0.0
    assert nt.variation_to_concentration(0.0, 1e-8, 100) == inf
    assert nt.variation_to_concentration(1e-7, 1e-8, 100) == 1.0  # no sign change in the bracket
    for v in (0.9, 0.6, 0.375, 0.1, 0.01):
        c = nt.variation_to_concentration(v, 1e-8, 100)
        assert nt.concentration_to_variation(c) == pytest.approx(v, abs=1e-8)


@pytest.mark.parametrize(
    "actual, cached, check",
    [(100.0, 100.00005, True), (1.0, 1.0000005, True), (-1.0, -1.0000005, True), (5.0, 99.0, False),
     (float("nan"), 1.0, False)],
)
def test_value_check_accepts(nt, actual, cached, check):
    result = nt.value_check(actual, cached, 1e-6, check, "x")
    assert result == actual or (math.isnan(result) and math.isnan(actual))


@pytest.mark.parametrize(
    "actual, cached",
    [(-100.0, -100.00005), (float("nan"), 1.0), (1.0, float("nan")), (2.0, 2.01)],
)
def test_value_check_reports(actual, cached):
    result = run_python(f"nt.value_check({actual!r}, {cached!r}, 1e-6, True, 'x')".replace("nan", "float('nan')"))
    assert result.returncode == 1
    assert result.stderr.startswith("Error: x does not match the actual value.\nx: ")


# ---- distributions and kernels ----

@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("exponential_cdf", (0.0, 2.0), 0.0),
        ("exponential_cdf", (-1.0, 2.0), 0.0),
        ("exponential_cdf", (2.0, 2.0), 1 - math.exp(-1)),
        ("exponential_inv_cdf", (1.0, 2.0), inf),
        ("exponential_inv_cdf", (0.0, 2.0), 0.0),
        ("exponential_inv_cdf", (-0.5, 2.0), 0.0),
        ("exponential_inv_cdf", (1 - math.exp(-1), 2.0), 2.0),
        ("half_cauchy_cdf", (4.0, 4.0), 0.5),
        ("half_cauchy_inv_cdf", (0.5, 4.0), 4.0),
        ("cauchy_cdf", (1.0, 1.0, 3.0), 0.5),
        ("cauchy_inv_cdf", (0.75, 1.0, 3.0), 4.0),
        ("gaussian_cdf", (1.0, 1.0, 2.0), 0.5),
        ("gaussian_cdf", (3.0, 1.0, 2.0), 0.5 * (1 + math.erf(1 / math.sqrt(2)))),
        ("gaussian_inv_cdf", (0.5, 1.5, 2.0), 1.5),
        ("gaussian_inv_cdf", (0.0, 1.5, 2.0), -inf),
        ("gaussian_inv_cdf", (1.0, 1.5, 2.0), inf),
    ],
)
def test_distribution_functions(nt, name, args, expected):
    assert getattr(nt, name)(*args) == pytest.approx(expected, rel=1e-6, abs=1e-12)


def next_normal(nt, seed):
    nt.seed_rng(seed)
    z = nt.standard_normal()
    nt.seed_rng(seed)
    return z


def fold(x):
    g = math.fmod(x + 2.0, 2.0)
    return g if g <= 1.0 else 2.0 - g


@pytest.mark.parametrize("p", [0.0, 0.003, 0.5, 0.995, 1.0])
@pytest.mark.parametrize("step", [0.01, 0.3])  # the fold covers p + step z >= -2
def test_uniform_proposal_reflects_into_unit_interval(nt, p, step):
    for seed in range(20):
        z = next_normal(nt, seed)
        got = nt.uniform_proposal(p, step)
        assert got == pytest.approx(fold(p + step * z), abs=1e-15)
        assert 0.0 <= got <= 1.0


def test_reflection_examples():
    assert fold(0.995 + 0.01) == pytest.approx(0.995)
    assert fold(0.003 - 0.01) == pytest.approx(0.007)


def test_zero_steps_and_reflection_at_zero(nt):
    for p in (0.0, 0.25, 1.0):
        assert nt.uniform_proposal(p, 0.0) == p
    assert nt.positive_uniform_proposal(-2.5, 0.0) == 2.5
    for seed in range(10):
        z = next_normal(nt, seed)
        assert nt.positive_uniform_proposal(0.001, 0.5) == pytest.approx(abs(0.001 + 0.5 * z))


def test_transform_proposals_stay_in_support(nt):
    nt.seed_rng(11)
    for _ in range(2000):
        assert nt.half_cauchy_proposal(0.0, 4.0, 0.01) >= 0.0
        assert nt.exponential_proposal(0.0, 1.0, 0.01) >= 0.0
        assert 0.0 <= nt.uniform_proposal(0.999, 0.05) <= 1.0


def test_transform_proposal_is_the_walk_in_probability_space(nt):
    for seed in range(10):
        z = next_normal(nt, seed)
        p = 2 * math.atan(40.0 / 4.0) / math.pi
        expected = 4.0 * math.tan(fold(p + 0.01 * z) * math.pi * 0.5)
        assert nt.half_cauchy_proposal(40.0, 4.0, 0.01) == pytest.approx(expected, rel=1e-12)
        z = next_normal(nt, seed)
        p = 1 - math.exp(-0.7)
        expected = -math.log(1 - fold(p + 0.01 * z))
        assert nt.exponential_proposal(0.7, 1.0, 0.01) == pytest.approx(expected, rel=1e-12)


def test_gaussian_proposal_warns_on_huge_results(nt, capfd):
    nt.seed_rng(5)
    result = nt.gaussian_proposal(0.0, 0.0, 1e13, 0.01)
    err = capfd.readouterr().err
    assert abs(result) > 1e10
    lines = err.splitlines()
    assert lines[0] == f"Warning: gaussian_proposal result is very large: {result:g}. Check if the parameters are set correctly."
    assert lines[1] == "Input parameters were: a=0, mu=0, sigma=1e+13, move_sigma=0.01"
    assert lines[2].startswith("Intermediate values were: p=0.5, p_new=")


def test_gaussian_proposal_is_quiet_for_ordinary_values(nt, capfd):
    nt.seed_rng(5)
    for _ in range(100):
        nt.gaussian_proposal(0.3, 0.0, 1.0, 0.01)
    assert capfd.readouterr() == ("", "")


# ---- generator and sampling helpers ----

def test_draws_are_reproducible_from_the_seed(nt):
    nt.seed_rng(42)
    first = [nt.uniform_random() for _ in range(5)] + [nt.uniform_int(0, 9) for _ in range(5)]
    nt.seed_rng(42)
    second = [nt.uniform_random() for _ in range(5)] + [nt.uniform_int(0, 9) for _ in range(5)]
    assert first == second
    nt.seed_rng(-1)  # taken modulo 2^32
    a = nt.uniform_random()
    nt.seed_rng(2**32 - 1 - 2**32)
    assert nt.uniform_random() == a


def test_sampling_helpers(nt):
    assert nt.uniform_int(0, 0) == 0
    assert nt.argsort([3.0, 7.0, 5.0]) == [1, 2, 0]
    assert nt.argsort([]) == []
    for _ in range(20):
        assert nt.sample_weights([0.0, 1.0, 0.0]) == (1, 0.0)
        index, nlp = nt.sample_weights([2.0, 2.0])
        assert index in (0, 1) and nlp == pytest.approx(math.log(2))
        assert nt.sample_bernoulli(1.0) == (1, 0.0)
        assert nt.sample_bernoulli(0.0) == (0, 0.0)
        key, nlp = nt.sample_log_weights_map([(7, 0.0), (9, -inf)])
        assert (key, nlp) == (7, 0.0)
    log_mean, rel = nt.log_mean_and_se([0.0, math.log(3.0)])
    assert log_mean == pytest.approx(math.log(2.0))
    assert rel == pytest.approx(math.sqrt(1.0 / 2.0) / 2.0)


def test_sample_weights_frequencies(nt):
    nt.seed_rng(3)
    n = 20000
    hits = sum(nt.sample_weights([1.0, 3.0])[0] for _ in range(n))
    # binomial(n, 0.75): four standard errors
    assert abs(hits / n - 0.75) < 4 * math.sqrt(0.75 * 0.25 / n)


# ---- printers ----

@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda nt: nt.print_int_vector([]), "\n"),
        (lambda nt: nt.print_int_vector([3, -1]), "3 -1 \n"),
        (lambda nt: nt.print_int_matrix([]), ""),
        (lambda nt: nt.print_int_matrix([[1, 2], [3, 4]]), "1 2 \n3 4 \n"),
        (lambda nt: nt.print_node(7), "Node 7\n"),
        (lambda nt: nt.print_string("x"), "x\n"),
        (lambda nt: nt.print_double(2.5), "2.5\n"),
        (lambda nt: nt.print_int(12), "12\n"),
    ],
)
def test_printers(nt, capfd, call, expected):
    call(nt)
    assert capfd.readouterr().out == expected


def test_message_number_format(nt):
    assert nt.fixed(2.5) == "2.500000"
    assert nt.fixed(1e-9) == "0.000000"
    assert nt.fixed(-0.5) == "-0.500000"


@pytest.mark.parametrize("k, mean, r", [(20000, 19000.0, 0.0), (20000, 19000.0, 1e-12), (10**7, 5e6, 1e-9)])
def test_log_neg_binom_keeps_small_concentrations_against_large_counts(nt, k, mean, r):
    """k + r - 1 would round r away; the result must stay finite and exact."""
    r_eff = max(r, 1e-12)
    expected = (math.lgamma(r_eff + k) - math.lgamma(k + 1) - math.lgamma(r_eff) + r_eff * math.log(r_eff)
                + k * math.log(mean) - (r_eff + k) * math.log(mean + r_eff))
    got = nt.log_neg_binom(k, mean, r)
    assert math.isfinite(got)
    # terms of size k ln(mean) cancel: allow their rounding, nothing more
    assert got == pytest.approx(expected, abs=1e-14 * k * abs(math.log(mean)) + 1e-12)
