// Moving nodes between groups with the description length kept up to date
// incrementally: the pieces of every group the move touches are taken out,
// the counts change, and the pieces of the touched groups are put back.
#include "sampler/state/flip_nodes.hpp"

#include <string>

#include "numerics/diagnostic_output.hpp"
#include "sampler/model/partition_pieces.hpp"
#include "sampler/model/description_length.hpp"

namespace rankgroups {

namespace {

// Keeps a state's partition and its cached description-length terms in step while nodes change
// group. Node data refers to slots, and labels are an index over the slots, so closing or
// renumbering a group leaves its members alone. A general move in flip_nodes takes out the pieces
// of the touched groups, moves the nodes one at a time, closes an emptied group, settles
// density_out and puts back pieces computed from the new counts. A plain one-node move can instead
// be evaluated on the unchanged state, and its stored result applied if the move is accepted.
void print_groups(const char* title, const ChainState& s, const ImpactedGroups& X) {
    print(title);
    for (int k = 0; k < X.count; ++k) print(std::to_string(s.partition.label_of_slot[X.slots[k]]));
}

// Rows and columns follow labels, not slots, so the matrix lines up with the printed label
// sequence whichever slots the groups occupy.
std::vector<std::vector<int>> block_matrix_by_label(const ChainState& s) {
    std::vector<std::vector<int>> rows(s.partition.num_groups, std::vector<int>(s.partition.num_groups));
    for (int r = 0; r < s.partition.num_groups; ++r)
        for (int q = 0; q < s.partition.num_groups; ++q) rows[r][q] = s.partition.edge_count_of_labels(r, q);
    return rows;
}

void print_terms(const char* title, double h_b, double h_k, double h_m, double h_a) {
    print(title);
    print("H_b: " + fixed(h_b));
    print("H_k: " + fixed(h_k));
    print("H_M: " + fixed(h_m));
    print("H_A_G_k_M_b: " + fixed(h_a));
}

}  // namespace

// The list must not be empty: the group the nodes leave is read from the first of them.
void flip_nodes(ChainState& s, const std::vector<int>& nodes, int target) {
    flip_nodes(s, nodes.data(), static_cast<int>(nodes.size()), target);
}

namespace {

void print_flip_start(const ChainState& s, const int* nodes, int count, int r, int t) {
    std::string line = "Flipping nodes ";
    for (int k = 0; k < count; ++k) line += std::to_string(nodes[k]) + " ";
    print(line + " from group " + std::to_string(r) + " to group " + std::to_string(t) +
          " =================================");
    print("Current partition:");
    print_int_sequence(s.partition.labels());
    print("Current M: ");
    print(block_matrix_by_label(s));
    print("Current H(M): " + fixed(s.terms[Term::H_M]));
    // Recomputed from the state to stand beside the cached H(M) in the trace, where drift between
    // the two would show.
    const double computed = calculate_H_M(s);
    print("Computed H(M): " + fixed(computed));
    print("density_in: " + fixed(s.theta[Parameter::density_in]));
    print("density_out: " + fixed(s.theta[Parameter::density_out]));
}

void print_impacted_groups(const ChainState& s, const ImpactedGroups& initial, bool empties_source, int r, int t) {
    const int B = s.partition.num_groups;
    print_groups("Initial impacted groups:", s, initial);
    // Named in the labelling after the move: the emptied group's label
    // is taken over by the group that carried the last one.
    print("Final impacted groups:");
    // With B = 3, emptying group 0 into group 2 prints only 0, since group 2 takes over that
    // label; emptying group 2 into group 0 also prints only 0.
    if (!(empties_source && r == B - 1)) print(std::to_string(r));
    if (!(empties_source && t == B - 1)) print(std::to_string(t));
    print_terms("Computed Entropies:", s.terms[Term::H_b], s.terms[Term::H_k], s.terms[Term::H_M], s.terms[Term::H_A_G_k_M_b]);
    print("H_A_G_b: " + fixed(s.terms[Term::H_A_G_b]));
}

void print_flip_end(const ChainState& s, const Terms& old) {
    print_terms("Old Entropies:", old[Term::H_b], old[Term::H_k], old[Term::H_M], old[Term::H_A_G_k_M_b]);
    print("H_A_G_b: " + fixed(s.terms[Term::H_A_G_b]));
    print_terms("Computed Entropies:", s.terms[Term::H_b], s.terms[Term::H_k], s.terms[Term::H_M], s.terms[Term::H_A_G_k_M_b]);
    print("H_b_delta: " + fixed(s.terms[Term::H_b] - old[Term::H_b]));
    print("H_k_delta: " + fixed(s.terms[Term::H_k] - old[Term::H_k]));
    print("H_M_delta: " + fixed(s.terms[Term::H_M] - old[Term::H_M]));
    print("H_A_G_k_M_b_delta: " + fixed(s.terms[Term::H_A_G_k_M_b] - old[Term::H_A_G_k_M_b]));
    print("M:");
    print(block_matrix_by_label(s));
}

}  // namespace

// Subtracting or adding a piece leaves the terms it has no piece of as they
// are (x - 0 = x): the cached sums follow their parts afterwards.
void take_out_pieces(ChainState& s, const PartitionPieces& p) {
    if (verbose) {
        print("Initial H(M): " + fixed(s.terms[Term::H_M]) + " before removing terms");
        print("Initial H(A|k,M,b): " + fixed(s.terms[Term::H_A_G_k_M_b]) + " before removing terms");
    }
    s.terms -= p.terms;
    s.partition.node_counts_norm_2 -= p.node_counts_norm_2;
    if (verbose) {
        print("H(M) after removing initial terms: " + fixed(s.terms[Term::H_M]));
        print("H(A|k,M,b) after removing initial terms: " + fixed(s.terms[Term::H_A_G_k_M_b]));
        print_terms("Entropies after removing initial configuration terms:", s.terms[Term::H_b], s.terms[Term::H_k],
                    s.terms[Term::H_M], s.terms[Term::H_A_G_k_M_b]);
        print("H_s_G_b_depths: " + fixed(s.terms[Term::H_s_G_b_depths]));
    }
}

void put_back_pieces(ChainState& s, const PartitionPieces& p) {
    s.terms += p.terms;
    s.partition.node_counts_norm_2 += p.node_counts_norm_2;
    if (verbose) print("H(A|k,M,b) after adding final terms: " + fixed(s.terms[Term::H_A_G_k_M_b]));
}

// Counts change by whole contests (weights truncated), exactly as the
// bookkeeping pass counts them.
void remove_from_group(ChainState& s, int i, bool count_sizes) {
    const int slot = s.partition.group_of[i];
    std::vector<int>& members = s.partition.group_members[slot];
    const int p = s.partition.member_position[i];
    // The last member fills the gap, so removal takes constant time but changes the member order:
    // taking 4 from [4, 7, 9] leaves [9, 7]. If i is itself last, it is copied onto itself and
    // then popped.
    members[p] = members.back();
    s.partition.member_position[members[p]] = p;
    members.pop_back();
    if (count_sizes) s.partition.group_sizes.change(s.partition.node_counts[slot], s.partition.node_counts[slot] - 1);
    --s.partition.node_counts[slot];
    for (const Contest& c : s.contests.A[i]) {
        // group_of[i] still names the old slot here, so a self-contest comes off that group's
        // diagonal.
        const int q = s.partition.group_of[c.node];
        const int w = truncated(c.weight);
        s.partition.edge_counts.add(slot, q, -w);
        s.partition.edge_counts_sum[slot] -= w;
        // The matrix is symmetric, so both cells change. For an opponent in the same group both
        // are the diagonal cell: a weight of 2.7 truncates to 2 and takes 4 off it. A self-contest
        // is taken off once.
        if (c.node != i) {
            s.partition.edge_counts.add(q, slot, -w);
            s.partition.edge_counts_sum[q] -= w;
        }
    }
    s.ranking.group_scaled_score_sums[slot] -= s.ranking.scaled_scores[i];
    s.ranking.sum_roundings += 1.0;
}

void add_to_group(ChainState& s, int i, int slot, bool count_sizes) {
    // Set before the contests are walked, so that a self-contest lands on the new group's
    // diagonal. The node must already have been taken out of its old group, whose counts are not
    // touched here.
    s.partition.group_of[i] = slot;
    s.partition.member_position[i] = static_cast<int>(s.partition.group_members[slot].size());
    s.partition.group_members[slot].push_back(i);
    if (count_sizes) s.partition.group_sizes.change(s.partition.node_counts[slot], s.partition.node_counts[slot] + 1);
    ++s.partition.node_counts[slot];
    for (const Contest& c : s.contests.A[i]) {
        const int q = s.partition.group_of[c.node];
        const int w = truncated(c.weight);
        s.partition.edge_counts.add(slot, q, w);
        s.partition.edge_counts_sum[slot] += w;
        if (c.node != i) {
            s.partition.edge_counts.add(q, slot, w);
            s.partition.edge_counts_sum[q] += w;
        }
    }
    s.ranking.group_scaled_score_sums[slot] += s.ranking.scaled_scores[i];
    s.ranking.sum_roundings += 1.0;
}

int open_group(ChainState& s) {
    // A new group with the next label, in a free slot if there is one.
    int slot;
    if (s.partition.free_slots.empty()) {
        slot = static_cast<int>(s.partition.node_counts.size());
        s.partition.node_counts.push_back(0);
        // The member lists may already outnumber the slots in node_counts, so one is added only
        // when this slot has none.
        if (static_cast<int>(s.partition.group_members.size()) <= slot) s.partition.group_members.emplace_back();
        s.partition.edge_counts.resize(slot + 1);
        s.partition.edge_counts_sum.push_back(0);
        s.ranking.group_scaled_score_sums.push_back(0.0);
        s.partition.label_of_slot.push_back(-1);
    } else {
        // A freed slot can be used as it is: removing its members brought its size and block
        // counts back to zero, and close_group reset its score sum.
        slot = s.partition.free_slots.back();
        s.partition.free_slots.pop_back();
    }
    // Labels stay contiguous from 0: with three groups open, the new one gets label 3 and
    // num_groups becomes 4.
    s.partition.label_of_slot[slot] = s.partition.num_groups;
    s.partition.slot_of_label.push_back(slot);
    ++s.partition.num_groups;
    return slot;
}

void close_group(ChainState& s, int slot) {
    // The last label moves to the emptied group's label; the slot is freed.
    const int r = s.partition.label_of_slot[slot], last = s.partition.num_groups - 1;
    // With four groups, closing label 1 exchanges labels 1 and 3, so the entry popped next is the
    // emptied slot's, and labels 0 to 2 remain. The group must have no members left, since their
    // group_of would go on naming a freed slot.
    if (r != last) swap_groups(s, r, last);
    s.partition.slot_of_label.pop_back();
    s.partition.label_of_slot[slot] = -1;
    s.ranking.group_scaled_score_sums[slot] = 0.0;  // drop rounding residue
    s.partition.free_slots.push_back(slot);
    --s.partition.num_groups;
}

void flip_nodes(ChainState& s, const int* nodes, int count, int target) {
    const int source_slot = s.partition.group_of[nodes[0]];
    const int r = s.partition.label_of_slot[source_slot];
    const int B = s.partition.num_groups;
    const int n_before = s.partition.node_counts[source_slot];
    // With four groups, emptying group 1 toward target 1 makes t = 3, the group that will carry
    // label 1 afterwards. Emptying group 3 toward target 3 leaves t equal to r, and nothing moves.
    int t = target;
    // A move that empties its group reads its target in the labelling after
    // the group is gone: r then names the group that now carries the last label.
    if (count == n_before && t == r) t = B - 1;

    if (verbose) print_flip_start(s, nodes, count, r, t);
    // All listed nodes share the group r, so either all move or none does.
    if (t == r) {
        if (verbose) print("No nodes to flip after filtering.");
        return;
    }

    const bool empties_source = count == n_before;
    ImpactedGroups initial;
    initial.insert(source_slot);
    if (t < B) initial.insert(s.partition.slot_of_label[t]);
    if (empties_source) {
        if (verbose) print("Merging groups " + std::to_string(r) + " and " + std::to_string(t));
        // The group with the last label is relabelled when the source closes, so its pieces are
        // taken out and put back too, even if no node enters it.
        initial.insert(s.partition.slot_of_label[B - 1]);
    }
    if (verbose) print_impacted_groups(s, initial, empties_source, r, t);

    const Terms old = s.terms;
    // The pieces must be computed before any count changes, because StateCounts reads the state as
    // it stands.
    take_out_pieces(s, partition_pieces(s, StateCounts{s}, initial));

    int target_slot = t < B ? s.partition.slot_of_label[t] : -1;
    const int target_before = target_slot < 0 ? 0 : s.partition.node_counts[target_slot];
    for (int k = 0; k < count; ++k) {
        // Each node is added again before the next is removed. In between, its group_of still
        // names the old slot, so removing two nodes in a row would subtract a contest between them
        // twice.
        remove_from_group(s, nodes[k], false);
        // Runs at most once, on the first node; later nodes join the same new slot.
        if (target_slot < 0) target_slot = open_group(s);
        add_to_group(s, nodes[k], target_slot, false);
    }
    // The two groups' sizes counted once for the whole flip (0: emptied).
    s.partition.group_sizes.change(n_before, s.partition.node_counts[source_slot]);
    // Moving 3 of 5 nodes into a group of 4 records 5 to 2 for the source and 4 to 7 here.
    s.partition.group_sizes.change(target_before, s.partition.node_counts[target_slot]);
    if (empties_source) close_group(s, source_slot);

    // The groups whose pieces go back: the same groups, less the emptied one,
    // plus a newly created one.
    ImpactedGroups final_groups = initial;
    // The set holds slots, which keep their groups through the relabelling in close_group, so it
    // still names the right ones.
    if (empties_source)
        final_groups.erase(source_slot);
    else
        final_groups.insert(target_slot);

    if (verbose) {
        print("Updated partition:");
        print_int_sequence(s.partition.labels());
        print("Updated M: ");
        print(block_matrix_by_label(s));
    }
    // Must follow the opening and closing of groups, since the rule depends on their number, and
    // precede the final pieces, which are computed from the settled state.
    settle_density_out(s);
    put_back_pieces(s, partition_pieces(s, StateCounts{s}, final_groups));
    if (verbose) print_flip_end(s, old);
    // Comes after both the taking out and the putting back, since the cached sums need the
    // finished parts.
    follow_parts(s.terms, old);
    if (verbose) {
        print("Updated partition:");
        print_int_sequence(s.partition.labels());
    }
}

// True exactly when settle_density_out would change nothing, so the two conditions must be kept
// alike. In an assortative state with density_out -1.0 and density_in 0.5, one group counts as
// settled and two do not.
bool density_out_settled(const ChainState& s) {
    return s.theta[Parameter::density_out] == s.theta[Parameter::density_in] ||
           !(!s.freedom.assortative ||
             (s.theta[Parameter::density_out] == -1.0 && s.partition.num_groups > 1));
}

void settle_density_out(ChainState& s) {
    if (!s.freedom.assortative || (s.theta[Parameter::density_out] == -1.0 && s.partition.num_groups > 1))
        s.theta[Parameter::density_out] = s.theta[Parameter::density_in];
}

// These conditions rule out closing a group and changing density_out, so only the source and
// target pieces differ. The target must be a slot in use, which is not checked here.
bool node_flip_is_plain(const ChainState& s, int i, int target_slot) {
    return target_slot != s.partition.group_of[i] && s.partition.node_counts[s.partition.group_of[i]] > 1 &&
           density_out_settled(s);
}

PartitionPieces pieces_before_flip(ChainState& s, int source_slot, int target_slot) {
    ImpactedGroups X;
    // Source first, then target, as in flip_nodes and evaluate_node_flip: floating-point sums can
    // depend on the order of their parts.
    X.insert(source_slot);
    X.insert(target_slot);
    return partition_pieces(s, StateCounts{s}, X);
}

NodeFlip evaluate_node_flip(ChainState& s, int i, int target_slot) {
    return evaluate_node_flip(s, i, target_slot, pieces_before_flip(s, s.partition.group_of[i], target_slot));
}

NodeFlip evaluate_node_flip(ChainState& s, int i, int target_slot, const PartitionPieces& before) {
    const int source_slot = s.partition.group_of[i];
    std::vector<int>& weight_to = s.work.scratch.weight_to_slot;
    std::vector<int>& neighbours = s.work.scratch.neighbour_slots;
    // The scratch array must be all zeros on entry; it only grows, and each call clears the
    // entries it used.
    if (weight_to.size() < s.partition.node_counts.size()) weight_to.resize(s.partition.node_counts.size(), 0);
    neighbours.clear();
    int self = 0, degree = 0;
    for (const Contest& c : s.contests.A[i]) {
        const int w = truncated(c.weight);
        // Adds truncated weights, as the block counts do, so it can differ from the graph's
        // rounded degree: a single contest of 2.7 gives 2 here and 3 there.
        degree += w;
        if (c.node == i) {
            self += w;
        } else if (w != 0) {
            int& to = weight_to[s.partition.group_of[c.node]];
            // Weights are never negative, so a zero means the slot has not been seen yet, and each
            // slot is listed once.
            if (to == 0) neighbours.push_back(s.partition.group_of[c.node]);
            to += w;
        }
    }

    ImpactedGroups X;
    X.insert(source_slot);
    X.insert(target_slot);
    const MovedNodeCounts moved{s,  source_slot, target_slot, weight_to.data(), neighbours.data(),
                                static_cast<int>(neighbours.size()), self, degree, s.ranking.scaled_scores[i]};
    const PartitionPieces after = partition_pieces(s, moved, X);
    // Cleared only after the pieces are computed, since `moved` reads this array. Resetting just
    // the listed slots keeps the cost tied to the node's contests, not to the number of groups.
    for (int q : neighbours) weight_to[q] = 0;

    // The terms exactly as taking out `before` and putting back `after` leaves them.
    NodeFlip f;
    f.node = i;
    f.target_slot = target_slot;
    // The grouping matters: adding (after - before) in one step could round differently from
    // flip_nodes, which subtracts first and then adds.
    f.terms = (s.terms - before.terms) + after.terms;
    f.node_counts_norm_2 = (s.partition.node_counts_norm_2 - before.node_counts_norm_2) + after.node_counts_norm_2;
    follow_parts(f.terms, s.terms);
    return f;
}

// The flip must have been evaluated on the state as it now stands: the stored terms overwrite the
// current ones, so any change made in between would be lost.
void apply_node_flip(ChainState& s, const NodeFlip& f) {
    remove_from_group(s, f.node);
    add_to_group(s, f.node, f.target_slot);
    s.terms = f.terms;
    s.partition.node_counts_norm_2 = f.node_counts_norm_2;
}

void leave_as_undone(ChainState& s, const NodeFlip& f) {
    const int i = f.node, source_slot = s.partition.group_of[i];
    std::vector<int>& members = s.partition.group_members[source_slot];
    const int p = s.partition.member_position[i];
    members[p] = members.back();
    s.partition.member_position[members[p]] = p;
    // Leaves the order that a removal and a return would: with i = 4, [4, 7, 9] becomes [9, 7, 4].
    members.back() = i;
    s.partition.member_position[i] = static_cast<int>(members.size()) - 1;
    const double z = s.ranking.scaled_scores[i];
    // Not a no-op in floating point, so it must not be simplified away: in doubles, a sum of 1
    // with z = 1e16 comes back as 0.
    s.ranking.group_scaled_score_sums[source_slot] = (s.ranking.group_scaled_score_sums[source_slot] - z) + z;
    s.ranking.group_scaled_score_sums[f.target_slot] = (s.ranking.group_scaled_score_sums[f.target_slot] + z) - z;
    s.ranking.sum_roundings += 2.0;
}

// Both lookup tables change together so that they stay inverse to each other; equal labels leave
// everything as it was.
void swap_groups(ChainState& s, int r1, int r2) {
    // Labels name slots, so exchanging two labels moves no group data.
    const int a = s.partition.slot_of_label[r1], b = s.partition.slot_of_label[r2];
    s.partition.slot_of_label[r1] = b;
    s.partition.slot_of_label[r2] = a;
    s.partition.label_of_slot[a] = r2;
    s.partition.label_of_slot[b] = r1;
}

}  // namespace rankgroups
