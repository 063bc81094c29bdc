// The pieces of the partition terms that belong to the groups a move
// touches.  A node move takes these pieces out, changes the counts and puts
// the pieces back; or, for one node, evaluates them on the counts the move
// would leave (MovedNodeCounts) and makes the move only if it is accepted.
// Both ways use the same functions in the same order, so they give the same
// terms to the last bit.
#pragma once

#include <chrono>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "sampler/model/description_length.hpp"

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
    const ChainState& s;
    int source, target;
    const int* weight_to;   // w, by slot
    const int* neighbours;  // the slots q with w(q) != 0, each once
    int num_neighbours;
    int self;
    int degree;
    double z;  // the node's scaled score

    int n(int r) const { return s.partition.node_counts[r] - (r == source) + (r == target); }
    // e'(r, q) from e(r, q) = `before`.
    int e_from(int r, int q, int before) const {
        int v = before;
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
    int e(int r, int q) const { return e_from(r, q, s.partition.edge_counts(r, q)); }
    int e_sum(int r) const {
        return s.partition.edge_counts_sum[r] - (r == source ? degree : 0) + (r == target ? degree : 0);
    }
    double S(int r) const {
        const double sum = s.ranking.group_scaled_score_sums[r];
        if (r == source) return sum - z;
        if (r == target) return sum + z;
        return sum;
    }
    // Calls f(q, e'(r, q)) for every group q != r whose block with r is not
    // empty after the move, in ascending order of q: what StateCounts gives
    // on the state the move leaves.  Row r before the move holds every such
    // q but the target's new neighbours: the source only loses contests, the
    // target gains w(q).
    template <class F>
    void for_each_block(int r, F f) const {
        const BlockMatrix& m = s.partition.edge_counts;
        if (!m.sparse && r != target) {
            m.for_each_in_row(r, [&](int q, int count) {
                if (q == r) return;
                if (const int v = e_from(r, q, count); v != 0) f(q, v);
            });
            return;
        }
        if (!m.sparse) {
            const int* row = m.dense_row(r);
            for (int q = 0; q < m.size; ++q) {
                if (q == r) continue;
                if (const int v = e_from(r, q, row[q]); v != 0) f(q, v);
            }
            return;
        }
        std::vector<std::pair<int, int>>& cells = s.work.block_scratch;
        cells.clear();
        for (const auto& [q, count] : m.rows[r])
            if (q != r)
                if (const int v = e_from(r, q, count); v != 0) cells.emplace_back(q, v);
        if (r == target)
            for (int k = 0; k < num_neighbours; ++k) {
                const int q = neighbours[k];
                if (q != r && m(r, q) == 0) cells.emplace_back(q, e_from(r, q, 0));
            }
        std::sort(cells.begin(), cells.end());
        for (const auto& [q, count] : cells) f(q, count);
    }
};

// Runs `section` and, when timing is on, adds its wall-clock time to `timer`.
// Each section uses its own clock readings, so concurrent chains never mix
// their times.  Only the classic moves' flips are timed: the posterior moves
// evaluate flips by the hundred in their scans and searches, where six clock
// readings a flip cost about 5 % of a sweep and nothing reads the times.
template <class Section>
void timed(const ChainState& s, double& timer, Section section) {
    if (!timing || s.freedom.moves != MoveSet::classic) {
        section();
        return;
    }
    const auto start = std::chrono::system_clock::now();
    section();
    timer += seconds_between(start, std::chrono::system_clock::now());
}

// H_M's pieces of the groups X: their group pieces and the pair pieces
// between them and every other group, a pair inside X once.  A pair piece
// whose block is empty depends on the two sizes alone (empty_block_piece), so
// the pieces between r and all groups outside X are a sum of empty-block
// pieces over the sizes of the groups outside X, plus the difference that
// each non-empty block of r makes.  So the cost is the non-empty blocks of X
// and the distinct group sizes, not the number of groups.  Both sums run in
// ascending order (of sizes, of groups) over what is the same before and
// after a move, so a move judged before it is made gets the terms of the
// state it leaves to the last bit.
template <class Counts>
double H_M_pieces(const ChainState& s, const Counts& c, const ImpactedGroups& X) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += H_M_group_piece(s, c, X.slots[k]);
    for (int k = 0; k < X.count; ++k)
        for (int l = k + 1; l < X.count; ++l) total += H_M_pair_piece(s, c, X.slots[k], X.slots[l]);
    // Few groups: every other group's piece, in the order of the labels
    // (which a move between two groups that both stay leaves alone).
    if (s.partition.num_groups <= constants::direct_block_sum_limit) {
        for (int k = 0; k < X.count; ++k)
            for (int label = 0; label < s.partition.num_groups; ++label) {
                const int q = s.partition.slot_of_label[label];
                if (!X.contains(q)) total += H_M_pair_piece(s, c, X.slots[k], q);
            }
        return total;
    }
    const GroupSizes& sizes = s.partition.group_sizes;
    std::vector<double>& empty_by_size = s.work.empty_piece_scratch;
    if (empty_by_size.size() < sizes.groups_of_size.size()) empty_by_size.resize(sizes.groups_of_size.size());
    for (int k = 0; k < X.count; ++k) {
        const int r = X.slots[k];
        const int n_r = c.n(r);
        double outside = 0.0;
        for (const int m : sizes.sizes) {
            // The groups of size m outside X: the same before and after a move.
            int groups = sizes.groups_of_size[m];
            for (int l = 0; l < X.count; ++l) groups -= s.partition.node_counts[X.slots[l]] == m;
            if (groups == 0) continue;
            empty_by_size[m] = empty_block_piece(s, n_r, m);
            outside += groups * empty_by_size[m];
        }
        // Every group met here lies outside X, so its size's empty piece was
        // just computed.
        c.for_each_block(r, [&](int q, int count) {
            if (X.contains(q)) return;
            const int n_q = c.n(q);
            outside += H_M_pair_piece_of_count(s, n_r, n_q, count) - empty_by_size[n_q];
        });
        total += outside;
    }
    return total;
}

// H_A_G_k_M_b's pieces of the groups X: their group pieces and the pair
// pieces between them and every other group, a pair inside X once.  An empty
// block's pair piece is -ln 0! = 0, so only the non-empty blocks count.
template <class Counts>
double H_A_pieces(const ChainState& s, const Counts& c, const ImpactedGroups& X) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += H_A_group_piece(s, c, X.slots[k]);
    for (int k = 0; k < X.count; ++k)
        for (int l = k + 1; l < X.count; ++l) total += H_A_pair_piece(s, c, X.slots[k], X.slots[l]);
    for (int k = 0; k < X.count; ++k)
        c.for_each_block(X.slots[k], [&](int q, int count) {
            if (!X.contains(q)) total -= log_factorial(count);
        });
    return total;
}

template <class Counts, class GroupPiece>
double group_pieces(const ChainState& s, const Counts& c, const ImpactedGroups& X, GroupPiece group_piece) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += group_piece(s, c, X.slots[k]);
    return total;
}

template <class Counts>
double H_s_piece(const ChainState& s, const Counts& c, int r) {
    return H_s_group_piece(c.n(r), c.S(r), s.theta[Parameter::individual_depth], s.theta[Parameter::group_depth]);
}

template <class Counts>
double squared_size(const ChainState&, const Counts& c, int r) {
    return static_cast<double>(c.n(r)) * c.n(r);
}

// The pieces of the groups X of every incrementally kept partition term.
// H_b includes its global piece, which depends on the number of groups.
struct PartitionPieces {
    Terms terms;  // zero for the terms that have no pieces
    double node_counts_norm_2;
};

// The H_k, H_M and H_A_G_k_M_b pieces are timed into the state's timers.
template <class Counts>
PartitionPieces partition_pieces(ChainState& s, const Counts& c, const ImpactedGroups& X) {
    // Generic lambdas bind each piece template to this Counts type.
    auto b_piece = [](const ChainState& m, const Counts& k, int r) { return H_b_group_piece(m, k, r); };
    auto k_piece = [](const ChainState& m, const Counts& k, int r) { return H_k_group_piece(m, k, r); };
    auto s_piece = [](const ChainState& m, const Counts& k, int r) { return H_s_piece(m, k, r); };
    auto size_piece = [](const ChainState& m, const Counts& k, int r) { return squared_size(m, k, r); };

    PartitionPieces p{};
    p.terms[Term::H_b] =
        H_b_global_piece(s.contests.num_nodes, s.partition.num_groups) + group_pieces(s, c, X, b_piece);
    timed(s, s.timers.time_H_k, [&] { p.terms[Term::H_k] = group_pieces(s, c, X, k_piece); });
    timed(s, s.timers.time_H_M, [&] { p.terms[Term::H_M] = H_M_pieces(s, c, X); });
    timed(s, s.timers.time_H_A_G_k_M_b, [&] { p.terms[Term::H_A_G_k_M_b] = H_A_pieces(s, c, X); });
    p.terms[Term::H_s_G_b_depths] = group_pieces(s, c, X, s_piece);
    p.node_counts_norm_2 = group_pieces(s, c, X, size_piece);
    return p;
}

}  // namespace rankgroups
