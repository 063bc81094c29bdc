// The bookkeeping pass: recompute every derived quantity from the partition,
// the scores, the contest graph and the parameters.  Initialising, it stores
// them; checking, it first compares them with the cached values and ends the
// process at the first disagreement (an internal fault: the moves keep them
// in step).  Either way the recomputed values are stored, which also removes
// the rounding drift of the incremental updates.
#include "sampler/state/bookkeeping_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <unordered_map>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/model/description_length.hpp"

namespace rankgroups {

namespace {
constexpr double tolerance = constants::check_tolerance;
// Groups of at most this many members are listed in a report.
constexpr std::size_t report_members = 100;

std::string indexed(const char* name, int r) { return std::string(name) + "[" + std::to_string(r) + "]"; }

// value_check with a name built only for a report: the check visits every
// node and block, and most values agree.
template <class Name>
double checked(double actual, double cached, bool check, Name name) {
    if (check && values_disagree(actual, cached, tolerance)) value_check(actual, cached, tolerance, true, name());
    return actual;
}
}  // namespace

namespace {

// The groups recounted from the labels, members in ascending order.
struct Groups {
    int B = 0;
    std::vector<int> counts;
    std::vector<std::vector<int>> members;
};

Groups recount_groups(const std::vector<int>& labels) {
    Groups g;
    g.B = *std::max_element(labels.begin(), labels.end()) + 1;
    g.counts.assign(g.B, 0);
    g.members.resize(g.B);
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        ++g.counts[labels[i]];
        g.members[labels[i]].push_back(i);
    }
    return g;
}

// Each group's stored size, members and member positions against the recount.
void check_membership(const ChainState& s, const Groups& g) {
    for (int r = 0; r < g.B; ++r) {
        const int slot = s.partition.slot_of_label[r];
        if (slot < 0 || slot >= static_cast<int>(s.partition.node_counts.size()))
            fatal_error("Error: node_counts is not of correct length.\n");
        if (s.partition.node_counts[slot] != g.counts[r]) {
            std::ostringstream report;
            report << "Error: node_counts does not match the actual value.\n"
                   << "node_counts[" << r << "]: " << s.partition.node_counts[slot] << ", node_counts_actual["
                   << r << "]: " << g.counts[r] << "\n";
            fatal_error(report.str());
        }
        if (slot >= static_cast<int>(s.partition.group_members.size()))
            fatal_error("Error: group_members is not of correct length.\n");
        std::vector<int> stored = s.partition.group_members[slot];
        std::sort(stored.begin(), stored.end());
        for (int i : g.members[r])
            if (!std::binary_search(stored.begin(), stored.end(), i))
                fatal_error("Error: student " + std::to_string(i) + " from actual group " +
                                std::to_string(r) + " not found in bookkeeping group_members[" +
                                std::to_string(r) + "]\n",
                            true);
        for (int i : stored)
            if (!std::binary_search(g.members[r].begin(), g.members[r].end(), i))
                fatal_error("Error: student " + std::to_string(i) + " from bookkeeping group " +
                                std::to_string(r) + " not found in the actual group_members[" +
                                std::to_string(r) + "]\n",
                            true);
        for (std::size_t p = 0; p < s.partition.group_members[slot].size(); ++p)
            if (s.partition.member_position[s.partition.group_members[slot][p]] != static_cast<int>(p))
                fatal_error("Error: group_member_index does not match group_members[" +
                            std::to_string(r) + "].\n");
    }
}

// Block edge counts recounted from the graph and the labels: a dense B x B
// matrix up to the dense limit, the non-empty cells of each row beyond (the
// stored matrix makes the same choice).
struct BlockCounts {
    int B = 0;
    bool dense = true;
    std::vector<int> e;                               // dense, row-major
    std::vector<std::unordered_map<int, int>> rows;   // sparse
    std::vector<int> sums;

    int& cell(int r, int s) { return dense ? e[static_cast<std::size_t>(r) * B + s] : rows[r][s]; }
    int at(int r, int s) const {
        if (dense) return e[static_cast<std::size_t>(r) * B + s];
        const auto found = rows[r].find(s);
        return found == rows[r].end() ? 0 : found->second;
    }
};

BlockCounts recount_blocks(const ChainState& s, const std::vector<int>& labels, int B) {
    BlockCounts b;
    b.B = B;
    b.dense = B <= constants::dense_block_matrix_limit;
    b.e.assign(b.dense ? static_cast<std::size_t>(B) * B : 0, 0);
    b.rows.resize(b.dense ? 0 : B);
    b.sums.assign(B, 0);
    for (int i = 0; i < s.contests.num_nodes; ++i)
        for (const Contest& c : s.contests.A[i]) {
            int& count = b.cell(labels[i], labels[c.node]);
            count = static_cast<int>(count + c.weight);
        }
    for (int r = 0; r < B; ++r) {
        if (b.dense)
            for (int q = 0; q < B; ++q) b.sums[r] += b.e[static_cast<std::size_t>(r) * B + q];
        else
            for (const auto& [q, count] : b.rows[r]) b.sums[r] += count;
    }
    return b;
}

void check_blocks(const ChainState& s, const BlockCounts& b) {
    auto name = [](int r, int q) {
        return "edge_counts[" + std::to_string(r) + "][" + std::to_string(q) + "]";
    };
    for (int r = 0; r < b.B; ++r) {
        if (b.dense) {
            for (int q = 0; q < b.B; ++q)
                checked(b.at(r, q), s.partition.edge_count_of_labels(r, q), true, [&] { return name(r, q); });
        } else {
            // Every recomputed cell, then every stored non-empty one.
            for (const auto& [q, count] : b.rows[r])
                checked(count, s.partition.edge_count_of_labels(r, q), true, [&, q = q] { return name(r, q); });
            s.partition.edge_counts.for_each_in_row(s.partition.slot_of_label[r], [&](int slot, int count) {
                const int q = slot < static_cast<int>(s.partition.label_of_slot.size())
                                  ? s.partition.label_of_slot[slot]
                                  : -1;
                checked(q < 0 ? 0 : b.at(r, q), count, true, [&] { return name(r, q); });
            });
        }
        checked(b.sums[r], s.partition.edge_counts_sum[s.partition.slot_of_label[r]], true,
                [&] { return indexed("edge_counts_sum", r); });
    }
}

// Stores the membership and counts with slots equal to labels.  Slots beyond
// B stay allocated as free spares.  Returns the number of slots.
int store_groups(ChainState& s, const std::vector<int>& labels, Groups& g, const BlockCounts& b) {
    const int B = g.B;
    const int capacity = std::max<int>(B, static_cast<int>(s.partition.group_members.size()));
    s.partition.node_counts.assign(capacity, 0);
    s.partition.group_members.resize(capacity);
    for (int slot = 0; slot < capacity; ++slot) s.partition.group_members[slot].clear();
    s.partition.member_position.assign(s.contests.num_nodes, 0);
    if (s.partition.edge_counts.sparse && capacity <= constants::dense_block_matrix_limit)
        s.partition.edge_counts.reset();
    s.partition.edge_counts.resize(0);
    s.partition.edge_counts.resize(capacity);
    s.partition.edge_counts_sum.assign(capacity, 0);
    s.partition.label_of_slot.assign(capacity, -1);
    s.partition.slot_of_label.resize(B);
    s.partition.free_slots.clear();
    for (int slot = capacity - 1; slot >= B; --slot) s.partition.free_slots.push_back(slot);
    for (int r = 0; r < B; ++r) {
        s.partition.slot_of_label[r] = s.partition.label_of_slot[r] = r;
        s.partition.node_counts[r] = g.counts[r];
        s.partition.group_members[r] = std::move(g.members[r]);
        for (std::size_t p = 0; p < s.partition.group_members[r].size(); ++p)
            s.partition.member_position[s.partition.group_members[r][p]] = static_cast<int>(p);
        if (b.dense)
            for (int q = 0; q < B; ++q) s.partition.edge_counts.set(r, q, b.e[static_cast<std::size_t>(r) * B + q]);
        else
            for (const auto& [q, count] : b.rows[r])
                if (count != 0) s.partition.edge_counts.set(r, q, count);
        s.partition.edge_counts_sum[r] = b.sums[r];
    }
    for (int i = 0; i < s.contests.num_nodes; ++i) s.partition.group_of[i] = labels[i];
    s.partition.group_sizes.reset(s.contests.num_nodes);
    for (int r = 0; r < B; ++r) s.partition.group_sizes.change(0, s.partition.node_counts[r]);
    return capacity;
}

// The number of groups of each size against a recount, and the list of
// sizes that occur against the sizes so counted.
void check_group_sizes(const ChainState& s, const Groups& g) {
    const GroupSizes& kept = s.partition.group_sizes;
    if (static_cast<int>(kept.groups_of_size.size()) != s.contests.num_nodes + 1)
        fatal_error("Error: group_sizes is not of correct length.\n");
    std::vector<int> counted(s.contests.num_nodes + 1, 0);
    for (int r = 0; r < g.B; ++r) ++counted[g.counts[r]];
    std::vector<int> sizes;
    for (int n = 1; n <= s.contests.num_nodes; ++n) {
        checked(counted[n], kept.groups_of_size[n], true, [&] { return indexed("groups_of_size", n); });
        if (counted[n] > 0) sizes.push_back(n);
    }
    if (sizes != kept.sizes) fatal_error("Error: the list of group sizes does not match the groups.\n");
}

// Densities (the default: the mean contest weight per node pair) and the
// concentrations of the variations.
void check_density_and_concentrations(ChainState& s, int B, bool check) {
    const int N = s.contests.num_nodes;
    if (s.theta[Parameter::density_in] < 0.0)
        s.theta[Parameter::density_in] = s.theta[Parameter::density_out] =
            s.contests.num_edges / (N * static_cast<double>(N) * 0.5);
    if (!s.freedom.assortative && B > 1)
        s.theta[Parameter::density_out] = value_check(s.theta[Parameter::density_in], s.theta[Parameter::density_out], tolerance, check, "density_out");
    const double c_in = concentration_of_variation(s.theta[Parameter::variation_in]);
    const double c_out = concentration_of_variation(s.theta[Parameter::variation_out]);
    const double c_deg = concentration_of_variation(s.theta[Parameter::degree_correction]);
    s.theta.concentration_in = value_check(c_in, s.theta.concentration_in, tolerance, check, "concentration_in");
    s.theta.concentration_out = value_check(c_out, s.theta.concentration_out, tolerance, check, "concentration_out");
    s.theta.degree_correction_concentration = value_check(c_deg, s.theta.degree_correction_concentration, tolerance,
                                                    check, "degree_correction_concentration");
}

void check_scaled_scores(ChainState& s, bool check) {
    const int N = s.contests.num_nodes;
    if (static_cast<int>(s.ranking.scaled_scores.size()) != N) s.ranking.scaled_scores.assign(N, 0.0);
    for (int i = 0; i < N; ++i) {
        const double x = s.ranking.scores[i] / s.theta[Parameter::individual_depth];
        s.ranking.scaled_scores[i] =
            checked(x, s.ranking.scaled_scores[i], check, [&] { return indexed("scaled_scores", i); });
    }
}

// Group sums of the scaled scores against the cached ones (by label, NaN
// when initialising), then stored by slot.
// A group sum is kept by adding and subtracting scores, and every such step
// rounds at the magnitude of the running sum, about the sum m_r of the
// members' |x|: u m_r a step, u = 2^-53.  A move that recomputes a sum, and
// the recount here, round as much per member.  Besides the tolerance, the
// comparison allows that rounding of every step counted since the last check
// (sum_roundings, a bound for any one group) and of two recounts:
// (steps + 2 n_r) u m_r.  For a league it is nothing beside the tolerance
// (58 teams, m_r ~ 30, a few thousand steps: 1e-11); one group of a million
// players (m_r ~ 1e5, a million steps a sweep) drifts by a few 1e-6 in a
// sweep from rounding alone and is allowed about 4e-5.  A score that the
// bookkeeping missed or counted twice still shows: it is worth far more.
void check_group_sums(ChainState& s, const std::vector<int>& labels, int B, int capacity,
                      const std::vector<double>& cached_sums, bool check) {
    std::vector<double> sums(B, 0.0), magnitudes(B, 0.0), members(B, 0.0);
    for (int i = 0; i < s.contests.num_nodes; ++i) {
        sums[labels[i]] += s.ranking.scaled_scores[i];
        magnitudes[labels[i]] += std::fabs(s.ranking.scaled_scores[i]);
        members[labels[i]] += 1.0;
    }
    const double u = std::numeric_limits<double>::epsilon() / 2.0;
    s.ranking.group_scaled_score_sums.assign(capacity, 0.0);
    for (int r = 0; r < B; ++r) {
        const double allowed = tolerance + (s.ranking.sum_roundings + 2.0 * members[r]) * u * magnitudes[r];
        if (check && (std::isnan(sums[r]) || std::isnan(cached_sums[r]) ||
                      std::fabs(sums[r] - cached_sums[r]) > allowed)) {
            std::ostringstream report;
            report << "Error: group_scaled_score_sums does not match the actual value for group " << r
                   << ".\n"
                   << "group_scaled_score_sums[" << r << "]: " << cached_sums[r]
                   << ", group_scaled_score_sums_actual[" << r << "]: " << sums[r]
                   << "\n"
                   << "node_counts[" << r << "]: " << s.partition.node_counts[r] << "\n";
            // The members and their scores of a small group; those of a group
            // of a million would make a report of tens of megabytes.
            if (s.partition.group_members[r].size() > report_members) {
                report.precision(17);
                report << "difference " << sums[r] - cached_sums[r] << ", allowed " << allowed
                       << "; the members are not listed\n";
            } else {
                report << "group_members[" << r << "]: ";
                for (int i : s.partition.group_members[r]) report << i << " ";
                report << "\n"
                       << "scores of nodes in group " << r << ": ";
                for (int i : s.partition.group_members[r])
                    report << "node " << i << ": score " << s.ranking.scores[i] << ", scaled_score "
                           << s.ranking.scaled_scores[i] << "\n";
            }
            report << "individual_depth: " << s.theta[Parameter::individual_depth] << "\n";
            fatal_error(report.str());
        }
        s.ranking.group_scaled_score_sums[r] = sums[r];
    }
}

void check_terms(ChainState& s, bool check) {
    s.terms[Term::H_b] = value_check(calculate_H_b(s), s.terms[Term::H_b], tolerance, check, "H_b");
    s.terms[Term::H_M] = value_check(calculate_H_M(s), s.terms[Term::H_M], tolerance, check, "H_M");
    s.terms[Term::H_k] = value_check(calculate_H_k(s), s.terms[Term::H_k], tolerance, check, "H_k");
    s.terms[Term::H_A_G_k_M_b] =
        value_check(calculate_H_A_G_k_M_b(s), s.terms[Term::H_A_G_k_M_b], tolerance, check, "H_A_G_k_M_b");
    s.terms[Term::H_A_G_b] = value_check(s.terms[Term::H_A_G_k_M_b] + s.terms[Term::H_k] + s.terms[Term::H_M], s.terms[Term::H_A_G_b], tolerance, check, "H_A_G_b");
    s.terms[Term::H_A_b] = value_check(s.terms[Term::H_A_G_b] + s.terms[Term::H_b], s.terms[Term::H_A_b], tolerance, check, "H_A_b");
    s.terms[Term::H_Adir_G_A_s_nu] =
        value_check(calculate_H_Adir_G_A_s_nu(s), s.terms[Term::H_Adir_G_A_s_nu], tolerance, check, "H_Adir_G_A_s_nu");
    const double h_s = calculate_H_s_G_b_depths(s);
    if (verbose) print("H_s_G_b_depths: " + fixed(s.terms[Term::H_s_G_b_depths]));
    s.terms[Term::H_s_G_b_depths] = value_check(h_s, s.terms[Term::H_s_G_b_depths], tolerance, check, "H_s_G_b_depths");
}

}  // namespace

void set_partition(ChainState& s, const std::vector<int>& labels, bool recompute_terms) {
    Groups groups = recount_groups(labels);
    const int B = groups.B;
    const BlockCounts blocks = recount_blocks(s, labels, B);
    s.partition.num_groups = B;
    double norm_2 = 0.0;
    for (int r = 0; r < B; ++r) norm_2 += static_cast<double>(groups.counts[r]) * groups.counts[r];
    s.partition.node_counts_norm_2 = norm_2;
    const int capacity = store_groups(s, labels, groups, blocks);
    check_group_sums(s, labels, B, capacity, std::vector<double>(B, NAN), false);
    s.ranking.sum_roundings = 0.0;
    if (!recompute_terms) return;
    s.terms[Term::H_b] = calculate_H_b(s);
    s.terms[Term::H_M] = calculate_H_M(s);
    s.terms[Term::H_k] = calculate_H_k(s);
    s.terms[Term::H_A_G_k_M_b] = calculate_H_A_G_k_M_b(s);
    s.terms[Term::H_A_G_b] = s.terms[Term::H_A_G_k_M_b] + s.terms[Term::H_k] + s.terms[Term::H_M];
    s.terms[Term::H_A_b] = s.terms[Term::H_A_G_b] + s.terms[Term::H_b];
    s.terms[Term::H_s_G_b_depths] = calculate_H_s_G_b_depths(s);
}

void check_state_bookkeeping(ChainState& s, bool check) {
    const std::vector<int> labels = s.partition.labels();
    if (verbose) {
        print("Checking state bookkeeping consistency, current partition:");
        print_int_sequence(labels);
    }

    // 1. Number of groups.
    Groups groups = recount_groups(labels);
    const int B = groups.B;
    s.partition.num_groups = static_cast<int>(value_check(B, s.partition.num_groups, tolerance, check, "num_groups"));
    if (check && static_cast<int>(s.partition.slot_of_label.size()) != B)
        fatal_error("Error: edge_counts dimensions do not match num_groups.\n");

    // 2. Group membership, and how many groups have each size.
    if (check) check_membership(s, groups);
    if (check) check_group_sizes(s, groups);

    // 3. Squared group sizes.
    double norm_2 = 0.0;
    for (int r = 0; r < B; ++r) norm_2 += static_cast<double>(groups.counts[r]) * groups.counts[r];
    s.partition.node_counts_norm_2 =
        value_check(norm_2, s.partition.node_counts_norm_2, tolerance, check, "node_counts_norm_2");

    // 4. Block edge counts.
    const BlockCounts blocks = recount_blocks(s, labels, B);
    if (check) check_blocks(s, blocks);

    // The cached group sums by label, compared once the scaled scores are fresh.
    std::vector<double> cached_sums(B, NAN);
    if (check)
        for (int r = 0; r < B; ++r) cached_sums[r] = s.ranking.group_scaled_score_sums[s.partition.slot_of_label[r]];

    const int capacity = store_groups(s, labels, groups, blocks);
    // 5, 6. Densities and concentrations.
    check_density_and_concentrations(s, B, check);
    // 7. Scaled scores.
    check_scaled_scores(s, check);
    // 8. Group sums of the scaled scores.
    check_group_sums(s, labels, B, capacity, cached_sums, check);
    s.ranking.sum_roundings = 0.0;
    // 9. The description-length terms.
    check_terms(s, check);

    if (verbose) print(check ? "Bookkeeping check passed successfully." : "Bookkeeping initialized.");
}

}  // namespace rankgroups
