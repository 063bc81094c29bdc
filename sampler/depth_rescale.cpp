// The depth move of the posterior move set that holds the scores: a new
// individual_depth d' from the parameter's walk in the probability space of
// its reference distribution, with every scaled score x = s / d becoming
// s / d'.  The scores, and so the outcome term, do not change; only the
// score prior does.  The chain's variables are (x, d), so the map
// x -> x d / d' enters with its Jacobian (d / d')^N, and the walk's
// asymmetry in d cancels the reference density of d:
//   ratio = exp(-dH_s_G_b_depths) (d / d')^N.
// The parameter move of the same set changes d with x held instead (every
// score rescaled); the outcome term then pins d as tightly as it pins the
// scores, which this move avoids.
#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"
#include "sampler/tuning.hpp"

namespace rankgroups {

bool MCMC::propose_depth_rescale() {
    std::mt19937& gen = random();
    const double d = theta[Parameter::individual_depth];
    const double step = std::exp(rung.tuning.depth_rescale_log_step);
    const double d_new = reference_walk(parameter_info(Parameter::individual_depth).reference, gen, d, step);

    bool accepted = false;
    bool inside = d_new >= constants::min_depth && d_new <= constants::max_depth;
    for (int i = 0; i < num_nodes && inside; ++i)
        inside = std::fabs(scores[i] / d_new) <= constants::max_scaled_score;
    if (inside) {
        std::vector<double>& saved = scratch.values;
        saved.assign(scaled_scores.begin(), scaled_scores.end());
        const double old_prior = terms[Term::H_s_G_b_depths];
        theta[Parameter::individual_depth] = d_new;
        for (int i = 0; i < num_nodes; ++i) scaled_scores[i] = scores[i] / d_new;
        for (int r = 0; r < num_groups; ++r) group_scaled_score_sums[slot_of_label[r]] = 0.0;
        for (int i = 0; i < num_nodes; ++i) group_scaled_score_sums[group_of[i]] += scaled_scores[i];
        const double new_prior = calculate_H_s_G_b_depths();
        const double log_ratio = -(new_prior - old_prior) - num_nodes * std::log(d_new / d);
        accepted = uniform_random(gen) < std::exp(log_ratio);
        if (accepted) {
            terms[Term::H_s_G_b_depths] = new_prior;
        } else {
            theta[Parameter::individual_depth] = d;
            scaled_scores.assign(saved.begin(), saved.end());
            for (int r = 0; r < num_groups; ++r) group_scaled_score_sums[slot_of_label[r]] = 0.0;
            for (int i = 0; i < num_nodes; ++i) group_scaled_score_sums[group_of[i]] += scaled_scores[i];
        }
    }
    if (rung.tuning.adapting) adapt_log_step(rung.tuning.depth_rescale_log_step, rung.tuning.depth_rescale_proposals, accepted);
    return accepted;
}

}  // namespace rankgroups
