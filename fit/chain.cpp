// The work of one chain: its sampler states on a tempering ladder, the
// parameter warm-up, burn-in, sampling with thinning, and replica exchange,
// all within the chain's time budget.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <optional>
#include <utility>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "fit/fit.hpp"
#include "fit/starting_values.hpp"
#include "fit/ladder_spacing.hpp"
#include "sampler/search/partition_library.hpp"
#include "fit/time_budget.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace {

// Uniform on [0, 1) from one 64-bit output of the chain's own generators.
double uniform01(std::mt19937_64& gen) { return std::uniform_real_distribution<double>(0.0, 1.0)(gen); }

// Wrapping 32-bit sum: chain seeds must not depend on signed overflow.
int wrapping_sum(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

MCMC build_state(const FitParams& p, const std::shared_ptr<const ContestGraph>& graph, int seed,
                 std::mt19937_64& init_rng) {
    StateSettings settings;
    settings.partition = p.initial_partition;
    settings.partition_fixed = p.partition_fixed;
    settings.scores = p.initial_scores;
    settings.scores_fixed = p.scores_fixed;
    settings.num_groups_fixed = p.num_groups.has_value() || p.num_groups_fixed;
    settings.assortative = p.assortative;
    settings.parameters = chain_starting_parameters(p, graph->num_nodes, init_rng);
    settings.seed = seed;
    settings.moves = p.moves;
    return MCMC(graph, settings);
}

SampleState record(const MCMC& state, int chain_id, double beta) {
    SampleState s;
    s.chain_id = chain_id;
    s.beta = beta;
    s.partition = state.chain.partition.labels();
    s.scores = state.chain.ranking.scores;
    s.num_groups = state.chain.partition.num_groups;
    s.parameters = state.chain.theta.values;
    s.terms = state.chain.terms;
    return s;
}

// The priors on the partition and the scores take no part in an exchange.
double swap_energy(const MCMC& state) { return likelihood(state.chain.terms); }

// One exchange pass, upwards through the neighbouring pairs from rung
// `first`: a state that has just moved up can move again within the same
// pass.  The pair (j, j+1) is exchanged with probability
// min(1, exp(dbeta * dE)); one draw per pair.  accepted[j] says whether it
// was, chance[j] with what probability.
void exchange_pass(std::vector<MCMC>& states, const std::vector<double>& betas, std::size_t first,
                   std::mt19937_64& swap_rng, std::vector<char>& accepted, std::vector<double>& chance) {
    for (std::size_t j = first; j + 1 < states.size(); ++j) {
        const double dbeta = betas[j + 1] - betas[j];
        const double dE = swap_energy(states[j + 1]) - swap_energy(states[j]);
        const double u = uniform01(swap_rng);
        const double ratio = std::exp(dbeta * dE);
        chance[j] = ratio < 1.0 ? ratio : 1.0;  // NaN stays NaN, and is never accepted
        accepted[j] = ratio > u;
        if (accepted[j]) {
            // The chain states change rungs; the moves stay with theirs.
            states[j].exchange_chain_state(states[j + 1]);
        }
    }
}

}  // namespace

std::vector<double> tempering_ladder(double beta, int num_rungs) {
    if (num_rungs < 1) throw std::invalid_argument("num_tempering_chains must be at least 1");
    if (num_rungs == 1) return {beta};
    // Rung 0 samples the prior alone, so that replicas can cross between
    // modes; the others are geometric in beta up to the target.
    std::vector<double> betas(num_rungs, 0.0);
    const double lo = std::log(beta / (num_rungs - 1));
    const double hi = std::log(beta);
    for (int i = 1; i < num_rungs; ++i) betas[i] = std::exp(lo + i * (hi - lo) / (num_rungs - 1));
    return betas;
}

namespace {

// The states of one chain's ladder and the sweeps and exchanges that move
// them, all within the chain's time budget.
class Ladder {
public:
    Ladder(std::vector<MCMC> states, std::vector<double> betas, TimeBudget& budget,
           std::mt19937_64 swap_rng, int sweeps_per_sample, bool adaptive)
        : states_(std::move(states)),
          betas_(std::move(betas)),
          accepted_(betas_.size(), 0),
          chance_(betas_.size(), 0.0),
          exchanges_(betas_.size() > 1 ? betas_.size() - 1 : 0, 0),
          budget_(budget),
          swap_rng_(swap_rng),
          sweeps_per_sample_(sweeps_per_sample),
          // Every sweep looks at the budget between proposals, so that a long
          // iteration (many sweeps per sample, large data) still ends in time.
          stop_([&budget] { return !budget.left(); }, std::chrono::nanoseconds(constants::chain_stop_interval_ns)) {
        if (adaptive && states_.size() > 1) {
            spacing_.emplace(betas_.back(), static_cast<int>(betas_.size()));
            betas_ = spacing_->betas();
        }
    }

    bool time_left() { return budget_.left(); }

    // One iteration: one MCMC_sweep call per rung, bottom to top.  False when
    // the budget ran out inside it (the states are consistent, but the
    // iteration is incomplete).
    bool iterate() {
        for (std::size_t j = first_; j < states_.size(); ++j)
            if (!states_[j].MCMC_sweep(betas_[j], sweeps_per_sample_, &stop_)) return false;
        return true;
    }

    void exchange() {
        if (states_.size() - first_ < 2) return;
        exchange_pass(states_, betas_, first_, swap_rng_, accepted_, chance_);
        if (spacing_ && spacing_adapting_) {
            spacing_->update(chance_);
            betas_ = spacing_->betas();
        }
        if (counting_) {
            ++passes_;
            for (std::size_t j = 0; j < exchanges_.size(); ++j) exchanges_[j] += accepted_[j];
        }
    }

    // From now on only the top `kept` rungs sweep and exchange, each making
    // `sweeps` sweeps an iteration; the states below stay where they are.
    void keep_top(int kept, int sweeps) {
        first_ = states_.size() - static_cast<std::size_t>(kept);
        sweeps_per_sample_ = sweeps;
    }

    // An adaptive ladder moves its rungs only while this is on (burn-in).
    void set_spacing_adapting(bool on) { spacing_adapting_ = on; }
    // Exchanges are counted only while this is on (sampling).
    void set_counting(bool on) { counting_ = on; }
    const std::vector<double>& betas() const { return betas_; }
    // The share of counted passes in which each neighbouring pair exchanged;
    // NaN without a counted pass, and for the pairs below the rungs kept.
    std::vector<double> exchange_rates() const {
        std::vector<double> rates(exchanges_.size(), std::nan(""));
        if (passes_ > 0)
            for (std::size_t j = first_; j < rates.size(); ++j)
                rates[j] = static_cast<double>(exchanges_[j]) / static_cast<double>(passes_);
        return rates;
    }

    // The posterior moves tune their proposal scales during warm-up and
    // burn-in, and sample with them frozen.
    void set_adapting(bool on) {
        for (MCMC& state : states_) state.rung.adapting = on && state.chain.freedom.moves == MoveSet::posterior;
    }

    std::vector<MCMC>& states() { return states_; }
    // The top rung as a sample, with the share of each move kind's
    // proposals since the previous sample (since sampling began, for the
    // first) that changed the state: NaN for a kind not proposed.
    SampleState record_top(int chain_id) {
        SampleState s = record(states_.back(), chain_id, betas_.back());
        const std::vector<MoveCount>& counts = states_.back().rung.counts;
        if (last_counts_.size() != counts.size()) last_counts_.assign(counts.size(), MoveCount{});
        s.acceptance.resize(counts.size());
        for (std::size_t k = 0; k < counts.size(); ++k) {
            const std::int64_t proposed = counts[k].proposed - last_counts_[k].proposed;
            const std::int64_t accepted = counts[k].accepted - last_counts_[k].accepted;
            s.acceptance[k] = proposed > 0 ? static_cast<double>(accepted) / static_cast<double>(proposed)
                                           : std::nan("");
        }
        last_counts_ = counts;
        return s;
    }
    // Counts from now on make the first sample's acceptance rates.
    void start_recording() { last_counts_ = states_.back().rung.counts; }

private:
    std::vector<MCMC> states_;
    std::vector<double> betas_;
    std::size_t first_ = 0;            // the lowest rung that still sweeps
    std::vector<char> accepted_;       // of the last exchange pass, by pair
    std::vector<double> chance_;       // and the probabilities of acceptance
    std::vector<long long> exchanges_;  // counted exchanges, by pair
    long long passes_ = 0;              // counted passes
    bool counting_ = false;
    std::optional<LadderSpacing> spacing_;  // for an adaptive ladder
    bool spacing_adapting_ = false;
    TimeBudget& budget_;
    std::mt19937_64 swap_rng_;
    int sweeps_per_sample_;
    SweepStop stop_;
    std::vector<MoveCount> last_counts_;  // the top rung's counts at the last sample
};

// The chain's states, bottom rung first; none when the budget ran out while
// building them.
std::vector<MCMC> build_states(int chain_id, const FitParams& params, const FitGraph& graph,
                               std::mt19937_64& init_rng, TimeBudget& budget) {
    const int T = params.num_tempering_chains;
    std::vector<MCMC> states;
    for (int j = 0; j < T; ++j) {
        if (!budget.left()) return {};
        if (graph.failure) std::rethrow_exception(graph.failure);
        const int state_seed =
            wrapping_sum(wrapping_sum(static_cast<std::int64_t>(T) * chain_id, params.seed), j);
        states.push_back(build_state(params, graph.graph, state_seed, init_rng));
    }
    // The rungs draw from one stream, the top rung's: whichever rung moves
    // takes the next draws, so the chain's trajectory is fixed by its seeds
    // alone, as the designed classic chains were, one per thread.
    for (int j = 0; j + 1 < T; ++j) states[j].chain.generator.share(states[T - 1].chain.generator);
    return states;
}

// Settles the parameters on the starting partition and scores before those
// move; the sweeps read the flags afresh on every call.
void warm_up_parameters(Ladder& ladder, const FitParams& params) {
    if (params.param_warmup_sweeps <= 0) return;
    for (MCMC& state : ladder.states()) state.chain.freedom.partition_fixed = state.chain.freedom.scores_fixed = true;
    for (int i = 0; i < params.param_warmup_sweeps && ladder.time_left(); ++i)
        if (!ladder.iterate()) break;
    for (MCMC& state : ladder.states()) {
        state.chain.freedom.partition_fixed = params.partition_fixed;
        state.chain.freedom.scores_fixed = params.scores_fixed;
    }
}

// The library of the library jump, from the partitions met during the
// chain's burn-in: the 15 that the top rung (the target) met most often and
// the 4 that the whole ladder met most often.  A top rung may spend the
// whole burn-in in one mode; the rungs below it reach the others more
// easily (on a league: its conferences, against the many partitions that
// split them), and the library must hold both sides to cross between them.
// Each is weighted by the top rung's visits (plus one), so that a jump goes
// mostly to where the target's mass is.
// Beside those, every library holds the two ends of the partition lattice,
// one group and every player apart, whether the burn-in met them or not:
// with every player apart the degree-corrected block model has no degree
// term at all, which on a league of divisions makes a small but real mode
// that a chain reaches by a jump or not at all.
// Only with the posterior moves and a partition free to change, and only
// for data small enough that a partition recurs exactly; the tallies keep
// one label per node for every distinct partition they meet.
constexpr int library_top_entries = 15;
constexpr int library_ladder_entries = 4;
constexpr int library_min_visits = 2;
constexpr int library_node_limit = 5000;

bool keeps_library(const MCMC& top) {
    return top.chain.freedom.moves == MoveSet::posterior && !top.chain.freedom.partition_fixed &&
           !top.chain.freedom.num_groups_fixed && top.chain.contests.num_nodes <= library_node_limit;
}

void burn_in(Ladder& ladder, const FitParams& params) {
    ladder.set_spacing_adapting(true);
    PartitionTally top_tally, ladder_tally;
    const bool tallies = keeps_library(ladder.states().back());
    for (int i = 0; i < params.burn_sweeps && ladder.time_left(); ++i) {
        if (!ladder.iterate()) break;
        ladder.exchange();
        if (tallies) {
            top_tally.add(ladder.states().back().chain.partition);
            for (const MCMC& state : ladder.states()) ladder_tally.add(state.chain.partition);
        }
        if (params.burn_progress_callback) params.burn_progress_callback();
    }
    ladder.set_spacing_adapting(false);
    if (!tallies) return;
    std::vector<std::vector<int>> entries = top_tally.most_visited(library_top_entries, library_min_visits);
    for (std::vector<int>& p : ladder_tally.most_visited(library_ladder_entries, library_min_visits))
        entries.push_back(std::move(p));
    const int n = ladder.states().back().chain.contests.num_nodes;
    entries.emplace_back(n, 0);
    entries.emplace_back(n);
    std::iota(entries.back().begin(), entries.back().end(), 0);
    // Weighted by the target's visits, plus one for those it never met.
    std::vector<double> weights;
    for (const std::vector<int>& p : entries) weights.push_back(top_tally.visits(p) + 1.0);
    auto library = std::make_shared<const PartitionLibrary>(n, entries, weights);
    if (library->size() < 2) return;
    for (MCMC& state : ladder.states()) state.library = library;
}

// Stored as they come: samples_per_chain is a limit, often far above what
// the time budget allows.  An iteration cut short by the budget is not
// recorded.
std::vector<SampleState> sample(Ladder& ladder, int chain_id, const FitParams& params,
                                std::atomic<int>& completed_samples, int total_samples) {
    std::vector<SampleState> samples;
    for (int i = 0; i < params.samples_per_chain && ladder.time_left(); ++i) {
        if (!ladder.iterate()) break;
        samples.push_back(ladder.record_top(chain_id));
        const int completed = completed_samples.fetch_add(1) + 1;
        if (params.progress_callback) params.progress_callback(completed, total_samples);
        // The thinning iterations and the exchange lead to the next sample;
        // after the last one they would be work that nothing records.
        if (i + 1 == params.samples_per_chain) break;
        bool whole = true;
        for (int t = 1; t < params.thinning && whole; ++t) whole = ladder.iterate();
        if (!whole) break;
        ladder.exchange();
    }
    return samples;
}

}  // namespace

ChainRun run_chain(int chain_id, const FitParams& params, const FitGraph& graph,
                   std::atomic<int>& completed_samples, int total_samples, const ChainControl& control) {
    const FatalErrorsThrow raise_not_exit(params.fatal_errors_throw);
    const int T = params.num_tempering_chains;
    if (T < 1) throw std::invalid_argument("num_tempering_chains must be at least 1");

    // The budget covers building the states too: a long ladder ends at the
    // time limit like everything else.
    TimeBudget budget(params.timeout, params.stop_requested, control);

    // Seeds depend only on the chain index and the fit's seed, so a fit is
    // reproducible as a whole and its chains differ.
    const std::int64_t c = wrapping_sum(chain_id, params.seed);
    std::mt19937_64 init_rng(static_cast<std::uint64_t>(c) * constants::init_seed_multiplier);
    std::vector<MCMC> states = build_states(chain_id, params, graph, init_rng, budget);
    if (states.empty()) return {};
    if (params.states_built) params.states_built(chain_id, states);

    std::mt19937_64 swap_rng(static_cast<std::uint64_t>(c + constants::swap_seed_offset));
    Ladder ladder(std::move(states), tempering_ladder(params.beta, T), budget, swap_rng,
                  params.sweeps_per_sample, params.adaptive_ladder);
    ladder.set_adapting(true);
    warm_up_parameters(ladder, params);
    burn_in(ladder, params);
    ladder.set_adapting(false);
    ladder.keep_top(sampling_rungs(params), sampling_sweeps_per_rung(params));
    ladder.set_counting(true);
    ladder.start_recording();
    ChainRun run;
    run.samples = sample(ladder, chain_id, params, completed_samples, total_samples);
    run.betas = ladder.betas();
    run.exchange_rates = ladder.exchange_rates();
    return run;
}

}  // namespace rankgroups
