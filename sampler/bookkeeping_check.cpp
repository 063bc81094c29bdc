// The bookkeeping pass: recompute every derived quantity from the partition,
// the scores, the contest graph and the parameters.  Initialising, it stores
// them; checking, it first compares them with the cached values and ends the
// process at the first disagreement (an internal fault: the moves keep them
// in step).  Either way the recomputed values are stored, which also removes
// the rounding drift of the incremental updates.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <unordered_map>

#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/description_length.hpp"

namespace rankgroups {

namespace {
constexpr double tolerance = constants::check_tolerance;

// Builds the report label for one element: indexed("scaled_scores", 3) gives "scaled_scores[3]".
std::string indexed(const char* name, int r) { return std::string(name) + "[" + std::to_string(r) + "]"; }

// value_check with a name built only for a report: the check visits every
// node and block, and most values agree.
template <class Name>
double checked(double actual, double cached, bool check, Name name) {
    // name() runs only on a disagreement, so no string is built for values that agree. The
    // recomputed value is returned in both modes, which lets callers compare and store in one
    // statement.
    if (check && values_disagree(actual, cached, tolerance)) value_check(actual, cached, tolerance, true, name());
    return actual;
}
}  // namespace

// The order of the steps matters. Cached values indexed by slot have to be compared or copied out
// before step 4 renumbers the slots, and each later step builds on values stored by earlier ones:
// the group sums use fresh scaled scores, and the description-length terms come last.
void MCMC::check_state_bookkeeping(bool check) {
    const int N = num_nodes;
    // Kept as a local vector because the slot maps and group_of are rewritten below while the
    // labels are still needed. There must be at least one node: B is the largest label plus one,
    // so labels {0, 2, 2} give B = 3, with label 1 counted as an empty group.
    const std::vector<int> labels = partition();
    if (verbose) {
        print("Checking state bookkeeping consistency, current partition:");
        print_int_sequence(labels);
    }

    // 1. Number of groups.
    const int B = *std::max_element(labels.begin(), labels.end()) + 1;
    num_groups = static_cast<int>(value_check(B, num_groups, tolerance, check, "num_groups"));
    // The loops below index slot_of_label by every label up to B - 1, so its length is settled
    // first.
    if (check && static_cast<int>(slot_of_label.size()) != B)
        fatal_error("Error: edge_counts dimensions do not match num_groups.\n");

    // 2. Group membership, recomputed per label with members in ascending order.
    std::vector<int> counts(B, 0);
    // Nodes are appended in increasing i, so each list comes out sorted; the binary searches in
    // members[r] below depend on that.
    std::vector<std::vector<int>> members(B);
    for (int i = 0; i < N; ++i) {
        ++counts[labels[i]];
        members[labels[i]].push_back(i);
    }
    if (check) {
        for (int r = 0; r < B; ++r) {
            // Cached group data is indexed by slot, not by label, so each label is translated
            // first and the slot is range-checked before it is used as an index.
            const int slot = slot_of_label[r];
            if (slot < 0 || slot >= static_cast<int>(node_counts.size()))
                fatal_error("Error: node_counts is not of correct length.\n");
            if (node_counts[slot] != counts[r]) {
                std::ostringstream report;
                report << "Error: node_counts does not match the actual value.\n"
                       << "node_counts[" << r << "]: " << node_counts[slot] << ", node_counts_actual["
                       << r << "]: " << counts[r] << "\n";
                fatal_error(report.str());
            }
            if (slot >= static_cast<int>(group_members.size()))
                fatal_error("Error: group_members is not of correct length.\n");
            // Sorts a copy, because member_position refers to the order in group_members itself
            // and that order is checked further down.
            std::vector<int> stored = group_members[slot];
            std::sort(stored.begin(), stored.end());
            for (int i : members[r])
                if (!std::binary_search(stored.begin(), stored.end(), i))
                    fatal_error("Error: student " + std::to_string(i) + " from actual group " +
                                    std::to_string(r) + " not found in bookkeeping group_members[" +
                                    std::to_string(r) + "]\n",
                                true);
            // The search has to run in both directions: with actual {1, 4} and stored {1, 4, 7},
            // the loop above passes and only this one finds 7.
            for (int i : stored)
                if (!std::binary_search(members[r].begin(), members[r].end(), i))
                    fatal_error("Error: student " + std::to_string(i) + " from bookkeeping group " +
                                    std::to_string(r) + " not found in the actual group_members[" +
                                    std::to_string(r) + "]\n",
                                true);
            // Invariant: member_position[i] is the index of node i within its group's list. This
            // also catches a duplicate that both searches let through: in {1, 4, 4}, node 4 cannot
            // have position 1 and 2 at once.
            for (std::size_t p = 0; p < group_members[slot].size(); ++p)
                if (member_position[group_members[slot][p]] != static_cast<int>(p))
                    fatal_error("Error: group_member_index does not match group_members[" +
                                std::to_string(r) + "].\n");
        }
    }

    // 3. Squared group sizes.
    double norm_2 = 0.0;
    // Sizes 3 and 2 give 13. The product is taken in double because the square of a large group,
    // such as 50,000 nodes, does not fit a 32-bit int.
    for (int r = 0; r < B; ++r) norm_2 += static_cast<double>(counts[r]) * counts[r];
    node_counts_norm_2 = value_check(norm_2, node_counts_norm_2, tolerance, check, "node_counts_norm_2");

    // 4. Block edge counts, from the graph and the labels: a dense B x B
    // matrix up to the dense limit, the non-empty cells of each row beyond
    // (the stored matrix makes the same choice).
    const bool dense = B <= constants::dense_block_matrix_limit;
    // Only one of the two forms is allocated; the other stays empty, so every access has to branch
    // on dense.
    std::vector<int> e(dense ? static_cast<std::size_t>(B) * B : 0), e_sum(B, 0);
    std::vector<std::unordered_map<int, int>> e_rows(dense ? 0 : B);
    // For accumulation only: in the sparse form, operator[] inserts a zero entry for a cell not
    // seen before.
    auto cell = [&](int r, int s) -> int& {
        return dense ? e[static_cast<std::size_t>(r) * B + s] : e_rows[r][s];
    };
    // Read-only counterpart of cell: an absent sparse cell reads as 0 and no entry is created.
    auto recomputed = [&](int r, int s) {
        if (dense) return e[static_cast<std::size_t>(r) * B + s];
        const auto found = e_rows[r].find(s);
        return found == e_rows[r].end() ? 0 : found->second;
    };
    // An entry in A[i] adds to the cell (label of i, label of c.node) and not to its mirror. A
    // contest inside one group that is listed at both ends therefore counts twice on the diagonal.
    for (int i = 0; i < N; ++i)
        for (const Contest& c : A[i]) {
            int& count = cell(labels[i], labels[c.node]);
            count = static_cast<int>(count + c.weight);
        }
    for (int r = 0; r < B; ++r) {
        if (dense)
            for (int s = 0; s < B; ++s) e_sum[r] += e[static_cast<std::size_t>(r) * B + s];
        else
            for (const auto& [s, count] : e_rows[r]) e_sum[r] += count;
    }
    if (check) {
        auto name = [](int r, int s) {
            return "edge_counts[" + std::to_string(r) + "][" + std::to_string(s) + "]";
        };
        for (int r = 0; r < B; ++r) {
            if (dense) {
                for (int s = 0; s < B; ++s)
                    checked(e[static_cast<std::size_t>(r) * B + s], edge_count_of_labels(r, s), true,
                            [&] { return name(r, s); });
            } else {
                // Every recomputed cell, then every stored non-empty one.
                for (const auto& [s, count] : e_rows[r])
                    checked(count, edge_count_of_labels(r, s), true, [&, s = s] { return name(r, s); });
                // The pass above cannot see a stored count whose cell is absent from the
                // recomputed row; this one can. Stored columns are slots, so they are mapped back
                // to labels.
                edge_counts.for_each_in_row(slot_of_label[r], [&](int slot, int count) {
                    const int s = slot < static_cast<int>(label_of_slot.size()) ? label_of_slot[slot] : -1;
                    // A column slot without a label must hold 0, so a count left behind in a free
                    // slot is reported, under column -1.
                    checked(s < 0 ? 0 : recomputed(r, s), count, true, [&] { return name(r, s); });
                });
            }
            checked(e_sum[r], edge_counts_sum[slot_of_label[r]], true,
                    [&] { return indexed("edge_counts_sum", r); });
        }
    }

    // The cached group sums by label, compared once the scaled scores are fresh.
    std::vector<double> cached_sums(B, NAN);
    // Copied now because the store below resets slot_of_label to the identity. If label 0 sat in
    // slot 2, a later lookup would read slot 0 instead. When initialising, the entries stay NaN
    // and are not compared.
    if (check)
        for (int r = 0; r < B; ++r) cached_sums[r] = group_scaled_score_sums[slot_of_label[r]];

    // Store the membership and counts with slots equal to labels.  Slots
    // beyond B stay allocated as free spares.
    const int capacity = std::max<int>(B, static_cast<int>(group_members.size()));
    node_counts.assign(capacity, 0);
    group_members.resize(capacity);
    for (int slot = 0; slot < capacity; ++slot) group_members[slot].clear();
    member_position.assign(N, 0);
    // Tests capacity, not B, because the matrix is sized for all slots, spares included.
    if (edge_counts.sparse && capacity <= constants::dense_block_matrix_limit) edge_counts.reset();
    // Passing through size 0 makes every cell new and hence 0, by the resize rule of BlockMatrix.
    // Resizing straight to capacity would keep old counts under slots that now mean other groups,
    // and the sparse branch below writes only non-empty cells.
    edge_counts.resize(0);
    edge_counts.resize(capacity);
    edge_counts_sum.assign(capacity, 0);
    label_of_slot.assign(capacity, -1);
    slot_of_label.resize(B);
    free_slots.clear();
    // Filled in descending order so that the lowest spare is at the back: capacity 5 with B = 3
    // gives {4, 3}.
    for (int slot = capacity - 1; slot >= B; --slot) free_slots.push_back(slot);
    for (int r = 0; r < B; ++r) {
        slot_of_label[r] = label_of_slot[r] = r;
        node_counts[r] = counts[r];
        // members[r] must not be read after this move; later code uses group_members[r], which
        // label r can index directly now that slots equal labels.
        group_members[r] = std::move(members[r]);
        for (std::size_t p = 0; p < group_members[r].size(); ++p)
            member_position[group_members[r][p]] = static_cast<int>(p);
        if (dense)
            for (int s = 0; s < B; ++s) edge_counts.set(r, s, e[static_cast<std::size_t>(r) * B + s]);
        else
            for (const auto& [s, count] : e_rows[r])
                if (count != 0) edge_counts.set(r, s, count);
        edge_counts_sum[r] = e_sum[r];
    }
    for (int i = 0; i < N; ++i) group_of[i] = labels[i];

    // 5. Densities: the default is the mean contest weight per node pair.
    if (density_in < 0.0) density_in = density_out = num_edges / (N * static_cast<double>(N) * 0.5);
    // Without assortativity and with several groups, both densities must be the same number, so
    // density_out is checked against density_in and then takes its value. Otherwise density_out is
    // left alone.
    if (!assortative && B > 1)
        density_out = value_check(density_in, density_out, tolerance, check, "density_out");

    // 6. Concentrations.
    const double c_in = concentration_of_variation(variation_in);
    const double c_out = concentration_of_variation(variation_out);
    const double c_deg = concentration_of_variation(degree_correction);
    // The concentrations are pure functions of the variation parameters, so code that changes a
    // variation must refresh its concentration too, or the check stops here.
    concentration_in = value_check(c_in, concentration_in, tolerance, check, "concentration_in");
    concentration_out = value_check(c_out, concentration_out, tolerance, check, "concentration_out");
    degree_correction_concentration = value_check(c_deg, degree_correction_concentration, tolerance,
                                                  check, "degree_correction_concentration");

    // 7. Scaled scores.
    if (static_cast<int>(scaled_scores.size()) != N) scaled_scores.assign(N, 0.0);
    for (int i = 0; i < N; ++i) {
        // individual_depth must be nonzero; a score of 3 at depth 2 scales to 1.5.
        const double x = scores[i] / individual_depth;
        scaled_scores[i] = checked(x, scaled_scores[i], check, [&] { return indexed("scaled_scores", i); });
    }

    // 8. Group sums of the scaled scores.
    std::vector<double> sums(B, 0.0);
    for (int i = 0; i < N; ++i) sums[labels[i]] += scaled_scores[i];
    group_scaled_score_sums.assign(capacity, 0.0);
    for (int r = 0; r < B; ++r) {
        // NaN is tested explicitly because any comparison with NaN is false, so the difference
        // test alone would let it pass. The tolerance here is absolute, whatever the size of the
        // sums.
        if (check && (std::isnan(sums[r]) || std::isnan(cached_sums[r]) ||
                      std::fabs(sums[r] - cached_sums[r]) > tolerance)) {
            std::ostringstream report;
            report << "Error: group_scaled_score_sums does not match the actual value for group " << r
                   << ".\n"
                   << "group_scaled_score_sums[" << r << "]: " << cached_sums[r]
                   << ", group_scaled_score_sums_actual[" << r << "]: " << sums[r] << "\n"
                   << "node_counts[" << r << "]: " << counts[r] << "\n"
                   << "group_members[" << r << "]: ";
            for (int i : group_members[r]) report << i << " ";
            report << "\n"
                   << "scores of nodes in group " << r << ": ";
            for (int i : group_members[r])
                report << "node " << i << ": score " << scores[i] << ", scaled_score "
                       << scaled_scores[i] << "\n";
            report << "individual_depth: " << individual_depth << "\n";
            fatal_error(report.str());
        }
        group_scaled_score_sums[r] =
            checked(sums[r], cached_sums[r], check, [&] { return indexed("group_scaled_score_sums", r); });
    }

    // 9. The description-length terms.
    H_b = value_check(calculate_H_b(), H_b, tolerance, check, "H_b");
    H_M = value_check(calculate_H_M(), H_M, tolerance, check, "H_M");
    H_k = value_check(calculate_H_k(), H_k, tolerance, check, "H_k");
    H_A_G_k_M_b = value_check(calculate_H_A_G_k_M_b(), H_A_G_k_M_b, tolerance, check, "H_A_G_k_M_b");
    // The two totals are built from the terms stored just above, so this line and the next must
    // follow them in this order.
    H_A_G_b = value_check(H_A_G_k_M_b + H_k + H_M, H_A_G_b, tolerance, check, "H_A_G_b");
    H_A_b = value_check(H_A_G_b + H_b, H_A_b, tolerance, check, "H_A_b");
    H_Adir_G_A_s_nu = value_check(calculate_H_Adir_G_A_s_nu(), H_Adir_G_A_s_nu, tolerance, check, "H_Adir_G_A_s_nu");
    const double h_s = calculate_H_s_G_b_depths();
    // Printed ahead of the store on the next line, so it shows the member as it stood before h_s
    // replaces it.
    if (verbose) print("H_s_G_b_depths: " + fixed(H_s_G_b_depths));
    H_s_G_b_depths = value_check(h_s, H_s_G_b_depths, tolerance, check, "H_s_G_b_depths");

    if (verbose) print(check ? "Bookkeeping check passed successfully." : "Bookkeeping initialized.");
}

}  // namespace rankgroups
