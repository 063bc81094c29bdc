// The merge-split move of the posterior move set: two groups become one, or
// one group becomes two, in a single step, so that the chain can cross
// between partitions that differ by whole groups (single-node moves would
// have to pass through every intermediate partition).
//
// Proposal: an ordered pair of distinct nodes (i, j), uniform over the
// N (N - 1) pairs, and a uniform random order of the other members of the
// union U of their groups.
//   - i and j in one group S: split S.  i and j seed the two sides; the
//     other members are allocated in the drawn order, each to i's side with
//     probability a_i / (a_i + a_j), a_side = alpha + its contest weight
//     with the members allocated to that side so far.  q_split is the
//     product of the probabilities of the allocations made.
//   - i and j in different groups: merge them.  The reverse split (same
//     pair, same order) would produce exactly the two groups with the
//     probability q_split computed by replaying the allocation.
// For a fixed pair and order the two proposals are each other's reverse, and
// the pair and the order are drawn alike in both directions (the order is
// over the same set U), so the Hastings ratio needs only q_split.  With
// w(P) = K! exp(-E(P)) over set partitions:
//   split: ratio = exp(-dE) (K + 1) / q_split,
//   merge: ratio = exp(-dE) q_split / K.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

namespace {

constexpr double allocation_prior_weight = 1.0;  // alpha

// Allocates the nodes of `order` between the sides of i (1) and j (2),
// marking each in `side`.  With `actual` set, each node goes to the side its
// current group says (replaying a split); otherwise the side is drawn.
// Returns log q_split of the allocations.
double allocate(const ChainState& s, const std::vector<int>& order, std::vector<signed char>& side,
                int i_slot, bool actual, std::mt19937& gen) {
    double log_q = 0.0;
    for (int k : order) {
        double a[3] = {0.0, allocation_prior_weight, allocation_prior_weight};
        for (const Contest& c : s.contests.A[k])
            if (c.node != k) a[side[c.node]] += c.weight;  // side 0: not allocated, ignored
        const double p_first = a[1] / (a[1] + a[2]);
        bool first;
        if (actual)
            first = s.partition.group_of[k] == i_slot;
        else
            first = uniform_random(gen) < p_first;
        side[k] = first ? 1 : 2;
        log_q += std::log(first ? p_first : 1.0 - p_first);
    }
    return log_q;
}

}  // namespace

bool propose_merge_split(MoveContext& move) {
    ChainState& s = move.state;
    if (s.contests.num_nodes < 2) return false;
    std::mt19937& gen = s.random();
    const int i = uniform_int(gen, 0, s.contests.num_nodes - 1);
    int j = uniform_int(gen, 0, s.contests.num_nodes - 2);
    if (j >= i) ++j;
    const int i_slot = s.partition.group_of[i], j_slot = s.partition.group_of[j];
    const bool split = i_slot == j_slot;

    // The other members of the union, in a uniformly random order.
    std::vector<int>& order = s.work.scratch.order;
    order.clear();
    for (int k : s.partition.group_members[i_slot])
        if (k != i && k != j) order.push_back(k);
    if (!split)
        for (int k : s.partition.group_members[j_slot])
            if (k != j) order.push_back(k);
    for (int m = static_cast<int>(order.size()) - 1; m > 0; --m)
        std::swap(order[m], order[uniform_int(gen, 0, m)]);

    std::vector<signed char>& side = s.work.scratch.side;
    if (static_cast<int>(side.size()) < s.contests.num_nodes) side.assign(s.contests.num_nodes, 0);
    side[i] = 1;
    side[j] = 2;
    const double log_q = allocate(s, order, side, i_slot, !split, gen);
    side[i] = side[j] = 0;

    // The nodes that change group: j's side of a split, all of j's group in a merge.
    std::vector<int>& movers = s.work.scratch.movers;
    movers.clear();
    movers.push_back(j);
    for (int k : order) {
        if (side[k] == 2 && (split || s.partition.group_of[k] == j_slot)) movers.push_back(k);
        side[k] = 0;
    }

    const int K = s.partition.num_groups;
    const double log_ratio = split ? std::log(K + 1.0) - log_q : log_q - std::log(static_cast<double>(K));
    const Terms old = s.terms;
    flip_nodes(s, movers.data(), static_cast<int>(movers.size()), split ? K : s.partition.label_of_slot[i_slot]);
    const double dE = energy_change(old, s.terms, s.beta);
    if (uniform_random(gen) < std::exp(log_ratio - dE)) return true;

    // Undo: a split side goes back to i's group; a merged group is recreated.
    if (split)
        flip_nodes(s, movers.data(), static_cast<int>(movers.size()), s.partition.label_of_slot[i_slot]);
    else
        flip_nodes(s, movers.data(), static_cast<int>(movers.size()), s.partition.num_groups);
    return false;
}

}  // namespace rankgroups
