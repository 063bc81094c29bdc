"""The block matrix with more groups than its dense limit (2048): only the
non-empty blocks are stored, the terms come out as the model's formulas give
them (empty blocks included: a negative binomial at 0 is not 0), node moves
keep them in step across the switch from dense to sparse storage, and the
memory no longer grows with the square of the number of groups."""

import math
import random

import numpy as np
import pytest

import MCMC_core
from support.processes import run_python
from support.reference_model import concentration, log_fact, log_fact2, log_neg_binom

DENSE_LIMIT = 2048


def ring_contests(n, seed):
    rng = random.Random(seed)
    wins = [dict() for _ in range(n)]
    for _ in range(3 * n):
        i = rng.randrange(n)
        j = (i + rng.choice([1, 2, 5])) % n
        wins[i][j] = wins[i].get(j, 0.0) + 1.0
    return wins, [dict() for _ in range(n)]


def block_terms(wins, partition, density_in, density_out, c_in, c_out):
    """H_M and the block part of H_A_G_k_M_b from the formulas: the empty
    blocks in closed form over all pairs of groups, the others one by one."""
    labels = sorted(set(partition))
    index = {a: k for k, a in enumerate(labels)}
    b = [index[a] for a in partition]
    B = len(labels)
    sizes = np.bincount(b, minlength=B).astype(float)
    e = {}
    for i, row in enumerate(wins):
        for j, w in row.items():
            for key in ((b[i], b[j]), (b[j], b[i])):
                e[key] = e.get(key, 0) + int(w)
    # every pair r < q as if empty: -log NB(0; n_r n_q rho, c) = -c ln(c / (mean + c))
    outer = np.outer(sizes, sizes) * density_out
    upper = outer[np.triu_indices(B, 1)]
    h_m = -np.sum(c_out * np.log(c_out) - c_out * np.log(upper + c_out))
    h_a = 0.0
    for r in range(B):
        h_m -= log_neg_binom(e.get((r, r), 0) // 2, sizes[r] * density_in * sizes[r] * 0.5, c_in)
        h_a -= log_fact2(e.get((r, r), 0))
        h_a += log_fact(sum(v for (x, _), v in e.items() if x == r))
    for (r, q), count in e.items():
        if r < q:
            mean = sizes[r] * density_out * sizes[q]
            h_m += c_out * math.log(c_out) - c_out * math.log(mean + c_out)  # take the empty form out
            h_m -= log_neg_binom(count, mean, c_out)
            h_a -= log_fact(count)
    return h_m, h_a


def graph_part(wins, degrees):
    """The node part of H_A_G_k_M_b, to isolate the block part."""
    h = 0.0
    pairs = {}
    for i, row in enumerate(wins):
        for j, w in row.items():
            key = (min(i, j), max(i, j))
            pairs[key] = pairs.get(key, 0.0) + w
    for (i, j), w in pairs.items():
        h += log_fact2(int(w)) if i == j else 2 * log_fact(int(w))
    return h - sum(log_fact(k) for k in degrees)


@pytest.mark.slow
def test_sparse_terms_match_the_formulas_and_moves_keep_them(nt):
    n = 2100
    wins, ties = ring_contests(n, seed=5)
    # 2040 groups, the last one holding 61 nodes: dense at first; node moves
    # into new groups pass the limit, and sweeps then move nodes freely
    partition = [min(i, 2039) for i in range(n)]
    state = MCMC_core.MCMC(wins, ties, partition, scores=[0.0] * n, num_groups=2040, seed=6,
                           variation_in=0.3, variation_out=0.6, variation_in_fixed=True,
                           variation_out_fixed=True, density_in=0.002, density_out=0.003)
    for node in range(2040, 2099):
        nt.flip_nodes(state, [node], state.num_groups)
    assert state.num_groups == 2099
    for beta in (1.0, 1e-4):
        state.MCMC_sweep(beta, 1)  # ends with the full check, which would end the process
    assert state.num_groups > DENSE_LIMIT
    nt.check_state_bookkeeping(state, True)

    c_in, c_out = concentration(0.3), concentration(0.6)
    h_m, h_a_blocks = block_terms(wins, state.partition, state.density_in, state.density_out, c_in, c_out)
    assert nt.calculate_H_M(state) == pytest.approx(h_m, rel=1e-9)
    assert state.H_M == pytest.approx(h_m, rel=1e-9)
    degrees = nt.bookkeeping(state)["degrees"]
    h_a = graph_part(wins, degrees) + h_a_blocks
    assert state.H_A_G_k_M_b == pytest.approx(h_a, rel=1e-9, abs=1e-6)


def test_many_singletons_do_not_hold_a_dense_matrix():
    """10,000 singleton groups: a dense matrix of ints is 400 MB; the sparse
    rows hold the 30,000 contests.  The state is built and checked once."""
    code = """
        import random
        def rss_mib():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024
        n = 10000
        rng = random.Random(1)
        wins = [dict() for _ in range(n)]
        for _ in range(3 * n):
            i = rng.randrange(n)
            wins[i][(i + rng.choice([1, 2, 5])) % n] = 1.0
        before = rss_mib()
        s = MCMC_core.MCMC(wins, [{}] * n, list(range(n)), scores=[0.0] * n, num_groups=n, seed=1)
        s.MCMC_sweep(1.0, 0)
        print(s.num_groups, rss_mib() - before)
    """
    result = run_python(code, timeout=300)
    assert result.returncode == 0, result.stderr
    groups, rise = result.stdout.split()
    assert int(groups) == 10000
    assert float(rise) < 150.0
