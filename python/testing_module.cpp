// Test-only binding: exposes native internals (numerics, switches, the cached
// bookkeeping, single moves) that the Python surface does not show, so that
// the tests can check them.  Built from the same sources as MCMC_core; not
// part of a normal install.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "fit/fit.hpp"
#include "numerics/diagnostic_output.hpp"
#include "numerics/log_combinatorics.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "numerics/special_functions.hpp"
#include "python/arguments.hpp"
#include "python/registration.hpp"
#include "sampler/model/change_parameter.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/mcmc.hpp"
#include "sampler/moves/move_table.hpp"
#include "sampler/search/partition_library.hpp"
#include "sampler/search/partition_search.hpp"
#include "sampler/state/bookkeeping_check.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

namespace py = pybind11;

namespace {

py::list contest_lists(const ContestTableView& lists) {
    py::list out;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        py::dict d;
        for (const Contest& c : lists[i]) d[py::int_(c.node)] = c.weight;
        out.append(d);
    }
    return out;
}

template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

// Memory that a state holds apart from its contest graph, in bytes: the
// capacity of every per-node and per-group array (hash-map rows of a sparse
// block matrix counted by their entries).
std::size_t state_bytes(const MCMC& s) {
    std::size_t bytes = sizeof(MCMC);
    bytes += vector_bytes(s.chain.freedom.free_parameters) + vector_bytes(s.chain.partition.group_of) +
             vector_bytes(s.chain.partition.slot_of_label) + vector_bytes(s.chain.partition.label_of_slot) +
             vector_bytes(s.chain.partition.free_slots) + vector_bytes(s.chain.ranking.scores) +
             vector_bytes(s.chain.ranking.scaled_scores) + vector_bytes(s.chain.partition.node_counts) +
             vector_bytes(s.chain.partition.group_members) + vector_bytes(s.chain.partition.member_position) +
             vector_bytes(s.chain.partition.edge_counts_sum) +
             vector_bytes(s.chain.ranking.group_scaled_score_sums);
    for (const auto& members : s.chain.partition.group_members) bytes += vector_bytes(members);
    bytes += vector_bytes(s.chain.partition.edge_counts.cells) + vector_bytes(s.chain.partition.edge_counts.rows);
    for (const auto& row : s.chain.partition.edge_counts.rows)
        bytes += row.size() * (sizeof(std::pair<int, int>) + sizeof(void*));
    for (const auto& steps : s.rung.steps) bytes += vector_bytes(steps);
    bytes += vector_bytes(s.chain.work.scratch.order) + vector_bytes(s.chain.work.scratch.movers) +
             vector_bytes(s.chain.work.scratch.side) + vector_bytes(s.chain.work.scratch.values) +
             vector_bytes(s.chain.work.outcome_scratch);
    return bytes;
}

// The states of a fit as every chain built them (copies, which share the
// graph like the originals), gathered by chain and then by rung, bottom
// first: the fit runs no iteration (no burn-in, no samples).
std::vector<MCMC> fit_states(const py::object& wins, const py::object& ties, const std::vector<int>& partition,
                             const std::vector<double>& scores, int num_chains, int num_tempering_chains,
                             int seed, const std::string& moves) {
    FitParams params;
    params.wins = arguments::to_contest_table(wins, "wins");
    params.ties = arguments::to_contest_table(ties, "ties");
    params.initial_partition = partition;
    params.initial_scores = scores;
    params.num_chains = num_chains;
    params.num_tempering_chains = num_tempering_chains;
    params.samples_per_chain = 0;
    params.burn_sweeps = 0;
    params.seed = seed;
    params.timeout = 600.0;
    params.fatal_errors_throw = true;
    const auto move_set = move_set_from_name(moves);
    if (!move_set) throw std::invalid_argument("unknown move set " + moves);
    params.moves = *move_set;
    std::mutex mutex;
    std::vector<std::vector<MCMC>> by_chain(std::max(num_chains, 0));
    params.states_built = [&](int chain, const std::vector<MCMC>& states) {
        const std::lock_guard<std::mutex> lock(mutex);
        by_chain[chain] = states;
    };
    {
        py::gil_scoped_release release;
        fit(std::move(params));
    }
    std::vector<MCMC> out;
    for (auto& states : by_chain)
        for (MCMC& state : states) out.push_back(std::move(state));
    return out;
}

// Per chain, whether each rung of the driver's own states (not copies)
// draws from the generator of the chain's top rung.
std::vector<std::vector<bool>> rung_generators(const py::object& wins, const py::object& ties,
                                               const std::vector<int>& partition,
                                               const std::vector<double>& scores, int num_chains,
                                               int num_tempering_chains) {
    FitParams params;
    params.wins = arguments::to_contest_table(wins, "wins");
    params.ties = arguments::to_contest_table(ties, "ties");
    params.initial_partition = partition;
    params.initial_scores = scores;
    params.num_chains = num_chains;
    params.num_tempering_chains = num_tempering_chains;
    params.samples_per_chain = 0;
    params.burn_sweeps = 0;
    params.timeout = 600.0;
    params.fatal_errors_throw = true;
    std::mutex mutex;
    std::vector<std::vector<bool>> shared(std::max(num_chains, 0));
    params.states_built = [&](int chain, const std::vector<MCMC>& states) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const MCMC& state : states)
            shared[chain].push_back(state.chain.generator.shares_with(states.back().chain.generator));
    };
    {
        py::gil_scoped_release release;
        fit(std::move(params));
    }
    return shared;
}

// The state's pair records and the constants of its outcome term.
py::dict outcome_pairs(const MCMC& s) {
    const OutcomePairs& p = *s.chain.contests.outcome_pairs;
    py::list records, unit, weighted;
    for (const auto& r : p.records)
        records.append(py::make_tuple(r.first, r.second, r.first_wins, r.second_wins, r.ties));
    for (const auto& u : p.unit_pairs) unit.append(py::make_tuple(u.first, u.second));
    for (const auto& w : p.weighted_pairs) weighted.append(py::make_tuple(w.first, w.second, w.weight));
    py::dict d;
    d["records"] = records;
    d["unit_pairs"] = unit;
    d["weighted_pairs"] = weighted;
    d["score_weights"] = p.score_weights;
    d["self_win_weight"] = p.self_win_weight;
    d["tie_weight"] = p.tie_weight;
    d["log_factorial_sum"] = p.log_factorial_sum;
    return d;
}

// The outcome term of a state's contests at any scores and nu, by the
// summed form (falling back by itself) or by the records.
double outcome_term_at(const MCMC& s, const std::vector<double>& scores, double nu, bool by_records) {
    if (static_cast<int>(scores.size()) != s.chain.contests.num_nodes)
        throw std::invalid_argument("scores must have one entry per node");
    if (by_records) return outcome_term_by_records(*s.chain.contests.outcome_pairs, scores, nu);
    std::vector<double> scratch;
    return outcome_term(*s.chain.contests.outcome_pairs, scores, nu, scratch);
}

// The same for the state's contests with an advantaged side (0 without them).
double advantaged_outcome_term_at(const MCMC& s, const std::vector<double>& scores, double nu, double eta,
                                  bool by_records) {
    if (static_cast<int>(scores.size()) != s.chain.contests.num_nodes)
        throw std::invalid_argument("scores must have one entry per node");
    if (!s.chain.contests.graph->has_advantaged) return 0.0;
    if (by_records)
        return advantaged_outcome_term_by_records(*s.chain.contests.graph->advantaged_pairs, scores, nu, eta);
    std::vector<double> scratch;
    return advantaged_outcome_term(*s.chain.contests.graph->advantaged_pairs, scores, nu, eta, scratch);
}

py::dict bookkeeping(const MCMC& s) {
    py::dict d;
    const int B = s.chain.partition.num_groups;
    std::vector<int> counts(B), sums(B);
    std::vector<double> score_sums(B);
    std::vector<std::vector<int>> members(B), edges(B, std::vector<int>(B));
    for (int r = 0; r < B; ++r) {
        const int slot = s.chain.partition.slot_of_label[r];
        counts[r] = s.chain.partition.node_counts[slot];
        members[r] = s.chain.partition.group_members[slot];
        sums[r] = s.chain.partition.edge_counts_sum[slot];
        score_sums[r] = s.chain.ranking.group_scaled_score_sums[slot];
        for (int q = 0; q < B; ++q) edges[r][q] = s.chain.partition.edge_count_of_labels(r, q);
    }
    std::vector<std::string> free_names;
    for (Parameter p : s.chain.freedom.free_parameters) free_names.push_back(parameter_name(p));
    d["num_nodes"] = s.chain.contests.num_nodes;
    d["num_edges"] = s.chain.contests.num_edges;
    d["num_groups"] = B;
    d["node_counts"] = counts;
    d["group_members"] = members;
    d["edge_counts"] = edges;
    d["edge_counts_sum"] = sums;
    d["group_scaled_score_sums"] = score_sums;
    d["node_counts_norm_2"] = s.chain.partition.node_counts_norm_2;
    d["scaled_scores"] = s.chain.ranking.scaled_scores;
    d["degrees"] = static_cast<const std::vector<int>&>(s.chain.contests.degrees);
    d["A"] = contest_lists(s.chain.contests.A);
    d["wins"] = contest_lists(s.chain.contests.wins);
    d["losses"] = contest_lists(s.chain.contests.losses);
    d["ties"] = contest_lists(s.chain.contests.ties);
    d["free_parameters"] = free_names;
    d["beta"] = s.chain.beta;
    py::dict weights;
    const MoveTable table = move_table(s.chain.freedom.moves);
    for (int k = 0; k < table.count; ++k) {
        const std::string name = table.kinds[k].name;
        // The parameter kind is always listed: its weight P is never 0 after a sweep.
        if (s.rung.weights[k] > 0 || name == "parameter_move") weights[py::str(name)] = s.rung.weights[k];
    }
    d["move_weights"] = weights;
    d["concentration_in"] = s.chain.theta.concentration_in;
    d["concentration_out"] = s.chain.theta.concentration_out;
    d["degree_correction_concentration"] = s.chain.theta.degree_correction_concentration;
    d["partition_fixed"] = s.chain.freedom.partition_fixed;
    d["scores_fixed"] = s.chain.freedom.scores_fixed;
    d["num_groups_fixed"] = s.chain.freedom.num_groups_fixed;
    d["assortative"] = s.chain.freedom.assortative;
    return d;
}

// Tampering with one cached value, to show that the check catches it.
void set_cached(MCMC& s, const std::string& name, double value, py::object index) {
    auto label = [&](int r) {
        if (r < 0 || r >= s.chain.partition.num_groups) throw std::out_of_range("group label out of range");
        return s.chain.partition.slot_of_label[r];
    };
    if (name == "edge_counts") {
        auto rs = index.cast<std::pair<int, int>>();
        s.chain.partition.edge_counts.set(label(rs.first), label(rs.second), static_cast<int>(value));
    } else if (name == "edge_counts_sum") {
        s.chain.partition.edge_counts_sum[label(index.cast<int>())] = static_cast<int>(value);
    } else if (name == "node_counts") {
        s.chain.partition.node_counts[label(index.cast<int>())] = static_cast<int>(value);
    } else if (name == "group_scaled_score_sums") {
        s.chain.ranking.group_scaled_score_sums[label(index.cast<int>())] = value;
    } else if (name == "scaled_scores") {
        s.chain.ranking.scaled_scores.at(index.cast<int>()) = value;
    } else if (name == "node_counts_norm_2") {
        s.chain.partition.node_counts_norm_2 = value;
    } else if (name == "density_out") {
        s.chain.theta[Parameter::density_out] = value;
    } else if (name == "concentration_in") {
        s.chain.theta.concentration_in = value;
    } else if (const auto term = term_from_name(name)) {
        s.chain.terms[*term] = value;
    } else {
        throw std::invalid_argument("unknown cached field " + name);
    }
}

// Moves a member of group r to the front of its stored member list (same
// members, another order).
void reorder_members(MCMC& s, int r) {
    auto& members = s.chain.partition.group_members[s.chain.partition.slot_of_label.at(r)];
    std::reverse(members.begin(), members.end());
    for (std::size_t p = 0; p < members.size(); ++p)
        s.chain.partition.member_position[members[p]] = static_cast<int>(p);
}

// Replaces the stored member list of group r (the counts stay as they are).
void set_members(MCMC& s, int r, const std::vector<int>& members) {
    for (int i : members)
        if (i < 0 || i >= s.chain.contests.num_nodes) throw std::invalid_argument("node out of range");
    s.chain.partition.group_members[s.chain.partition.slot_of_label.at(r)] = members;
}

void flip_nodes_checked(MCMC& s, const std::vector<int>& nodes, int target) {
    if (nodes.empty()) throw std::invalid_argument("nodes must not be empty");
    for (int i : nodes)
        if (i < 0 || i >= s.chain.contests.num_nodes) throw std::invalid_argument("node out of range");
    const int r = s.chain.partition.label_of(nodes[0]);
    std::vector<int> sorted(nodes);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw std::invalid_argument("nodes must be distinct");
    for (int i : nodes)
        if (s.chain.partition.label_of(i) != r) throw std::invalid_argument("nodes must share one group");
    if (target < 0 || target > s.chain.partition.num_groups) throw std::invalid_argument("target out of range");
    if (static_cast<int>(nodes.size()) == s.chain.partition.count_of_label(r) && target == s.chain.partition.num_groups)
        throw std::invalid_argument("a flip cannot empty its group and create one at once");
    flip_nodes(s.chain, nodes, target);
}

// A one-node move to the existing group labelled `target`, judged before it
// is made: "evaluate" only evaluates it, "apply" makes it from the
// evaluation, "undone" leaves what making and undoing it would.  Returns the
// terms that the evaluation says making it leaves.
py::dict node_flip(MCMC& s, int node, int target, const std::string& then) {
    if (node < 0 || node >= s.chain.contests.num_nodes) throw std::invalid_argument("node out of range");
    if (target < 0 || target >= s.chain.partition.num_groups) throw std::invalid_argument("target out of range");
    const int slot = s.chain.partition.slot_of_label[target];
    if (!node_flip_is_plain(s.chain, node, slot))
        throw std::invalid_argument("not a move between two groups that both stay");
    const NodeFlip f = evaluate_node_flip(s.chain, node, slot);
    if (then == "apply")
        apply_node_flip(s.chain, f);
    else if (then == "undone")
        leave_as_undone(s.chain, f);
    else if (then != "evaluate")
        throw std::invalid_argument("then must be evaluate, apply or undone");
    py::dict d;
    for (int k = 0; k < num_terms; ++k) d[term_table[k].name] = f.terms.values[k];
    d["node_counts_norm_2"] = f.node_counts_norm_2;
    return d;
}

// log_neg_binom through one memo, for a sequence of (k, mean, concentration).
std::vector<double> log_neg_binom_remembered(const std::vector<std::tuple<int, double, double>>& calls) {
    NegBinomMemo memo;
    std::vector<double> out;
    for (const auto& [k, mean, r] : calls) out.push_back(log_neg_binom(k, mean, r, memo));
    return out;
}

// Holds every parameter whose name is not listed (density_in included, which
// has no fixed flag), so that moves can be tested with the parameters held.
void set_free_parameters(MCMC& s, const std::vector<std::string>& names) {
    std::vector<Parameter> free;
    for (const std::string& name : names) {
        const auto p = parameter_from_name(name);
        if (!p) throw std::invalid_argument("unknown parameter " + name);
        free.push_back(*p);
    }
    s.chain.freedom.free_parameters = free;
}

// Runs `count` proposals of one named move kind of the state's move set at
// its current beta (set_beta), without the sweep's choice of kinds.
// Proposes a move of one kind count times, outside the counts of the
// sweeps; returns how many of the proposals the move reported as accepted.
int propose(MCMC& s, const std::string& kind, int count) {
    const MoveTable table = move_table(s.chain.freedom.moves);
    for (int k = 0; k < table.count; ++k)
        if (kind == table.kinds[k].name) {
            MoveContext context{s.chain, s.rung.steps[k], s.rung.adapting, s.library.get()};
            int accepted = 0;
            for (int n = 0; n < count; ++n) accepted += table.kinds[k].propose(context);
            return accepted;
        }
    throw std::invalid_argument("no move kind " + kind);
}

// The rung's proposals and acceptances of every kind of the state's move set
// since the state was built: kind -> (proposed, accepted).
py::dict move_counts(const MCMC& s) {
    const MoveTable table = move_table(s.chain.freedom.moves);
    py::dict d;
    for (int k = 0; k < table.count; ++k)
        d[py::str(table.kinds[k].name)] = py::make_tuple(s.rung.counts[k].proposed, s.rung.counts[k].accepted);
    return d;
}

void set_flag(MCMC& s, const std::string& name, bool value) {
    if (name == "partition_fixed") s.chain.freedom.partition_fixed = value;
    else if (name == "scores_fixed") s.chain.freedom.scores_fixed = value;
    else if (name == "num_groups_fixed") s.chain.freedom.num_groups_fixed = value;
    else throw std::invalid_argument("unknown flag " + name);
}

// A FitResult of hand-made samples, for the summary tests.  Each sample is a
// dict of SampleState fields; "partition" and "scores" are required, any
// other field left out is 0.
FitResultNative fit_result(int num_nodes, const std::vector<py::dict>& samples) {
    std::vector<SampleState> states;
    for (const py::dict& d : samples) {
        SampleState s;
        s.partition = d["partition"].cast<std::vector<int>>();
        s.scores = d["scores"].cast<std::vector<double>>();
        if (num_nodes < 0 || static_cast<int>(s.partition.size()) < num_nodes ||
            static_cast<int>(s.scores.size()) < num_nodes)
            throw std::invalid_argument("every sample needs num_nodes labels and scores");
        auto get = [&d](const char* key, auto& field) {
            if (d.contains(key)) field = d[key].cast<std::remove_reference_t<decltype(field)>>();
        };
        get("chain_id", s.chain_id);
        get("beta", s.beta);
        get("num_groups", s.num_groups);
        for (int k = 0; k < num_parameters; ++k) get(parameter_table[k].name, s.parameters[k]);
        for (int k = 0; k < num_terms; ++k) get(term_table[k].name, s.terms.values[k]);
        states.push_back(std::move(s));
    }
    FitResultNative result(num_nodes, std::move(states));
    // Samples that give the order effect come from data with an advantaged side.
    for (const py::dict& d : samples)
        if (d.contains(parameter_name(Parameter::order_effect))) result.has_advantaged = true;
    return result;
}

// A fit whose progress callback, which runs on the chains' threads, hits a
// fatal error at the second recorded sample: with raise_errors (as
// fit_backend sets it) the fit must raise BookkeepingError once every chain
// has stopped; without, the process must end as for native callers.
// Returns the number of samples when nothing failed.
std::size_t fit_failing_on_a_chain(const py::object& wins, const py::object& ties,
                                   const std::vector<int>& partition, const std::vector<double>& scores,
                                   int num_chains, int samples_per_chain, double timeout, bool raise_errors) {
    FitParams params;
    params.wins = arguments::to_contest_table(wins, "wins");
    params.ties = arguments::to_contest_table(ties, "ties");
    params.initial_partition = partition;
    params.initial_scores = scores;
    params.num_chains = num_chains;
    params.samples_per_chain = samples_per_chain;
    params.burn_sweeps = 0;
    params.sweeps_per_sample = 1;
    params.timeout = timeout;
    params.fatal_errors_throw = raise_errors;
    params.progress_callback = [](int completed, int) {
        if (completed == 2) fatal_error("Error: H_M does not match the actual value.\nH_M: 1, H_M_actual: 2\n");
    };
    py::gil_scoped_release release;
    return fit(std::move(params)).samples.size();
}

void check_labels(const MCMC& s, int a, int b) {
    if (a < 0 || b < 0 || a >= s.chain.partition.num_groups || b >= s.chain.partition.num_groups || a == b)
        throw std::invalid_argument("two distinct group labels");
}

}  // namespace

void register_testing(py::module_& module) {
    py::module_ m = module.def_submodule("_testing", "Native internals for the tests.");

    // Switches.
    m.def("set_verbose", [](bool on) { verbose = on; });
    m.def("set_timing", [](bool on) { timing = on; });
    m.def("get_switches", [] { return std::make_pair(verbose, timing); });

    // Printers.
    m.def("print_string", [](const std::string& s) { print(s); });
    m.def("print_int", [](int v) { print(v); });
    m.def("print_double", [](double v) { print(v); });
    m.def("print_int_vector", [](std::vector<int> v) { print(std::move(v)); std::fflush(stdout); });
    m.def("print_double_vector", [](std::vector<double> v) { print(std::move(v)); std::fflush(stdout); });
    m.def("print_int_matrix", [](std::vector<std::vector<int>> v) { print(std::move(v)); std::fflush(stdout); });
    m.def("print_node", [](std::size_t i) { print_node(i); std::fflush(stdout); });
    m.def("fixed", &fixed);

    // Log-combinatorics and special functions.
    m.def("log_gamma", &log_gamma);
    m.def("log_binom", &log_binom);
    m.def("log_factorial", &log_factorial);
    m.def("log_factorial2", &log_factorial2);
    m.def("log_neg_binom", static_cast<double (*)(int, double, double)>(&log_neg_binom));
    m.def("log_sum_exp2", py::overload_cast<double, double>(&log_sum_exp));
    m.def("log_sum_exp", py::overload_cast<std::vector<double>>(&log_sum_exp));
    m.def("inverse_erf", &inverse_erf);
    m.def("concentration_to_variation", &concentration_to_variation);
    m.def("variation_to_concentration", &variation_to_concentration);
    m.def("value_check", &value_check);

    // Distributions and kernels (drawing from the calling thread's generator).
    m.def("half_cauchy_cdf", &half_cauchy_cdf);
    m.def("half_cauchy_inv_cdf", &half_cauchy_inv_cdf);
    m.def("cauchy_cdf", &cauchy_cdf);
    m.def("cauchy_inv_cdf", &cauchy_inv_cdf);
    m.def("exponential_cdf", &exponential_cdf);
    m.def("exponential_inv_cdf", &exponential_inv_cdf);
    m.def("gaussian_cdf", &gaussian_cdf);
    m.def("gaussian_inv_cdf", &gaussian_inv_cdf);
    m.def("positive_uniform_proposal", [](double a, double s) { return positive_uniform_proposal(rng(), a, s); });
    m.def("uniform_proposal", [](double p, double s) { return uniform_proposal(rng(), p, s); });
    m.def("half_cauchy_proposal", [](double a, double sc, double s) { return half_cauchy_proposal(rng(), a, sc, s); });
    m.def("cauchy_proposal", [](double a, double l, double sc, double s) { return cauchy_proposal(rng(), a, l, sc, s); });
    m.def("exponential_proposal", [](double a, double sc, double s) { return exponential_proposal(rng(), a, sc, s); });
    m.def("gaussian_proposal", [](double a, double mu, double sg, double s) { return gaussian_proposal(rng(), a, mu, sg, s); });

    // The generators and the draws.
    m.def("seed_rng", &seed_rng);
    // Re-seeds a state's own generator (and so every rung sharing it).
    m.def("seed_state", [](MCMC& s, int seed) { s.chain.random().seed(static_cast<std::uint32_t>(seed)); });
    m.def("state_uniform_random", [](MCMC& s) { return uniform_random(s.chain.random()); });
    m.def("share_generator",
          [](const MCMC& a, const MCMC& b) { return a.chain.generator.shares_with(b.chain.generator); });
    // Makes `state` draw from the generator of `other`, as the rungs of a chain do.
    m.def("use_generator_of",
          [](MCMC& state, const MCMC& other) { state.chain.generator.share(other.chain.generator); });
    m.def("uniform_random", [] { return uniform_random(rng()); });
    m.def("uniform_int", [](int lo, int hi) { return uniform_int(rng(), lo, hi); });
    m.def("uniform_index", [](std::uint64_t n) { return uniform_index(rng(), n); });
    m.def("standard_normal", [] { return standard_normal(rng()); });
    m.def("sample_weights", &sample_weights);
    m.def("sample_log_weights", &sample_log_weights);
    m.def("sample_log_weights_map", &sample_log_weights_map);
    m.def("sample_bernoulli", &sample_bernoulli);
    m.def("argsort", &argsort);
    m.def("log_mean_and_se", &log_mean_and_se);

    // The state's internals.
    m.def("bookkeeping", &bookkeeping);
    m.def("check_state_bookkeeping", [](MCMC& s, bool check) { check_state_bookkeeping(s.chain, check); });
    m.def("set_cached", &set_cached, py::arg("state"), py::arg("name"), py::arg("value"), py::arg("index") = py::none());
    m.def("reorder_members", &reorder_members);
    m.def("set_members", &set_members);
    m.def("set_flag", &set_flag);
    m.def("set_free_parameters", &set_free_parameters);
    m.def("node_flip", &node_flip, py::arg("state"), py::arg("node"), py::arg("target"), py::arg("then"));
    m.def("log_neg_binom_remembered", &log_neg_binom_remembered);
    m.def("propose", &propose);
    // The library of the library jump: set from partitions (a label per
    // node each; an empty list removes it) with their weights (none: all
    // 1), and read in canonical labels, with the weights.
    m.def(
        "set_library",
        [](MCMC& s, const std::vector<std::vector<int>>& partitions, const std::vector<double>& weights) {
            if (partitions.empty()) s.library.reset();
            else s.library = std::make_shared<const PartitionLibrary>(s.chain.contests.num_nodes, partitions, weights);
        },
        py::arg("state"), py::arg("partitions"), py::arg("weights") = std::vector<double>{});
    m.def("library", [](const MCMC& s) {
        std::vector<std::vector<int>> out;
        if (s.library)
            for (int k = 0; k < s.library->size(); ++k) out.push_back(s.library->partition(k));
        return out;
    });
    // How often each entry is drawn as a jump's target from entry `from`, in
    // `draws` draws, and the probabilities the jump's ratio takes for them.
    m.def("library_targets", [](const MCMC& s, int from, int draws) {
        if (!s.library || from < 0 || from >= s.library->size() || s.library->size() < 2)
            throw std::invalid_argument("from: no such entry of a library of two or more");
        std::vector<int> counts(s.library->size(), 0);
        for (int k = 0; k < draws; ++k) ++counts[s.library->draw_target(from, s.chain.random())];
        std::vector<double> probabilities(s.library->size(), 0.0);
        for (int to = 0; to < s.library->size(); ++to)
            if (to != from) probabilities[to] = std::exp(s.library->log_target_probability(from, to));
        return std::make_pair(counts, probabilities);
    });
    m.def("library_weights", [](const MCMC& s) {
        std::vector<double> out;
        if (s.library)
            for (int k = 0; k < s.library->size(); ++k) out.push_back(s.library->weight(k));
        return out;
    });
    // The change of a parameter by the terms its row says it enters, as a
    // parameter without a formula of its own changes.
    m.def("change_entered_terms", [](MCMC& s, const std::string& name, double value) {
        const auto p = parameter_from_name(name);
        if (!p) throw std::invalid_argument("no parameter " + name);
        return change_entered_terms(s.chain, *p, value);
    });
    // The terms a parameter's row says it enters.
    m.def("parameter_enters", [](const std::string& name) {
        const auto p = parameter_from_name(name);
        if (!p) throw std::invalid_argument("no parameter " + name);
        std::vector<std::string> names;
        for (int k = 0; k < num_terms; ++k)
            if (parameter_info(*p).enters.contains(term_at(k))) names.push_back(term_table[k].name);
        return names;
    });
    m.def("move_counts", &move_counts);
    m.def("set_adapting", [](MCMC& s, bool on) { s.rung.adapting = on; });
    // The logarithms of the proposal scales of every adaptive kind, by name.
    m.def("tuning", [](const MCMC& s) {
        const MoveTable table = move_table(s.chain.freedom.moves);
        py::dict d;
        for (int k = 0; k < table.count; ++k) {
            if (s.rung.steps[k].empty()) continue;
            std::vector<double> log_steps;
            for (const AdaptiveStep& step : s.rung.steps[k]) log_steps.push_back(step.log_step);
            d[py::str(table.kinds[k].name)] = log_steps;
        }
        return d;
    });
    m.def("set_beta", [](MCMC& s, double beta) { s.chain.beta = beta; });
    m.def("calculate_H_b", [](const MCMC& s) { return calculate_H_b(s.chain); });
    m.def("calculate_H_k", [](const MCMC& s) { return calculate_H_k(s.chain); });
    m.def("calculate_H_M", [](const MCMC& s) { return calculate_H_M(s.chain); });
    m.def("calculate_H_A_G_k_M_b", [](const MCMC& s) { return calculate_H_A_G_k_M_b(s.chain); });
    m.def("calculate_H_s_G_b_depths", [](const MCMC& s) { return calculate_H_s_G_b_depths(s.chain); });
    m.def("calculate_H_Adir_G_A_s_nu", [](const MCMC& s) { return calculate_H_Adir_G_A_s_nu(s.chain); });
    m.def("outcome_pairs", &outcome_pairs);
    // Node i's share of the outcome term at score u, the others held, and
    // its first two derivatives in u.
    m.def("score_conditional", [](const MCMC& s, int i, double u) {
        if (i < 0 || i >= s.chain.contests.num_nodes) throw py::index_error("node out of range");
        const ScoreConditional c = score_conditional(s.chain, i, u);
        return py::make_tuple(c.share, c.slope, c.curvature);
    });
    m.def("outcome_term", &outcome_term_at, py::arg("state"), py::arg("scores"), py::arg("nu"),
          py::arg("by_records") = false);
    m.def("advantaged_outcome_term", &advantaged_outcome_term_at, py::arg("state"), py::arg("scores"),
          py::arg("nu"), py::arg("eta"), py::arg("by_records") = false);
    // At the state's own scores and nu, without converting them (the benchmark).
    m.def(
        "outcome_term_of_state",
        [](const MCMC& s, bool by_records) {
            if (by_records)
                return outcome_term_by_records(*s.chain.contests.outcome_pairs, s.chain.ranking.scores,
                                               s.chain.theta[Parameter::ties_parameter]);
            return outcome_term(*s.chain.contests.outcome_pairs, s.chain.ranking.scores,
                                s.chain.theta[Parameter::ties_parameter], s.chain.work.outcome_scratch);
        },
        py::arg("state"), py::arg("by_records") = false);
    m.def("share_outcome_pairs", [](const MCMC& a, const MCMC& b) {
        return a.chain.contests.outcome_pairs == b.chain.contests.outcome_pairs;
    });
    m.def("flip_nodes", &flip_nodes_checked);
    m.def("swap_groups", [](MCMC& s, int r1, int r2) {
        if (r1 < 0 || r2 < 0 || r1 >= s.chain.partition.num_groups || r2 >= s.chain.partition.num_groups)
            throw std::invalid_argument("group label out of range");
        swap_groups(s.chain, r1, r2);
    });
    m.def("propose_move", [](MCMC& s) { s.propose_move(); });
    m.def("propose_single_site_move", [](MCMC& s) { propose(s, "single_site_move", 1); });
    m.def("propose_score_move", [](MCMC& s) { propose(s, "score_move", 1); });
    m.def("propose_parameter_move", [](MCMC& s) { propose(s, "parameter_move", 1); });
    m.def("copy_state", [](const MCMC& s) { return MCMC(s); });
    // The contest graph a state reads: its address (states that share one
    // report the same), how many holders it has, and its size in bytes.
    m.def("graph_address",
          [](const MCMC& s) { return reinterpret_cast<std::uintptr_t>(s.chain.contests.graph.get()); });
    m.def("graph_use_count", [](const MCMC& s) { return s.chain.contests.graph.use_count(); });
    m.def("contest_bytes", [](const MCMC& s) { return s.chain.contests.graph->bytes(); });
    m.def("state_bytes", &state_bytes);
    m.def("fit_states", &fit_states, py::arg("wins"), py::arg("ties"), py::arg("partition"), py::arg("scores"),
          py::arg("num_chains"), py::arg("num_tempering_chains"), py::arg("seed") = 0,
          py::arg("moves") = "classic");
    m.def("fit_result", &fit_result);
    m.def("rung_generators", &rung_generators, py::arg("wins"), py::arg("ties"), py::arg("partition"),
          py::arg("scores"), py::arg("num_chains"), py::arg("num_tempering_chains"));
    m.def("consensus_remembered", [](const FitResultNative& r) { return r.consensus_remembered(); });
    // Marks how a hand-made result's fit ended, as fit_backend would.
    m.def("set_end", [](FitResultNative& r, const std::string& end) {
        for (FitEnd e : {FitEnd::complete, FitEnd::timeout, FitEnd::stopped, FitEnd::interrupted})
            if (end == fit_end_name(e)) {
                r.end = e;
                return;
            }
        throw std::invalid_argument("unknown end " + end);
    });
    // The consensus sample's position, counting the shared pairs one way or
    // the other ("cheaper", "by_node", "by_group").
    m.def("consensus_index", [](const FitResultNative& r, const std::string& counting) {
        if (counting != "cheaper" && counting != "by_node" && counting != "by_group")
            throw std::invalid_argument("counting must be 'cheaper', 'by_node' or 'by_group'");
        const PairCounting how = counting == "by_node"    ? PairCounting::by_node
                                 : counting == "by_group" ? PairCounting::by_group
                                                          : PairCounting::cheaper;
        return consensus_index(r.samples, static_cast<std::size_t>(r.num_nodes), nullptr, how);
    }, py::arg("result"), py::arg("counting") = "cheaper");
    m.def("fit_failing_on_a_chain", &fit_failing_on_a_chain, py::arg("wins"), py::arg("ties"),
          py::arg("partition"), py::arg("scores"), py::arg("num_chains"), py::arg("samples_per_chain"),
          py::arg("timeout"), py::arg("raise_errors"));
    m.def("chain_threads", &chain_threads);
    // MCMC_sweep without a stop to look for (the benchmark of its cost).
    m.def("sweep_without_stop", [](MCMC& s, double beta, int num_sweeps) { s.MCMC_sweep(beta, num_sweeps); });
    m.def("fatal_errors_throw", [](bool on, const std::string& message) {
        // fatal_error on this thread under the switch, for the switch's own test.
        const FatalErrorsThrow scope(on);
        fatal_error(message);
    });
    m.def("tempering_ladder", &tempering_ladder);
    m.def("exchange_states", [](MCMC& a, MCMC& b) { std::swap(a, b); });
    // The partition search and its parts.
    m.def(
        "search_partition",
        [](MCMC& s, unsigned seed, int fixed_groups) {
            if (fixed_groups < 0 || fixed_groups > s.chain.contests.num_nodes)
                throw std::invalid_argument("fixed_groups out of range");
            std::mt19937 gen(seed);
            search_partition(s.chain, gen, fixed_groups);
        },
        py::arg("state"), py::arg("seed"), py::arg("fixed_groups") = 0);
    m.def("partition_energy", [](const MCMC& s) { return partition_energy(s.chain); });
    m.def("merge_change", [](const MCMC& s, int from, int into) {
        check_labels(s, from, into);
        return merge_change(s.chain, s.chain.partition.slot_of_label[from], s.chain.partition.slot_of_label[into]);
    });
    m.def("merge_groups", [](MCMC& s, int from, int into) {
        check_labels(s, from, into);
        merge_groups(s.chain, s.chain.partition.slot_of_label[from], s.chain.partition.slot_of_label[into]);
    });
    m.def("set_partition", [](MCMC& s, const std::vector<int>& labels) {
        if (static_cast<int>(labels.size()) != s.chain.contests.num_nodes)
            throw std::invalid_argument("one label per node");
        set_partition(s.chain, labels);
    });
}

}  // namespace rankgroups
