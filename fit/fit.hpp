// The fitting driver: the settings of a fit, the samples it records, the
// summaries of a finished fit, and the functions that run the chains.
//
// Nothing here knows Python; the binding fills a FitParams and wraps the
// FitResult.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sampler/state/contest_graph.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

// Where the chains of a fit start: the given initial_partition, or a
// partition that a greedy search of small description length finds first
// (sampler/search/partition_search.hpp); every chain then starts from it.
enum class Start { given, search };

const char* start_name(Start start);
std::optional<Start> start_from_name(const std::string& name);

// What the states of a fit start from.  An optional model parameter that is
// present is used as the starting value of every state and held fixed; an
// absent one is drawn per state from the chain's own generator and left free.
struct FitStart {
    // The win and tie lists, rows sorted by opponent; the number of rows of
    // wins is the number of nodes.  fit() moves them into the one contest
    // graph that all its states share, so they are empty once it runs.
    ContestTable wins;
    ContestTable ties;
    // Contests with an advantaged side (none unless given), moved into the
    // graph alike.
    AdvantagedLists advantaged;
    std::vector<int> initial_partition;  // one label per node, not empty
    bool partition_fixed = false;
    std::vector<double> initial_scores;  // at least one per node
    bool scores_fixed = false;
    bool assortative = true;

    // By Parameter, for the parameters a flag can hold: a value held fixed,
    // and a starting value left free.  A parameter given neither starts by
    // its row's start rule (fit/starting_values.hpp).
    std::array<std::optional<double>, num_parameters> given{};
    std::array<std::optional<double>, num_parameters> initial{};
    std::optional<int> num_groups;
    bool num_groups_fixed = false;  // hold the group count even without num_groups
    MoveSet moves = MoveSet::classic;
    Start start = Start::given;
};

// How long and how the chains of a fit run.
struct FitSchedule {
    int num_chains = 1;
    // The index of the first chain this call runs: chains first_chain ..
    // first_chain + num_chains - 1 of a fit, whose draws follow from the seed
    // and the chain index alone, so that a fit split into calls that run
    // some of its chains each (on other threads, processes or machines)
    // records exactly the samples of the whole fit in one call.
    int first_chain = 0;
    int samples_per_chain = 1000;
    int sweeps_per_sample = 10;  // sweeps of every MCMC_sweep call the driver makes
    int burn_sweeps = 500;       // burn-in iterations
    int param_warmup_sweeps = 0;  // iterations with partition and scores held
    int thinning = 1;             // iterations per recorded sample
    double beta = 1.0;            // inverse temperature of the recorded state
    int num_tempering_chains = 1;  // rungs of each chain's tempering ladder
    // Rungs, counted from the top, that go on sweeping once burn-in ends;
    // 0: all.  The rungs below have carried the chain between modes and met
    // the partitions of its library; the sampling iterations spend the
    // whole ladder's sweeps on the rungs kept (sampling_sweeps_per_rung).
    int sampling_rungs = 0;
    // A ladder from 0 to beta (false, geometric above the prior rung), or
    // one whose rungs adapt during burn-in to exchange at a steady rate
    // (fit/ladder_spacing.hpp).
    bool adaptive_ladder = false;
    int seed = 0;
    double timeout = 60.0;  // seconds from the start of the fit, for every chain; positive
};

// What a fit tells its caller while it runs, and how the caller stops it.
struct FitHooks {
    // Called after every recorded sample with (samples recorded by all
    // chains, total); from the chains' threads, possibly concurrently, so it
    // must be thread-safe and quick.
    std::function<void(int, int)> progress_callback;

    // Called after every burn-in iteration of every chain, from the chains'
    // threads, possibly concurrently: thread-safe and quick, like
    // progress_callback.  Lets a caller show progress before the first sample.
    std::function<void()> burn_progress_callback;

    // Owned by the caller.  Once it reads true every chain stops at its next
    // time check, as if its time had run out, and returns what it recorded.
    const std::atomic<bool>* stop_requested = nullptr;

    // Set by callers from Python: on the chains' threads a failed internal
    // check throws FatalCheckError (numerics/diagnostic_output.hpp), which fit
    // rethrows, instead of ending the process.
    bool fatal_errors_throw = false;

    // For the tests: called by every chain once its states are built, from
    // the chain's thread, with the chain index and the states bottom rung
    // first.
    std::function<void(int, const std::vector<MCMC>&)> states_built;
};

// All settings of one fit, in three parts: where its states start, its
// schedule, and its hooks.
struct FitParams : FitStart, FitSchedule, FitHooks {};

// One recorded sample: the top rung of a chain's ladder at one moment.
struct SampleState {
    int chain_id = 0;
    double beta = 0.0;  // the rung's inverse temperature
    std::vector<int> partition;
    std::vector<double> scores;
    int num_groups = 0;
    std::array<double, num_parameters> parameters{};  // by Parameter
    Terms terms;  // the description-length terms
    // By kind of the fit's move set (move_table): the share of the kind's
    // proposals on the rung since the chain's previous sample that changed
    // the state; NaN for a kind not proposed.
    std::vector<double> acceptance;
};

// The named per-sample columns of the sample table, in their order: single
// values of a sample, and the places where the parameters and the terms go
// (one column each, named and ordered by their tables).  A new value of a
// sample is a field of SampleState, a row here and a line of record().
enum class SampleColumnKind { value, parameters, terms };
struct SampleColumn {
    SampleColumnKind kind;
    const char* name;                     // of a value
    bool whole;                           // a whole number (an int64 column)
    double (*value)(const SampleState&);  // of a value
    void (*assign)(SampleState&, double);  // of a value: sets it (a result read back from its arrays)
};
inline constexpr SampleColumn sample_columns[] = {
    {SampleColumnKind::value, "num_groups", true, [](const SampleState& s) { return double(s.num_groups); },
     [](SampleState& s, double v) { s.num_groups = static_cast<int>(v); }},
    {SampleColumnKind::parameters, nullptr, false, nullptr, nullptr},
    {SampleColumnKind::terms, nullptr, false, nullptr, nullptr},
    {SampleColumnKind::value, "chain_id", true, [](const SampleState& s) { return double(s.chain_id); },
     [](SampleState& s, double v) { s.chain_id = static_cast<int>(v); }},
    {SampleColumnKind::value, "beta", false, [](const SampleState& s) { return s.beta; },
     [](SampleState& s, double v) { s.beta = v; }},
};

// The full description length of a sample.  H_A_b already holds H_b.
double description_length(const SampleState& sample);

// How a fit ended: every chain recorded all its samples, or the time budget
// ran out first, or the caller asked it to stop (a stop request; from
// Python, a stop event), or Ctrl-C stopped it (set by the Python binding,
// which tells Ctrl-C from other requests).  A fit that ended early keeps
// every sample recorded before.
enum class FitEnd { complete, timeout, stopped, interrupted };

const char* fit_end_name(FitEnd end);

// Thrown by a long summary whose cancellation flag was raised.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "the computation was cancelled"; }
};

// The samples of all chains (chain 0 first, each chain in recording order)
// and the summaries a user asks for after a fit.  Every summary reads node
// positions 0 .. num_nodes-1 of each sample without checking.
//
// The long summaries take an optional cancellation flag, looked at every
// few milliseconds of their work: once it reads true they throw Cancelled.
struct FitResult {
    int num_nodes = 0;
    MoveSet moves = MoveSet::classic;  // names the acceptance rates of the samples
    // Whether the data held contests with an advantaged side: only then do
    // the sample tables show the order effect.
    bool has_advantaged = false;
    std::vector<SampleState> samples;
    FitEnd end = FitEnd::complete;
    // The partition every chain started from when the fit searched for it
    // (Start::search); empty otherwise.
    std::vector<int> start_partition;
    // Per chain (empty for a chain that built no states): its ladder's
    // inverse temperatures while it sampled, bottom rung first, and the
    // share of its exchange passes in which each neighbouring pair exchanged.
    std::vector<std::vector<double>> ladders;
    std::vector<std::vector<double>> exchange_rates;
    // The chains are first_chain .. first_chain + ladders.size() - 1 (the
    // ladders hold one entry per chain run).
    int first_chain = 0;

    FitResult(int num_nodes, std::vector<SampleState> samples);

    int num_chains() const { return static_cast<int>(ladders.size()); }

    // Position of the sample with the smallest description length (the
    // earliest on ties, never a NaN one); -1 without samples.
    int best_index() const;
    double mdl_value() const;  // NaN without samples
    std::vector<int> mdl_partition() const;
    // The recorded partition with the smallest Binder loss against the
    // pairwise co-membership frequencies (the earliest of equal ones), as
    // recorded.  Computed once: later calls return the remembered one.
    std::vector<int> consensus_partition(const std::atomic<bool>* cancel = nullptr) const;
    bool consensus_remembered() const;
    // Row-major num_nodes x num_nodes: fraction of samples in which i and j
    // share a group.
    std::vector<double> coincidence_matrix(const std::atomic<bool>* cancel = nullptr) const;
    // The same matrix written into K, which holds num_nodes^2 doubles.
    void fill_coincidence_matrix(double* K, const std::atomic<bool>* cancel = nullptr) const;
    std::vector<double> score_means() const;
    std::vector<double> score_stds() const;  // sample standard deviations

private:
    // The remembered consensus, shared by copies of the result (they hold
    // the same samples).
    struct Remembered {
        std::mutex mutex;
        std::optional<std::vector<int>> consensus;
    };
    std::shared_ptr<Remembered> remembered_ = std::make_shared<Remembered>();
};

// The position of the consensus sample (see consensus_partition); 0 without
// samples.  Exact: the losses are compared as integers.  Of its two ways of
// counting the pairs that samples share (fit/summaries.cpp) it takes the
// cheaper unless told which.
enum class PairCounting { cheaper, by_node, by_group };
std::size_t consensus_index(const std::vector<SampleState>& samples, std::size_t num_nodes,
                            const std::atomic<bool>* cancel = nullptr,
                            PairCounting counting = PairCounting::cheaper);

// Inverse temperatures of a ladder of num_rungs rungs topped by beta: beta
// alone for one rung; otherwise 0 at the bottom and geometric spacing from
// beta / (num_rungs - 1) up to beta.
std::vector<double> tempering_ladder(double beta, int num_rungs);

// The rungs that sample, and the sweeps each of them makes per sampling
// iteration: the ladder's sweeps per iteration (sweeps_per_sample on every
// rung) shared among them, rounded up, so that dropping the lower rungs
// costs no time and buys the top more sweeps.
int sampling_rungs(const FitSchedule& schedule);
int sampling_sweeps_per_rung(const FitSchedule& schedule);

// Throws std::invalid_argument, naming the setting, for settings that no
// chain can run with: an empty initial_partition, initial_partition or
// initial_scores shorter than wins, fewer than one tempering rung, more
// sampling rungs than rungs or a sampling share of sweeps beyond the int
// range, a ladder
// beta that is not positive and finite, negative chain or sample counts, a
// total sample count beyond the int range, and given parameter values that
// the sampler state would refuse.  The contest lists themselves are checked
// when fit builds its contest graph.
void validate_fit_params(const FitParams& params);

// Throws std::invalid_argument for group settings that cannot be honoured:
// a label of INT_MAX in initial_partition (the default group count, one
// more than the largest label, would overflow), and a given num_groups
// outside 1 .. the number of nodes or different from the number of distinct
// labels of initial_partition, which are the groups every state starts with
// and, num_groups being given, keeps.
void validate_group_settings(const FitParams& params);

// What a chain gets from the fit that runs it besides the settings: when the
// time budget started, and a flag the fit raises to abandon the remaining
// work (another chain failed).
struct ChainControl {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const std::atomic<bool>* abandon = nullptr;
};

// The contest graph of a fit, built once before the chains start, or the
// exception building it threw.  A chain rethrows that exception where it
// would build its first state, so that a fit that builds no state (no
// chains, no time) does not fail on its lists either.
struct FitGraph {
    std::shared_ptr<const ContestGraph> graph;
    std::exception_ptr failure;
};

// What one chain recorded, and its ladder: the inverse temperatures of its
// rungs (bottom first) as they were while it sampled, and the share of the
// sampling's exchange passes in which each neighbouring pair exchanged.
struct ChainRun {
    std::vector<SampleState> samples;
    std::vector<double> betas;
    std::vector<double> exchange_rates;
};

// One chain: builds its states on the fit's graph, warms up, burns in and records up to
// samples_per_chain samples from the top rung, trying replica exchanges
// between neighbouring rungs.  Stops early, keeping what it recorded, when
// its time budget is spent or a stop is requested; the budget and the stop
// are looked at every few milliseconds of work, between two proposals, and
// an iteration cut short is not recorded.
ChainRun run_chain(int chain_id, const FitParams& params, const FitGraph& graph,
                   std::atomic<int>& completed_samples, int total_samples, const ChainControl& control = {});

// Builds the contest graph once (taking the lists out of params), then
// runs num_chains chains on it on a pool of at most as many threads as the
// hardware runs at once (at least one); each chain runs start to finish on
// one thread, so its results do not depend on the pool's size.  The time
// budget, `timeout`, counts from the start of the fit for every chain, so
// that the call ends within about that time however many chains wait for a
// thread.  Gathers the samples in chain order.  If chains fail, the others
// are abandoned at their next look at the budget and the exception of the
// lowest-numbered failed chain is rethrown once every thread has finished.
FitResult fit(FitParams params);

// The start of a fit with Start::search: a state on the fit's graph in one
// group, its scores and parameters warmed up with the partition held, then
// the partition search, all within the fit's time budget.  Every chain
// starts from the partition found (one label per node) and from the warmed
// scores, so that the chains' own parameter warm-up fits both.  A search
// cut short returns what it reached; a budget spent before it begins, the
// given partition and scores.  Given parameters are held; the number of
// groups is that of num_groups, or of initial_partition with
// num_groups_fixed.  Reproducible from the seed.
struct SearchedStart {
    std::vector<int> partition;
    std::vector<double> scores;
};
SearchedStart search_start(const FitParams& params, const FitGraph& graph, const ChainControl& control);

// The start search alone, as fit runs it before its chains: validates the
// settings, builds the contest graph (taking the lists out of params) and
// searches within params.timeout.  A fit given this partition and these
// scores with Start::given records the samples of the fit with
// Start::search, so that the search of a fit whose chains run elsewhere is
// done once.
SearchedStart find_start(FitParams params);

// One result from the results of calls that each ran some chains of one
// fit: the samples in chain order, the ladders and exchange rates, and how
// the fit ended (complete only when every part is; otherwise the first of
// interrupted, stopped, timeout that some part reports).  The parts, in any
// order, must hold the same number of nodes, the same move set, the same
// presence of advantaged contests and together the chains 0 .. N-1, each
// once; std::invalid_argument otherwise.  start_partition is that
// of the whole fit (the parts, started from it as given, hold none).
FitResult combine_results(const std::vector<const FitResult*>& parts, std::vector<int> start_partition);

// The number of threads fit runs num_chains chains on.
int chain_threads(int num_chains);

}  // namespace rankgroups
