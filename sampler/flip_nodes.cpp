// Moving nodes between groups with the description length kept up to date
// incrementally: the pieces of every group the move touches are taken out,
// the counts change, and the pieces of the touched groups are put back.
#include <chrono>
#include <string>

#include "numerics/diagnostics.hpp"
#include "sampler/description_length.hpp"

namespace rankgroups {

namespace {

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

// Sum of the group pieces of X and of the pair pieces between X and every
// other group; a pair with both ends in X is met twice, at half weight.
template <class GroupPiece, class PairPiece>
double pieces(const MCMC& s, const ImpactedGroups& X, GroupPiece group_piece, PairPiece pair_piece) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += group_piece(s, X.slots[k]);
    for (int k = 0; k < X.count; ++k) {
        const int r = X.slots[k];
        for (int label = 0; label < s.num_groups; ++label) {
            const int q = s.slot_of_label[label];
            if (q == r) continue;
            total += (X.contains(q) ? 0.5 : 1.0) * pair_piece(s, r, q);
        }
    }
    return total;
}

template <class GroupPiece>
double group_pieces(const MCMC& s, const ImpactedGroups& X, GroupPiece group_piece) {
    double total = 0.0;
    for (int k = 0; k < X.count; ++k) total += group_piece(s, X.slots[k]);
    return total;
}

double H_s_piece(const MCMC& s, int r) {
    return H_s_group_piece(s.node_counts[r], s.group_scaled_score_sums[r], s.individual_depth,
                           s.group_depth);
}

double squared_size(const MCMC& s, int r) {
    return static_cast<double>(s.node_counts[r]) * s.node_counts[r];
}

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

void print_groups(const char* title, const MCMC& s, const ImpactedGroups& X) {
    print(title);
    for (int k = 0; k < X.count; ++k) print(std::to_string(s.label_of_slot[X.slots[k]]));
}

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

void MCMC::flip_nodes(const std::vector<int>& nodes, int target) {
    flip_nodes(nodes.data(), static_cast<int>(nodes.size()), target);
}

void MCMC::flip_nodes(const int* nodes, int count, int target) {
    const int source_slot = group_of[nodes[0]];
    const int r = label_of_slot[source_slot];
    const int B = num_groups;
    const int n_before = node_counts[source_slot];
    int t = target;
    // A move that empties its group reads its target in the labelling after
    // the group is gone: r then names the group that now carries the last label.
    if (count == n_before && t == r) t = B - 1;

    if (verbose) {
        std::string line = "Flipping nodes ";
        for (int k = 0; k < count; ++k) line += std::to_string(nodes[k]) + " ";
        print(line + " from group " + std::to_string(r) + " to group " + std::to_string(t) +
              " =================================");
        print("Current partition:");
        print_int_sequence(partition());
        print("Current M: ");
        print(block_matrix_by_label(*this));
        print("Current H(M): " + fixed(H_M));
        const double computed = calculate_H_M();
        print("Computed H(M): " + fixed(computed));
        print("density_in: " + fixed(density_in));
        print("density_out: " + fixed(density_out));
    }

    // All listed nodes share the group r, so either all move or none does.
    if (t == r) {
        if (verbose) print("No nodes to flip after filtering.");
        return;
    }

    const bool empties_source = count == n_before;
    ImpactedGroups initial;
    initial.insert(source_slot);
    if (t < B) initial.insert(slot_of_label[t]);
    if (empties_source) {
        if (verbose) print("Merging groups " + std::to_string(r) + " and " + std::to_string(t));
        initial.insert(slot_of_label[B - 1]);
    }

    if (verbose) {
        print_groups("Initial impacted groups:", *this, initial);
        // Named in the labelling after the move: the emptied group's label
        // is taken over by the group that carried the last one.
        print("Final impacted groups:");
        if (!(empties_source && r == B - 1)) print(std::to_string(r));
        if (!(empties_source && t == B - 1)) print(std::to_string(t));
        print_terms("Computed Entropies:", H_b, H_k, H_M, H_A_G_k_M_b);
        print("H_A_G_b: " + fixed(H_A_G_b));
    }

    const double old_H_b = H_b, old_H_k = H_k, old_H_M = H_M, old_H_A = H_A_G_k_M_b;

    // Take out the pieces of the groups as they are now.
    H_b -= H_b_global_piece(num_nodes, num_groups) + group_pieces(*this, initial, H_b_group_piece);
    timed(time_H_k, [&] { H_k -= group_pieces(*this, initial, H_k_group_piece); });
    if (verbose) print("Initial H(M): " + fixed(H_M) + " before removing terms");
    timed(time_H_M, [&] { H_M -= pieces(*this, initial, H_M_group_piece, H_M_pair_piece); });
    if (verbose) {
        print("H(M) after removing initial terms: " + fixed(H_M));
        print("Initial H(A|k,M,b): " + fixed(H_A_G_k_M_b) + " before removing terms");
    }
    timed(time_H_A_G_k_M_b,
          [&] { H_A_G_k_M_b -= pieces(*this, initial, H_A_group_piece, H_A_pair_piece); });
    if (verbose) print("H(A|k,M,b) after removing initial terms: " + fixed(H_A_G_k_M_b));
    H_s_G_b_depths -= group_pieces(*this, initial, H_s_piece);
    node_counts_norm_2 -= group_pieces(*this, initial, squared_size);
    if (verbose) {
        print_terms("Entropies after removing initial configuration terms:", H_b, H_k, H_M, H_A_G_k_M_b);
        print("H_s_G_b_depths: " + fixed(H_s_G_b_depths));
    }

    // Move the nodes.  Counts change by whole contests (weights truncated),
    // exactly as the bookkeeping pass counts them.
    int target_slot = t < B ? slot_of_label[t] : -1;
    for (int k = 0; k < count; ++k) {
        const int i = nodes[k];
        std::vector<int>& old_members = group_members[source_slot];
        const int p = member_position[i];
        old_members[p] = old_members.back();
        member_position[old_members[p]] = p;
        old_members.pop_back();
        --node_counts[source_slot];

        for (const Contest& c : A[i]) {
            const int q = group_of[c.node];
            const int w = truncated(c.weight);
            edge_counts.add(source_slot, q, -w);
            edge_counts_sum[source_slot] -= w;
            if (c.node != i) {
                edge_counts.add(q, source_slot, -w);
                edge_counts_sum[q] -= w;
            }
        }
        group_scaled_score_sums[source_slot] -= scaled_scores[i];

        if (target_slot < 0) {
            // A new group with the next label, in a free slot if there is one.
            if (free_slots.empty()) {
                target_slot = static_cast<int>(node_counts.size());
                node_counts.push_back(0);
                if (static_cast<int>(group_members.size()) <= target_slot) group_members.emplace_back();
                edge_counts.resize(target_slot + 1);
                edge_counts_sum.push_back(0);
                group_scaled_score_sums.push_back(0.0);
                label_of_slot.push_back(-1);
            } else {
                target_slot = free_slots.back();
                free_slots.pop_back();
            }
            label_of_slot[target_slot] = num_groups;
            slot_of_label.push_back(target_slot);
            ++num_groups;
        }
        group_of[i] = target_slot;

        member_position[i] = static_cast<int>(group_members[target_slot].size());
        group_members[target_slot].push_back(i);
        ++node_counts[target_slot];
        for (const Contest& c : A[i]) {
            const int q = group_of[c.node];
            const int w = truncated(c.weight);
            edge_counts.add(target_slot, q, w);
            edge_counts_sum[target_slot] += w;
            if (c.node != i) {
                edge_counts.add(q, target_slot, w);
                edge_counts_sum[q] += w;
            }
        }
        group_scaled_score_sums[target_slot] += scaled_scores[i];
    }

    if (empties_source) {
        // The last label moves to the emptied group's label; the slot is freed.
        const int last = num_groups - 1;
        if (r != last) swap_groups(r, last);
        slot_of_label.pop_back();
        label_of_slot[source_slot] = -1;
        group_scaled_score_sums[source_slot] = 0.0;  // drop rounding residue
        free_slots.push_back(source_slot);
        --num_groups;
    }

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

    node_counts_norm_2 += group_pieces(*this, final_groups, squared_size);
    if (!assortative || (density_out == -1.0 && num_groups > 1)) density_out = density_in;

    // Put back the pieces of the groups as they are now.
    H_b += H_b_global_piece(num_nodes, num_groups) + group_pieces(*this, final_groups, H_b_group_piece);
    timed(time_H_k, [&] { H_k += group_pieces(*this, final_groups, H_k_group_piece); });
    timed(time_H_M, [&] { H_M += pieces(*this, final_groups, H_M_group_piece, H_M_pair_piece); });
    timed(time_H_A_G_k_M_b,
          [&] { H_A_G_k_M_b += pieces(*this, final_groups, H_A_group_piece, H_A_pair_piece); });
    if (verbose) print("H(A|k,M,b) after adding final terms: " + fixed(H_A_G_k_M_b));
    H_s_G_b_depths += group_pieces(*this, final_groups, H_s_piece);

    if (verbose) {
        print_terms("Old Entropies:", old_H_b, old_H_k, old_H_M, old_H_A);
        print("H_A_G_b: " + fixed(H_A_G_b));
        print_terms("Computed Entropies:", H_b, H_k, H_M, H_A_G_k_M_b);
        print("H_b_delta: " + fixed(H_b - old_H_b));
        print("H_k_delta: " + fixed(H_k - old_H_k));
        print("H_M_delta: " + fixed(H_M - old_H_M));
        print("H_A_G_k_M_b_delta: " + fixed(H_A_G_k_M_b - old_H_A));
        print("M:");
        print(block_matrix_by_label(*this));
    }

    const double d_k = H_k - old_H_k, d_M = H_M - old_H_M, d_A = H_A_G_k_M_b - old_H_A;
    H_A_G_b += d_k + d_M + d_A;
    H_A_b += (H_b - old_H_b) + d_k + d_M + d_A;

    if (verbose) {
        print("Updated partition:");
        print_int_sequence(partition());
    }
}

void MCMC::swap_groups(int r1, int r2) {
    // Labels name slots, so exchanging two labels moves no group data.
    const int a = slot_of_label[r1], b = slot_of_label[r2];
    slot_of_label[r1] = b;
    slot_of_label[r2] = a;
    label_of_slot[a] = r2;
    label_of_slot[b] = r1;
}

}  // namespace rankgroups
