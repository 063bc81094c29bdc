"""Every description-length term of a freshly built state, against an
independent computation of its formula and against values worked by hand."""

import math

import pytest

from support.states import make_state, symmetric_ties
from support.reference_model import LN_SQRT_PI, Reference, variation

TERMS = ["H_b", "H_k", "H_M", "H_A_G_k_M_b", "H_A_G_b", "H_A_b", "H_Adir_G_A_s_nu", "H_s_G_b_depths"]


CASES = {
    "two nodes with a tie": dict(
        wins=[{1: 3.0}, {}], ties=symmetric_ties(2, [(0, 1, 1.0)]), partition=[0, 0], scores=[0.4, -0.2]),
    "self contests, fractional weights, an isolated node": dict(
        wins=[{0: 1.0, 1: 2.5}, {2: 1.0}, {0: 0.5, 1: 1.5}, {}, {1: 2.0}],
        ties=[{0: 2.0, 2: 1.0}, {}, {0: 1.0}, {}, {}],
        partition=[0, 1, 0, 1, 1], scores=[0.3, -1.1, 0.8, 0.0, 2.0]),
    "one group": dict(
        wins=[{1: 2.0, 2: 1.0}, {2: 3.0}, {0: 1.0}, {0: 1.0, 1: 1.0}],
        ties=symmetric_ties(4, [(2, 3, 2.0)]), partition=[0, 0, 0, 0], scores=[1.0, 0.5, -0.5, -1.0]),
    "every node its own group": dict(
        wins=[{1: 2.0, 2: 1.0}, {2: 3.0}, {0: 1.0}, {0: 1.0, 1: 1.0}],
        ties=symmetric_ties(4, [(2, 3, 2.0)]), partition=[0, 1, 2, 3], scores=[1.0, 0.5, -0.5, -1.0]),
    "labels with gaps": dict(
        wins=[{1: 1.0}, {2: 1.0}, {0: 4.0}], ties=[{}, {}, {}], partition=[5, 5, 9], scores=[0.0, 0.1, 0.2]),
    "no contests at all": dict(wins=[{}, {}, {}], ties=[{}, {}, {}], partition=[0, 1, 1], scores=[0.1, 0.2, 0.3]),
    # Groups of repeated sizes (eight alone, four pairs, two triples, one of
    # six), most pairs of them with no contest: the empty blocks are summed
    # by size.
    "many groups of repeated sizes": dict(
        wins=[{(i + 1) % 28: 1.0, (3 * i + 5) % 28: 2.0} for i in range(28)],
        ties=symmetric_ties(28, [(0, 9, 1.0), (4, 20, 2.0), (13, 27, 1.0)]),
        partition=list(range(8)) + [8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 12, 13, 13, 13] + [14] * 6,
        scores=[0.05 * ((7 * i) % 11 - 5) for i in range(28)]),
    # More groups than H_M's pieces are summed one by one for (128): the
    # empty blocks go by size.  100 alone, 40 pairs, 10 triples, 2 of five.
    "hundreds of groups": dict(
        wins=[{(i + 1) % 220: 1.0, (5 * i + 3) % 220: 1.0} for i in range(220)],
        ties=symmetric_ties(220, [(i, (i + 50) % 220, 1.0) for i in range(0, 220, 7)]),
        partition=(list(range(100)) + [100 + i // 2 for i in range(80)] + [140 + i // 3 for i in range(30)]
                   + [150] * 5 + [151] * 5),
        scores=[0.01 * ((13 * i) % 17 - 8) for i in range(220)]),
    # The degree term adds a piece per node, computed once per distinct
    # degree when there are few of them (every case above) and node by node
    # beyond: here 530 distinct degrees, node i beating node 0 i times.
    "hundreds of distinct degrees": dict(
        wins=[{}] + [{0: float(i)} for i in range(1, 530)], ties=[{} for _ in range(530)],
        partition=[i % 3 for i in range(530)], scores=[0.02 * (i % 9 - 4) for i in range(530)]),
}

PARAMETER_SETS = {
    "defaults": {},
    "degree_correction 0 (multinomial degrees)": dict(degree_correction=0.0),
    "mixed parameters": dict(variation_in=0.3, variation_out=0.7, degree_correction=0.5, individual_depth=0.7,
                             group_depth=2.0, ties_parameter=0.4, density_in=0.2, density_out=0.05),
    "no overdispersion": dict(variation_in=0.0, variation_out=0.0, individual_depth=3.0, group_depth=0.1),
    "single density": dict(assortative=False, density_in=0.3, density_out=0.9, variation_out=0.2),
}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("parameters", PARAMETER_SETS)
def test_terms_match_an_independent_computation(nt, case, parameters):
    data = CASES[case]
    kwargs = PARAMETER_SETS[parameters]
    state = make_state(data["wins"], data["ties"], data["partition"], data["scores"], **kwargs)
    b = nt.bookkeeping(state)
    concentrations = b["concentration_in"], b["concentration_out"], b["degree_correction_concentration"]
    # the solved concentrations reproduce their variations to the solver's tolerance
    for solved, name in zip(concentrations, ("variation_in", "variation_out", "degree_correction")):
        assert variation(solved) == pytest.approx(kwargs.get(name, 1.0), abs=1e-8)
    expected = Reference(data["wins"], data["ties"], data["partition"], data["scores"],
                         concentrations=concentrations, **kwargs).terms()
    for name in TERMS:
        assert getattr(state, name) == pytest.approx(expected[name], rel=1e-9, abs=1e-9), name


def test_sums_are_sums_of_their_parts():
    data = CASES["self contests, fractional weights, an isolated node"]
    s = make_state(data["wins"], data["ties"], data["partition"], data["scores"], degree_correction=0.4)
    assert s.H_A_G_b == s.H_A_G_k_M_b + s.H_k + s.H_M
    assert s.H_A_b == s.H_A_G_b + s.H_b


def test_contest_graph_of_two_nodes(nt):
    s = make_state([{1: 3.0}, {}], [{1: 1.0}, {0: 1.0}], [0, 0])
    b = nt.bookkeeping(s)
    assert b["A"] == [{1: 4.0}, {0: 4.0}]
    assert b["losses"] == [{}, {0: 3.0}]
    assert b["degrees"] == [4, 4]
    assert b["num_edges"] == 4
    assert b["edge_counts"] == [[8]]
    assert s.H_b == pytest.approx(math.log(2))  # one group: ln N


@pytest.mark.parametrize(
    "wins, ties, degrees, self_cell",
    [
        # a self-win adds twice its weight to A_ii, rounded once into the degree
        ([{0: 1.0, 1: 1.0}, {}], [{}, {}], [3, 1], 2),
        # rounding is per entry: 0.5 + 0.5 gives 2, not round(1.0)
        ([{1: 0.5, 2: 0.5}, {}, {}], [{}, {}, {}], [2, 1, 1], None),
        # a zero-weight win still makes the two nodes neighbours
        ([{1: 0.0}, {}], [{}, {}], [0, 0], None),
    ],
)
def test_degrees_and_self_contests(nt, wins, ties, degrees, self_cell):
    n = len(wins)
    s = make_state(wins, ties, [0] * n)
    b = nt.bookkeeping(s)
    assert b["degrees"] == degrees
    if self_cell is not None:
        assert b["A"][0][0] == self_cell
    if wins[0].get(1) == 0.0:
        assert b["A"][0] == {1: 0.0} and b["A"][1] == {0: 0.0} and b["losses"][1] == {0: 0.0}


def test_partition_terms_by_hand():
    wins = [{1: 1.0}, {2: 1.0}, {3: 1.0}, {0: 1.0}]
    one_group = make_state(wins, [{}] * 4, [0, 0, 0, 0])
    assert one_group.H_b == pytest.approx(math.log(4))
    singletons = make_state(wins, [{}] * 4, [0, 1, 2, 3])
    assert singletons.H_b == pytest.approx(math.log(4) + math.log(24))
    # two groups of two: ln 4 + ln C(3, 1) + ln 4! - 2 ln 2!
    halves = make_state(wins, [{}] * 4, [0, 0, 1, 1])
    assert halves.H_b == pytest.approx(math.log(4) + math.log(3) + math.log(24) - 2 * math.log(2))


def test_block_terms_by_hand():
    """A 4-cycle in one group: e_00 = 8, degrees 2, mu = 4 / 8."""
    wins = [{1: 1.0}, {2: 1.0}, {3: 1.0}, {0: 1.0}]
    s = make_state(wins, [{}] * 4, [0, 0, 0, 0], degree_correction=0.0, variation_in=0.0)
    # Poisson count of 4 internal contacts with mean 16 * 0.5 / 2 = 4
    assert s.H_M == pytest.approx(-(4 * math.log(4) - 4 - math.log(24)))
    # multinomial degrees: 8 edge ends on 4 nodes, 2 each: -ln(8! / 2!^4 / 4^8)
    assert s.H_k == pytest.approx(8 * math.log(4) - math.log(40320) + 4 * math.log(2))
    # configuration count: sum_ij ln A_ij! - sum_i ln k_i! - ln e_00!! + ln e_0!
    expected = 0 - 4 * math.log(2) - (4 * math.log(2) + math.log(24)) + math.log(40320)
    assert s.H_A_G_k_M_b == pytest.approx(expected)


@pytest.mark.parametrize(
    "wins, ties, scores, nu, expected",
    [
        # equal scores, no ties possible: one win each way contributes ln 2
        ([{1: 1.0}, {0: 1.0}], [{}, {}], [0.0, 0.0], 0.0, math.log(2)),
        # equal scores and nu = 1: every outcome has probability 1/3
        ([{1: 1.0}, {}], [{1: 1.0}, {0: 1.0}], [0.0, 0.0], 1.0, -math.log(2) + 2 * math.log(3)),
        # a single contest that node 0 won
        ([{1: 1.0}, {}], [{}, {}], [1.0, 0.0], 1.0,
         -math.log(math.e / (math.e + 1 + math.exp(0.5)))),
        # fractional wins: ln 1! - 1.5 ln P
        ([{1: 1.5}, {}], [{}, {}], [0.0, 0.0], 1.0, -1.5 * math.log(1 / 3) - math.log(1.0)),
        # a win over itself: ln(2 + nu) per unit of weight, no contest term
        ([{0: 1.0}], [{}], [0.7], 1.0, math.log(3)),
    ],
)
def test_outcome_term_by_hand(wins, ties, scores, nu, expected):
    s = make_state(wins, ties, [0] * len(wins), scores, ties_parameter=nu)
    assert s.H_Adir_G_A_s_nu == pytest.approx(expected, abs=1e-12)


def test_score_prior_by_hand():
    s = make_state([{}] * 5, [{}] * 5, [0, 0, 1, 1, 1], [0.0] * 5, individual_depth=2.0, group_depth=3.0)
    ratio = 9.0 / 4.0
    expected = 5 * LN_SQRT_PI + 0.5 * math.log(1 + 2 * ratio) + 0.5 * math.log(1 + 3 * ratio)
    assert s.H_s_G_b_depths == pytest.approx(expected)
    # one group, scores summing to zero: only the normalisation remains
    t = make_state([{}] * 3, [{}] * 3, [0, 0, 0], [1.0, -1.0, 0.0], group_depth=1.0)
    assert t.H_s_G_b_depths == pytest.approx(2 + 3 * LN_SQRT_PI + 0.5 * math.log(4))


def test_default_densities_and_density_arguments():
    wins = [{1: 2.0}, {2: 2.0}, {0: 2.0}]
    default = make_state(wins, [{}] * 3, [0, 0, 1])
    assert default.density_in == default.density_out == pytest.approx(6 / 4.5)
    only_in = make_state(wins, [{}] * 3, [0, 0, 1], density_in=0.2)
    assert (only_in.density_in, only_in.density_out) == (0.2, 0.2)
    # a density_out alone is replaced along with the missing density_in
    only_out = make_state(wins, [{}] * 3, [0, 0, 1], density_out=0.3)
    assert only_out.density_in == only_out.density_out == pytest.approx(6 / 4.5)
    single = make_state(wins, [{}] * 3, [0, 0, 1], assortative=False, density_in=0.2, density_out=0.7)
    assert single.density_out == 0.2
    lone_group = make_state(wins, [{}] * 3, [0, 0, 0], assortative=False, density_in=0.2, density_out=0.7)
    assert lone_group.density_out == 0.7


@pytest.mark.parametrize(
    "flags, assortative, expected",
    [
        ({}, True, ["variation_in", "variation_out", "degree_correction", "individual_depth", "group_depth",
                    "ties_parameter", "density_in", "density_out"]),
        ({}, False, ["variation_in", "variation_out", "degree_correction", "individual_depth", "group_depth",
                     "ties_parameter", "density_in"]),
        (dict(variation_in_fixed=True, group_depth_fixed=True), True,
         ["variation_out", "degree_correction", "individual_depth", "ties_parameter", "density_in", "density_out"]),
        (dict(variation_in_fixed=True, variation_out_fixed=True, degree_correction_fixed=True,
              individual_depth_fixed=True, group_depth_fixed=True, ties_parameter_fixed=True), False, ["density_in"]),
        (dict(variation_in_fixed=True, variation_out_fixed=True, degree_correction_fixed=True,
              individual_depth_fixed=True, group_depth_fixed=True, ties_parameter_fixed=True), True,
         ["density_in", "density_out"]),
    ],
)
def test_free_parameters(nt, flags, assortative, expected):
    s = make_state([{1: 1.0}, {}], [{}, {}], [0, 1], assortative=assortative, **flags)
    assert nt.bookkeeping(s)["free_parameters"] == expected


def test_gapped_labels_are_made_contiguous(nt):
    s = make_state([{1: 1.0}, {}, {}], [{}] * 3, [0, 0, 3])
    assert s.partition == [0, 0, 1]
    assert s.num_groups == 2
    assert nt.bookkeeping(s)["node_counts"] == [2, 1]


def test_concentrations(nt):
    s = make_state([{1: 1.0}, {}], [{}, {}], [0, 1], variation_in=0.5, variation_out=0.0, degree_correction=1.0)
    b = nt.bookkeeping(s)
    assert b["concentration_in"] == pytest.approx(1.0, abs=1e-6)
    assert b["concentration_out"] == math.inf
    assert b["degree_correction_concentration"] == 0.0
