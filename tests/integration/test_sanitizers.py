"""A short run of the multi-chain code under AddressSanitizer and
UndefinedBehaviorSanitizer, against the build that `bash scripts/sanitize.sh
asan` makes in build/sanitize-asan.  Building it takes several CPU minutes,
more than the whole suite, so the suite does not build it and skips this
test where it is absent (CI builds it first; see the README)."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

BUILD = Path(__file__).resolve().parents[2] / "build" / "sanitize-asan"

CODE = """
import MCMC_core
W6 = [{1: 2.0, 2: 1.0}, {2: 1.5, 0: 1.0}, {3: 1.0}, {4: 2.0, 0: 0.5}, {5: 1.0}, {0: 1.0, 3: 1.0}]
T6 = [{1: 1.0}, {0: 1.0}, {}, {5: 0.5}, {}, {3: 0.5}]
P6 = [0, 0, 1, 1, 2, 2]
S6 = [0.0, 0.1, -0.2, 0.3, 0.0, -0.1]
assert "sanitize-asan" in MCMC_core.__file__, MCMC_core.__file__
r = MCMC_core.fit_backend(W6, T6, P6, initial_scores=S6, num_chains=2, num_tempering_chains=4,
                          samples_per_chain=20, burn_sweeps=10, sweeps_per_sample=2, seed=3)
print(r.num_samples, r.coincidence_matrix().shape, len(r.consensus_partition()))
for bad in (dict(individual_depth=1e-9), dict(group_depth=1e160)):
    try:
        MCMC_core.fit_backend(W6, T6, P6, initial_scores=S6, samples_per_chain=1, **bad)
    except ValueError:
        print("refused")
s = MCMC_core.MCMC(W6, T6, P6, scores=S6, num_groups=3, seed=1)
for beta in (1e-6, 0.01, 1.0, 100.0):
    s.MCMC_sweep(beta, 20)
print("swept")
"""


@pytest.mark.slow
def test_multi_chain_fit_is_clean_under_address_and_undefined_behaviour_sanitizers():
    if not list(BUILD.glob("MCMC_core*.so")):
        pytest.skip("no ASan+UBSan build in build/sanitize-asan: `bash scripts/sanitize.sh asan` makes it")
    libs = [subprocess.run(["g++", f"-print-file-name={lib}"], capture_output=True, text=True).stdout.strip()
            for lib in ("libasan.so", "libstdc++.so")]
    env = dict(os.environ, LD_PRELOAD=" ".join(libs), ASAN_OPTIONS="detect_leaks=0",
               UBSAN_OPTIONS="print_stacktrace=1", PYTHONPATH=str(BUILD))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(CODE)], capture_output=True, text=True,
                            env=env, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "AddressSanitizer" not in result.stderr and "runtime error" not in result.stderr
    assert result.stdout.split("\n")[:4] == ["40 (6, 6) 6", "refused", "refused", "swept"]
