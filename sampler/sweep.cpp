// Sweeps: num_nodes proposals each, every proposal of a kind drawn with the
// kinds' weights, then a full bookkeeping check per call.
#include <chrono>
#include <string>

#include "numerics/diagnostics.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

void MCMC::MCMC_sweep(double beta_, int num_sweeps) {
    beta = beta_;
    move_weights = MoveWeights{};
    move_weights.parameter_move = static_cast<double>(free_parameters.size());
    if (!partition_fixed) move_weights.single_site_move = num_nodes;
    if (!scores_fixed) move_weights.score_move = num_nodes;

    for (int sweep = 1; sweep <= num_sweeps; ++sweep)
        for (int j = 1; j <= num_nodes; ++j) {
            if (verbose)
                print("MCMC sweep " + std::to_string(sweep) + ", proposal " + std::to_string(j) +
                      " of " + std::to_string(num_nodes));
            propose_move();
        }
    check_state_bookkeeping(true);
}

void MCMC::propose_move() {
    const auto start = std::chrono::system_clock::now();
    const double u = uniform_random(rng());
    const MoveWeights& w = move_weights;
    const double total = (w.single_site_move + w.score_move) + w.parameter_move;
    if (!(total > 0.0)) return;
    // Walk the kinds, choosing the first whose running share exceeds u.
    double running = w.single_site_move;
    if (w.single_site_move > 0.0 && running / total > u) {
        propose_single_site_move();
        time_single_site_proposals += seconds_between(start, std::chrono::system_clock::now());
        return;
    }
    running += w.score_move;
    if (w.score_move > 0.0 && running / total > u) {
        propose_score_move();
        return;
    }
    running += w.parameter_move;
    if (w.parameter_move > 0.0 && running / total > u) {
        propose_parameter_move();
        time_parameter_proposals += seconds_between(start, std::chrono::system_clock::now());
    }
}

}  // namespace rankgroups
