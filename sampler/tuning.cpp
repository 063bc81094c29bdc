// Starting proposal scales of the posterior moves.
#include <cmath>

#include "sampler/mcmc.hpp"

namespace rankgroups {

void MCMC::initialise_tuning() {
    rung.tuning = Tuning{};
    rung.tuning.score_log_steps.assign(num_nodes, 0.0);
    rung.tuning.score_proposals.assign(num_nodes, 0);
    // A node's scaled score has prior curvature 2 and, at beta = 1, about
    // d^2 D_i / 4 from its contests (D_i their weight); 2.4 over the root of
    // the curvature is the classic choice for a one-dimensional walk.
    const double d2 = theta[Parameter::individual_depth] * theta[Parameter::individual_depth];
    for (int i = 0; i < num_nodes; ++i) {
        double D = 0.0;
        for (const Contest& c : A[i])
            if (c.node != i) D += c.weight;
        rung.tuning.score_log_steps[i] = std::log(2.4 / std::sqrt(2.0 + 0.25 * d2 * D));
    }
    rung.tuning.group_shift_log_step = std::log(0.5);
    rung.tuning.parameter_log_steps.fill(std::log(0.05));
    rung.tuning.depth_rescale_log_step = std::log(0.05);
    rung.tuning.group_depth_rescale_log_step = std::log(0.2);
    rung.tuning.spread_rescale_log_step = std::log(0.05);
}

}  // namespace rankgroups
