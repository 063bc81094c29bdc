// Full computation of every description-length term from the current state.
#include "sampler/model/description_length.hpp"

#include <cmath>
#include <string>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"

namespace rankgroups {

namespace {
// Distinct degrees whose pieces calculate_H_k keeps on the stack (4 KB);
// beyond, it computes every node's piece.
constexpr int degree_piece_table_size = 512;
}  // namespace

double calculate_H_b(const ChainState& s) {
    double h = std::log(static_cast<double>(s.contests.num_nodes));
    h += H_b_global_piece(s.contests.num_nodes, s.partition.num_groups);
    h += log_factorial(s.contests.num_nodes);
    for (int r = 0; r < s.partition.num_groups; ++r) h += H_b_group_piece(s, s.partition.slot_of_label[r]);
    return h;
}

double calculate_H_k(const ChainState& s) {
    if (verbose) {
        print("Calculating H_k with current edge counts and parameters:");
        print("degree_correction_concentration: " + fixed(s.theta.degree_correction_concentration));
    }
    double h = 0.0;
    for (int r = 0; r < s.partition.num_groups; ++r) h += H_k_group_piece(s, s.partition.slot_of_label[r]);
    // The grids that redraw degree_correction evaluate this sum dozens of
    // times a proposal, and a node's piece costs three log-gammas.  Each
    // distinct degree's piece is computed once; the pieces are still added
    // node by node, so the sum is the same to the last bit.
    const std::vector<int>& distinct = s.contests.graph->distinct_degrees;
    const int classes = static_cast<int>(distinct.size());
    if (classes <= degree_piece_table_size) {
        double piece[degree_piece_table_size];
        for (int d = 0; d < classes; ++d) piece[d] = H_k_degree_piece(s, distinct[d]);
        const std::vector<int>& degree_class = s.contests.graph->degree_class;
        for (int i = 0; i < s.contests.num_nodes; ++i) h += piece[degree_class[i]];
    } else {
        for (int i = 0; i < s.contests.num_nodes; ++i) h += H_k_node_piece(s, i);
    }
    if (verbose) {
        print("Degrees k_i:");
        print_int_sequence(s.contests.degrees);
        print("edge_counts_sum[r]:");
        std::vector<int> sums(s.partition.num_groups);
        for (int r = 0; r < s.partition.num_groups; ++r)
            sums[r] = s.partition.edge_counts_sum[s.partition.slot_of_label[r]];
        print_int_sequence(sums);
    }
    return h;
}

double calculate_H_M(const ChainState& s) {
    if (verbose) {
        print("Calculating H_M with current edge counts and parameters:");
        print("density_in: " + fixed(s.theta[Parameter::density_in]) +
              ", density_out: " + fixed(s.theta[Parameter::density_out]));
        print("concentration_in: " + fixed(s.theta.concentration_in) +
              ", concentration_out: " + fixed(s.theta.concentration_out));
    }
    double h = 0.0;
    if (s.partition.num_groups <= constants::direct_block_sum_limit) {
        // Few groups: every piece, as the pieces of a move sum them.  A sparse
        // matrix is read one row at a time through a dense copy.
        std::vector<int> row(s.partition.edge_counts.sparse ? s.partition.edge_counts.size : 0, 0);
        for (int r = 0; r < s.partition.num_groups; ++r) {
            const int a = s.partition.slot_of_label[r];
            h += H_M_group_piece(s, a);
            if (s.partition.edge_counts.sparse) s.partition.edge_counts.copy_row(a, row);
            for (int q = r + 1; q < s.partition.num_groups; ++q) {
                const int b = s.partition.slot_of_label[q];
                const int count = s.partition.edge_counts.sparse ? row[b] : s.partition.edge_counts(a, b);
                h += H_M_pair_piece_of_count(s, s.partition.node_counts[a], s.partition.node_counts[b], count);
            }
            if (s.partition.edge_counts.sparse) s.partition.edge_counts.clear_row_copy(a, row);
        }
        return h;
    }
    // Many groups: every block as if it were empty, by the sizes of its two
    // groups; then each group's internal piece and, for each non-empty block
    // between two groups, what its count changes.  The cost is the non-empty
    // blocks and the distinct sizes squared, not the number of groups squared.
    const std::vector<int>& sizes = s.partition.group_sizes.sizes;
    for (std::size_t x = 0; x < sizes.size(); ++x) {
        const int a = sizes[x];
        const double g_a = s.partition.group_sizes.groups_of_size[a];
        h += 0.5 * g_a * (g_a - 1.0) * empty_block_piece(s, a, a);
        for (std::size_t y = x + 1; y < sizes.size(); ++y)
            h += g_a * s.partition.group_sizes.groups_of_size[sizes[y]] * empty_block_piece(s, a, sizes[y]);
    }
    for (int r = 0; r < s.partition.num_groups; ++r) {
        const int a = s.partition.slot_of_label[r];
        h += H_M_group_piece(s, a);
        const int n_a = s.partition.node_counts[a];
        StateCounts{s}.for_each_block(a, [&](int b, int count) {
            if (s.partition.label_of_slot[b] < r) return;  // each block once, from its lower label
            const int n_b = s.partition.node_counts[b];
            h += H_M_pair_piece_of_count(s, n_a, n_b, count) - empty_block_piece(s, n_a, n_b);
        });
    }
    return h;
}

double calculate_H_A_G_k_M_b(const ChainState& s) {
    double h = 0.0;
    for (int i = 0; i < s.contests.num_nodes; ++i) {
        for (const Contest& c : s.contests.A[i])
            h += c.node == i ? log_factorial2(truncated(c.weight)) : log_factorial(truncated(c.weight));
        h -= log_factorial(s.contests.degrees[i]);
    }
    // Empty blocks between groups add -ln 0! = 0.
    for (int r = 0; r < s.partition.num_groups; ++r) {
        const int a = s.partition.slot_of_label[r];
        h -= log_factorial2(s.partition.edge_counts(a, a));
        StateCounts{s}.for_each_block(a, [&](int b, int count) {
            if (s.partition.label_of_slot[b] > r) h -= log_factorial(count);
        });
        h += log_factorial(s.partition.edge_counts_sum[a]);
    }
    return h;
}

double calculate_H_s_G_b_depths(const ChainState& s) {
    const double d = s.theta[Parameter::individual_depth], g = s.theta[Parameter::group_depth];
    if (verbose) {
        print("scaled_scores:");
        for (int i = 0; i < s.contests.num_nodes; ++i)
            print("scaled_score[" + std::to_string(i) + "]: " + fixed(s.ranking.scaled_scores[i]));
        print("individual_depth: " + fixed(d));
        print("group_depth: " + fixed(g));
    }
    double h = 0.0;
    for (int i = 0; i < s.contests.num_nodes; ++i) {
        const double term = H_s_node_piece(s.ranking.scaled_scores[i]);
        if (verbose)
            print("Contribution to H_s_G_b_depths from node " + std::to_string(i) + ": " + fixed(term));
        h += term;
    }
    for (int r = 0; r < s.partition.num_groups; ++r) {
        const int a = s.partition.slot_of_label[r];
        const double G = H_s_group_piece(s.partition.node_counts[a], s.ranking.group_scaled_score_sums[a], d, g);
        if (verbose) {
            const double f = 1.0 / std::sqrt(s.partition.node_counts[a] * g * g / (d * d) + 1.0);
            print("group " + std::to_string(r) + " normalization factor: " + fixed(f));
            print("Contribution to H_s_G_b_depths from group " + std::to_string(r) + ": " + fixed(G));
        }
        h += G;
    }
    if (verbose) {
        print("individual_depth: " + fixed(d));
        print("group_depth: " + fixed(g));
        if (s.contests.num_nodes > 0) print("score of node 0: " + fixed(s.ranking.scores[0]));
        if (s.contests.num_nodes > 1) print("score of node 1: " + fixed(s.ranking.scores[1]));
        print("H_s_G_b_depths_actual: " + fixed(h));
    }
    return h;
}

namespace {

// The verbose listing of the outcome term: each win, tie and graph entry with
// its own contribution, in the difference form of log_p_win and log_p_tie.
void print_outcome_contributions(const ChainState& s) {
    const double nu = s.theta[Parameter::ties_parameter], log_nu = std::log(nu);
    for (int i = 0; i < s.contests.num_nodes; ++i) {
        for (const Contest& c : s.contests.wins[i]) {
            const double lp = log_p_win(s.ranking.scores[i], s.ranking.scores[c.node], nu);
            const double term = log_factorial(truncated(c.weight)) - weighted_log(c.weight, lp);
            print("Edge (" + std::to_string(i) + " -> " + std::to_string(c.node) +
                  "): Awins_ij = " + fixed(c.weight) + ", log_p_win_ij = " + fixed(lp) +
                  ", contribution = " + fixed(term));
        }
        for (const Contest& c : s.contests.ties[i]) {
            if (c.node <= i) continue;  // each tied pair once, from its lower node
            const double lp = log_p_tie(s.ranking.scores[i], s.ranking.scores[c.node], nu, log_nu);
            const double term = log_factorial(truncated(c.weight)) - weighted_log(c.weight, lp);
            print("Edge (" + std::to_string(i) + " <-> " + std::to_string(c.node) +
                  "): Aties_ij = " + fixed(c.weight) + ", log_p_tie_ij = " + fixed(lp) +
                  ", contribution = " + fixed(term));
        }
        for (const Contest& c : s.contests.A[i]) {
            if (c.node <= i) continue;
            const double term = -log_factorial(truncated(c.weight));
            print("Edge (" + std::to_string(i) + " -- " + std::to_string(c.node) +
                  "): A_ij = " + fixed(c.weight) + ", contribution = " + fixed(term));
        }
    }
}

}  // namespace

// The sum itself runs over the pair records (sampler/state/outcome_pairs.hpp).
double calculate_H_Adir_G_A_s_nu(const ChainState& s) {
    if (verbose) print_outcome_contributions(s);
    double h = outcome_term(*s.contests.outcome_pairs, s.ranking.scores, s.theta[Parameter::ties_parameter],
                            s.work.outcome_scratch);
    if (s.contests.graph->has_advantaged) {
        const double advantaged = advantaged_outcome_term(
            *s.contests.graph->advantaged_pairs, s.ranking.scores, s.theta[Parameter::ties_parameter],
            s.theta[Parameter::order_effect], s.work.outcome_scratch);
        if (verbose) print("Contribution of the contests with an advantaged side: " + fixed(advantaged));
        h += advantaged;
    }
    if (verbose) {
        print("scores:");
        for (int i = 0; i < s.contests.num_nodes; ++i)
            print("score[" + std::to_string(i) + "]: " + fixed(s.ranking.scores[i]));
        print("ties_parameter: " + fixed(s.theta[Parameter::ties_parameter]));
        print("H_Adir_G_A_s_nu_actual: " + fixed(h));
    }
    return h;
}

double calculate_term(const ChainState& s, Term t) {
    switch (t) {
        case Term::H_b: return calculate_H_b(s);
        case Term::H_k: return calculate_H_k(s);
        case Term::H_M: return calculate_H_M(s);
        case Term::H_A_G_k_M_b: return calculate_H_A_G_k_M_b(s);
        case Term::H_A_G_b: return calculate_H_A_G_k_M_b(s) + calculate_H_k(s) + calculate_H_M(s);
        case Term::H_A_b: return calculate_term(s, Term::H_A_G_b) + calculate_H_b(s);
        case Term::H_Adir_G_A_s_nu: return calculate_H_Adir_G_A_s_nu(s);
        case Term::H_s_G_b_depths: return calculate_H_s_G_b_depths(s);
    }
    return NAN;
}

}  // namespace rankgroups
