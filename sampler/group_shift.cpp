// The group shift of the posterior move set: every scaled score of one group
// moves by the same delta = h z.  Contests inside the group keep their
// outcome probabilities, so only its contests with other groups enter the
// outcome change; the group's level is what moves.  A symmetric walk with a
// step h that adapts during burn-in, accepted on the change of
// beta H_Adir_G_A_s_nu + H_s_G_b_depths.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/description_length.hpp"
#include "sampler/tuning.hpp"

namespace rankgroups {

namespace {

// The same for member i's contests with an advantaged side, whose
// advantaged node plays with its score plus eta.
void add_advantaged_changes(const MCMC& s, int slot, int i, double old_i, double new_i, OutcomeChange& change) {
    const ContestGraph& g = *s.graph;
    const double nu = s.theta[Parameter::ties_parameter], log_nu = std::log(nu), eta = s.theta[Parameter::order_effect];
    const double old_hosting = old_i + eta, new_hosting = new_i + eta;
    for (const Contest& c : g.hosting_wins[i])
        if (s.group_of[c.node] != slot)
            add_win_change(change, c.weight, old_hosting, s.scores[c.node], new_hosting, s.scores[c.node], nu);
    for (const Contest& c : g.hosting_losses[i])
        if (s.group_of[c.node] != slot)
            add_win_change(change, c.weight, s.scores[c.node], old_hosting, s.scores[c.node], new_hosting, nu);
    for (const Contest& c : g.hosting_ties[i])
        if (s.group_of[c.node] != slot)
            add_tie_change(change, c.weight, old_hosting, s.scores[c.node], new_hosting, s.scores[c.node], nu, log_nu);
    for (const Contest& c : g.visiting_wins[i]) {
        if (s.group_of[c.node] == slot) continue;
        const double host = s.scores[c.node] + eta;
        add_win_change(change, c.weight, old_i, host, new_i, host, nu);
    }
    for (const Contest& c : g.visiting_losses[i]) {
        if (s.group_of[c.node] == slot) continue;
        const double host = s.scores[c.node] + eta;
        add_win_change(change, c.weight, host, old_i, host, new_i, nu);
    }
    for (const Contest& c : g.visiting_ties[i]) {
        if (s.group_of[c.node] == slot) continue;
        const double host = s.scores[c.node] + eta;
        add_tie_change(change, c.weight, old_i, host, new_i, host, nu, log_nu);
    }
}

// The change of the outcome term when every member of `slot` moves from
// score s to d (x + delta); contests within the group do not change.
double outcome_change_of_shift(const MCMC& s, int slot, double delta) {
    const double nu = s.theta[Parameter::ties_parameter], log_nu = std::log(nu), d = s.theta[Parameter::individual_depth];
    OutcomeChange change;
    for (int i : s.group_members[slot]) {
        const double old_i = s.scores[i], new_i = d * (s.scaled_scores[i] + delta);
        for (const Contest& c : s.wins[i]) {
            if (s.group_of[c.node] == slot) continue;
            const double other = s.scores[c.node];
            add_win_change(change, c.weight, old_i, other, new_i, other, nu);
        }
        for (const Contest& c : s.losses[i]) {
            if (s.group_of[c.node] == slot) continue;
            const double other = s.scores[c.node];
            add_win_change(change, c.weight, other, old_i, other, new_i, nu);
        }
        for (const Contest& c : s.ties[i]) {
            if (s.group_of[c.node] == slot) continue;
            const double other = s.scores[c.node];
            add_tie_change(change, c.weight, old_i, other, new_i, other, nu, log_nu);
        }
        if (s.graph->has_advantaged) add_advantaged_changes(s, slot, i, old_i, new_i, change);
    }
    return change.value();
}

}  // namespace

bool MCMC::propose_group_shift() {
    std::mt19937& gen = random();
    const int slot = slot_of_label[uniform_int(gen, 0, num_groups - 1)];
    const double delta = std::exp(rung.tuning.group_shift_log_step) * standard_normal(gen);
    const double n = node_counts[slot], S = group_scaled_score_sums[slot];
    for (int i : group_members[slot])
        if (!score_within_limits(scaled_scores[i] + delta, theta[Parameter::individual_depth])) {
            if (rung.tuning.adapting)
                adapt_log_step(rung.tuning.group_shift_log_step, rung.tuning.group_shift_proposals, false);
            return false;
        }

    // Members' own terms sum (x + delta)^2 - x^2 = 2 delta S + n delta^2.
    const double d_prior = delta * (2.0 * S + n * delta) +
                           H_s_group_change(n, S, n * delta, theta[Parameter::individual_depth], theta[Parameter::group_depth]);
    const double d_outcomes = outcome_change_of_shift(*this, slot, delta);

    const bool accepted = uniform_random(gen) < std::exp(-(beta * d_outcomes + d_prior));
    if (accepted) {
        double sum = 0.0;
        for (int i : group_members[slot]) {
            scaled_scores[i] += delta;
            scores[i] = theta[Parameter::individual_depth] * scaled_scores[i];
            sum += scaled_scores[i];
        }
        group_scaled_score_sums[slot] = sum;
        terms[Term::H_Adir_G_A_s_nu] += d_outcomes;
        terms[Term::H_s_G_b_depths] += d_prior;
    }
    if (rung.tuning.adapting) adapt_log_step(rung.tuning.group_shift_log_step, rung.tuning.group_shift_proposals, accepted);
    return accepted;
}

}  // namespace rankgroups
