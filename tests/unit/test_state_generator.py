"""A state's randomness belongs to the state: its trajectory is fixed by its
seed, whatever other states are built meanwhile and whichever thread sweeps
it.  The rungs of one fit chain share one generator (the top rung's)."""

import threading

import pytest

import MCMC_core
from support.fit_contests import PARTITION, SCORES, TIES, WINS

MOVES = ["classic", "posterior"]


def state(seed, moves):
    return MCMC_core.MCMC(WINS, TIES, PARTITION, scores=SCORES, num_groups=2, seed=seed, moves=moves)


def trajectory(s, calls=6):
    out = []
    for _ in range(calls):
        s.MCMC_sweep(1.0, 3)
        out.append((s.partition, s.scores, s.density_in, s.ties_parameter, s.H_A_b))
    return out


@pytest.mark.parametrize("moves", MOVES)
def test_other_states_built_meanwhile_change_nothing(moves):
    alone = trajectory(state(5, moves))
    first = state(5, moves)
    others = [state(seed, moves) for seed in (6, 5, 7)]  # building used to re-seed a shared generator
    interleaved = []
    for _ in range(6):
        first.MCMC_sweep(1.0, 3)
        for other in others:
            other.MCMC_sweep(1.0, 1)  # and sweeping others used to take its draws
        interleaved.append((first.partition, first.scores, first.density_in, first.ties_parameter, first.H_A_b))
    assert interleaved == alone


@pytest.mark.parametrize("moves", MOVES)
def test_a_state_swept_on_another_thread_follows_its_seed(moves):
    expected = trajectory(state(9, moves))
    built_here = state(9, moves)
    got = []
    worker = threading.Thread(target=lambda: got.append(trajectory(built_here)))
    worker.start()
    worker.join()
    assert got == [expected]
    # Built and swept on another thread, too; twice, to see it is no accident.
    for _ in range(2):
        got = []
        worker = threading.Thread(target=lambda: got.append(trajectory(state(9, moves))))
        worker.start()
        worker.join()
        assert got == [expected]


@pytest.mark.parametrize("moves", MOVES)
def test_seeds_give_different_trajectories(moves):
    assert trajectory(state(1, moves)) != trajectory(state(2, moves))


def test_a_copy_continues_on_its_own(nt):
    original = state(3, "posterior")
    original.MCMC_sweep(1.0, 2)
    copy = nt.copy_state(original)
    assert not nt.share_generator(original, copy)
    assert trajectory(copy) == trajectory(original)


def test_the_rungs_of_a_chain_share_one_generator(nt):
    # What makes a tempered chain one stream of draws, as the designed classic
    # chains were (test_fit_backend's replica reproduces such chains).
    assert nt.rung_generators(WINS, TIES, PARTITION, SCORES, num_chains=2, num_tempering_chains=3) == [
        [True, True, True], [True, True, True]]
    # Copies of states continue on generators of their own.
    states = nt.fit_states(WINS, TIES, PARTITION, SCORES, num_chains=1, num_tempering_chains=3)
    assert not nt.share_generator(states[0], states[2])


def test_a_fit_is_the_same_whatever_else_runs(nt):
    """Two fits of the same seed, one of them while states are built and swept
    on other threads, record the same samples."""
    def run():
        return MCMC_core.fit_backend(WINS, TIES, PARTITION, initial_scores=SCORES, num_chains=2,
                                     num_tempering_chains=2, samples_per_chain=20, burn_sweeps=5,
                                     seed=11, moves="posterior").samples_df()

    quiet = run()
    stop = threading.Event()

    def noise():
        while not stop.is_set():
            state(123, "classic").MCMC_sweep(1.0, 2)

    others = [threading.Thread(target=noise) for _ in range(2)]
    for thread in others:
        thread.start()
    try:
        busy = run()
    finally:
        stop.set()
        for thread in others:
            thread.join()
    assert busy.equals(quiet)
