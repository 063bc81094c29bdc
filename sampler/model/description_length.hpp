// The pieces of the description-length terms.  Every partition term splits
// into pieces of one group or of one pair of groups; the full computation
// sums them, and a node move recomputes only the pieces of the groups it
// touches.  Group arguments are slots.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numerics/constants.hpp"
#include "numerics/log_combinatorics.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// Every term computed in full from the state as it stands (the bookkeeping
// check compares them with the cached terms).
double calculate_H_b(const ChainState& s);
double calculate_H_k(const ChainState& s);
double calculate_H_M(const ChainState& s);
double calculate_H_A_G_k_M_b(const ChainState& s);
double calculate_H_s_G_b_depths(const ChainState& s);
double calculate_H_Adir_G_A_s_nu(const ChainState& s);
// The term t computed in full: one of the above, or for a sum of terms
// (H_A_G_b, H_A_b) the sum of its parts' full computations.
double calculate_term(const ChainState& s, Term t);

// Concentrations this small behave as 1e-12; at 0 the Dirichlet-multinomial
// formula is not a number.
inline double floored_concentration(double c) {
    return c < constants::min_concentration ? constants::min_concentration : c;
}

// The counts that the partition pieces read, by slot.  A piece is written
// once, against these functions, and evaluated either on the state as it
// stands (StateCounts) or on the counts that a node move would leave
// (MovedNodeCounts, sampler/model/partition_pieces.hpp), so that a move can be
// judged before it is made with exactly the arithmetic that making it would
// use.  for_each_block(r, f) calls f(q, e(r, q)) for every other group q
// whose block with r is not empty, in ascending order of q whatever the
// form of the block matrix, so that sums over the blocks add the same terms
// in the same order on the counts a move would leave and on the state it
// leaves.
struct StateCounts {
    const ChainState& s;
    int n(int r) const { return s.partition.node_counts[r]; }
    int e(int r, int q) const { return s.partition.edge_counts(r, q); }
    int e_sum(int r) const { return s.partition.edge_counts_sum[r]; }
    double S(int r) const { return s.ranking.group_scaled_score_sums[r]; }
    template <class F>
    void for_each_block(int r, F f) const {
        if (!s.partition.edge_counts.sparse) {
            s.partition.edge_counts.for_each_in_row(r, [&](int q, int count) {
                if (q != r) f(q, count);
            });
            return;
        }
        std::vector<std::pair<int, int>>& cells = s.work.block_scratch;
        cells.clear();
        for (const auto& [q, count] : s.partition.edge_counts.rows[r])
            if (q != r) cells.emplace_back(q, count);
        std::sort(cells.begin(), cells.end());
        for (const auto& [q, count] : cells) f(q, count);
    }
};

// H_b: the number of groups and the composition of N into B sizes...
inline double H_b_global_piece(int num_nodes, int num_groups) {
    return log_binom(num_nodes - 1.0, num_groups - 1.0);
}
// ...and the labelling given the sizes, N! / prod n_r!.
template <class Counts>
double H_b_group_piece(const ChainState&, const Counts& c, int r) { return -log_factorial(c.n(r)); }

// H_k: the e_r edge ends of group r spread over its n_r members,
// Dirichlet-multinomial with concentration c per member (multinomial as c -> inf).
template <class Counts>
double H_k_group_piece(const ChainState& s, const Counts& counts, int r) {
    const double c = floored_concentration(s.theta.degree_correction_concentration);
    const double n = counts.n(r);
    const int e = counts.e_sum(r);
    // log C(nc + e - 1, nc - 1), in the gamma form that keeps a small nc exact
    if (c < constants::multinomial_concentration) return log_gamma(n * c + e) - log_gamma(n * c) - log_gamma(e + 1.0);
    return weighted_log(e, std::log(n)) - log_factorial(e);
}
// ...and the piece of a member of degree k: -log C(k + c - 1, c - 1).
inline double H_k_degree_piece(const ChainState& s, int k) {
    const double c = floored_concentration(s.theta.degree_correction_concentration);
    if (c < constants::multinomial_concentration) return -(log_gamma(k + c) - log_gamma(c) - log_gamma(k + 1.0));
    return log_factorial(k);
}
inline double H_k_node_piece(const ChainState& s, int i) { return H_k_degree_piece(s, s.contests.degrees[i]); }

// H_M: negative-binomial block counts.  Internal contacts of group r...
template <class Counts>
double H_M_group_piece(const ChainState& s, const Counts& c, int r) {
    const double n = c.n(r);
    const int internal = static_cast<int>(c.e(r, r) * 0.5);
    return -log_neg_binom(internal, n * s.theta[Parameter::density_in] * n * 0.5, s.theta.concentration_in,
                          s.work.neg_binom_in);
}
// ...and contacts between groups r and q.  The mean is formed alike for
// (r, q) and (q, r), so that a piece is the same whichever group it is
// summed from.
inline double H_M_pair_piece_of_count(const ChainState& s, int n_r, int n_q, int count) {
    const double mean = s.theta[Parameter::density_out] * (static_cast<double>(n_r) * n_q);
    return -log_neg_binom(count, mean, s.theta.concentration_out, s.work.neg_binom_out);
}
// The piece of an empty block, -ln NB(0; mean, c) = c ln(1 + mean / c)
// (the mean itself in the Poisson limit): it depends only on the sizes.
inline double empty_block_piece(const ChainState& s, int n_r, int n_q) {
    return H_M_pair_piece_of_count(s, n_r, n_q, 0);
}
template <class Counts>
double H_M_pair_piece(const ChainState& s, const Counts& c, int r, int q) {
    return H_M_pair_piece_of_count(s, c.n(r), c.n(q), c.e(r, q));
}

// H_A_G_k_M_b: the configuration-model count of graphs with these degrees and blocks.
template <class Counts>
double H_A_group_piece(const ChainState&, const Counts& c, int r) {
    return log_factorial(c.e_sum(r)) - log_factorial2(c.e(r, r));
}
template <class Counts>
double H_A_pair_piece(const ChainState&, const Counts& c, int r, int q) {
    return -log_factorial(c.e(r, q));
}

// The state-reading forms, for the full computations.
inline double H_b_group_piece(const ChainState& s, int r) { return H_b_group_piece(s, StateCounts{s}, r); }
inline double H_k_group_piece(const ChainState& s, int r) { return H_k_group_piece(s, StateCounts{s}, r); }
inline double H_M_group_piece(const ChainState& s, int r) { return H_M_group_piece(s, StateCounts{s}, r); }
inline double H_M_pair_piece(const ChainState& s, int r, int q) { return H_M_pair_piece(s, StateCounts{s}, r, q); }

// H_s_G_b_depths: the group level integrated out of the Gaussian prior,
// G_r = (1/2) ln t_r - (g^2 / d^2) S_r^2 / t_r with t_r = 1 + n_r g^2 / d^2.
inline double H_s_group_piece(double n, double sum, double individual_depth, double group_depth) {
    const double g = group_depth, d = individual_depth;
    const double t = n * g * g / (d * d) + 1.0;
    const double f = 1.0 / std::sqrt(t);
    return -(g * f * f * g * sum * sum / (d * d) + std::log(f));
}
// Each node's own term: x_i^2 + ln sqrt(pi).
inline double H_s_node_piece(double scaled_score) {
    return scaled_score * scaled_score + constants::score_prior_node_constant;
}

// Outcome model, Bradley-Terry with Davidson ties: with strengths e^s,
// P(i beats j) = e^s_i / Z and P(tie) = nu e^((s_i + s_j)/2) / Z,
// Z = e^s_i + e^s_j + nu e^((s_i + s_j)/2).  Written in the score difference
// d with x = e^(-|d|/2) <= 1, so one exponential serves the whole normaliser
// and nothing overflows: ln(Z / e^max(s)) = ln(1 + x^2 + nu x).
inline double log_p_win(double s_winner, double s_loser, double nu) {
    const double d = s_loser - s_winner;
    const double x = std::exp(-0.5 * std::fabs(d));
    return -((d > 0.0 ? d : 0.0) + std::log1p(x * x + nu * x));
}
inline double log_p_tie(double s_i, double s_j, double nu, double log_nu) {
    const double half_gap = 0.5 * std::fabs(s_j - s_i);
    const double x = std::exp(-half_gap);
    return log_nu - half_gap - std::log1p(x * x + nu * x);
}

// A sum of outcome terms w (l + ln(1 + y)) kept as a linear part and a
// product of the (1 + y) factors, so that a node's whole share costs one
// logarithm instead of one per contest.  The product is renormalised by a
// logarithm long before it could overflow; a weight that is not a small
// whole number, or a factor beyond max_factor (a very large nu), takes its
// own log1p.
// The error is a few units in the last place of the share, in absolute
// terms (what the sums of terms need), not relative to each tiny ln(1 + y).
// Which terms join a running product of factors rather than taking a log1p
// each, and the bounds that keep the product finite: at most max_power
// factors (or ratios) within [1 / max_factor, max_factor] per term, and a
// logarithm taken as soon as the product leaves [1 / max_product, max_product].
struct OutcomeProduct {
    static constexpr double max_factor = 1e4, max_power = 8.0, max_product = 1e200;
    static bool takes(double weight, double factor) {
        return factor < max_factor && weight >= 1.0 && weight <= max_power && weight == std::floor(weight);
    }
};

class OutcomeSum {
public:
    void add(double weight, double linear, double y) {
        if (weight == 0.0) return;
        linear_ += weight * linear;
        const double factor = 1.0 + y;
        if (!OutcomeProduct::takes(weight, factor)) {
            logs_ += weight * std::log1p(y);
            return;
        }
        product_ *= factor;
        for (double m = 2.0; m <= weight; m += 1.0) product_ *= factor;
        if (product_ > OutcomeProduct::max_product) {
            logs_ += std::log(product_);
            product_ = 1.0;
        }
    }
    double value() const { return linear_ + (logs_ + std::log(product_)); }

private:
    double linear_ = 0.0, logs_ = 0.0, product_ = 1.0;
};

// The change of a sum of outcome terms when each term goes from
// w (l + ln(1 + y)) to w (l' + ln(1 + y')): the linear parts as differences
// term by term, the logarithms as one product of ratios (1 + y') / (1 + y),
// so that a change made of many small ones loses nothing to cancellation.
class OutcomeChange {
public:
    void add(double weight, double linear, double y, double new_linear, double new_y) {
        if (weight == 0.0) return;
        linear_ += weight * (new_linear - linear);
        const double factor = 1.0 + y, new_factor = 1.0 + new_y;
        if (!(OutcomeProduct::takes(weight, factor) && OutcomeProduct::takes(weight, new_factor))) {
            logs_ += weight * (std::log1p(new_y) - std::log1p(y));
            return;
        }
        const double ratio = new_factor / factor;
        for (double m = 1.0; m <= weight; m += 1.0) ratio_ *= ratio;
        if (!(ratio_ < OutcomeProduct::max_product && ratio_ > 1.0 / OutcomeProduct::max_product)) {
            logs_ += std::log(ratio_);
            ratio_ = 1.0;
        }
    }
    double value() const { return linear_ + (logs_ + std::log(ratio_)); }

private:
    double linear_ = 0.0, logs_ = 0.0, ratio_ = 1.0;
};

// The parts of -ln P(i beats j) and -ln P(tie) as OutcomeSum takes them:
// -ln P(win) = max(d, 0) + ln(1 + x^2 + nu x), d = s_loser - s_winner,
// -ln P(tie) = -ln nu + |d| / 2 + ln(1 + x^2 + nu x), x = e^(-|d|/2).
inline void add_win(OutcomeSum& sum, double weight, double s_winner, double s_loser, double nu) {
    const double d = s_loser - s_winner;
    const double x = std::exp(-0.5 * std::fabs(d));
    sum.add(weight, d > 0.0 ? d : 0.0, x * x + nu * x);
}
inline void add_tie(OutcomeSum& sum, double weight, double s_i, double s_j, double nu, double log_nu) {
    const double half_gap = 0.5 * std::fabs(s_j - s_i);
    const double x = std::exp(-half_gap);
    sum.add(weight, half_gap - log_nu, x * x + nu * x);
}

// The same parts, for a contest whose scores change.
inline void add_win_change(OutcomeChange& change, double weight, double s_winner, double s_loser,
                           double new_winner, double new_loser, double nu) {
    const double d = s_loser - s_winner, new_d = new_loser - new_winner;
    const double x = std::exp(-0.5 * std::fabs(d)), new_x = std::exp(-0.5 * std::fabs(new_d));
    change.add(weight, d > 0.0 ? d : 0.0, x * x + nu * x, new_d > 0.0 ? new_d : 0.0, new_x * new_x + nu * new_x);
}
inline void add_tie_change(OutcomeChange& change, double weight, double s_i, double s_j, double new_i,
                           double new_j, double nu, double log_nu) {
    const double half_gap = 0.5 * std::fabs(s_j - s_i), new_half_gap = 0.5 * std::fabs(new_j - new_i);
    const double x = std::exp(-half_gap), new_x = std::exp(-new_half_gap);
    change.add(weight, half_gap - log_nu, x * x + nu * x, new_half_gap - log_nu, new_x * new_x + nu * new_x);
}

// What node i did in a contest.
enum class Result { won, lost, tied };

// Node i's contests as the outcome term sees them, list by list in a fixed
// order: visit(weight, j, own_shift, other_shift, result) for each entry,
// where i plays with its score plus own_shift against j's score plus
// other_shift (the order effect eta goes to the side that holds the
// advantage) and result is what i did.  j == i is a contest with itself.
template <class Visit>
inline void for_each_contest_of(const ChainState& s, int i, Visit&& visit) {
    for (const Contest& c : s.contests.wins[i]) visit(c.weight, c.node, 0.0, 0.0, Result::won);
    for (const Contest& c : s.contests.losses[i]) visit(c.weight, c.node, 0.0, 0.0, Result::lost);
    for (const Contest& c : s.contests.ties[i]) visit(c.weight, c.node, 0.0, 0.0, Result::tied);
    if (!s.contests.graph->has_advantaged) return;
    // No node holds the advantage against itself.
    const ContestGraph& g = *s.contests.graph;
    const double eta = s.theta[Parameter::order_effect];
    for (const Contest& c : g.hosting_wins[i]) visit(c.weight, c.node, eta, 0.0, Result::won);
    for (const Contest& c : g.hosting_losses[i]) visit(c.weight, c.node, eta, 0.0, Result::lost);
    for (const Contest& c : g.hosting_ties[i]) visit(c.weight, c.node, eta, 0.0, Result::tied);
    for (const Contest& c : g.visiting_wins[i]) visit(c.weight, c.node, 0.0, eta, Result::won);
    for (const Contest& c : g.visiting_losses[i]) visit(c.weight, c.node, 0.0, eta, Result::lost);
    for (const Contest& c : g.visiting_ties[i]) visit(c.weight, c.node, 0.0, eta, Result::tied);
}

// One contest's outcome term in the form OutcomeSum takes, from i's side.
inline void add_result(OutcomeSum& sum, double weight, double own, double other, Result result, double nu,
                       double log_nu) {
    switch (result) {
        case Result::won: add_win(sum, weight, own, other, nu); break;
        case Result::lost: add_win(sum, weight, other, own, nu); break;
        case Result::tied: add_tie(sum, weight, own, other, nu, log_nu); break;
    }
}

// One contest's change when i's side moves from `own` to `new_own` and the
// other side stays at `other`, from i's side.
inline void add_result_change(OutcomeChange& change, double weight, double own, double new_own, double other,
                              Result result, double nu, double log_nu) {
    switch (result) {
        case Result::won: add_win_change(change, weight, own, other, new_own, other, nu); break;
        case Result::lost: add_win_change(change, weight, other, own, other, new_own, nu); break;
        case Result::tied: add_tie_change(change, weight, own, other, new_own, other, nu, log_nu); break;
    }
}

// Node i's share of the outcome term with its score as it stands and with
// `new_score` in its place, in one pass over its contests.
struct OutcomeShares {
    double before, after;
};
inline OutcomeShares outcome_shares(const ChainState& s, int i, double new_score) {
    const double nu = s.theta[Parameter::ties_parameter], log_nu = std::log(nu);
    const double old_score = s.ranking.scores[i];
    OutcomeSum before, after;
    for_each_contest_of(s, i, [&](double weight, int j, double own_shift, double other_shift, Result result) {
        const double other = s.ranking.scores[j] + other_shift;
        // A contest with itself sees the node's own score on both sides.
        const double other_after = j == i ? new_score : other;
        add_result(before, weight, old_score + own_shift, other, result, nu, log_nu);
        add_result(after, weight, new_score + own_shift, other_after, result, nu, log_nu);
    });
    return {before.value(), after.value()};
}

// Node i's share of the outcome term as a function of its own score u, the
// others held: its value at u and its first two derivatives in u.  A contest
// at gap d = (i's score) - (the opponent's), advantages included, has
//   -ln P = ln(e^(d/2) + e^(-d/2) + nu) - o d,  o = 1/2, 0, -1/2 for a win, tie, loss,
// so with P_i = e^(d/2) / (...) and P_j = e^(-d/2) / (...) the chances that
// i or its opponent wins,
//   slope = (P_i - P_j) / 2 - o,   curvature = ((P_i + P_j) - (P_i - P_j)^2) / 4 >= 0.
// With x = e^(-|d|/2) the larger chance is 1 / (1 + x^2 + nu x) and the
// smaller x^2 times that, so nothing overflows.  Contests with itself do not
// depend on u and are left out, so only differences of values at two scores
// of the same node mean anything.
struct ScoreConditional {
    double share, slope, curvature;
};
inline ScoreConditional score_conditional(const ChainState& s, int i, double u) {
    const double nu = s.theta[Parameter::ties_parameter], log_nu = std::log(nu);
    OutcomeSum share;
    double slope = 0.0, curvature = 0.0;
    for_each_contest_of(s, i, [&](double weight, int j, double own_shift, double other_shift, Result result) {
        if (j == i) return;
        const double d = (u + own_shift) - (s.ranking.scores[j] + other_shift);
        const double x = std::exp(-0.5 * std::fabs(d));
        // The terms of add_win and add_tie, with their exponential shared.
        const double linear = result == Result::won    ? (d < 0.0 ? -d : 0.0)
                              : result == Result::lost ? (d > 0.0 ? d : 0.0)
                                                       : 0.5 * std::fabs(d) - log_nu;
        share.add(weight, linear, x * x + nu * x);
        const double larger = 1.0 / (1.0 + x * x + nu * x), smaller = x * x * larger;
        const double gap = d >= 0.0 ? larger - smaller : smaller - larger;  // P_i - P_j
        const double o = result == Result::won ? 0.5 : result == Result::lost ? -0.5 : 0.0;
        slope += weight * (0.5 * gap - o);
        curvature += weight * 0.25 * ((larger + smaller) - gap * gap);
    });
    return {share.value(), slope, curvature};
}

// The change of group r's piece of the score prior when its sum of scaled
// scores moves from S to S + delta, written without the cancellation of
// subtracting two large squares: G(S) = (1/2) ln t - k S^2 / t with
// k = g^2 / d^2 and t = 1 + n k.
inline double H_s_group_change(double n, double S, double delta, double individual_depth,
                               double group_depth) {
    const double k = (group_depth * group_depth) / (individual_depth * individual_depth);
    const double t = n * k + 1.0;
    return -(k / t) * delta * (2.0 * S + delta);
}

// The score prior is truncated where the arithmetic of the description
// length holds (numerics/constants.hpp): a move that would put a scaled
// score or a score beyond these limits is rejected, which keeps every move
// exact for the truncated prior.
inline bool score_within_limits(double scaled_score, double individual_depth) {
    return std::fabs(scaled_score) <= constants::max_scaled_score &&
           std::fabs(individual_depth * scaled_score) <= constants::max_score;
}

}  // namespace rankgroups
