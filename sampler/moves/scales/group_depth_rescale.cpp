// The group-depth move of the posterior move set that takes the groups'
// levels with it.  group_depth g sets how far the groups' mean scaled scores
// spread; when the groups' levels are held by the prior alone (leagues that
// never meet, each its own group), g and the means form a funnel: a walk on
// g with the means held is refused as soon as g leaves what the means allow,
// and the means cannot spread before g does.
//
// Proposal: g' = g rho, rho = e^(h z) with z standard normal and h a step
// adapted during burn-in; every group's mean scaled score m_r is multiplied
// by rho and its members keep their deviations from it:
//   x'_i = x_i + (rho - 1) m_r,  r the group of i.
// As a map of (x, g, z) to (x', g', -z) its Jacobian is rho^B (each group's
// map has eigenvalue rho along its mean, 1 across it) times rho (from g);
// z's density is symmetric.  The target in g carries the reference density
// ref(g), half-Cauchy of scale 4.  So
//   ratio = exp(-(beta dH_Adir_G_A_s_nu + dH_s_G_b_depths)) rho^(B + 1) ref(g') / ref(g),
// where the outcome term changes through contests between groups only.
#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/adaptive_step.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/state/saved_scores.hpp"

namespace rankgroups {

bool propose_group_depth_rescale(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const double g = s.theta[Parameter::group_depth];
    const double g_new = g * std::exp(m.steps[0].scale() * standard_normal(gen));
    const double rho = g_new / g;

    bool accepted = false;
    bool inside = g_new >= constants::min_depth && g_new <= constants::max_depth && std::isfinite(rho);
    for (int i = 0; i < s.contests.num_nodes && inside; ++i) {
        const int r = s.partition.group_of[i];
        inside = score_within_limits(
            s.ranking.scaled_scores[i] +
                (rho - 1.0) * (s.ranking.group_scaled_score_sums[r] / s.partition.node_counts[r]),
            s.theta[Parameter::individual_depth]);
    }
    if (inside) {
        std::vector<double>& saved = s.work.scratch.values;
        save_scores(s, saved);
        const double old_prior = s.terms[Term::H_s_G_b_depths], old_outcomes = s.terms[Term::H_Adir_G_A_s_nu];

        for (int i = 0; i < s.contests.num_nodes; ++i) {
            const int r = s.partition.group_of[i];
            s.ranking.scaled_scores[i] +=
                (rho - 1.0) * (s.ranking.group_scaled_score_sums[r] / s.partition.node_counts[r]);
            s.ranking.scores[i] = s.theta[Parameter::individual_depth] * s.ranking.scaled_scores[i];
        }
        for (int r = 0; r < s.partition.num_groups; ++r)
            s.ranking.group_scaled_score_sums[s.partition.slot_of_label[r]] = 0.0;
        for (int i = 0; i < s.contests.num_nodes; ++i)
            s.ranking.group_scaled_score_sums[s.partition.group_of[i]] += s.ranking.scaled_scores[i];
        s.theta[Parameter::group_depth] = g_new;
        const double new_prior = calculate_H_s_G_b_depths(s);
        const double new_outcomes = calculate_H_Adir_G_A_s_nu(s);
        const double log_ratio = -(s.beta * (new_outcomes - old_outcomes) + (new_prior - old_prior)) +
                                 (s.partition.num_groups + 1.0) * std::log(rho) + log_depth_reference(g_new) -
                                 log_depth_reference(g);
        accepted = uniform_random(gen) < std::exp(log_ratio);
        if (accepted) {
            s.terms[Term::H_s_G_b_depths] = new_prior;
            s.terms[Term::H_Adir_G_A_s_nu] = new_outcomes;
        } else {
            s.theta[Parameter::group_depth] = g;
            restore_scores(s, saved);
        }
    }
    m.adapt(0, accepted);
    return accepted;
}

std::vector<AdaptiveStep> group_depth_rescale_steps(const ChainState&) { return {AdaptiveStep{std::log(0.2)}}; }

}  // namespace rankgroups
