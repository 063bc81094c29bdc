// Sweeps: num_nodes proposals each, every proposal of a kind drawn from the
// state's move set with the kinds' weights, then a full bookkeeping check per
// call.
#include "sampler/mcmc.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "numerics/diagnostic_output.hpp"
#include "numerics/random.hpp"
#include "sampler/moves/move_table.hpp"
#include "sampler/state/bookkeeping_check.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

MCMC::MCMC(std::shared_ptr<const ContestGraph> graph, const StateSettings& settings)
    : chain(std::move(graph), settings) {
    const int kinds = move_table(chain.freedom.moves).count;
    rung.steps.resize(kinds);
    rung.weights.assign(kinds, 0.0);
    rung.counts.assign(kinds, MoveCount{});
    reset_steps();
}

MCMC make_state(ContestTable wins, ContestTable ties, const StateSettings& settings, AdvantagedLists advantaged) {
    return MCMC(contest_graph_for(std::move(wins), std::move(ties), settings.partition, settings.scores,
                                  std::move(advantaged)),
                settings);
}

void MCMC::reset_steps() {
    const MoveTable table = move_table(chain.freedom.moves);
    for (int k = 0; k < table.count; ++k)
        rung.steps[k] =
            table.kinds[k].initial_steps ? table.kinds[k].initial_steps(chain) : std::vector<AdaptiveStep>{};
}

bool MCMC::MCMC_sweep(double beta, int num_sweeps, SweepStop* stop) {
    // The moves accept with exp(-beta dH): a negative beta favours longer
    // descriptions (and, with the posterior moves, makes no distribution at
    // all), an infinite one gives inf * 0 = NaN for a move that changes no
    // term, and NaN decides nothing.  Refused before anything is drawn.
    if (!(beta >= 0.0 && std::isfinite(beta)))
        throw std::invalid_argument("beta must be non-negative and finite, got " + shortest(beta));
    chain.beta = beta;
    const MoveTable table = move_table(chain.freedom.moves);
    for (int k = 0; k < table.count; ++k) rung.weights[k] = table.kinds[k].weight(chain, library.get());

    bool whole = true;
    const int num_nodes = chain.contests.num_nodes;
    for (int sweep = 1; sweep <= num_sweeps && whole; ++sweep)
        for (int j = 1; j <= num_nodes; ++j) {
            if (verbose)
                print("MCMC sweep " + std::to_string(sweep) + ", proposal " + std::to_string(j) + " of " +
                      std::to_string(num_nodes));
            propose_move();
            if (stop && stop->after_proposal()) {
                whole = false;
                break;
            }
        }
    check_state_bookkeeping(chain, true);
    return whole;
}

void MCMC::propose_move() {
    const MoveTable table = move_table(chain.freedom.moves);
    const auto start = table.timed ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{};
    const double u = uniform_random(chain.random());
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
            MoveContext context{chain, rung.steps[k], rung.adapting, library.get()};
            MoveCount& count = rung.counts[k];
            ++count.proposed;
            count.accepted += kind.propose(context);
            if (kind.timer) chain.timers.*kind.timer += seconds_between(start, std::chrono::system_clock::now());
            return;
        }
    }
}

}  // namespace rankgroups
