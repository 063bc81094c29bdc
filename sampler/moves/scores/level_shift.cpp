// The level shift of the posterior move set: every scaled score moves by
// the same delta.  The outcome term depends on score differences only, so it
// does not change, and the score prior changes by exactly
//   a delta^2 + b delta,  a = sum_r n_r / t_r,  b = 2 sum_r S_r / t_r
// (t_r = 1 + n_r g^2 / d^2): the node terms give 2 delta sum x + N delta^2,
// the group terms -(g^2 / d^2) (2 n_r S_r delta + n_r^2 delta^2) / t_r.  So
// delta is drawn from its exact conditional N(-b / 2a, 1 / 2a): a Gibbs step
// along the direction that single-score moves can only cross slowly.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

bool propose_level_shift(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const double k = (s.theta[Parameter::group_depth] * s.theta[Parameter::group_depth]) /
                     (s.theta[Parameter::individual_depth] * s.theta[Parameter::individual_depth]);
    double a = 0.0, b = 0.0;
    for (int r = 0; r < s.partition.num_groups; ++r) {
        const int slot = s.partition.slot_of_label[r];
        const double n = s.partition.node_counts[slot];
        const double t = n * k + 1.0;
        a += n / t;
        b += 2.0 * s.ranking.group_scaled_score_sums[slot] / t;
    }
    const double delta = -b / (2.0 * a) + std::sqrt(0.5 / a) * standard_normal(gen);
    if (!std::isfinite(delta)) return false;
    // Within the truncated prior the draw is an independent proposal from the
    // untruncated conditional, accepted exactly when it stays inside.
    for (int i = 0; i < s.contests.num_nodes; ++i)
        if (!score_within_limits(s.ranking.scaled_scores[i] + delta, s.theta[Parameter::individual_depth]))
            return false;

    for (int i = 0; i < s.contests.num_nodes; ++i) {
        s.ranking.scaled_scores[i] += delta;
        s.ranking.scores[i] = s.theta[Parameter::individual_depth] * s.ranking.scaled_scores[i];
    }
    for (int r = 0; r < s.partition.num_groups; ++r) {
        const int slot = s.partition.slot_of_label[r];
        s.ranking.group_scaled_score_sums[slot] += s.partition.node_counts[slot] * delta;
    }
    s.ranking.sum_roundings += 1.0;
    s.terms[Term::H_s_G_b_depths] += delta * (a * delta + b);
    return true;
}

}  // namespace rankgroups
