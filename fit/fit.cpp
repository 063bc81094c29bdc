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
#include "numerics/diagnostic_output.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace {

[[noreturn]] void reject(const std::string& message) { throw std::invalid_argument(message); }


// A given parameter value must be one the sampler state accepts; a starting
// value of a free depth as well.  The message names the setting.
void check_given_value(const std::string& setting, Parameter p, const std::optional<double>& value,
                       bool data_has_ties) {
    // An unset optional passes, so callers can hand over every setting without testing it first.
    if (!value) return;
    try {
        validate_parameter_value(p, *value, data_has_ties);
    } catch (const std::invalid_argument& e) {
        // When the setting carries the parameter's own name, the original exception goes on
        // unchanged. Otherwise, as for a name with the prefix initial_, the setting is put in
        // front of the message so that the user sees which of the two values was refused.
        if (setting == parameter_name(p)) throw;
        reject(setting + ": " + e.what());
    }
}

}  // namespace

// A setting of 0 stands for the whole ladder. run_chain passes the result to keep_top, which needs
// it between 1 and the number of rungs; validate_fit_params enforces that range.
int sampling_rungs(const FitSchedule& schedule) {
    return schedule.sampling_rungs > 0 ? schedule.sampling_rungs : schedule.num_tempering_chains;
}

// Keeps the work of an iteration about the same when fewer rungs sample: the sweeps of the full
// ladder are divided among the kept rungs, rounded up. With 10 sweeps per sample, 8 rungs and 3
// kept, 80 sweeps become (80 + 2) / 3 = 27 for each kept rung, 81 in total.
int sampling_sweeps_per_rung(const FitSchedule& schedule) {
    const long long kept = sampling_rungs(schedule);
    if (kept >= schedule.num_tempering_chains) return schedule.sweeps_per_sample;
    // Multiplied in 64 bits. validate_fit_params bounds this product by INT_MAX whenever
    // sampling_rungs is set, so the quotient fits the int it is cast to.
    const long long ladder_sweeps = static_cast<long long>(schedule.sweeps_per_sample) * schedule.num_tempering_chains;
    return static_cast<int>((ladder_sweeps + kept - 1) / kept);
}

// Throws std::invalid_argument at the first setting that fails, so the order matters: later checks
// rely on earlier ones, as the range of sampling_rungs relies on a ladder of at least one rung. It
// must run before build_fit_graph, which empties the contest lists read here.
void validate_fit_params(const FitParams& p) {
    const std::size_t num_nodes = p.wins.size();
    if (p.initial_partition.empty()) reject("initial_partition must hold at least one label");
    // The partition may cover more nodes than wins has lists for, but not fewer. The scores must
    // lie between the two sizes, so a node beyond wins may have a label without a score.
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
    if (p.sampling_rungs < 0 || p.sampling_rungs > p.num_tempering_chains)
        reject("sampling_rungs must be between 1 and num_tempering_chains (" +
               std::to_string(p.num_tempering_chains) + "), or 0 for all of them, got " +
               std::to_string(p.sampling_rungs));
    // Bounds the product that sampling_sweeps_per_rung forms. Without sampling_rungs all rungs are
    // kept and sweeps_per_sample is used as it is, so no limit is needed.
    if (p.sampling_rungs > 0 && p.sweeps_per_sample > 0 &&
        static_cast<long long>(p.sweeps_per_sample) * p.num_tempering_chains > INT_MAX)
        reject("sweeps_per_sample times num_tempering_chains must be at most " + std::to_string(INT_MAX) +
               " with sampling_rungs, got " + std::to_string(p.sweeps_per_sample) + " x " +
               std::to_string(p.num_tempering_chains));
    // The ladder takes logarithms of beta.
    if (p.num_tempering_chains > 1 && !(p.beta > 0.0 && std::isfinite(p.beta)))
        reject("beta must be positive and finite with more than one tempering chain, got " +
               shortest(p.beta));
    // Reached with a single rung, where beta is used directly and no logarithm is taken, so 0 is
    // allowed here. The comparison is negated so that NaN fails it.
    if (!(p.beta >= 0.0 && std::isfinite(p.beta)))
        reject("beta must be non-negative and finite, got " + shortest(p.beta));
    if (p.start == Start::search && p.partition_fixed)
        reject("start='search' looks for a starting partition, which partition_fixed holds; use one of them");
    if (p.num_chains < 0) reject("num_chains must not be negative, got " + std::to_string(p.num_chains));
    if (p.first_chain < 0) reject("first_chain must not be negative, got " + std::to_string(p.first_chain));
    // Chain numbers are ints, and both fit and combine_results add to first_chain in int
    // arithmetic; the sum is therefore checked in 64 bits first.
    if (static_cast<std::int64_t>(p.first_chain) + p.num_chains > INT_MAX)
        reject("first_chain + num_chains must not exceed " + std::to_string(INT_MAX));
    if (p.samples_per_chain < 0)
        reject("samples_per_chain must not be negative, got " + std::to_string(p.samples_per_chain));
    // fit multiplies these two as ints to get total_samples, which this check keeps from
    // overflowing.
    if (static_cast<std::int64_t>(p.num_chains) * p.samples_per_chain > INT_MAX)
        reject("num_chains x samples_per_chain must not exceed " + std::to_string(INT_MAX));

    // A ties_parameter of 0 is only refused when some tie can occur; the
    // states read the ties of the partition's nodes.
    bool data_has_ties = false;
    // The smaller size keeps the loop inside the table and ignores lists past the partition's
    // nodes. Only a weight above 0 counts, so a tie listed with weight 0 does not forbid a
    // ties_parameter of 0.
    const std::size_t tie_lists = std::min(p.ties.size(), p.initial_partition.size());
    for (std::size_t i = 0; i < tie_lists && !data_has_ties; ++i)
        for (const Contest& c : p.ties[i])
            if (c.weight > 0.0) data_has_ties = true;
    const std::size_t advantaged_tie_lists = std::min(p.advantaged.ties.size(), p.initial_partition.size());
    for (std::size_t i = 0; i < advantaged_tie_lists && !data_has_ties; ++i)
        for (const Contest& c : p.advantaged.ties[i])
            if (c.weight > 0.0) data_has_ties = true;

    // Each parameter can be set in two ways, held at a given value or merely started from an
    // initial one; both are checked here under their own setting names.
    for (int k = 0; k < num_parameters; ++k) {
        const std::string name = parameter_table[k].name;
        check_given_value(name, parameter_at(k), p.given[k], data_has_ties);
        check_given_value("initial_" + name, parameter_at(k), p.initial[k], data_has_ties);
    }

    // Starting scores within what the arithmetic carries (limits in
    // numerics/constants.hpp).  Against a given starting depth the scaled
    // scores are checked too; a drawn depth is raised where needed instead
    // (build_state), so a draw can never make a valid call fail.
    const int n = static_cast<int>(num_nodes);
    // A given depth takes precedence over an initial one. With neither, the scores are checked
    // against constants::max_depth.
    const std::size_t depth = static_cast<std::size_t>(Parameter::individual_depth);
    if (p.given[depth])
        validate_scores(p.initial_scores, n, *p.given[depth], "initial_scores", "individual_depth");
    else if (p.initial[depth])
        validate_scores(p.initial_scores, n, *p.initial[depth], "initial_scores", "initial_individual_depth");
    else
        validate_scores(p.initial_scores, n, constants::max_depth, "initial_scores", "individual_depth");
}

// The checks that concern labels and the number of groups. The early return protects the
// dereference of max_element, which would be invalid on an empty partition.
void validate_group_settings(const FitParams& p) {
    if (p.initial_partition.empty()) return;  // validate_fit_params refuses it
    const int max_label = *std::max_element(p.initial_partition.begin(), p.initial_partition.end());
    // Refusing INT_MAX keeps the largest label plus one representable as an int.
    if (max_label == INT_MAX)
        reject("initial_partition holds the label " + std::to_string(INT_MAX) +
               "; labels must be below it");
    if (!p.num_groups) return;
    const std::size_t num_nodes = p.initial_partition.size();
    const int given = *p.num_groups;
    if (given < 1 || static_cast<std::size_t>(given) > num_nodes)
        reject("num_groups must be from 1 to the " + std::to_string(num_nodes) + " nodes, got " +
               std::to_string(given));
    // Counts the distinct labels on a sorted copy, leaving the partition's node order intact.
    // Labels need not be consecutive: {5, 2, 0, 2} sorts to {0, 2, 2, 5} and has 3 groups, so
    // num_groups = 3 passes and 4 is refused.
    std::vector<int> labels(p.initial_partition);
    std::sort(labels.begin(), labels.end());
    const auto distinct = std::unique(labels.begin(), labels.end()) - labels.begin();
    if (distinct != given)
        reject("num_groups is " + std::to_string(given) + " but initial_partition has " +
               std::to_string(distinct) +
               " groups; the states start with (and, num_groups being given, keep) the groups of "
               "initial_partition");
}

// One thread per chain up to the hardware's limit, and at least one: 16 chains on 8 hardware
// threads get 8, while 3 chains get 3. An unknown hardware count is treated as 1.
int chain_threads(int num_chains) {
    const unsigned hardware = std::thread::hardware_concurrency();  // 0 when unknown
    const int cap = hardware == 0 ? 1 : static_cast<int>(std::min<unsigned>(hardware, INT_MAX));
    return std::max(1, std::min(num_chains, cap));
}

// The fit's one contest graph, from the lists that params hands over.
// Nothing is built for a fit without chains, which builds no state.
FitGraph build_fit_graph(FitParams& params) {
    // An exception is kept in the result instead of thrown, so each caller decides when to raise
    // it: find_start does so at once, while in fit it surfaces through build_states inside a
    // chain.
    FitGraph built;
    if (params.num_chains <= 0) return built;
    try {
        built.graph = contest_graph_for(std::move(params.wins), std::move(params.ties),
                                        params.initial_partition, params.initial_scores,
                                        std::move(params.advantaged));
    } catch (...) {
        built.failure = std::current_exception();
    }
    // A moved-from table has no guaranteed content, and a failure may come before anything was
    // moved. Assigning empty tables releases the lists either way; callers must read wins.size()
    // before this call.
    params.wins = ContestTable();
    params.ties = ContestTable();
    params.advantaged = AdvantagedLists();
    return built;
}

// Takes params by value because it empties the contest lists and may replace the starting
// partition and scores. All such changes happen before the first thread starts; from then on the
// workers only read params.
FitResult fit(FitParams params) {
    validate_fit_params(params);
    validate_group_settings(params);
    std::atomic<int> completed_samples{0};
    const int total_samples = params.num_chains * params.samples_per_chain;
    const int num_chains = params.num_chains;
    // Read now, since build_fit_graph leaves wins empty.
    const int num_nodes = static_cast<int>(params.wins.size());

    // The workers share everything below by reference: nothing may leave
    // this function while one still runs, so every started thread is joined
    // before anything is returned or thrown.  The time budget counts the
    // building of the graph too.
    std::atomic<bool> abandon{false};
    const ChainControl control{std::chrono::steady_clock::now(), &abandon};
    const FitGraph graph = build_fit_graph(params);
    std::vector<int> start_partition;
    // The search runs once, so all chains start from the same partition and scores. It is skipped
    // when there is no graph, either because no chains were asked for or because the build failed.
    if (params.start == Start::search && graph.graph) {
        SearchedStart start = search_start(params, graph, control);
        start_partition = start.partition;
        params.initial_partition = std::move(start.partition);
        params.initial_scores = std::move(start.scores);
    }
    // One slot per chain, sized before the threads start. A worker writes only to the slot of the
    // chain it has claimed, so the vectors need no lock, and the results come out in chain order
    // whichever chain ends first.
    std::vector<ChainRun> recorded(num_chains);
    std::vector<std::exception_ptr> failures(num_chains);
    // Each fetch_add hands out a different index, so no chain runs twice and a free worker takes
    // the next one. With 5 chains and 2 threads, the worker that finishes first goes on to chain
    // 2.
    std::atomic<int> next_chain{0};
    auto worker = [&] {
        // Each chain runs start to finish here, drawing from its own generator.
        for (int i = next_chain.fetch_add(1); i < num_chains; i = next_chain.fetch_add(1)) {
            // An exception leaving a thread's function would end the process through
            // std::terminate, so it is stored and raised again after the join.
            try {
                recorded[i] = run_chain(params.first_chain + i, params, graph,
                                        completed_samples, total_samples, control);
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
        // Reserving happens before any thread exists and outside the try: if it throws, nothing
        // needs joining, and the emplace_back calls below never have to reallocate.
        threads.reserve(wanted);
        try {
            for (int k = 0; k < wanted; ++k) threads.emplace_back(worker);
        } catch (...) {
            // Fewer threads still run every chain; none at all is an error.
            start_failure = std::current_exception();
        }
    }
    for (std::thread& thread : threads) thread.join();
    // At least one thread was wanted, so an empty list means the first start threw and
    // start_failure is set. Rethrowing it gives access to its message.
    if (num_chains > 0 && threads.empty()) {
        try {
            std::rethrow_exception(start_failure);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("fit: could not start a thread for the chains: ") + e.what());
        }
    }
    // Several chains may have failed; the one with the lowest index is reported, whichever failed
    // first in time. Samples from the other chains are then discarded.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);

    std::size_t count = 0;
    for (const ChainRun& chain : recorded) count += chain.samples.size();
    std::vector<SampleState> samples;
    samples.reserve(count);
    for (ChainRun& chain : recorded) {
        std::move(chain.samples.begin(), chain.samples.end(), std::back_inserter(samples));
        // Swapping with an empty vector frees the chain's storage at once, so the moved-from
        // buffers do not pile up while the rest are gathered.
        std::vector<SampleState>().swap(chain.samples);
    }
    FitResult result(num_nodes, std::move(samples));
    result.moves = params.moves;
    result.has_advantaged = graph.graph && graph.graph->has_advantaged;
    // Fewer samples than asked for mean that some chain ended early. With 4 chains of 100 samples,
    // 370 recorded ones give stopped if the caller's stop flag is set and timeout otherwise.
    if (static_cast<std::int64_t>(count) < static_cast<std::int64_t>(total_samples))
        result.end = params.stop_requested != nullptr && params.stop_requested->load() ? FitEnd::stopped
                                                                                       : FitEnd::timeout;
    result.start_partition = std::move(start_partition);
    result.first_chain = params.first_chain;
    // Every chain adds an entry, even one that ended before its ladder was built and has empty
    // vectors, so position i belongs to chain first_chain + i.
    for (ChainRun& chain : recorded) {
        result.ladders.push_back(std::move(chain.betas));
        result.exchange_rates.push_back(std::move(chain.exchange_rates));
    }
    return result;
}

// Gives the partition and scores that chains would start from, without running any. The settings
// pass the same checks as in fit, and the node count is taken before the graph build empties wins.
SearchedStart find_start(FitParams params) {
    validate_fit_params(params);
    validate_group_settings(params);
    const int n = static_cast<int>(params.wins.size());
    // Built whatever the number of chains: the search needs the graph.
    params.num_chains = std::max(params.num_chains, 1);
    const ChainControl control{std::chrono::steady_clock::now(), nullptr};
    const FitGraph graph = build_fit_graph(params);
    if (graph.failure) std::rethrow_exception(graph.failure);
    // Without a search the given start is returned, cut to the n nodes of wins;
    // validate_fit_params has made sure that both vectors are at least that long.
    if (params.start != Start::search)
        return {std::vector<int>(params.initial_partition.begin(), params.initial_partition.begin() + n),
                std::vector<double>(params.initial_scores.begin(), params.initial_scores.begin() + n)};
    return search_start(params, graph, control);
}

namespace {

// Orders the ways a fit can end, so that combine_results can keep the highest-ranked one among its
// parts.
int end_rank(FitEnd end) {
    switch (end) {
        case FitEnd::complete: return 0;
        case FitEnd::timeout: return 1;
        case FitEnd::stopped: return 2;
        case FitEnd::interrupted: return 3;
    }
    return 0;
}

}  // namespace

// Joins fits that ran separate ranges of chains into one result. The parts are only read and their
// contents copied, so the caller keeps them unchanged; any mismatch throws before a result is
// made.
FitResult combine_results(const std::vector<const FitResult*>& parts, std::vector<int> start_partition) {
    if (parts.empty()) reject("combine: no results to combine");
    // Sorting copies of the pointers lets the parts arrive in any order.
    std::vector<const FitResult*> order(parts);
    std::stable_sort(order.begin(), order.end(),
                     [](const FitResult* a, const FitResult* b) { return a->first_chain < b->first_chain; });
    const int num_nodes = order.front()->num_nodes;
    // The first chain number not yet covered. Parts with chains 0-1 and 2-4 take it from 0 to 2
    // and then 5. A second part starting at 1 would repeat a chain, and one starting at 3 would
    // leave chain 2 missing.
    int next = 0;
    std::size_t count = 0;
    for (const FitResult* part : order) {
        if (part->num_nodes != num_nodes)
            reject("combine: the results hold " + std::to_string(num_nodes) + " and " +
                   std::to_string(part->num_nodes) + " nodes; they are not parts of one fit");
        if (part->moves != order.front()->moves)
            reject(std::string("combine: the results were sampled with the move sets '") +
                   move_set_name(order.front()->moves) + "' and '" + move_set_name(part->moves) +
                   "'; they are not parts of one fit");
        if (part->has_advantaged != order.front()->has_advantaged)
            reject("combine: some results hold contests with an advantaged side and some do not; they are "
                   "not parts of one fit");
        if (part->first_chain < next)
            reject("combine: the results must hold the chains 0 .. N-1 each once; chain " +
                   std::to_string(part->first_chain) + " is held twice");
        if (part->first_chain > next)
            reject("combine: the results must hold the chains 0 .. N-1 each once; chain " + std::to_string(next) +
                   " is missing");
        // The samples' own chain numbers must agree with the range their part claims, or the check
        // for gaps and repeats would say nothing about the samples themselves.
        for (const SampleState& s : part->samples)
            if (s.chain_id < part->first_chain || s.chain_id >= part->first_chain + part->num_chains())
                reject("combine: a result holds a sample of chain " + std::to_string(s.chain_id) +
                       " outside its chains");
        next += part->num_chains();
        count += part->samples.size();
    }
    // An empty start_partition is accepted and means that none is recorded; otherwise it needs one
    // label per node.
    if (!start_partition.empty() && start_partition.size() != static_cast<std::size_t>(num_nodes))
        reject("combine: start_partition has " + std::to_string(start_partition.size()) + " entries for " +
               std::to_string(num_nodes) + " nodes");
    std::vector<SampleState> samples;
    samples.reserve(count);
    for (const FitResult* part : order) samples.insert(samples.end(), part->samples.begin(), part->samples.end());
    // Within a part the samples are in chain order already.
    FitResult result(num_nodes, std::move(samples));
    result.moves = order.front()->moves;
    result.has_advantaged = order.front()->has_advantaged;
    for (const FitResult* part : order) {
        // The highest rank wins: one part that timed out among complete ones makes the whole a
        // timeout, and a stopped part outranks that.
        if (end_rank(part->end) > end_rank(result.end)) result.end = part->end;
        // Appended in the sorted order of the parts, the same as the samples, so ladders and
        // exchange rates stay in chain order.
        result.ladders.insert(result.ladders.end(), part->ladders.begin(), part->ladders.end());
        result.exchange_rates.insert(result.exchange_rates.end(), part->exchange_rates.begin(),
                                     part->exchange_rates.end());
    }
    result.start_partition = std::move(start_partition);
    return result;
}

}  // namespace rankgroups
