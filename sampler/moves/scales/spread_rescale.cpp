// The spread move of the posterior move set: individual_depth and the spread
// of the scores about their groups' means, together.
//
// d = individual_depth sets how far a group's members spread about its mean
// score.  The two other moves of d hold one side still: the depth rescale
// holds the scores (so the score prior pins d to the scores' spread), the
// parameter move holds the scaled scores (so the outcome term pins d as
// tightly as the games pin the scores).  When a player's games and the
// prior weigh about alike, as with a few dozen games each, both pins are
// tight and d and the spread drift together only as fast as single scores
// move.  This move goes half-way: the deviations from the group's mean
// score grow by the root of what d grows by, so neither pin holds it.
//
// Proposal: d' = d rho, rho = e^(h z) with z standard normal and h a step
// adapted during burn-in; every group's mean score m_r stays and its
// members' deviations from it are multiplied by rho^(1/2):
//   s'_i = m_r + rho^(1/2) (s_i - m_r),
// so in the scaled scores x = s / d, with m_r now their group's mean,
//   x'_i = m_r / rho + rho^(-1/2) (x_i - m_r).
// As a map of (x, d, z) to (x', d', -z) its Jacobian is rho (from d) times,
// per group of n_r members, 1 / rho along the mean and rho^(-1/2) across it:
//   rho^(1 - B - (N - B) / 2)
// for N players in B groups; z's density is symmetric.  The target carries
// the reference density of d, half-Cauchy of scale 4.  So
//   ratio = exp(-(beta dH_Adir_G_A_s_nu + dH_s_G_b_depths)) rho^(1 - B - (N - B) / 2) ref(d') / ref(d).
#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/adaptive_step.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/state/saved_scores.hpp"

namespace rankgroups {

bool propose_spread_rescale(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const double d = s.theta[Parameter::individual_depth];
    const double d_new = d * std::exp(m.steps[0].scale() * standard_normal(gen));
    const double rho = d_new / d, root = std::sqrt(rho);
    auto moved = [&](double x, int slot) {
        const double mean = s.ranking.group_scaled_score_sums[slot] / s.partition.node_counts[slot];
        return mean / rho + (x - mean) / root;
    };

    bool accepted = false;
    bool inside = d_new >= constants::min_depth && d_new <= constants::max_depth && std::isfinite(rho);
    for (int i = 0; i < s.contests.num_nodes && inside; ++i)
        inside = score_within_limits(moved(s.ranking.scaled_scores[i], s.partition.group_of[i]), d_new);
    if (inside) {
        std::vector<double>& saved = s.work.scratch.values;
        save_scores(s, saved);
        const double old_prior = s.terms[Term::H_s_G_b_depths], old_outcomes = s.terms[Term::H_Adir_G_A_s_nu];

        for (int i = 0; i < s.contests.num_nodes; ++i) {
            s.ranking.scaled_scores[i] = moved(saved[i], s.partition.group_of[i]);
            s.ranking.scores[i] = d_new * s.ranking.scaled_scores[i];
        }
        for (int r = 0; r < s.partition.num_groups; ++r)
            s.ranking.group_scaled_score_sums[s.partition.slot_of_label[r]] = 0.0;
        for (int i = 0; i < s.contests.num_nodes; ++i)
            s.ranking.group_scaled_score_sums[s.partition.group_of[i]] += s.ranking.scaled_scores[i];
        s.theta[Parameter::individual_depth] = d_new;
        const double new_prior = calculate_H_s_G_b_depths(s);
        const double new_outcomes = calculate_H_Adir_G_A_s_nu(s);
        const double B = s.partition.num_groups, N = s.contests.num_nodes;
        const double log_ratio = -(s.beta * (new_outcomes - old_outcomes) + (new_prior - old_prior)) +
                                 (1.0 - B - 0.5 * (N - B)) * std::log(rho) + log_depth_reference(d_new) -
                                 log_depth_reference(d);
        accepted = uniform_random(gen) < std::exp(log_ratio);
        if (accepted) {
            s.terms[Term::H_s_G_b_depths] = new_prior;
            s.terms[Term::H_Adir_G_A_s_nu] = new_outcomes;
        } else {
            s.theta[Parameter::individual_depth] = d;
            restore_scores(s, saved);
        }
    }
    m.adapt(0, accepted);
    return accepted;
}

std::vector<AdaptiveStep> spread_rescale_steps(const ChainState&) { return {AdaptiveStep{std::log(0.05)}}; }

}  // namespace rankgroups
