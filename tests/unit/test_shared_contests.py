"""The contest data as one graph per fit: the states of a fit share it, a
state keeps it alive for as long as it needs it (after the fit, after the
other states, after the state it was copied from), the lists come out of the
conversion as before, and a ladder of states costs one copy of the data.

The states of a fit are taken from the test binding's fit_states, which runs
fit_backend's driver with no iterations and hands back copies of every state
it built (copies share the graph like the originals)."""

import gc
import threading

import numpy as np
import pytest

import MCMC_core
from support.fit_contests import PARTITION, SCORES, TIES, WINS


def fit_states(nt, chains, rungs, moves="classic", data=None):
    wins, ties, partition, scores = data or (WINS, TIES, PARTITION, SCORES)
    return nt.fit_states(wins, ties, partition, scores, chains, rungs, seed=3, moves=moves)


def standalone(wins=WINS, ties=TIES, partition=PARTITION, scores=SCORES, **kwargs):
    return MCMC_core.MCMC(wins, ties, partition, scores=scores, num_groups=len(set(partition)), seed=5, **kwargs)


def contest_data(nt, state):
    b = nt.bookkeeping(state)
    return {key: b[key] for key in ("num_nodes", "num_edges", "degrees", "A", "wins", "losses", "ties")}


def sweep_and_check(nt, state, sweeps=20):
    state.MCMC_sweep(1.0, sweeps)
    nt.check_state_bookkeeping(state, True)


def planted(nodes, contests_per_node, seed):
    """Wins and ties of random pairs, about contests_per_node per node, some
    of them ties (listed under both nodes)."""
    gen = np.random.default_rng(seed)
    count = nodes * contests_per_node // 2
    first, second = gen.integers(0, nodes, count), gen.integers(0, nodes, count)
    keep = first != second
    first, second = first[keep], second[keep]
    outcome = gen.random(len(first))
    wins, ties = [{} for _ in range(nodes)], [{} for _ in range(nodes)]
    for i, j, u in zip(first.tolist(), second.tolist(), outcome.tolist()):
        if u < 0.1:
            ties[i][j] = ties[i].get(j, 0.0) + 1.0
            ties[j][i] = ties[i][j]
        else:
            winner, loser = (i, j) if u < 0.55 else (j, i)
            wins[winner][loser] = wins[winner].get(loser, 0.0) + 1.0
    partition = (np.arange(nodes) % 5).tolist()
    return wins, ties, partition, gen.normal(0.0, 0.5, nodes).tolist()


@pytest.mark.parametrize("moves", ["classic", "posterior"])
@pytest.mark.parametrize("chains, rungs", [(1, 1), (1, 4), (2, 4), (3, 2)])
def test_states_of_a_fit_share_one_graph(nt, chains, rungs, moves):
    states = fit_states(nt, chains, rungs, moves)
    assert len(states) == chains * rungs
    assert len({nt.graph_address(s) for s in states}) == 1
    assert all(nt.share_outcome_pairs(states[0], s) for s in states)
    # The fit's own states and its reference are gone: only these copies hold it.
    assert nt.graph_use_count(states[0]) == len(states)
    expected = contest_data(nt, standalone())
    for state in states:
        assert contest_data(nt, state) == expected


def test_separate_fits_and_standalone_states_have_graphs_of_their_own(nt):
    first, second = fit_states(nt, 1, 2), fit_states(nt, 1, 2)
    alone = standalone()
    addresses = {nt.graph_address(first[0]), nt.graph_address(second[0]), nt.graph_address(alone)}
    assert len(addresses) == 3
    assert nt.graph_use_count(alone) == 1


@pytest.mark.parametrize("kept", [0, 3, 7])
def test_a_state_outlives_the_other_states_of_its_fit(nt, kept):
    states = fit_states(nt, 2, 4)
    state = states[kept]
    del states
    gc.collect()
    assert nt.graph_use_count(state) == 1
    sweep_and_check(nt, state)
    assert contest_data(nt, state) == contest_data(nt, standalone())


@pytest.mark.parametrize("source", ["standalone", "fit"])
def test_a_copy_stays_valid_after_the_original_is_gone(nt, source):
    original = standalone() if source == "standalone" else fit_states(nt, 1, 1)[0]
    expected = contest_data(nt, original)
    copy = nt.copy_state(original)
    assert nt.graph_address(copy) == nt.graph_address(original)
    assert nt.graph_use_count(copy) == 2
    del original
    gc.collect()
    assert nt.graph_use_count(copy) == 1
    sweep_and_check(nt, copy)
    assert contest_data(nt, copy) == expected


def test_exchanged_states_take_their_graphs_along(nt):
    """The fit exchanges states between rungs by swapping them whole: each
    must keep reading its own data afterwards."""
    other = planted(40, 6, seed=2)
    a, b = standalone(), standalone(*other)
    address_a, address_b = nt.graph_address(a), nt.graph_address(b)
    data_a, data_b = contest_data(nt, a), contest_data(nt, b)
    nt.exchange_states(a, b)
    assert (nt.graph_address(a), nt.graph_address(b)) == (address_b, address_a)
    assert (contest_data(nt, a), contest_data(nt, b)) == (data_b, data_a)
    sweep_and_check(nt, a)
    sweep_and_check(nt, b)


def test_a_ladder_costs_one_copy_of_the_contest_data(nt):
    """A 2-chain, 4-rung fit holds one graph beside eight states' own
    bookkeeping: within 1.5 times what a one-state fit holds, on data of
    about 20 contests per player (the memory benchmark's kind)."""
    data = planted(3000, 20, seed=4)
    ladder = fit_states(nt, 2, 4, data=data)
    (one,) = fit_states(nt, 1, 1, data=data)
    graphs = {nt.graph_address(s): nt.contest_bytes(s) for s in ladder}
    assert len(graphs) == 1
    graph = nt.contest_bytes(one)
    # The size hook counts at least every entry of the four lists.
    d = contest_data(nt, one)
    entries = sum(len(row) for key in ("A", "wins", "losses", "ties") for row in d[key])
    assert graph >= 16 * entries
    single = graph + nt.state_bytes(one)
    whole = sum(graphs.values()) + sum(nt.state_bytes(s) for s in ladder)
    assert whole <= 1.5 * single, (whole, single)


# ---------------------------------------------------------------- the conversion


class Opponent:
    """An opponent given through __index__: a dict key distinct from the int."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_rows_come_out_sorted_whatever_the_dict_order(nt):
    wins = [{3: 1.0, 1: 2.0, 2: 0.5}, {0: 1.0}, {}, {0: 4.0, 2: 1.0}]
    ties = [{2: 1.0}, {}, {0: 1.0}, {}]
    state = standalone(wins, ties, [0, 0, 1, 1], [0.0] * 4)
    b = nt.bookkeeping(state)
    for key in ("wins", "losses", "ties", "A"):
        for row in b[key]:
            assert list(row) == sorted(row)
    assert b["wins"][0] == {1: 2.0, 2: 0.5, 3: 1.0}
    assert b["losses"][0] == {1: 1.0, 3: 4.0}
    assert b["A"][0] == {1: 3.0, 2: 1.5, 3: 5.0}


@pytest.mark.parametrize(
    "row, expected",
    [
        ({1: 1.0, Opponent(1): 3.0}, {1: 3.0}),  # the later listing counts
        ({Opponent(1): 3.0, 1: 1.0}, {1: 1.0}),
        ({Opponent(2): 1.0, 1: 2.0, Opponent(1): 5.0}, {1: 5.0, 2: 1.0}),
        ({np.int64(2): 1.0, 1: np.float32(0.5)}, {1: 0.5, 2: 1.0}),
    ],
)
def test_keys_naming_the_same_opponent_keep_the_last_weight(nt, row, expected):
    wins = [row, {}, {}]
    state = standalone(wins, [{}, {}, {}], [0, 0, 1], [0.0] * 3)
    assert nt.bookkeeping(state)["wins"][0] == expected


def test_rows_beyond_the_partition_are_ignored(nt):
    wins = [{1: 1.0}, {0: 2.0}, {0: 7.0}]
    ties = [{}, {}, {5: 1.0}, {}]
    state = standalone(wins, ties, [0, 1], [0.0, 0.0])
    b = nt.bookkeeping(state)
    assert b["wins"] == [{1: 1.0}, {0: 2.0}]
    assert b["ties"] == [{}, {}]
    assert b["A"] == [{1: 3.0}, {0: 3.0}]


# ---------------------------------------------------------------- failures


BAD_TIES = [dict(t) for t in TIES]
BAD_TIES[1] = {0: 2.0}  # ties[0][1] is 1.0


@pytest.mark.parametrize("num_chains", [1, 2])
def test_a_fit_on_bad_lists_raises_from_every_layout(num_chains):
    with pytest.raises(ValueError, match=r"ties\[0\]\[1\] = 1 differs from ties\[1\]\[0\] = 2"):
        MCMC_core.fit_backend(WINS, BAD_TIES, PARTITION, initial_scores=SCORES, num_chains=num_chains,
                              num_tempering_chains=3, samples_per_chain=2, burn_sweeps=0)


@pytest.mark.parametrize("overrides", [dict(num_chains=0), dict(stop="set before the call")])
def test_a_fit_that_builds_no_state_does_not_look_at_the_lists(overrides):
    kwargs = dict(num_chains=2, samples_per_chain=2, burn_sweeps=0)
    kwargs.update(overrides)
    if "stop" in kwargs:
        kwargs["stop"] = threading.Event()
        kwargs["stop"].set()
    result = MCMC_core.fit_backend(WINS, BAD_TIES, PARTITION, initial_scores=SCORES, **kwargs)
    assert result.num_samples == 0


def test_a_refused_state_leaves_nothing_behind(nt):
    """A construction that fails after its graph is built (a refused
    parameter) or while building it frees what it made; the module goes on
    building states as before."""
    for _ in range(3):
        with pytest.raises(ValueError, match="ties"):
            standalone(ties=BAD_TIES)
        with pytest.raises(ValueError, match="variation_in"):
            standalone(variation_in=-1.0)
    state = standalone()
    assert nt.graph_use_count(state) == 1
    sweep_and_check(nt, state)
