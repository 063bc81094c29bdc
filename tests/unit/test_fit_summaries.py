"""FitResult summaries: the minimum-description-length sample, the consensus
partition, the coincidence matrix, score means and spreads, and the summary
dict, on hand-made samples and on the samples of real fits."""

import math
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import MCMC_core
from support.fit_contests import N, PARTITION, SCORES, TIES, WINS

# ---------------------------------------------------------------------------
# Hand-made samples


@pytest.fixture
def result_of(nt):
    """Builds a FitResult from hand-made samples: dicts of SampleState fields,
    of which `partition` and `scores` are required."""
    if not hasattr(nt, "fit_result"):
        pytest.skip("the test-only binding lacks fit_result(num_nodes, samples)")

    def build(num_nodes, samples):
        return nt.fit_result(num_nodes, samples)

    return build


def sample(partition, length=0.0, scores=None, **fields):
    """A sample whose description length is `length`, all of it in H_A_b."""
    scores = [0.0] * len(partition) if scores is None else scores
    return dict(partition=partition, scores=scores, H_A_b=length, **fields)


def test_no_samples(result_of):
    result = result_of(3, [])
    assert result.num_samples == 0
    assert math.isnan(result.mdl_value)
    assert result.mdl_partition() == [0, 0, 0]
    assert result.consensus_partition() == [0, 0, 0]
    assert result.coincidence_matrix().tolist() == [[0.0] * 3] * 3
    assert result.score_means() == [0.0] * 3
    assert result.score_stds() == [0.0] * 3


def test_one_sample(result_of):
    result = result_of(3, [sample([4, 1, 4], 12.5, scores=[1.0, -2.0, 0.5])])
    assert result.mdl_value == 12.5
    assert result.mdl_partition() == [4, 1, 4]
    assert result.consensus_partition() == [4, 1, 4]
    assert result.coincidence_matrix().tolist() == [[1, 0, 1], [0, 1, 0], [1, 0, 1]]
    assert result.score_means() == [1.0, -2.0, 0.5]
    assert result.score_stds() == [0.0] * 3


@pytest.mark.parametrize(
    "lengths, best",
    [
        ([5.0, 3.0, 3.0, 4.0], 1),  # equal lengths: the earliest
        ([math.nan, 5.0, 2.0], 2),  # a NaN length is never the best
        ([math.nan, math.nan], 0),  # nothing comparable: the first sample
        ([math.inf, math.inf], 0),
    ],
)
def test_minimum_description_length_sample(result_of, lengths, best):
    partitions = [[k, k + 1] for k in range(len(lengths))]
    result = result_of(2, [sample(p, d) for p, d in zip(partitions, lengths)])
    assert result.mdl_partition() == partitions[best]
    assert result.mdl_value == lengths[best] or (math.isnan(result.mdl_value) and math.isnan(lengths[best]))


def test_description_length_adds_its_three_terms_once(result_of):
    # H_A_b already contains H_b; nothing else enters.
    terms = dict(H_A_b=1.5, H_Adir_G_A_s_nu=2.25, H_s_G_b_depths=4.0, H_b=100.0, H_M=50.0,
                 H_k=25.0, H_A_G_k_M_b=12.0, H_A_G_b=6.0)
    result = result_of(1, [dict(partition=[0], scores=[0.0], num_groups=3, **terms)])
    assert result.mdl_value == 7.75
    assert result.summary() == {"num_samples": 1, "mean_num_groups": 3.0,
                                "mean_description_length": 7.75, "mdl_value": 7.75}


@pytest.mark.parametrize(
    "partitions, consensus",
    [
        # Co-membership 0.5 for (0, 1) and (1, 2): both samples cost 0, the
        # first is kept.
        ([[0, 0, 1], [0, 1, 1]], [0, 0, 1]),
        # Labels come from the chosen sample as recorded.
        ([[0, 0, 1], [0, 0, 1], [1, 1, 0]], [0, 0, 1]),
        ([[1, 1, 0], [0, 0, 1], [0, 0, 1]], [1, 1, 0]),
        # A later sample with a lower cost wins; of the two equal ones, the
        # earlier.
        ([[0, 1, 2, 3], [2, 2, 2, 3], [0, 0, 1, 1], [5, 5, 7, 7]], [0, 0, 1, 1]),
    ],
)
def test_consensus_partition(result_of, partitions, consensus):
    result = result_of(len(consensus), [sample(p) for p in partitions])
    assert result.consensus_partition() == consensus


def test_consensus_can_differ_from_the_shortest_sample(result_of):
    samples = [sample([0, 0, 1], 9.0), sample([0, 0, 1], 8.0), sample([0, 1, 2], 1.0)]
    result = result_of(3, samples)
    assert result.mdl_partition() == [0, 1, 2]
    assert result.consensus_partition() == [0, 0, 1]


def test_coincidence_matrix(result_of):
    result = result_of(3, [sample([0, 0, 1]), sample([0, 0, 1]), sample([1, 1, 0]), sample([0, 1, 2])])
    matrix = result.coincidence_matrix()
    assert matrix.shape == (3, 3)
    np.testing.assert_allclose(matrix, [[1, 0.75, 0], [0.75, 1, 0], [0, 0, 1]], rtol=0, atol=1e-15)
    assert (matrix == matrix.T).all()


def test_score_means_and_spreads(result_of):
    scores = [[1.0, -1.0], [2.0, -1.0], [3.0, -1.0]]
    result = result_of(2, [sample([0, 0], scores=s) for s in scores])
    assert result.score_means() == [2.0, -1.0]
    assert result.score_stds() == [1.0, 0.0]


def test_summaries_read_only_the_first_num_nodes_entries(result_of):
    # A state may carry more entries than the result has nodes.
    result = result_of(2, [sample([0, 0, 1], scores=[1.0, 2.0, 3.0]), sample([0, 1, 1], scores=[3.0, 2.0, 1.0])])
    assert result.score_means() == [2.0, 2.0]
    assert result.coincidence_matrix().shape == (2, 2)
    assert result.consensus_partition() == [0, 0, 1]
    assert result.samples_df().shape == (2, 2 * 2 + 19)


# ---------------------------------------------------------------------------
# Samples of real fits


def binder_cost(partition, together):
    n = len(partition)
    return sum(1.0 - 2.0 * together[r, j] for r in range(n) for j in range(r + 1, n)
               if partition[r] == partition[j])


@pytest.fixture(scope="module")
def fitted():
    result = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=3,
                                   samples_per_chain=15, burn_sweeps=5, sweeps_per_sample=2, seed=8)
    return result, result.samples_df()


def test_summaries_agree_with_the_sample_table(fitted):
    result, df = fitted
    groups = df[[f"{i}_group" for i in range(N)]].to_numpy()
    scores = df[[f"{i}_score" for i in range(N)]].to_numpy()
    lengths = ((df["H_A_b"] + df["H_Adir_G_A_s_nu"]) + df["H_s_G_b_depths"]).to_numpy()
    assert len({tuple(g) for g in groups}) > 3  # enough variety to tell summaries apart

    assert result.num_samples == len(df) == 45
    assert result.mdl_value == lengths.min()
    assert result.mdl_partition() == groups[np.argmin(lengths)].tolist()

    together = (groups[:, :, None] == groups[:, None, :]).mean(axis=0)
    np.testing.assert_allclose(result.coincidence_matrix(), together, rtol=0, atol=1e-12)

    consensus = result.consensus_partition()
    assert consensus in groups.tolist()
    best_cost = min(binder_cost(g, together) for g in groups)
    assert binder_cost(consensus, together) == pytest.approx(best_cost, abs=1e-9)

    np.testing.assert_allclose(result.score_means(), scores.mean(axis=0), rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(result.score_stds(), scores.std(axis=0, ddof=1), rtol=1e-10, atol=1e-15)

    summary = result.summary()
    assert summary["num_samples"] == 45
    assert summary["mean_num_groups"] == pytest.approx(df["num_groups"].mean(), rel=1e-12)
    assert summary["mean_description_length"] == pytest.approx(lengths.mean(), rel=1e-12)
    assert summary["mdl_value"] == result.mdl_value


def test_summaries_of_a_fit_with_held_partition_and_scores():
    # Scores scale with individual_depth, so it is held as well.
    result = MCMC_core.fit_backend(WINS, TIES, PARTITION, partition_fixed=True, initial_scores=SCORES,
                                   scores_fixed=True, individual_depth=1.0, num_chains=2,
                                   samples_per_chain=5, burn_sweeps=2)
    same = np.equal.outer(PARTITION, PARTITION).astype(float)
    np.testing.assert_allclose(result.coincidence_matrix(), same, rtol=0, atol=1e-15)
    assert result.consensus_partition() == PARTITION
    assert result.mdl_partition() == PARTITION
    np.testing.assert_allclose(result.score_means(), SCORES, rtol=1e-15, atol=1e-15)
    assert result.score_stds() == pytest.approx([0.0] * N, abs=1e-15)


def test_summaries_do_not_change_the_result(fitted):
    result, df = fitted
    first = (result.consensus_partition(), result.coincidence_matrix().tolist(), result.summary())
    assert (result.consensus_partition(), result.coincidence_matrix().tolist(), result.summary()) == first
    assert result.samples_df().equals(df)


# ---------------------------------------------------------------------------
# The summaries against the direct n^2 computation they replace: the same
# floating-point sums in the same order, so equal to the last bit, and the
# same choice among samples of equal cost (the earliest).


def direct_summaries(partitions):
    n, m = len(partitions[0]), len(partitions)
    w = 1.0 / m
    together = [[0.0] * n for _ in range(n)]
    for b in partitions:
        for i in range(n):
            for j in range(n):
                if b[i] == b[j]:
                    together[i][j] += w
    best, best_cost = 0, math.inf
    for k, b in enumerate(partitions):
        cost = 0.0
        for r in range(n):
            for j in range(r + 1, n):
                if b[r] == b[j]:
                    cost += 1.0 - 2.0 * together[r][j]
        if cost < best_cost:
            best, best_cost = k, cost
    return np.array(together), partitions[best]


@pytest.mark.parametrize("seed", range(6))
def test_summaries_equal_the_direct_computation(result_of, seed):
    import random

    rng = random.Random(seed)
    n, m = rng.choice([(7, 30), (12, 9), (5, 61)])
    # few labels, so that many samples tie; some relabelled copies of others
    partitions = []
    for _ in range(m):
        if partitions and rng.random() < 0.3:
            relabel = {a: 7 - a for a in range(8)}
            partitions.append([relabel[a] for a in rng.choice(partitions)])
        else:
            partitions.append([rng.randrange(rng.choice([2, 3, 4])) for _ in range(n)])
    result = result_of(n, [sample(b) for b in partitions])
    expected_matrix, expected_consensus = direct_summaries(partitions)
    matrix = result.coincidence_matrix()
    assert matrix.dtype == np.float64 and matrix.shape == (n, n)
    assert np.array_equal(matrix, expected_matrix)
    assert result.consensus_partition() == expected_consensus


def test_coincidence_matrix_allocates_little_beyond_its_result(result_of):
    """The matrix is filled in place: the traced allocations of the call (numpy
    reports its arrays to tracemalloc) stay within 1.5 times the result, where
    a list of n^2 floats and a reshaped copy took several times more."""
    import random
    import tracemalloc

    n, rng = 1500, random.Random(3)
    result = result_of(n, [sample([rng.randrange(20) for _ in range(n)]) for _ in range(4)])
    tracemalloc.start()
    try:
        matrix = result.coincidence_matrix()
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert matrix.nbytes == n * n * 8
    assert peak <= 1.5 * matrix.nbytes
    assert np.allclose(np.diag(matrix), 1.0) and np.array_equal(matrix, matrix.T)


# ---------------------------------------------------------------------------
# The consensus by its definition: the smallest Binder loss, the earliest of
# equal ones, with the losses compared exactly.  The loss of sample k, times
# the number of samples m, is the sum over the pairs k joins of m - 2 c, c the
# number of samples that join the pair: an integer.


def brute_force_consensus(partitions):
    m, n = len(partitions), len(partitions[0])
    together = [[sum(b[r] == b[j] for b in partitions) for j in range(n)] for r in range(n)]
    losses = [sum(m - 2 * together[r][j] for r in range(n) for j in range(r + 1, n) if b[r] == b[j])
              for b in partitions]
    return losses.index(min(losses))


def drawn_partitions(rng, n, m):
    """Samples drawn from a small pool of set partitions, each written with
    labels of its own (any integers, large or negative as well), so that
    equal partitions and equal losses are common."""
    pool = []
    for _ in range(rng.randint(1, 6)):
        kind = rng.random()
        if kind < 0.2:
            pool.append(list(range(n)))  # every player alone
        elif kind < 0.3:
            pool.append([0] * n)
        else:
            pool.append([rng.randrange(rng.choice([2, 3, 5, n])) for _ in range(n)])
    partitions = []
    for _ in range(m):
        k = n + 5  # at least as many as any pool partition's labels
        labels = rng.sample(range(-3, 2 * k), k) if rng.random() < 0.7 else rng.sample(range(-10**9, 10**9), k)
        partitions.append([labels[a] for a in rng.choice(pool)])
    return partitions


@pytest.mark.parametrize("seed", range(40))
def test_consensus_is_the_brute_force_choice(nt, result_of, seed):
    import random

    rng = random.Random(seed)
    n, m = rng.randint(1, 11), rng.randint(1, 25)
    partitions = drawn_partitions(rng, n, m)
    expected = brute_force_consensus(partitions)
    result = result_of(n, [sample(b) for b in partitions])
    # Both ways of counting the shared pairs, and the choice between them.
    for counting in ("by_node", "by_group", "cheaper"):
        assert nt.consensus_index(result, counting) == expected, counting
    assert result.consensus_partition() == partitions[expected]  # as recorded


@pytest.mark.parametrize(
    "partitions, expected",
    [
        # Mirror images cost the same: the earlier is chosen, whichever way
        # it is written.
        ([[5, 5, 9], [1, 2, 2]], 0),
        ([[1, 2, 2], [5, 5, 9]], 0),
        # A set partition met again with other labels is the same sample.
        ([[0, 1, 2, 3], [7, 7, 8, 8], [3, 3, 4, 4], [0, 0, 0, 0]], 1),
        # Everyone alone costs 0; so does a split that half the samples make.
        ([[0, 1, 2, 3], [0, 0, 1, 1], [0, 1, 2, 3], [0, 0, 1, 1]], 0),
    ],
)
def test_consensus_ties(nt, result_of, partitions, expected):
    assert brute_force_consensus(partitions) == expected
    result = result_of(len(partitions[0]), [sample(b) for b in partitions])
    for counting in ("by_node", "by_group", "cheaper"):
        assert nt.consensus_index(result, counting) == expected, counting


def test_consensus_is_computed_once(nt, result_of):
    result = result_of(4, [sample([0, 0, 1, 1]), sample([0, 1, 1, 1]), sample([0, 0, 1, 1])])
    assert not nt.consensus_remembered(result)
    first = result.consensus_partition()
    assert nt.consensus_remembered(result)
    second = result.consensus_partition()
    assert first == second == [0, 0, 1, 1]
    second[0] = 99  # the caller's copy; the remembered one stays
    assert result.consensus_partition() == [0, 0, 1, 1]


def test_coincidence_matrix_is_made_once_and_read_only(result_of):
    result = result_of(3, [sample([0, 0, 1]), sample([0, 1, 1])])
    matrix = result.coincidence_matrix()
    assert result.coincidence_matrix() is matrix
    assert not matrix.flags.writeable
    with pytest.raises(ValueError, match="read-only"):
        matrix[0, 1] = 1.0
    copy = matrix.copy()
    copy[0, 1] = 1.0  # a copy is the caller's to change
    assert matrix[0, 1] == 0.5


# ---------------------------------------------------------------------------
# Large results: the summaries let other threads run, answer Ctrl-C, and
# report memory exhaustion as MemoryError.


def random_result(nt, players, samples, groups, seed=1):
    partitions = np.random.default_rng(seed).integers(0, groups, (samples, players))
    return nt.fit_result(players, [dict(partition=b, scores=[0.0] * players) for b in partitions.tolist()])


@pytest.mark.parametrize("summary, size", [("consensus_partition", (10_000, 200, 40)),
                                           ("coincidence_matrix", (4000, 300, 20))])
def test_summaries_let_other_threads_run(nt, summary, size):
    import threading
    import time

    result = random_result(nt, *size)
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        getattr(result, summary)()
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    # Holding the interpreter lock for the whole call would allow at most
    # the tick already under way.
    assert sum(start < t < end for t in ticks) > 10


INTERRUPTED_SUMMARY = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import MCMC_core
    signal.signal(signal.SIGINT, signal.default_int_handler)
    nt = MCMC_core._testing
    players, samples, groups = {size}
    rows = np.random.default_rng(1).integers(0, groups, (samples, players)).tolist()
    result = nt.fit_result(players, [dict(partition=b, scores=[0.0] * players) for b in rows])
    del rows
    print("ready", flush=True)
    try:
        result.{summary}()
    except KeyboardInterrupt:
        print("interrupted", nt.consensus_remembered(result), flush=True)
        sys.exit(3)
    print("finished", flush=True)
    """
)


@pytest.mark.parametrize("summary, size", [("consensus_partition", (40_000, 400, 40)),
                                           ("coincidence_matrix", (6000, 3000, 10))])
def test_ctrl_c_stops_a_long_summary(summary, size):
    code = INTERRUPTED_SUMMARY.format(summary=summary, size=size)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    watchdog = threading.Timer(120, proc.kill)
    watchdog.start()
    try:
        assert proc.stdout.readline() == b"ready\n"
        time.sleep(0.5)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate()
        ended = time.monotonic()
    finally:
        watchdog.cancel()
        proc.kill()
        proc.wait()
    assert proc.returncode == 3, err
    # Nothing half-computed is remembered.
    assert out == b"interrupted False\n"
    # Uninterrupted, each takes many seconds; the summaries look for a stop
    # every few milliseconds and Python every 50 ms.
    assert ended - sent < 5.0


OUT_OF_MEMORY = textwrap.dedent(
    """
    import resource
    import numpy as np
    import MCMC_core
    nt = MCMC_core._testing
    players, samples = 20_000, 1000
    # Every player alone but for one pair, a different pair in each sample:
    # a thousand distinct partitions whose consensus is quick to find.
    rows = np.tile(np.arange(players), (samples, 1))
    rows[np.arange(samples), np.arange(samples) + 1] = np.arange(samples)
    result = nt.fit_result(players, [dict(partition=b, scores=[0.0] * players) for b in rows.tolist()])
    del rows
    # Room for a little more than the process holds now, not for the
    # summaries' work (the sample table's groups alone take 160 MB, the
    # consensus twice 80 MB, the matrix 3 GB).
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    limit = size + 100 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    for name in ("samples_df", "coincidence_matrix", "consensus_partition"):
        try:
            getattr(result, name)()
            print(name, "ok")
        except Exception as e:
            print(name, type(e).__name__)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    # With the memory back, the result works, and nothing wrong was remembered.
    print("after", len(result.consensus_partition()), len(result.samples_df()))
    """
)


def test_memory_exhaustion_is_memory_error():
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["samples_df MemoryError", "coincidence_matrix MemoryError",
                                        "consensus_partition MemoryError", "after 20000 1000"]
