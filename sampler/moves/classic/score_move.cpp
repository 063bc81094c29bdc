// The score move: a new scaled score for one node, proposed by a symmetric
// walk in the probability space of the node's conditional prior, so that only
// the outcome term enters the (tempered) Metropolis test.
#include <cmath>
#include <string>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {


bool propose_score_move(MoveContext& m) {
    ChainState& s = m.state;
    if (verbose) print("Proposing score move");
    std::mt19937& gen = s.random();
    const int i = uniform_int(gen, 0, s.contests.num_nodes - 1);
    const double z = s.ranking.scaled_scores[i];
    const int slot = s.partition.group_of[i];
    const double sigma = s.theta[Parameter::individual_depth], g = s.theta[Parameter::group_depth];

    // Conditional prior of z_i given the other members of its group:
    // mean (S_r - z) c / (1 - c), variance 0.5 / (1 - c), c = g^2 / (sigma^2 + n_r g^2).
    const double a = s.partition.node_counts[slot] * g * g / (sigma * sigma) + 1.0;
    const double f2 = (1.0 / std::sqrt(a)) * (1.0 / std::sqrt(a));
    const double c = f2 * g * g / (sigma * sigma);
    const double mean = (s.ranking.group_scaled_score_sums[slot] - z) * c / (1.0 - c);
    const double variance = 0.5 / (1.0 - c);
    if (verbose) {
        print("Node " + std::to_string(i) + " in group " + std::to_string(s.partition.label_of(i)) +
              " with old scaled score " + fixed(z));
        print("Proposal mean: " + fixed(mean));
        print("Proposal variance: " + fixed(variance));
    }
    const double z_new = gaussian_proposal(gen, z, mean, std::sqrt(variance), constants::classic_move_sigma);
    if (verbose) print("Proposed new scaled score: " + fixed(z_new));
    // The prior is truncated at |x| <= max_scaled_score, where the score
    // prior's updates still round well below the check's tolerance
    // (numerics/constants.hpp); a proposal beyond, or NaN, is rejected.
    if (!(std::fabs(z_new) <= constants::max_scaled_score)) return false;

    const double H_old = s.terms[Term::H_Adir_G_A_s_nu], P_old = s.terms[Term::H_s_G_b_depths];
    const double S_old = s.ranking.group_scaled_score_sums[slot];
    // The group term G_r = -[f^2 g^2 S_r^2 / sigma^2 + ln f] with f = 1/sqrt(a).
    const double log_f = std::log(1.0 / std::sqrt(a));
    auto group_bracket = [&](double S) { return f2 * g * g * S * S / (sigma * sigma) + log_f; };
    s.terms[Term::H_s_G_b_depths] =
        (s.terms[Term::H_s_G_b_depths] - z * z) + group_bracket(s.ranking.group_scaled_score_sums[slot]);

    if (verbose) print("Old H_Adir_G_A_s_nu: " + fixed(H_old));
    const OutcomeShares shares = outcome_shares(s, i, z_new * sigma);
    s.terms[Term::H_Adir_G_A_s_nu] -= shares.before;
    if (verbose)
        print("Updated H_Adir_G_A_s_nu after subtracting old terms: " + fixed(s.terms[Term::H_Adir_G_A_s_nu]));

    s.ranking.scores[i] = z_new * sigma;
    s.ranking.scaled_scores[i] = z_new;
    s.ranking.group_scaled_score_sums[slot] += z_new - z;
    s.ranking.sum_roundings += 1.0;

    s.terms[Term::H_s_G_b_depths] = (s.terms[Term::H_s_G_b_depths] + z_new * z_new) -
                                    group_bracket(s.ranking.group_scaled_score_sums[slot]);
    s.terms[Term::H_Adir_G_A_s_nu] += shares.after;
    if (verbose)
        print("Updated H_Adir_G_A_s_nu after adding new terms: " + fixed(s.terms[Term::H_Adir_G_A_s_nu]));

    if (std::exp(-s.beta * (s.terms[Term::H_Adir_G_A_s_nu] - H_old)) > uniform_random(gen)) return true;

    s.ranking.scaled_scores[i] = z;
    s.ranking.scores[i] = z * sigma;
    s.ranking.group_scaled_score_sums[slot] = S_old;
    s.terms[Term::H_Adir_G_A_s_nu] = H_old;
    s.terms[Term::H_s_G_b_depths] = P_old;
    return false;
}

}  // namespace rankgroups
