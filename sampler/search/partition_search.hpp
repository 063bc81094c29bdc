// A greedy search for a partition of small description length, to start
// chains from.
//
// Chains started far from the posterior's main mode can stay away from it:
// from one group the partition grows structure slowly, and from every node
// alone the block-model parameters settle where leaving is uphill (no
// contacts inside groups push density_in towards 0, so every merge of two
// nodes that met becomes costly).  The search avoids both by building the
// partition bottom-up with parameters that fit each stage:
//
// 1. Agglomeration from every node alone.  In rounds, every group finds the
//    neighbouring group (one it has contests with, or a few drawn at random)
//    whose merge lowers the energy most; the best disjoint merges are made.
//    During this phase the two densities are estimated from the current
//    partition (contest weight per node pair inside and between groups; the
//    overall density while no group has an internal contest), and the two
//    block variations are held at a middle value, so that no stage is judged
//    with parameters that only fit another.
// 2. Polishing, repeated until nothing changes: the free graph parameters
//    and group_depth are set to the values that minimise the energy (a grid
//    and a golden-section search in the probability space of each
//    parameter's reference distribution, one parameter at a time); single
//    nodes move to the group that lowers the energy most; groups merge while
//    that lowers it.
//
// The energy is the part of the description length that the partition and
// these parameters change, at beta = 1: H_A_G_b + H_b + H_s_G_b_depths, the
// scores held.  With a number of groups to reach, the agglomeration merges
// down to it whatever the change, and polishing moves only nodes between
// lasting groups.
//
// This is a search, not a Markov chain: its result is a starting point.
#pragma once

#include <random>

#include "sampler/state/chain_state.hpp"
#include "sampler/sweep_stop.hpp"

namespace rankgroups {

// The energy the search lowers.
double partition_energy(const ChainState& s);

// The change of partition_energy when every member of the group in slot
// `from` joins the group in slot `into` (distinct slots), without making it.
double merge_change(const ChainState& s, int from, int into);

// Every member of the group in slot `from` joins the group in slot `into`.
void merge_groups(ChainState& s, int from, int into);

// Replaces the state's partition by `labels` (one per node, 0 .. B-1, every
// label used) and recomputes every count and term.
void set_partition(ChainState& s, const std::vector<int>& labels);

// Runs the search on the state, whose scores and non-graph parameters it
// keeps (warm them up first), and leaves the state at the partition and
// parameters found.  With `fixed_groups` above 0 the result has exactly
// that many groups (at most the number of nodes).  Stops early, with a
// consistent state, when `stop` says so between two steps.  Returns false
// when stopped.
bool search_partition(ChainState& s, std::mt19937& gen, int fixed_groups = 0, SweepStop* stop = nullptr);

}  // namespace rankgroups
