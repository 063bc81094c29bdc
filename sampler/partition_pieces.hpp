// The pieces of the partition terms that belong to the groups a move
// touches.  A node move takes these pieces out, changes the counts and puts
// the pieces back; or, for one node, evaluates them on the counts the move
// would leave (MovedNodeCounts) and makes the move only if it is accepted.
// Both ways use the same functions in the same order, so they give the same
// terms to the last bit.
#pragma once

#include <chrono>

#include "numerics/diagnostics.hpp"
#include "sampler/description_length.hpp"

namespace rankgroups {

// The groups (slots) whose pieces a move takes out or puts back: at most three.
struct ImpactedGroups {
    int slots[3];
    int count = 0;
    bool contains(int slot) const {
        for (int k = 0; k < count; ++k)
            if (slots[k] == slot) return true;
        return false;
    }
    void insert(int slot) {
        if (!contains(slot)) slots[count++] = slot;
    }
    void erase(int slot) {
        for (int k = 0; k < count; ++k)
            if (slots[k] == slot) {
                slots[k] = slots[--count];
                return;
            }
    }
};

// The counts after one node moves from `source` to the existing group
// `target` (both slots, distinct), read off the counts before it.  With w(q)
// the node's contest weight with the other members of q and `self` that of
// its contests with itself:
//   e'(r, r) = e(r, r) - [r = source] (2 w(source) + self) + [r = target] (2 w(target) + self)
//   e'(r, q) = e(r, q) - [r = source] w(q) - [q = source] w(r) + [r = target] w(q) + [q = target] w(r)
//   e'_r = e_r - [r = source] k + [r = target] k,  k the node's whole weight,
// which is what moving the node contest by contest leaves.
struct MovedNodeCounts {
    const MCMC& s;
    int source, target;
    const int* weight_to;  // w, by slot
    int self;
    int degree;
    double z;  // the node's scaled score

    int n(int r) const { return s.node_counts[r] - (r == source) + (r == target); }
    int e(int r, int q) const {
        int v = s.edge_counts(r, q);
        if (r == q) {
            if (r == source) v -= 2 * weight_to[source] + self;
            if (r == target) v += 2 * weight_to[target] + self;
            return v;
        }
        if (r == source) v -= weight_to[q];
        if (q == source) v -= weight_to[r];
        if (r == target) v += weight_to[q];
        if (q == target) v += weight_to[r];
        return v;
    }
    int e_sum(int r) const {
        return s.edge_counts_sum[r] - (r == source ? degree : 0) + (r == target ? degree : 0);
    }
    double S(int r) const {
        const double sum = s.group_scaled_score_sums[r];
        if (r == source) return sum - z;
        if (r == target) return sum + z;
        return sum;
    }
};

// Runs `section` and, when timing is on, adds its wall-clock time to `timer`.
// Each section uses its own clock readings, so concurrent chains never mix
// their times.
template <class Section>
void timed(double& timer, Section section) {
    if (!timing) {
        section();
        return;
    }
    const auto start = std::chrono::system_clock::now();
    section();
    timer += seconds_between(start, std::chrono::system_clock::now());
}

// Sum of the group pieces of X and of the pair pieces between X and every
// other group; a pair with both ends in X is met twice, at half weight.
template <class Counts, class GroupPiece, class PairPiece>
double group_and_pair_pieces(const MCMC& s, const Counts& c, const ImpactedGroups& X,
                             GroupPiece group_piece, PairPiece pair_piece) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += group_piece(s, c, X.slots[k]);
    for (int k = 0; k < X.count; ++k) {
        const int r = X.slots[k];
        for (int label = 0; label < s.num_groups; ++label) {
            const int q = s.slot_of_label[label];
            if (q == r) continue;
            total += (X.contains(q) ? 0.5 : 1.0) * pair_piece(s, c, r, q);
        }
    }
    return total;
}

template <class Counts, class GroupPiece>
double group_pieces(const MCMC& s, const Counts& c, const ImpactedGroups& X, GroupPiece group_piece) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += group_piece(s, c, X.slots[k]);
    return total;
}

template <class Counts>
double H_s_piece(const MCMC& s, const Counts& c, int r) {
    return H_s_group_piece(c.n(r), c.S(r), s.individual_depth, s.group_depth);
}

template <class Counts>
double squared_size(const MCMC&, const Counts& c, int r) {
    return static_cast<double>(c.n(r)) * c.n(r);
}

// The pieces of the groups X of every incrementally kept partition term.
// H_b includes its global piece, which depends on the number of groups.
struct PartitionPieces {
    double H_b, H_k, H_M, H_A_G_k_M_b, H_s_G_b_depths, node_counts_norm_2;
};

// The H_k, H_M and H_A_G_k_M_b pieces are timed into the state's timers.
template <class Counts>
PartitionPieces partition_pieces(MCMC& s, const Counts& c, const ImpactedGroups& X) {
    // Generic lambdas bind each piece template to this Counts type.
    auto b_piece = [](const MCMC& m, const Counts& k, int r) { return H_b_group_piece(m, k, r); };
    auto k_piece = [](const MCMC& m, const Counts& k, int r) { return H_k_group_piece(m, k, r); };
    auto M_group = [](const MCMC& m, const Counts& k, int r) { return H_M_group_piece(m, k, r); };
    auto M_pair = [](const MCMC& m, const Counts& k, int r, int q) { return H_M_pair_piece(m, k, r, q); };
    auto A_group = [](const MCMC& m, const Counts& k, int r) { return H_A_group_piece(m, k, r); };
    auto A_pair = [](const MCMC& m, const Counts& k, int r, int q) { return H_A_pair_piece(m, k, r, q); };
    auto s_piece = [](const MCMC& m, const Counts& k, int r) { return H_s_piece(m, k, r); };
    auto size_piece = [](const MCMC& m, const Counts& k, int r) { return squared_size(m, k, r); };

    PartitionPieces p;
    p.H_b = H_b_global_piece(s.num_nodes, s.num_groups) + group_pieces(s, c, X, b_piece);
    timed(s.time_H_k, [&] { p.H_k = group_pieces(s, c, X, k_piece); });
    timed(s.time_H_M, [&] { p.H_M = group_and_pair_pieces(s, c, X, M_group, M_pair); });
    timed(s.time_H_A_G_k_M_b, [&] { p.H_A_G_k_M_b = group_and_pair_pieces(s, c, X, A_group, A_pair); });
    p.H_s_G_b_depths = group_pieces(s, c, X, s_piece);
    p.node_counts_norm_2 = group_pieces(s, c, X, size_piece);
    return p;
}

}  // namespace rankgroups
