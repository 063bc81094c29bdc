// Adaptation of proposal scales during burn-in: a Robbins-Monro step on the
// logarithm of the scale towards a target acceptance rate, with a gain that
// decays so that the scale settles.
#pragma once

#include <algorithm>
#include <cmath>

#include "numerics/constants.hpp"

namespace rankgroups {

// The score prior is truncated where the arithmetic of the description
// length holds (numerics/constants.hpp): a move that would put a scaled
// score or a score beyond these limits is rejected, which keeps every move
// exact for the truncated prior.
inline bool score_within_limits(double scaled_score, double individual_depth) {
    return std::fabs(scaled_score) <= constants::max_scaled_score &&
           std::fabs(individual_depth * scaled_score) <= constants::max_score;
}

// One-dimensional random-walk proposals do best at about this acceptance.
inline constexpr double target_acceptance = 0.44;

inline void adapt_log_step(double& log_step, int& count, bool accepted) {
    ++count;
    const double gain = std::pow(static_cast<double>(count), -0.6);
    log_step += gain * ((accepted ? 1.0 : 0.0) - target_acceptance);
    log_step = std::clamp(log_step, -14.0, 7.0);  // scales between about 1e-6 and 1e3
}

}  // namespace rankgroups
