// The start of a fit that searches for its starting partition.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "fit/fit.hpp"
#include "fit/time_budget.hpp"
#include "numerics/constants.hpp"
#include "sampler/partition_search.hpp"

namespace rankgroups {

const char* start_name(Start start) { return start == Start::given ? "given" : "search"; }

std::optional<Start> start_from_name(const std::string& name) {
    if (name == "given") return Start::given;
    if (name == "search") return Start::search;
    return std::nullopt;
}

namespace {

// Neutral starting values of the parameters that were not given: the
// warm-up moves them before the search reads them.
constexpr double neutral_variation = 0.5, neutral_depth = 1.0, neutral_ties = 1.0;

int distinct_labels(std::vector<int> labels, int n) {
    labels.resize(n);
    std::sort(labels.begin(), labels.end());
    return static_cast<int>(std::unique(labels.begin(), labels.end()) - labels.begin());
}

// An individual_depth at which every starting score is a scaled score the
// state accepts.
double usable_individual_depth(const std::vector<double>& scores, int n) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(scores[i]));
    return std::max(neutral_depth, 2.0 * largest / constants::max_scaled_score);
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
    const double individual_depth = p.individual_depth ? *p.individual_depth
                                    : p.initial_individual_depth ? *p.initial_individual_depth
                                                                 : usable_individual_depth(p.initial_scores, n);
    const double group_depth = p.group_depth ? *p.group_depth : p.initial_group_depth.value_or(neutral_depth);
    const int seed = static_cast<int>(static_cast<std::uint32_t>(p.seed) +
                                      static_cast<std::uint32_t>(constants::start_search_seed_offset));
    StateSettings settings;
    settings.partition.assign(n, 0);
    settings.partition_fixed = true;
    settings.scores = p.initial_scores;
    settings.scores_fixed = p.scores_fixed;
    settings.assortative = p.assortative;
    const std::pair<Parameter, std::pair<double, bool>> starts[] = {
        {Parameter::variation_in, {p.variation_in.value_or(neutral_variation), p.variation_in.has_value()}},
        {Parameter::variation_out, {p.variation_out.value_or(neutral_variation), p.variation_out.has_value()}},
        {Parameter::degree_correction,
         {p.degree_correction.value_or(neutral_variation), p.degree_correction.has_value()}},
        {Parameter::individual_depth, {individual_depth, p.individual_depth.has_value()}},
        {Parameter::group_depth, {group_depth, p.group_depth.has_value()}},
        {Parameter::ties_parameter, {p.ties_parameter.value_or(neutral_ties), p.ties_parameter.has_value()}},
        {Parameter::order_effect, {p.order_effect.value_or(0.0), p.order_effect.has_value()}}};
    for (const auto& [parameter, start] : starts) {
        settings.parameters[parameter] = start.first;
        settings.parameters.fixed(parameter) = start.second;
    }
    settings.seed = seed;
    settings.moves = MoveSet::posterior;
    MCMC s(graph.graph, settings);

    SweepStop stop([&budget] { return !budget.left(); },
                   std::chrono::nanoseconds(constants::chain_stop_interval_ns));
    s.rung.tuning.adapting = true;
    if (!s.MCMC_sweep(1.0, constants::start_search_warmup_sweeps, &stop)) return start;
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    search_partition(s, gen, fixed_groups, &stop);
    return {s.partition(), s.scores};
}

}  // namespace rankgroups
