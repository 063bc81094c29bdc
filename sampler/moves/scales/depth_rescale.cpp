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
#include "sampler/moves/move_kind.hpp"
#include "sampler/moves/adaptive_step.hpp"
#include "sampler/model/description_length.hpp"

namespace rankgroups {

bool propose_depth_rescale(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const double d = s.theta[Parameter::individual_depth];
    const double step = m.steps[0].scale();
    const double d_new = reference_walk(parameter_info(Parameter::individual_depth).reference, gen, d, step);

    bool accepted = false;
    bool inside = d_new >= constants::min_depth && d_new <= constants::max_depth;
    for (int i = 0; i < s.contests.num_nodes && inside; ++i)
        inside = std::fabs(s.ranking.scores[i] / d_new) <= constants::max_scaled_score;
    if (inside) {
        std::vector<double>& saved = s.work.scratch.values;
        saved.assign(s.ranking.scaled_scores.begin(), s.ranking.scaled_scores.end());
        const double old_prior = s.terms[Term::H_s_G_b_depths];
        s.theta[Parameter::individual_depth] = d_new;
        for (int i = 0; i < s.contests.num_nodes; ++i) s.ranking.scaled_scores[i] = s.ranking.scores[i] / d_new;
        for (int r = 0; r < s.partition.num_groups; ++r)
            s.ranking.group_scaled_score_sums[s.partition.slot_of_label[r]] = 0.0;
        for (int i = 0; i < s.contests.num_nodes; ++i)
            s.ranking.group_scaled_score_sums[s.partition.group_of[i]] += s.ranking.scaled_scores[i];
        const double new_prior = calculate_H_s_G_b_depths(s);
        const double log_ratio = -(new_prior - old_prior) - s.contests.num_nodes * std::log(d_new / d);
        accepted = uniform_random(gen) < std::exp(log_ratio);
        if (accepted) {
            s.terms[Term::H_s_G_b_depths] = new_prior;
        } else {
            s.theta[Parameter::individual_depth] = d;
            s.ranking.scaled_scores.assign(saved.begin(), saved.end());
            for (int r = 0; r < s.partition.num_groups; ++r)
                s.ranking.group_scaled_score_sums[s.partition.slot_of_label[r]] = 0.0;
            for (int i = 0; i < s.contests.num_nodes; ++i)
                s.ranking.group_scaled_score_sums[s.partition.group_of[i]] += s.ranking.scaled_scores[i];
        }
    }
    m.adapt(0, accepted);
    return accepted;
}

std::vector<AdaptiveStep> depth_rescale_steps(const ChainState&) { return {AdaptiveStep{std::log(0.05)}}; }

}  // namespace rankgroups
