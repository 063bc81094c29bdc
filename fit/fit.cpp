// A complete fit: the settings are checked, the chains run on a bounded
// pool of threads, and the samples are gathered in chain order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fit/fit.hpp"
#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace {

[[noreturn]] void reject(const std::string& message) { throw std::invalid_argument(message); }


// A given parameter value must be one the sampler state accepts; a starting
// value of a free depth as well.  The message names the setting.
void check_given_value(const char* setting, Parameter p, const std::optional<double>& value,
                       bool data_has_ties) {
    if (!value) return;
    try {
        validate_parameter_value(p, *value, data_has_ties);
    } catch (const std::invalid_argument& e) {
        if (std::string(setting) == parameter_name(p)) throw;
        reject(std::string(setting) + ": " + e.what());
    }
}

}  // namespace

void validate_fit_params(const FitParams& p) {
    const std::size_t num_nodes = p.wins.size();
    if (p.initial_partition.empty()) reject("initial_partition must hold at least one label");
    if (p.initial_partition.size() < num_nodes)
        reject("initial_partition has " + std::to_string(p.initial_partition.size()) +
               " entries, fewer than the " + std::to_string(num_nodes) + " nodes of wins");
    if (p.initial_scores.size() < num_nodes)
        reject("initial_scores has " + std::to_string(p.initial_scores.size()) +
               " entries, fewer than the " + std::to_string(num_nodes) + " nodes of wins");
    if (p.initial_scores.size() > p.initial_partition.size())
        reject("initial_scores has " + std::to_string(p.initial_scores.size()) +
               " entries, more than the " + std::to_string(p.initial_partition.size()) +
               " nodes of initial_partition");
    // Written so that NaN is refused; no limit at all is inf.
    if (!(p.timeout > 0.0)) reject("timeout must be a positive number of seconds, got " + shortest(p.timeout));
    if (p.num_tempering_chains < 1)
        reject("num_tempering_chains must be at least 1, got " +
               std::to_string(p.num_tempering_chains));
    // The ladder takes logarithms of beta.
    if (p.num_tempering_chains > 1 && !(p.beta > 0.0 && std::isfinite(p.beta)))
        reject("beta must be positive and finite with more than one tempering chain, got " +
               shortest(p.beta));
    if (!(p.beta >= 0.0 && std::isfinite(p.beta)))
        reject("beta must be non-negative and finite, got " + shortest(p.beta));
    if (p.start == Start::search && p.partition_fixed)
        reject("start='search' looks for a starting partition, which partition_fixed holds; use one of them");
    if (p.num_chains < 0) reject("num_chains must not be negative, got " + std::to_string(p.num_chains));
    if (p.samples_per_chain < 0)
        reject("samples_per_chain must not be negative, got " + std::to_string(p.samples_per_chain));
    if (static_cast<std::int64_t>(p.num_chains) * p.samples_per_chain > INT_MAX)
        reject("num_chains x samples_per_chain must not exceed " + std::to_string(INT_MAX));

    // A ties_parameter of 0 is only refused when some tie can occur; the
    // states read the ties of the partition's nodes.
    bool data_has_ties = false;
    const std::size_t tie_lists = std::min(p.ties.size(), p.initial_partition.size());
    for (std::size_t i = 0; i < tie_lists && !data_has_ties; ++i)
        for (const Contest& c : p.ties[i])
            if (c.weight > 0.0) data_has_ties = true;
    const std::size_t advantaged_tie_lists = std::min(p.advantaged.ties.size(), p.initial_partition.size());
    for (std::size_t i = 0; i < advantaged_tie_lists && !data_has_ties; ++i)
        for (const Contest& c : p.advantaged.ties[i])
            if (c.weight > 0.0) data_has_ties = true;

    check_given_value("variation_in", Parameter::variation_in, p.variation_in, data_has_ties);
    check_given_value("variation_out", Parameter::variation_out, p.variation_out, data_has_ties);
    check_given_value("degree_correction", Parameter::degree_correction, p.degree_correction,
                      data_has_ties);
    check_given_value("individual_depth", Parameter::individual_depth, p.individual_depth,
                      data_has_ties);
    check_given_value("initial_individual_depth", Parameter::individual_depth,
                      p.initial_individual_depth, data_has_ties);
    check_given_value("group_depth", Parameter::group_depth, p.group_depth, data_has_ties);
    check_given_value("initial_group_depth", Parameter::group_depth, p.initial_group_depth,
                      data_has_ties);
    check_given_value("ties_parameter", Parameter::ties_parameter, p.ties_parameter, data_has_ties);
    check_given_value("order_effect", Parameter::order_effect, p.order_effect, data_has_ties);

    // Starting scores within what the arithmetic carries (limits in
    // numerics/constants.hpp).  Against a given starting depth the scaled
    // scores are checked too; a drawn depth is raised where needed instead
    // (build_state), so a draw can never make a valid call fail.
    const int n = static_cast<int>(num_nodes);
    if (p.individual_depth)
        validate_scores(p.initial_scores, n, *p.individual_depth, "initial_scores", "individual_depth");
    else if (p.initial_individual_depth)
        validate_scores(p.initial_scores, n, *p.initial_individual_depth, "initial_scores",
                        "initial_individual_depth");
    else
        validate_scores(p.initial_scores, n, constants::max_depth, "initial_scores", "individual_depth");
}

void validate_group_settings(const FitParams& p) {
    if (p.initial_partition.empty()) return;  // validate_fit_params refuses it
    const int max_label = *std::max_element(p.initial_partition.begin(), p.initial_partition.end());
    if (max_label == INT_MAX)
        reject("initial_partition holds the label " + std::to_string(INT_MAX) +
               "; labels must be below it");
    if (!p.num_groups) return;
    const std::size_t num_nodes = p.initial_partition.size();
    const int given = *p.num_groups;
    if (given < 1 || static_cast<std::size_t>(given) > num_nodes)
        reject("num_groups must be from 1 to the " + std::to_string(num_nodes) + " nodes, got " +
               std::to_string(given));
    std::vector<int> labels(p.initial_partition);
    std::sort(labels.begin(), labels.end());
    const auto distinct = std::unique(labels.begin(), labels.end()) - labels.begin();
    if (distinct != given)
        reject("num_groups is " + std::to_string(given) + " but initial_partition has " +
               std::to_string(distinct) +
               " groups; the states start with (and, num_groups being given, keep) the groups of "
               "initial_partition");
}

int chain_threads(int num_chains) {
    const unsigned hardware = std::thread::hardware_concurrency();  // 0 when unknown
    const int cap = hardware == 0 ? 1 : static_cast<int>(std::min<unsigned>(hardware, INT_MAX));
    return std::max(1, std::min(num_chains, cap));
}

// The fit's one contest graph, from the lists that params hands over.
// Nothing is built for a fit without chains, which builds no state.
FitGraph build_fit_graph(FitParams& params) {
    FitGraph built;
    if (params.num_chains <= 0) return built;
    try {
        built.graph = contest_graph_for(std::move(params.wins), std::move(params.ties),
                                        params.initial_partition, params.initial_scores,
                                        std::move(params.advantaged));
    } catch (...) {
        built.failure = std::current_exception();
    }
    params.wins = ContestTable();
    params.ties = ContestTable();
    params.advantaged = AdvantagedLists();
    return built;
}

FitResult fit(FitParams params) {
    validate_fit_params(params);
    validate_group_settings(params);
    int default_num_groups =
        1 + *std::max_element(params.initial_partition.begin(), params.initial_partition.end());
    std::atomic<int> completed_samples{0};
    const int total_samples = params.num_chains * params.samples_per_chain;
    const int num_chains = params.num_chains;
    const int num_nodes = static_cast<int>(params.wins.size());

    // The workers share everything below by reference: nothing may leave
    // this function while one still runs, so every started thread is joined
    // before anything is returned or thrown.  The time budget counts the
    // building of the graph too.
    std::atomic<bool> abandon{false};
    const ChainControl control{std::chrono::steady_clock::now(), &abandon};
    const FitGraph graph = build_fit_graph(params);
    std::vector<int> start_partition;
    if (params.start == Start::search && graph.graph) {
        SearchedStart start = search_start(params, graph, control);
        start_partition = start.partition;
        params.initial_partition = std::move(start.partition);
        params.initial_scores = std::move(start.scores);
        default_num_groups = 1 + *std::max_element(start_partition.begin(), start_partition.end());
    }
    std::vector<ChainRun> recorded(num_chains);
    std::vector<std::exception_ptr> failures(num_chains);
    std::atomic<int> next_chain{0};
    auto worker = [&] {
        // Each chain runs start to finish here, drawing from its own generator.
        for (int i = next_chain.fetch_add(1); i < num_chains; i = next_chain.fetch_add(1)) {
            try {
                recorded[i] = run_chain(i, params, graph, default_num_groups, completed_samples, total_samples,
                                        control);
            } catch (...) {
                failures[i] = std::current_exception();
                abandon = true;
            }
        }
    };

    std::vector<std::thread> threads;
    std::exception_ptr start_failure;
    if (num_chains > 0) {
        const int wanted = chain_threads(num_chains);
        threads.reserve(wanted);
        try {
            for (int k = 0; k < wanted; ++k) threads.emplace_back(worker);
        } catch (...) {
            // Fewer threads still run every chain; none at all is an error.
            start_failure = std::current_exception();
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (num_chains > 0 && threads.empty()) {
        try {
            std::rethrow_exception(start_failure);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("fit: could not start a thread for the chains: ") + e.what());
        }
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);

    std::size_t count = 0;
    for (const ChainRun& chain : recorded) count += chain.samples.size();
    std::vector<SampleState> samples;
    samples.reserve(count);
    for (ChainRun& chain : recorded) {
        std::move(chain.samples.begin(), chain.samples.end(), std::back_inserter(samples));
        std::vector<SampleState>().swap(chain.samples);
    }
    FitResult result(num_nodes, std::move(samples));
    result.moves = params.moves;
    result.has_advantaged = graph.graph && graph.graph->has_advantaged;
    if (static_cast<std::int64_t>(count) < static_cast<std::int64_t>(total_samples))
        result.end = params.stop_requested != nullptr && params.stop_requested->load() ? FitEnd::stopped
                                                                                       : FitEnd::timeout;
    result.start_partition = std::move(start_partition);
    for (ChainRun& chain : recorded) {
        result.ladders.push_back(std::move(chain.betas));
        result.exchange_rates.push_back(std::move(chain.exchange_rates));
    }
    return result;
}

}  // namespace rankgroups
