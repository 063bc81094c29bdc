// The single-score move of the posterior move set that proposes from a
// Newton step.  With the partition, the parameters and the other scores
// held, node i's scaled score x has the conditional
//   -ln pi(x) = beta A(d x) + x^2 - (k / t) (S_rest + x)^2 + const,
// A node i's share of the outcome term at score d x (d = individual_depth),
// S_rest the scaled scores of i's group without i, k = g^2 / d^2 and
// t = 1 + n k (the group term of the score prior).  Every part is convex in
// x: the Bradley-Terry-Davidson term is log-concave in a score, and the
// prior's curvature 2 (1 - k / t) is positive since t > k.  So the Newton
// step from x,
//   x' ~ N(x - U'(x) / U''(x), 1 / U''(x)),  U = -ln pi,
// is a Gaussian close to the conditional itself, and a proposal from it is
// accepted most of the time and lands about where an exact draw would.  The
// reverse proposal is the Newton step from x', so the Metropolis-Hastings
// ratio is
//   exp(-(U(x') - U(x))) q(x | x') / q(x' | x).
// No step size to adapt: the curvature sets it.  Compared with the random
// walk on the same score, it forgets the score in about one proposal
// instead of several, for one more evaluation of the contests' chances.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

namespace {

// The Newton step's Gaussian at x: its mean and its precision.
struct NewtonStep {
    double mean, precision;
    double log_density(double y) const {
        const double r = y - mean;
        return 0.5 * std::log(precision) - 0.5 * precision * r * r;
    }
};

}  // namespace

bool propose_score_newton(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const int i = uniform_int(gen, 0, s.contests.num_nodes - 1);
    const int slot = s.partition.group_of[i];
    const double z = s.ranking.scaled_scores[i];
    const double d = s.theta[Parameter::individual_depth], g = s.theta[Parameter::group_depth];
    const double n = s.partition.node_counts[slot], S = s.ranking.group_scaled_score_sums[slot];
    const double k = (g * g) / (d * d), pull = k / (n * k + 1.0);
    const double S_rest = S - z;

    // U'(x) and U''(x) from the outcome share's derivatives in the score
    // (times d and d^2 for the scaled score) and the prior's.
    auto newton_step = [&](double x, const ScoreConditional& outcomes) {
        const double slope = s.beta * d * outcomes.slope + 2.0 * x - 2.0 * pull * (S_rest + x);
        const double curvature = s.beta * d * d * outcomes.curvature + 2.0 * (1.0 - pull);
        return NewtonStep{x - slope / curvature, curvature};
    };

    const ScoreConditional here = score_conditional(s, i, s.ranking.scores[i]);
    const NewtonStep forward = newton_step(z, here);
    const double z_new = forward.mean + standard_normal(gen) / std::sqrt(forward.precision);
    if (!score_within_limits(z_new, d)) return false;

    const ScoreConditional there = score_conditional(s, i, d * z_new);
    const NewtonStep backward = newton_step(z_new, there);
    const double delta = z_new - z;
    const double d_outcomes = there.share - here.share;
    // Node i's own prior term x^2 and its group's term, as differences.
    const double d_prior = delta * (z + z_new) + H_s_group_change(n, S, delta, d, g);
    const double log_ratio =
        -(s.beta * d_outcomes + d_prior) + backward.log_density(z) - forward.log_density(z_new);

    if (!(uniform_random(gen) < std::exp(log_ratio))) return false;
    s.ranking.scaled_scores[i] = z_new;
    s.ranking.group_scaled_score_sums[slot] = S + delta;
    s.ranking.sum_roundings += 1.0;
    s.terms[Term::H_Adir_G_A_s_nu] += d_outcomes;
    s.terms[Term::H_s_G_b_depths] += d_prior;
    s.ranking.scores[i] = d * z_new;
    return true;
}

}  // namespace rankgroups
