// The group shift of the posterior move set: every scaled score of one group
// moves by the same delta = h z.  Contests inside the group keep their
// outcome probabilities, so only its contests with other groups enter the
// outcome change; the group's level is what moves.  A symmetric walk with a
// step h that adapts during burn-in, accepted on the change of
// beta H_Adir_G_A_s_nu + H_s_G_b_depths.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/adaptive_step.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

namespace {

// The change of the outcome term when every member of `slot` moves from
// score s to d (x + delta); contests within the group do not change.
double outcome_change_of_shift(const ChainState& s, int slot, double delta) {
    const double nu = s.theta[Parameter::ties_parameter], log_nu = std::log(nu);
    const double d = s.theta[Parameter::individual_depth];
    OutcomeChange change;
    for (int i : s.partition.group_members[slot]) {
        const double old_i = s.ranking.scores[i], new_i = d * (s.ranking.scaled_scores[i] + delta);
        for_each_contest_of(s, i, [&](double weight, int j, double own_shift, double other_shift, Result result) {
            if (s.partition.group_of[j] == slot) return;
            const double other = s.ranking.scores[j] + other_shift;
            add_result_change(change, weight, old_i + own_shift, new_i + own_shift, other, result, nu, log_nu);
        });
    }
    return change.value();
}

}  // namespace

bool propose_group_shift(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const int slot = s.partition.slot_of_label[uniform_int(gen, 0, s.partition.num_groups - 1)];
    const double delta = m.steps[0].scale() * standard_normal(gen);
    const double n = s.partition.node_counts[slot], S = s.ranking.group_scaled_score_sums[slot];
    for (int i : s.partition.group_members[slot])
        if (!score_within_limits(s.ranking.scaled_scores[i] + delta, s.theta[Parameter::individual_depth])) {
            m.adapt(0, false);
            return false;
        }

    // Members' own terms sum (x + delta)^2 - x^2 = 2 delta S + n delta^2.
    const double d_prior = delta * (2.0 * S + n * delta) +
                           H_s_group_change(n, S, n * delta, s.theta[Parameter::individual_depth],
                                            s.theta[Parameter::group_depth]);
    const double d_outcomes = outcome_change_of_shift(s, slot, delta);

    const bool accepted = uniform_random(gen) < std::exp(-(s.beta * d_outcomes + d_prior));
    if (accepted) {
        double sum = 0.0;
        for (int i : s.partition.group_members[slot]) {
            s.ranking.scaled_scores[i] += delta;
            s.ranking.scores[i] = s.theta[Parameter::individual_depth] * s.ranking.scaled_scores[i];
            sum += s.ranking.scaled_scores[i];
        }
        s.ranking.group_scaled_score_sums[slot] = sum;
        s.terms[Term::H_Adir_G_A_s_nu] += d_outcomes;
        s.terms[Term::H_s_G_b_depths] += d_prior;
    }
    m.adapt(0, accepted);
    return accepted;
}

std::vector<AdaptiveStep> group_shift_steps(const ChainState&) { return {AdaptiveStep{std::log(0.5)}}; }

}  // namespace rankgroups
