"""Moving nodes between groups (flip_nodes), exchanging group labels
(swap_groups), and the diagnostic lines that sweeps and moves print.

After every call the partition bookkeeping is compared with an independent
recount from the contest lists, the cached terms with their full computation
and with the plain-Python model, and the state must pass its own check."""

import math
import random

import pytest

from support.states import make_state
from support.reference_model import Reference

# Eight nodes: a self-win (A_00 = 2), a self-tie (A_66 = 2), weights that
# truncate (1.5 -> 1, 0.5 -> 0, 2.5 -> 2, 1.25 -> 1), a tie, an isolated node
# (7).  Every weight is a binary fraction, so sums do not depend on their order.
WINS = [{0: 1.0, 1: 2.0}, {0: 1.0, 2: 1.5}, {}, {4: 0.5}, {5: 1.0}, {6: 1.0}, {0: 2.5}, {}]
TIES = [{}, {}, {3: 1.0}, {2: 1.0}, {5: 0.25}, {4: 0.25}, {6: 2.0}, {}]
# groups 0 = {0, 1}, 1 = {2, 3}, 2 = {4, 5}, 3 = {6}, 4 = {7}
PARTITION = [0, 0, 1, 1, 2, 2, 3, 4]
SCORES = [0.3, -0.2, 0.5, 0.1, -0.4, 0.0, 0.7, -0.6]

SETTINGS = {
    "defaults": dict(),
    "multinomial degrees, overdispersed blocks": dict(
        degree_correction=0.0, variation_in=0.3, variation_out=0.6, individual_depth=1.3, group_depth=0.8,
        ties_parameter=0.5),
    "one density": dict(assortative=False, density_in=0.4, degree_correction=0.5, group_depth=2.0),
}

TERMS = ["H_b", "H_k", "H_M", "H_A_G_k_M_b", "H_s_G_b_depths", "H_Adir_G_A_s_nu"]
SUMS = ["H_A_G_b", "H_A_b"]


@pytest.fixture(params=SETTINGS)
def settings(request):
    return SETTINGS[request.param]


@pytest.fixture
def state(settings):
    return make_state(WINS, TIES, PARTITION, SCORES, **settings)


def cached_terms(state):
    return {name: getattr(state, name) for name in TERMS + SUMS}


def canonical(partition):
    """The partition with labels renamed in order of first appearance."""
    names = {}
    return [names.setdefault(label, len(names)) for label in partition]


def assert_consistent(nt, state, wins=WINS, ties=TIES):
    """Bookkeeping and cached terms agree with independent computations."""
    b = nt.bookkeeping(state)
    partition = state.partition
    B = state.num_groups
    # contiguous labels, no empty group
    assert b["num_groups"] == B == max(partition) + 1
    assert sorted(set(partition)) == list(range(B))

    ref = Reference(
        wins, ties, partition, state.scores, assortative=b["assortative"],
        individual_depth=state.individual_depth, group_depth=state.group_depth,
        ties_parameter=state.ties_parameter, density_in=state.density_in, density_out=state.density_out,
        concentrations=(b["concentration_in"], b["concentration_out"], b["degree_correction_concentration"]))
    assert ref.b == partition
    assert b["node_counts"] == ref.n_r
    assert [sorted(m) for m in b["group_members"]] == [
        [i for i in range(len(partition)) if partition[i] == r] for r in range(B)]
    assert b["edge_counts"] == ref.e
    assert b["edge_counts_sum"] == ref.e_r
    assert b["node_counts_norm_2"] == sum(n * n for n in ref.n_r)
    scaled = [s / state.individual_depth for s in state.scores]
    expected_sums = [sum(x for x, g in zip(scaled, partition) if g == r) for r in range(B)]
    assert b["group_scaled_score_sums"] == pytest.approx(expected_sums, abs=1e-12)
    if not b["assortative"]:
        assert state.density_out == state.density_in

    reference_terms = ref.terms()
    for name in TERMS:
        cached = getattr(state, name)
        assert cached == pytest.approx(getattr(nt, "calculate_" + name)(state), rel=1e-12, abs=1e-9), name
        assert cached == pytest.approx(reference_terms[name], rel=1e-10, abs=1e-8), name
    assert state.H_A_G_b == pytest.approx(state.H_A_G_k_M_b + state.H_k + state.H_M, rel=1e-12, abs=1e-9)
    assert state.H_A_b == pytest.approx(state.H_A_G_b + state.H_b, rel=1e-12, abs=1e-9)
    # the state's own check, on a copy so that it cannot tidy up the original
    nt.check_state_bookkeeping(nt.copy_state(state), True)


def flip(nt, state, nodes, target):
    nt.flip_nodes(state, nodes, target)
    assert_consistent(nt, state)


# ---- flips that change the partition ----

FLIPS = {
    # name: (nodes, target, partition afterwards)
    "to a new group": ([0], 5, [5, 0, 1, 1, 2, 2, 3, 4]),
    "to another existing group": ([1], 2, [0, 2, 1, 1, 2, 2, 3, 4]),
    "lone member merged, last label takes over the freed one": ([6], 1, [0, 0, 1, 1, 2, 2, 1, 3]),
    "lone member merged into the last group, which takes its label": ([6], 4, [0, 0, 1, 1, 2, 2, 3, 3]),
    "lone member with its own label as target joins the last group": ([6], 3, [0, 0, 1, 1, 2, 2, 3, 3]),
    "lone member of the last group: no relabelling": ([7], 0, [0, 0, 1, 1, 2, 2, 3, 0]),
    "whole group of two merged": ([2, 3], 0, [0, 0, 0, 0, 2, 2, 3, 1]),
    "whole group with its own label as target joins the last group": ([2, 3], 1, [0, 0, 1, 1, 2, 2, 3, 1]),
}


@pytest.mark.parametrize("nodes, target, expected", FLIPS.values(), ids=FLIPS)
def test_flip_moves_the_nodes_and_keeps_everything_in_step(nt, state, nodes, target, expected):
    flip(nt, state, nodes, target)
    assert state.partition == expected
    assert state.num_groups == max(expected) + 1


@pytest.mark.parametrize(
    "nodes, target", [([0], 0), ([5], 2), ([7], 4)],
    ids=["node to its own group", "another node to its own group", "lone member of the last group to its own label"])
def test_target_equal_to_current_group_changes_nothing(nt, state, nodes, target):
    before = nt.bookkeeping(state), cached_terms(state), state.partition, state.density_out
    nt.flip_nodes(state, nodes, target)
    assert (nt.bookkeeping(state), cached_terms(state), state.partition, state.density_out) == before


@pytest.mark.parametrize("nodes, target, _", FLIPS.values(), ids=FLIPS)
def test_flip_and_flip_back_restore_the_terms(nt, state, nodes, target, _):
    before_terms = cached_terms(state)
    before = state.partition
    B = state.num_groups
    r = before[nodes[0]]
    empties = sum(1 for g in before if g == r) == len(nodes)

    flip(nt, state, nodes, target)
    # Undo as a rejected single-site move does: a merged group of one goes back
    # to a new group of its own, anything else back to its old label.
    flip(nt, state, nodes, state.num_groups if empties else r)

    after = state.partition
    assert canonical(after) == canonical(before)
    if empties and r != B - 1:
        # the group that carried the last label now carries r, and vice versa
        swap = {r: B - 1, B - 1: r}
        assert after == [swap.get(g, g) for g in before]
    else:
        assert after == before
    for name, value in before_terms.items():
        assert getattr(state, name) == pytest.approx(value, rel=1e-12, abs=1e-9), name


def test_random_flip_sequences_stay_consistent(nt, state):
    """Two hundred flips chosen at random within the preconditions, checked
    after each: the counts never drift and labels stay contiguous."""
    gen = random.Random(20240611)
    for _ in range(200):
        B = state.num_groups
        partition = state.partition
        r = gen.randrange(B)
        group = [i for i, g in enumerate(partition) if g == r]
        nodes = gen.sample(group, gen.randint(1, len(group)))
        target = gen.randrange(B + (len(nodes) < len(group)))
        flip(nt, state, nodes, target)


# ---- a one-node move judged before it is made ----

def plain_moves(state):
    """(node, target label) of every move between two groups that both stay."""
    partition = state.partition
    sizes = [partition.count(r) for r in range(state.num_groups)]
    return [(i, t) for i, r in enumerate(partition) if sizes[r] > 1
            for t in range(state.num_groups) if t != r]


def test_evaluated_move_leaves_the_state_untouched_and_names_the_terms_of_the_flip(nt, state):
    """The terms the evaluation announces are those flip_nodes leaves, to the
    last bit, and the evaluation itself changes nothing."""
    moves = plain_moves(state)
    assert moves
    for node, target in moves:
        before = nt.bookkeeping(state), cached_terms(state)
        terms = nt.node_flip(state, node, target, "evaluate")
        assert (nt.bookkeeping(state), cached_terms(state)) == before
        flipped = nt.copy_state(state)
        nt.flip_nodes(flipped, [node], target)
        assert {name: terms[name] for name in cached_terms(flipped) if name in terms} == {
            name: value for name, value in cached_terms(flipped).items() if name in terms}
        assert terms["node_counts_norm_2"] == nt.bookkeeping(flipped)["node_counts_norm_2"]


def test_applied_move_is_the_flip_to_the_last_bit(nt, state):
    """Evaluate-then-apply and flip_nodes leave identical states: counts,
    member order, score sums and every cached term, over a chain of moves."""
    gen = random.Random(99)
    flipped = nt.copy_state(state)
    for _ in range(30):
        node, target = gen.choice(plain_moves(state))
        nt.node_flip(state, node, target, "apply")
        nt.flip_nodes(flipped, [node], target)
        assert nt.bookkeeping(state) == nt.bookkeeping(flipped)
        assert cached_terms(state) == cached_terms(flipped)
        assert_consistent(nt, state)


def test_rejected_move_leaves_what_making_and_undoing_it_leaves(nt, state):
    """Member order and the score sums as the flip and its undo leave them
    (later draws read both); the terms are the ones before, which the undo
    reproduces up to rounding."""
    for node, target in plain_moves(state):
        undone = nt.copy_state(state)
        r = undone.partition[node]
        nt.flip_nodes(undone, [node], target)
        nt.flip_nodes(undone, [node], r)
        kept = nt.copy_state(state)
        nt.node_flip(kept, node, target, "undone")
        assert nt.bookkeeping(kept) == nt.bookkeeping(undone)
        assert cached_terms(kept) == cached_terms(state)
        for name, value in cached_terms(undone).items():
            assert value == pytest.approx(cached_terms(kept)[name], rel=1e-12, abs=1e-9), name


@pytest.mark.parametrize("partition, move", [
    ([0, 0, 0, 1, 1, 2, 3, 3], (0, 0)),  # to its own group
    ([0, 1, 1, 2, 2, 3, 3, 4], (0, 1)),  # alone in its group
], ids=["own group", "lone node"])
def test_moves_that_are_not_plain_are_refused(nt, partition, move):
    state = make_state(WINS, TIES, partition, SCORES)
    with pytest.raises(ValueError, match="both stay"):
        nt.node_flip(state, *move, "evaluate")


def test_evaluated_move_with_hundreds_of_groups(nt):
    """With more groups than H_M's pieces are summed one by one for, the
    empty blocks go by size (the sizes before and after a move differ): the
    evaluation still gives the terms of the flip to the last bit, a new
    neighbour of the target included."""
    n = 400
    gen = random.Random(5)
    wins = [{} for _ in range(n)]
    for _ in range(900):
        i, j = gen.randrange(n), gen.randrange(n)
        if i != j:
            wins[i][j] = wins[i].get(j, 0.0) + 1.0
    ties = [{} for _ in range(n)]
    partition = [i // 2 for i in range(200)] + list(range(100, 300))  # 100 pairs, 200 alone
    state = make_state(wins, ties, partition)
    assert nt.bookkeeping(state)["num_groups"] == 300
    made = 0
    for _ in range(60):
        node = gen.randrange(200)  # a member of a pair, so the move is plain
        partition = state.partition
        if partition.count(partition[node]) < 2:
            continue
        target = gen.randrange(300)
        if target == partition[node]:
            continue
        flipped = nt.copy_state(state)
        nt.flip_nodes(flipped, [node], target)
        terms = nt.node_flip(state, node, target, "apply")
        assert cached_terms(state) == cached_terms(flipped)
        assert {k: terms[k] for k in SUMS} == {k: getattr(flipped, k) for k in SUMS}
        assert nt.bookkeeping(state) == nt.bookkeeping(flipped)
        made += 1
    assert made >= 20
    nt.check_state_bookkeeping(nt.copy_state(state), True)


def test_evaluated_move_with_a_sparse_block_matrix(nt):
    """Beyond the dense limit the block matrix keeps only non-zero cells; the
    evaluation reads it the same way."""
    n = 2060
    gen = random.Random(3)
    wins = [{} for _ in range(n)]
    for _ in range(4000):
        i, j = gen.randrange(n), gen.randrange(n)
        wins[i][j] = wins[i].get(j, 0.0) + 1.0
    ties = [{} for _ in range(n)]
    partition = [0, 0, 0] + list(range(1, n - 2))  # 2058 groups
    state = make_state(wins, ties, partition)
    assert nt.bookkeeping(state)["num_groups"] == n - 2
    for node, target in [(0, 5), (1, 2057)]:
        flipped = nt.copy_state(state)
        nt.flip_nodes(flipped, [node], target)
        terms = nt.node_flip(state, node, target, "apply")
        assert cached_terms(state) == cached_terms(flipped)
        assert {k: terms[k] for k in SUMS} == {k: getattr(flipped, k) for k in SUMS}
        assert nt.bookkeeping(state) == nt.bookkeeping(flipped)
    nt.check_state_bookkeeping(nt.copy_state(state), True)


@pytest.mark.parametrize("moves", ["classic", "posterior"])
def test_sweeps_with_thousands_of_groups_keep_every_term(nt, moves):
    """Most players alone, groups beyond the dense limit: the block pieces go
    by the non-empty blocks of the groups a move touches and by group sizes.
    Every sweep ends with the check of every cached term against its full
    recomputation (a BookkeepingError otherwise), at several temperatures so
    that groups merge, split and come back."""
    n = 2300
    gen = random.Random(8)
    wins = [{} for _ in range(n)]
    for i in range(n):
        for j in {(i + 1) % n, gen.randrange(n)} - {i}:
            wins[i][j] = wins[i].get(j, 0.0) + 1.0
    ties = [{} for _ in range(n)]
    start = [i // 2 for i in range(400)] + list(range(200, 2100))  # 200 pairs, 1,900 alone
    state = make_state(wins, ties, start, moves=moves)
    assert nt.bookkeeping(state)["num_groups"] == 2100
    seen = set()
    for beta in (1.0, 0.2, 3.0, 1.0):
        state.MCMC_sweep(beta, 2)
        nt.check_state_bookkeeping(nt.copy_state(state), True)
        seen.add(state.num_groups)
    assert len(seen) > 1  # groups came and went


# ---- edge counts ----

def test_self_contest_counts_once_and_internal_contest_twice(nt):
    # node 0 beat itself once (two contest ends) and beat node 1 once
    state = make_state([{0: 1.0, 1: 1.0}, {}, {}], [{}, {}, {}], [0, 1, 2])
    b = nt.bookkeeping(state)
    assert b["edge_counts"] == [[2, 1, 0], [1, 0, 0], [0, 0, 0]]
    assert b["edge_counts_sum"] == [3, 1, 0]

    nt.flip_nodes(state, [1], 0)  # group 1 empties; node 2's group takes label 1
    b = nt.bookkeeping(state)
    assert state.partition == [0, 0, 1]
    assert b["edge_counts"] == [[4, 0], [0, 0]]
    assert b["edge_counts_sum"] == [4, 0]
    assert_consistent(nt, state, [{0: 1.0, 1: 1.0}, {}, {}], [{}, {}, {}])


def test_fractional_weights_count_truncated(nt):
    # 1.5 wins and a 0.25 tie between 0 and 1: A_01 = 1.75, one whole contest
    wins, ties = [{1: 1.5}, {}, {1: 0.5}], [{1: 0.25}, {0: 0.25}, {}]
    state = make_state(wins, ties, [0, 1, 1])
    assert nt.bookkeeping(state)["edge_counts"] == [[0, 1], [1, 0]]
    for nodes, target, edges in [([0], 1, [[2]]), ([2], 1, [[2, 0], [0, 0]]), ([2], 0, [[2]])]:
        nt.flip_nodes(state, nodes, target)
        assert nt.bookkeeping(state)["edge_counts"] == edges
        assert_consistent(nt, state, wins, ties)


# ---- one density ----

def test_one_density_follows_density_in_when_groups_appear(nt):
    """Built with one group, the state keeps the density_out it was given (no
    pair of groups uses it); the first new group makes it equal density_in."""
    state = make_state(WINS, TIES, [0] * 8, SCORES, assortative=False, density_in=0.5, density_out=2.0)
    for nodes, target in [([0], 1), ([3], 1), ([5], 2), ([0], 0), ([5], 0)]:
        nt.flip_nodes(state, nodes, target)
        assert state.density_out == state.density_in == 0.5
        assert_consistent(nt, state)


# ---- swap_groups ----

@pytest.mark.parametrize("r1, r2", [(0, 3), (1, 4), (4, 0), (2, 2)])
def test_swap_groups_exchanges_two_labels(nt, state, r1, r2):
    before = nt.bookkeeping(state)
    terms = cached_terms(state)
    partition = state.partition
    nt.swap_groups(state, r1, r2)

    rename = {r1: r2, r2: r1}
    assert state.partition == [rename.get(g, g) for g in partition]
    after = nt.bookkeeping(state)
    order = [rename.get(r, r) for r in range(before["num_groups"])]  # label r now holds old label order[r]
    for key in ["node_counts", "edge_counts_sum", "group_scaled_score_sums"]:
        assert after[key] == [before[key][q] for q in order], key
    assert [sorted(m) for m in after["group_members"]] == [sorted(before["group_members"][q]) for q in order]
    assert after["edge_counts"] == [[before["edge_counts"][p][q] for q in order] for p in order]
    assert cached_terms(state) == terms  # names of groups enter no term
    assert_consistent(nt, state)


# ---- diagnostic output ----

TINY = dict(wins=[{1: 1.0}, {2: 1.0}, {}], ties=[{}, {}, {}], partition=[0, 0, 1], scores=[0.4, -0.2, 0.1])


def tiny_state(**kwargs):
    return make_state(TINY["wins"], TINY["ties"], TINY["partition"], TINY["scores"], **kwargs)


def verbose_lines(nt, capfd, action):
    capfd.readouterr()
    nt.set_verbose(True)
    action()
    nt.set_verbose(False)
    return capfd.readouterr().out.splitlines()


def test_sweep_announces_every_proposal(nt, capfd):
    state = tiny_state()
    lines = verbose_lines(nt, capfd, lambda: state.MCMC_sweep(1.0, 2))
    announced = [line for line in lines if line.startswith("MCMC sweep")]
    assert announced == [f"MCMC sweep {s}, proposal {j} of 3" for s in (1, 2) for j in (1, 2, 3)]


def test_single_site_move_announces_itself(nt, capfd):
    state = tiny_state()
    nt.set_beta(state, 1.0)
    lines = verbose_lines(nt, capfd, lambda: nt.propose_single_site_move(state))
    assert lines[0] == "Proposing single site move ================================="


def test_score_move_prints_the_node_and_its_conditional_prior(nt, capfd):
    state = tiny_state(individual_depth=0.5, group_depth=2.0)
    nt.set_beta(state, 1.0)
    scaled = [s / 0.5 for s in state.scores]
    partition = state.partition
    lines = verbose_lines(nt, capfd, lambda: nt.propose_score_move(state))
    assert lines[0] == "Proposing score move"

    i = int(lines[1].split()[1])
    r = partition[i]
    n_r = partition.count(r)
    c = 2.0**2 / (0.5**2 + n_r * 2.0**2)
    others = sum(x for x, g in zip(scaled, partition) if g == r) - scaled[i]
    assert lines[1] == f"Node {i} in group {r} with old scaled score {scaled[i]:f}"
    assert lines[2] == f"Proposal mean: {others * c / (1 - c):f}"
    assert lines[3] == f"Proposal variance: {0.5 / (1 - c):f}"
    assert lines[-1].startswith("Updated H_Adir_G_A_s_nu after adding new terms: ")


def test_parameter_move_announces_the_change(nt, capfd):
    # everything fixed and one density: density_in is the only free parameter
    fixed = {f"{name}_fixed": True for name in
             ["variation_in", "variation_out", "degree_correction", "individual_depth", "group_depth",
              "ties_parameter"]}
    state = tiny_state(assortative=False, **fixed)
    assert nt.bookkeeping(state)["free_parameters"] == ["density_in"]
    lines = verbose_lines(nt, capfd, lambda: nt.propose_parameter_move(state))  # beta 0: accepted
    assert lines[:2] == [
        "Proposing parameter move",
        f"Changing parameter density_in to {state.density_in:f} =================================",
    ]


def test_flip_prints_its_steps(nt, capfd):
    state = tiny_state()
    lines = verbose_lines(nt, capfd, lambda: nt.flip_nodes(state, [0], 1))
    assert lines[:3] == [
        "Flipping nodes 0  from group 0 to group 1 =================================",
        "Current partition:",
        "0 0 1 ",
    ]
    assert lines[-2:] == ["Updated partition:", "1 0 1 "]


def test_flip_to_own_group_says_so(nt, capfd):
    state = tiny_state()
    lines = verbose_lines(nt, capfd, lambda: nt.flip_nodes(state, [2], 1))
    assert lines[0] == "Flipping nodes 2  from group 1 to group 1 ================================="
    assert lines[-1] == "No nodes to flip after filtering."


def test_merge_is_announced(nt, capfd):
    state = tiny_state()
    lines = verbose_lines(nt, capfd, lambda: nt.flip_nodes(state, [2], 0))
    assert "Merging groups 1 and 0" in lines


@pytest.mark.parametrize(
    "name, value, expected",
    [("ties_parameter", 2.5, ["Changing parameter ties_parameter to 2.500000 ================================="]),
     ("no_such_parameter", 1.0, ["Changing parameter no_such_parameter to 1.000000 =================================",
                                 "Unknown parameter name: no_such_parameter"])])
def test_change_parameter_announces_the_change(nt, capfd, name, value, expected):
    state = tiny_state()
    lines = verbose_lines(nt, capfd, lambda: state.change_parameter(name, value))
    assert lines[: len(expected)] == expected
    if name == "no_such_parameter":
        assert lines == expected
