// Moving nodes between groups with the description length kept up to date
// incrementally: the pieces of every group the move touches are taken out,
// the counts change, and the pieces of the touched groups are put back.
#include <string>

#include "numerics/diagnostics.hpp"
#include "sampler/partition_pieces.hpp"

namespace rankgroups {

namespace {

// The set holds slots, while the output names labels, so each slot is translated as the labelling
// stands at the time of the call.
void print_groups(const char* title, const MCMC& s, const ImpactedGroups& X) {
    print(title);
    for (int k = 0; k < X.count; ++k) print(std::to_string(s.label_of_slot[X.slots[k]]));
}

// Rows and columns follow labels, which have no gaps; slots can have some after a group closes. It
// fills a full K by K table, so it is called only for verbose output.
std::vector<std::vector<int>> block_matrix_by_label(const MCMC& s) {
    std::vector<std::vector<int>> rows(s.num_groups, std::vector<int>(s.num_groups));
    for (int r = 0; r < s.num_groups; ++r)
        for (int q = 0; q < s.num_groups; ++q) rows[r][q] = s.edge_count_of_labels(r, q);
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

// The list must hold at least one node, since the overload it forwards to reads nodes[0] to find
// the source group.
void MCMC::flip_nodes(const std::vector<int>& nodes, int target) {
    flip_nodes(nodes.data(), static_cast<int>(nodes.size()), target);
}

namespace {

// Prints the cached H(M) beside one calculated afresh from the state, so that any drift of the
// incremental value shows before the move begins.
void print_flip_start(const MCMC& s, const int* nodes, int count, int r, int t) {
    std::string line = "Flipping nodes ";
    for (int k = 0; k < count; ++k) line += std::to_string(nodes[k]) + " ";
    print(line + " from group " + std::to_string(r) + " to group " + std::to_string(t) +
          " =================================");
    print("Current partition:");
    print_int_sequence(s.partition());
    print("Current M: ");
    print(block_matrix_by_label(s));
    print("Current H(M): " + fixed(s.terms[Term::H_M]));
    const double computed = s.calculate_H_M();
    print("Computed H(M): " + fixed(computed));
    print("density_in: " + fixed(s.theta[Parameter::density_in]));
    print("density_out: " + fixed(s.theta[Parameter::density_out]));
}

void print_impacted_groups(const MCMC& s, const ImpactedGroups& initial, bool empties_source, int r, int t) {
    const int B = s.num_groups;
    print_groups("Initial impacted groups:", s, initial);
    // Named in the labelling after the move: the emptied group's label
    // is taken over by the group that carried the last one.
    print("Final impacted groups:");
    // With B = 4, emptying r = 1 into t = 2 prints 1 and 2, where 1 now names the former group 3.
    // Emptying r = 1 into t = 3 prints only 1, because the target itself takes over that label.
    if (!(empties_source && r == B - 1)) print(std::to_string(r));
    if (!(empties_source && t == B - 1)) print(std::to_string(t));
    print_terms("Computed Entropies:", s.terms[Term::H_b], s.terms[Term::H_k], s.terms[Term::H_M], s.terms[Term::H_A_G_k_M_b]);
    print("H_A_G_b: " + fixed(s.terms[Term::H_A_G_b]));
}

// Called after the pieces are back but before follow_parts, so the differences cover the four
// parts while the H_A_G_b line still shows the sum from before the flip.
void print_flip_end(const MCMC& s, const Terms& old) {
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
void MCMC::take_out_pieces(const PartitionPieces& p) {
    if (verbose) {
        print("Initial H(M): " + fixed(terms[Term::H_M]) + " before removing terms");
        print("Initial H(A|k,M,b): " + fixed(terms[Term::H_A_G_k_M_b]) + " before removing terms");
    }
    // The pieces must have been computed from the counts as they stand before the move; taken out
    // after a count has changed, they would no longer match what the terms contain.
    terms -= p.terms;
    node_counts_norm_2 -= p.node_counts_norm_2;
    if (verbose) {
        print("H(M) after removing initial terms: " + fixed(terms[Term::H_M]));
        print("H(A|k,M,b) after removing initial terms: " + fixed(terms[Term::H_A_G_k_M_b]));
        print_terms("Entropies after removing initial configuration terms:", terms[Term::H_b], terms[Term::H_k],
                    terms[Term::H_M], terms[Term::H_A_G_k_M_b]);
        print("H_s_G_b_depths: " + fixed(terms[Term::H_s_G_b_depths]));
    }
}

// The counterpart of take_out_pieces, for pieces computed after the counts have changed. The
// cached sums are stale until follow_parts has run.
void MCMC::put_back_pieces(const PartitionPieces& p) {
    terms += p.terms;
    node_counts_norm_2 += p.node_counts_norm_2;
    if (verbose) print("H(A|k,M,b) after adding final terms: " + fixed(terms[Term::H_A_G_k_M_b]));
}

// Counts change by whole contests (weights truncated), exactly as the
// bookkeeping pass counts them.
void MCMC::remove_from_group(int i, bool count_sizes) {
    const int slot = group_of[i];
    std::vector<int>& members = group_members[slot];
    // Removal in constant time: the last member fills the gap, so the order is not kept. Taking 4
    // out of 4, 9, 2 leaves 2, 9. If i is itself the last member, it is copied onto itself and
    // popped.
    const int p = member_position[i];
    members[p] = members.back();
    member_position[members[p]] = p;
    members.pop_back();
    // Skipped when a caller moving several nodes records the change of size once for the whole
    // move.
    if (count_sizes) group_sizes.change(node_counts[slot], node_counts[slot] - 1);
    --node_counts[slot];
    // group_of[i] still names the old slot here. A contest of weight 2.7 counts as 2; with another
    // member of the same group it lowers the diagonal entry by 4, once from each side, whereas a
    // contest of i with itself lowers it by 2 only.
    for (const Contest& c : A[i]) {
        const int q = group_of[c.node];
        const int w = truncated(c.weight);
        edge_counts.add(slot, q, -w);
        edge_counts_sum[slot] -= w;
        if (c.node != i) {
            edge_counts.add(q, slot, -w);
            edge_counts_sum[q] -= w;
        }
    }
    group_scaled_score_sums[slot] -= scaled_scores[i];
    // Counts the rounded floating-point updates of the score sums; the integer counts above are
    // exact and need no such tally.
    sum_roundings += 1.0;
}

void MCMC::add_to_group(int i, int slot, bool count_sizes) {
    // Assigned before the contests are walked, so that a contest of i with itself finds the new
    // slot and lands on its diagonal.
    group_of[i] = slot;
    member_position[i] = static_cast<int>(group_members[slot].size());
    group_members[slot].push_back(i);
    if (count_sizes) group_sizes.change(node_counts[slot], node_counts[slot] + 1);
    ++node_counts[slot];
    // Mirrors the loop in remove_from_group, with the same truncation and the same single count
    // for a self-contest, so that removing and adding a node cancel exactly in the integer counts.
    for (const Contest& c : A[i]) {
        const int q = group_of[c.node];
        const int w = truncated(c.weight);
        edge_counts.add(slot, q, w);
        edge_counts_sum[slot] += w;
        if (c.node != i) {
            edge_counts.add(q, slot, w);
            edge_counts_sum[q] += w;
        }
    }
    group_scaled_score_sums[slot] += scaled_scores[i];
    sum_roundings += 1.0;
}

int MCMC::open_group() {
    // A new group with the next label, in a free slot if there is one.
    int slot;
    // All per-slot arrays must grow together, since a slot indexes each of them. group_members may
    // already be longer than node_counts, hence its own test.
    if (free_slots.empty()) {
        slot = static_cast<int>(node_counts.size());
        node_counts.push_back(0);
        if (static_cast<int>(group_members.size()) <= slot) group_members.emplace_back();
        edge_counts.resize(slot + 1);
        edge_counts_sum.push_back(0);
        group_scaled_score_sums.push_back(0.0);
        label_of_slot.push_back(-1);
    } else {
        // A freed slot can be used as it is: its members had all left, which brought its counts to
        // zero, and close_group cleared its score sum.
        slot = free_slots.back();
        free_slots.pop_back();
    }
    // Labels run from 0 to num_groups - 1, so the old count is the next label; it is read before
    // the increment.
    label_of_slot[slot] = num_groups;
    slot_of_label.push_back(slot);
    ++num_groups;
    return slot;
}

void MCMC::close_group(int slot) {
    // The last label moves to the emptied group's label; the slot is freed.
    const int r = label_of_slot[slot], last = num_groups - 1;
    // With labels 0 to 3 and label 1 closing, the group that carried 3 becomes 1 and the emptied
    // slot gets 3, so the pop below removes just that entry. The slot must have no members left by
    // now.
    if (r != last) swap_groups(r, last);
    slot_of_label.pop_back();
    label_of_slot[slot] = -1;
    group_scaled_score_sums[slot] = 0.0;  // drop rounding residue
    free_slots.push_back(slot);
    --num_groups;
}

// The listed nodes must be distinct and share the group of nodes[0]. The target is a label: below
// B it names an existing group, otherwise a new group is opened. Pieces of the touched groups come
// out under the old counts, the nodes move, and pieces go back under the new ones.
void MCMC::flip_nodes(const int* nodes, int count, int target) {
    const int source_slot = group_of[nodes[0]];
    const int r = label_of_slot[source_slot];
    const int B = num_groups;
    const int n_before = node_counts[source_slot];
    int t = target;
    // A move that empties its group reads its target in the labelling after
    // the group is gone: r then names the group that now carries the last label.
    if (count == n_before && t == r) t = B - 1;

    if (verbose) print_flip_start(*this, nodes, count, r, t);
    // All listed nodes share the group r, so either all move or none does.
    if (t == r) {
        if (verbose) print("No nodes to flip after filtering.");
        return;
    }

    const bool empties_source = count == n_before;
    ImpactedGroups initial;
    initial.insert(source_slot);
    // A target that is not below B has no slot yet and so no pieces to take out.
    if (t < B) initial.insert(slot_of_label[t]);
    if (empties_source) {
        if (verbose) print("Merging groups " + std::to_string(r) + " and " + std::to_string(t));
        // The group with the last label is touched even if no node enters it, because closing the
        // source gives it a new label. It can coincide with the source or the target.
        initial.insert(slot_of_label[B - 1]);
    }
    if (verbose) print_impacted_groups(*this, initial, empties_source, r, t);

    // Copied before anything changes: follow_parts needs the terms from before the flip to update
    // the cached sums.
    const Terms old = terms;
    take_out_pieces(partition_pieces(*this, StateCounts{*this}, initial));

    int target_slot = t < B ? slot_of_label[t] : -1;
    const int target_before = target_slot < 0 ? 0 : node_counts[target_slot];
    // Each node is removed and added before the next one is touched. Take two listed nodes joined
    // by weight 1: the source diagonal loses 2, the weight sits between the groups while one has
    // moved, then the target diagonal gains 2. Removing all nodes first would take the shared
    // contest out twice.
    for (int k = 0; k < count; ++k) {
        remove_from_group(nodes[k], false);
        // Happens at most once, for the first node; the later ones find the slot already set.
        if (target_slot < 0) target_slot = open_group();
        add_to_group(nodes[k], target_slot, false);
    }
    // The two groups' sizes counted once for the whole flip (0: emptied).
    group_sizes.change(n_before, node_counts[source_slot]);
    // Moving 3 of 10 nodes into a group of 5 records 10 to 7 and 5 to 8. A newly opened target
    // starts from 0.
    group_sizes.change(target_before, node_counts[target_slot]);
    if (empties_source) close_group(source_slot);

    // The groups whose pieces go back: the same groups, less the emptied one,
    // plus a newly created one.
    ImpactedGroups final_groups = initial;
    if (empties_source)
        final_groups.erase(source_slot);
    else
        final_groups.insert(target_slot);

    if (verbose) {
        print("Updated partition:");
        print_int_sequence(partition());
        print("Updated M: ");
        print(block_matrix_by_label(*this));
    }
    // Comes before the pieces are computed, because H_M depends on the densities and the number of
    // groups may just have changed.
    settle_density_out();
    put_back_pieces(partition_pieces(*this, StateCounts{*this}, final_groups));
    if (verbose) print_flip_end(*this, old);
    // Needs the finished parts, so it must follow put_back_pieces.
    follow_parts(terms, old);
    if (verbose) {
        print("Updated partition:");
        print_int_sequence(partition());
    }
}

// True exactly when settle_density_out would change nothing: the densities are equal already or
// its condition does not hold. The condition is repeated there, so the two must be changed
// together.
bool MCMC::density_out_settled() const {
    return theta[Parameter::density_out] == theta[Parameter::density_in] || !(!assortative || (theta[Parameter::density_out] == -1.0 && num_groups > 1));
}

// An assortative state may keep -1 in density_out while it has a single group; with a second group
// it takes the value of density_in. Without assortativity the copy is made each time.
void MCMC::settle_density_out() {
    if (!assortative || (theta[Parameter::density_out] == -1.0 && num_groups > 1)) theta[Parameter::density_out] = theta[Parameter::density_in];
}

// A plain flip opens and closes no group and leaves the densities alone, so labels stay put and
// only the source and target pieces need replacing.
bool MCMC::node_flip_is_plain(int i, int target_slot) const {
    return target_slot != group_of[i] && node_counts[group_of[i]] > 1 && density_out_settled();
}

// The result depends on the two groups and not on which node moves, so it can serve several
// candidate nodes of one source as long as the state does not change.
PartitionPieces MCMC::pieces_before_flip(int source_slot, int target_slot) {
    ImpactedGroups X;
    X.insert(source_slot);
    X.insert(target_slot);
    return partition_pieces(*this, StateCounts{*this}, X);
}

NodeFlip MCMC::evaluate_node_flip(int i, int target_slot) {
    return evaluate_node_flip(i, target_slot, pieces_before_flip(group_of[i], target_slot));
}

// Works out the terms after a flip without moving the node; only the scratch arrays are written.
// It handles two existing groups, with before taken from the current state for the same source and
// target.
NodeFlip MCMC::evaluate_node_flip(int i, int target_slot, const PartitionPieces& before) {
    const int source_slot = group_of[i];
    std::vector<int>& weight_to = scratch.weight_to_slot;
    std::vector<int>& neighbours = scratch.neighbour_slots;
    // Entries are zero between calls. New ones start at zero, and the used ones are cleared below.
    if (weight_to.size() < node_counts.size()) weight_to.resize(node_counts.size(), 0);
    neighbours.clear();
    int self = 0, degree = 0;
    for (const Contest& c : A[i]) {
        const int w = truncated(c.weight);
        degree += w;
        if (c.node == i) {
            self += w;
        } else if (w != 0) {
            int& to = weight_to[group_of[c.node]];
            // A zero total marks a slot not seen yet, which is why weights that truncate to 0 are
            // skipped above. Weights 3 and 2 into slot 4 give a total of 5 and list the slot once.
            if (to == 0) neighbours.push_back(group_of[c.node]);
            to += w;
        }
    }

    ImpactedGroups X;
    X.insert(source_slot);
    X.insert(target_slot);
    const MovedNodeCounts moved{*this,  source_slot, target_slot, weight_to.data(), neighbours.data(),
                                static_cast<int>(neighbours.size()), self, degree, scaled_scores[i]};
    const PartitionPieces after = partition_pieces(*this, moved, X);
    // Must wait until the pieces are computed, since moved points into this array. Clearing only
    // the listed slots keeps the cost in step with the node's neighbours.
    for (int q : neighbours) weight_to[q] = 0;

    // The terms exactly as taking out `before` and putting back `after` leaves them.
    NodeFlip f;
    f.node = i;
    f.target_slot = target_slot;
    // The brackets keep the order of subtraction and addition used by a real flip. Floating-point
    // sums depend on that order, so another grouping could differ in the last digits.
    f.terms = (terms - before.terms) + after.terms;
    f.node_counts_norm_2 = (node_counts_norm_2 - before.node_counts_norm_2) + after.node_counts_norm_2;
    follow_parts(f.terms, terms);
    return f;
}

// The stored terms replace the current ones outright, so f must have been evaluated on the state
// as it is now, with no change in between.
void MCMC::apply_node_flip(const NodeFlip& f) {
    remove_from_group(f.node);
    add_to_group(f.node, f.target_slot);
    terms = f.terms;
    node_counts_norm_2 = f.node_counts_norm_2;
}

// Leaves the state as a flip followed by its reversal would, without touching any counts. Node i
// ends up last among its members: 4, 9, 2 with i = 4 becomes 2, 9, 4.
void MCMC::leave_as_undone(const NodeFlip& f) {
    const int i = f.node, source_slot = group_of[i];
    std::vector<int>& members = group_members[source_slot];
    const int p = member_position[i];
    members[p] = members.back();
    member_position[members[p]] = p;
    members.back() = i;
    member_position[i] = static_cast<int>(members.size()) - 1;
    const double z = scaled_scores[i];
    // Not a no-op in floating point, so it must not be simplified away: a target sum of 1e-17 with
    // z = 1 becomes 0 in the next line.
    group_scaled_score_sums[source_slot] = (group_scaled_score_sums[source_slot] - z) + z;
    group_scaled_score_sums[f.target_slot] = (group_scaled_score_sums[f.target_slot] + z) - z;
    sum_roundings += 2.0;
}

void MCMC::swap_groups(int r1, int r2) {
    // Labels name slots, so exchanging two labels moves no group data.
    const int a = slot_of_label[r1], b = slot_of_label[r2];
    // Both maps are written so that they stay inverse to each other. Nodes store slots, so
    // group_of needs no change, though partition() now reports the two labels exchanged.
    slot_of_label[r1] = b;
    slot_of_label[r2] = a;
    label_of_slot[a] = r2;
    label_of_slot[b] = r1;
}

}  // namespace rankgroups
