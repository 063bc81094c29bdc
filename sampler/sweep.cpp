// Sweeps: num_nodes proposals each, every proposal of a kind drawn from the
// state's move set with the kinds' weights, then a full bookkeeping check per
// call.
#include <chrono>
#include <stdexcept>
#include <string>

#include "numerics/diagnostics.hpp"
#include "numerics/random.hpp"
#include "sampler/move_table.hpp"

namespace rankgroups {

bool MCMC::MCMC_sweep(double beta_, int num_sweeps, SweepStop* stop) {
    // The moves accept with exp(-beta dH): a negative beta favours longer
    // descriptions (and, with the posterior moves, makes no distribution at
    // all), an infinite one gives inf * 0 = NaN for a move that changes no
    // term, and NaN decides nothing.  Refused before anything is drawn.
    if (!(beta_ >= 0.0 && std::isfinite(beta_)))
        throw std::invalid_argument("beta must be non-negative and finite, got " + shortest(beta_));
    beta = beta_;
    const MoveTable table = move_table(moves);
    for (int k = 0; k < table.count; ++k) rung.weights[k] = table.kinds[k].weight(*this);

    bool whole = true;
    for (int sweep = 1; sweep <= num_sweeps && whole; ++sweep)
        for (int j = 1; j <= num_nodes; ++j) {
            if (verbose)
                print("MCMC sweep " + std::to_string(sweep) + ", proposal " + std::to_string(j) +
                      " of " + std::to_string(num_nodes));
            propose_move();
            if (stop && stop->after_proposal()) {
                whole = false;
                break;
            }
        }
    check_state_bookkeeping(true);
    return whole;
}

void MCMC::propose_move() {
    const MoveTable table = move_table(moves);
    const auto start = table.timed ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{};
    const double u = uniform_random(random());
    double total = 0.0;
    const std::vector<double>& weights = rung.weights;
    for (int k = 0; k < table.count; ++k) total += weights[k];
    if (!(total > 0.0)) return;
    // Walk the kinds, choosing the first whose running share exceeds u.
    double running = 0.0;
    for (int k = 0; k < table.count; ++k) {
        running += weights[k];
        if (weights[k] > 0.0 && running / total > u) {
            const MoveKind& kind = table.kinds[k];
            MoveCount& count = rung.counts[k];
            ++count.proposed;
            count.accepted += (this->*kind.propose)();
            if (kind.timer) this->*kind.timer += seconds_between(start, std::chrono::system_clock::now());
            return;
        }
    }
}

}  // namespace rankgroups
