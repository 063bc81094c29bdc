"""fit_backend's burn-in progress callback, and the samples a Ctrl-C
leaves: the result it returns, marked interrupted."""

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import MCMC_core
from support.fit_contests import PARTITION, SCORES, TIES, WINS


def test_burn_progress_counts_every_chains_burn_in():
    burned, sampled = [], []
    result = MCMC_core.fit_backend(
        WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=2, burn_sweeps=40,
        samples_per_chain=5, sweeps_per_sample=2, seed=3,
        burn_progress=lambda done, total: burned.append((done, total)),
        progress=lambda done, total: sampled.append((done, total)))
    assert result.num_samples == 10
    assert burned[-1] == (80, 80) and sampled[-1] == (10, 10)
    assert all(total == 80 for _, total in burned)
    counts = [done for done, _ in burned]
    assert counts == sorted(counts) and len(set(counts)) == len(counts)


def test_burn_progress_must_be_callable():
    import pytest

    with pytest.raises(TypeError, match="burn_progress must be None or a callable"):
        MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, burn_progress=3)


INTERRUPTED = textwrap.dedent(
    """
    import json, os, signal, MCMC_core
    from support.fit_contests import PARTITION, SCORES, TIES, WINS
    # Python's own handler, whatever the process inherited.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def progress(done, total):
        if done >= 50:
            os.kill(os.getpid(), signal.SIGINT)

    partial = MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=2,
                                    burn_sweeps=5, samples_per_chain=10**8, sweeps_per_sample=1,
                                    timeout=600.0, progress=progress)
    frame = partial.samples_df()
    print(json.dumps([partial.interrupted, partial.num_samples, sorted(set(frame["chain_id"].tolist())),
                      len(partial.score_means()), len(frame)]))
    """
)


def test_ctrl_c_returns_the_samples_marked_interrupted():
    done = subprocess.run([sys.executable, "-c", INTERRUPTED], capture_output=True, text=True,
                          timeout=120, cwd=str(Path(__file__).resolve().parents[1]))
    assert done.returncode == 0, done.stderr
    interrupted, count, chains, players, rows = json.loads(done.stdout)
    assert interrupted is True
    assert count >= 50 and rows == count and chains == [0, 1] and players == len(PARTITION)
