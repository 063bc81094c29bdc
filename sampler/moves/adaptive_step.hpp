// Adaptation of proposal scales during burn-in: a Robbins-Monro step on the
// logarithm of the scale towards a target acceptance rate, with a gain that
// decays so that the scale settles.
#pragma once

#include <algorithm>
#include <cmath>

namespace rankgroups {

// One-dimensional random-walk proposals do best at about this acceptance.
inline constexpr double target_acceptance = 0.44;

// One adaptive proposal scale: its logarithm, and how many proposals have
// adapted it (the gain decays with them).
struct AdaptiveStep {
    double log_step = 0.0;
    int proposals = 0;

    double scale() const { return std::exp(log_step); }

    void adapt(bool accepted) {
        ++proposals;
        const double gain = std::pow(static_cast<double>(proposals), -0.6);
        log_step += gain * ((accepted ? 1.0 : 0.0) - target_acceptance);
        log_step = std::clamp(log_step, -14.0, 7.0);  // scales between about 1e-6 and 1e3
    }
};

}  // namespace rankgroups
