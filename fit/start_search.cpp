// The start of a fit that searches for its starting partition.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "fit/fit.hpp"
#include "fit/starting_values.hpp"
#include "fit/time_budget.hpp"
#include "numerics/constants.hpp"
#include "sampler/search/partition_search.hpp"

namespace rankgroups {

// Turns the given start of a fit into a searched one. search_start keeps the given partition and
// scores as its fallback, warms up scores and parameters with all nodes in one group, then passes
// that same state to the partition search. One time budget and one derived seed serve both stages.
const char* start_name(Start start) { return start == Start::given ? "given" : "search"; }

std::optional<Start> start_from_name(const std::string& name) {
    if (name == "given") return Start::given;
    if (name == "search") return Start::search;
    return std::nullopt;
}

namespace {

// Works on its own copy, cut to the n nodes, and sorts it because unique drops only adjacent
// repeats: 4, 1, 4 gives 2.
int distinct_labels(std::vector<int> labels, int n) {
    labels.resize(n);
    std::sort(labels.begin(), labels.end());
    return static_cast<int>(std::unique(labels.begin(), labels.end()) - labels.begin());
}

}  // namespace

SearchedStart search_start(const FitParams& p, const FitGraph& graph, const ChainControl& control) {
    const int n = graph.graph->num_nodes;
    SearchedStart start{std::vector<int>(p.initial_partition.begin(), p.initial_partition.begin() + n),
                        std::vector<double>(p.initial_scores.begin(), p.initial_scores.begin() + n)};
    TimeBudget budget(p.timeout, p.stop_requested, control);
    if (!budget.left()) return start;

    const int fixed_groups =
        p.num_groups ? *p.num_groups : (p.num_groups_fixed ? distinct_labels(p.initial_partition, n) : 0);
    // Added as unsigned, where a sum past the range wraps; signed overflow would be undefined.
    const int seed = static_cast<int>(static_cast<std::uint32_t>(p.seed) +
                                      static_cast<std::uint32_t>(constants::start_search_seed_offset));
    StateSettings settings;
    settings.partition.assign(n, 0);
    settings.partition_fixed = true;
    settings.scores = p.initial_scores;
    settings.scores_fixed = p.scores_fixed;
    settings.assortative = p.assortative;
    settings.parameters = search_starting_parameters(p, n);
    settings.seed = seed;
    settings.moves = MoveSet::posterior;
    MCMC s(graph.graph, settings);

    // Holds budget by reference and is passed to both the warm-up and the search, so budget must
    // outlive them.
    SweepStop stop([&budget] { return !budget.left(); },
                   std::chrono::nanoseconds(constants::chain_stop_interval_ns));
    s.rung.adapting = true;
    // A warm-up cut short falls back to the given partition and scores, dropping the half-warmed
    // state.
    if (!s.MCMC_sweep(1.0, constants::start_search_warmup_sweeps, &stop)) return start;
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    search_partition(s.chain, gen, fixed_groups, &stop);
    return {s.chain.partition.labels(), s.chain.ranking.scores};
}

}  // namespace rankgroups
