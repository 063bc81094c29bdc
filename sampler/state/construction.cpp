// Building a state: the checks of its starting values, the contest graph
// (its own, or one shared with other states), then every derived count and
// term through the initialising bookkeeping pass.
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "numerics/diagnostic_output.hpp"
#include "numerics/random.hpp"
#include "sampler/state/chain_state.hpp"
#include "sampler/state/bookkeeping_check.hpp"

namespace rankgroups {

namespace {

[[noreturn]] void reject(const std::string& message) { throw std::invalid_argument(message); }

// The node count that the partition gives, once the partition and the
// length of the scores are checked.
int checked_node_count(const std::vector<int>& partition, const std::vector<double>& scores) {
    if (partition.empty()) reject("partition must hold at least one node");
    if (partition.size() > static_cast<std::size_t>(INT_MAX / 2)) reject("partition is too long");
    const int n = static_cast<int>(partition.size());
    for (int i = 0; i < n; ++i)
        if (partition[i] < 0)
            reject("partition[" + std::to_string(i) + "] is a negative label " + std::to_string(partition[i]));
    if (static_cast<long long>(scores.size()) < n)
        reject("scores has " + std::to_string(scores.size()) + " entries, fewer than the " +
               std::to_string(n) + " nodes of partition");
    // A score too many would be silently left out: one per node, no more.
    if (static_cast<long long>(scores.size()) > n)
        reject("scores has " + std::to_string(scores.size()) + " entries, more than the " +
               std::to_string(n) + " nodes of partition");
    return n;
}

// The starting parameter values and scores: each must be one the state can
// use with this data.  The parameters with a fixed flag first, then the
// scores, then the densities, which may be not given (below 0).
void validate_starting_values(const StateSettings& settings, const ContestGraph& graph, int n) {
    const Parameters& theta = settings.parameters;
    for (int k = 0; k < num_parameters; ++k)
        if (has_fixed_flag(parameter_table[k].freedom))
            validate_parameter_value(parameter_at(k), theta.values[k], graph.has_ties);
    // Scores and scaled scores within what the score prior and the outcome
    // term can carry (numerics/constants.hpp).
    validate_scores(settings.scores, n, theta[Parameter::individual_depth], "scores", "individual_depth");
    for (int k = 0; k < num_parameters; ++k)
        if (!has_fixed_flag(parameter_table[k].freedom) && !(theta.values[k] < 0.0))
            validate_parameter_value(parameter_at(k), theta.values[k], graph.has_ties, graph.has_contests);
}

void print_contests(const std::string& title, const char* prefix, ContestSpan list) {
    print(title);
    for (const Contest& c : list)
        print(prefix + std::to_string(c.node) + " with weight " + fixed(c.weight));
}

void print_contest_lists(const ChainState& s) {
    for (int i = 0; i < s.contests.num_nodes; ++i) {
        const std::string node = std::to_string(i);
        print_contests("Neighbors of node " + node + ":", "  Node ", s.contests.A[i]);
        print_contests("Wins of node " + node + ":", "  Wins against node ", s.contests.wins[i]);
        print_contests("Ties of node " + node + ":", "  Ties with node ", s.contests.ties[i]);
        print_contests("Losses of node " + node + ":", "  Loses to node ", s.contests.losses[i]);
    }
}

// Starting labels: the distinct labels in ascending order become 0..K-1,
// so that no group starts empty.
void set_starting_groups(ChainState& s, const std::vector<int>& partition) {
    std::vector<int> distinct(partition.begin(), partition.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const int B = static_cast<int>(distinct.size());
    s.partition.group_of.resize(s.contests.num_nodes);
    for (int i = 0; i < s.contests.num_nodes; ++i)
        s.partition.group_of[i] = static_cast<int>(
            std::lower_bound(distinct.begin(), distinct.end(), partition[i]) - distinct.begin());
    s.partition.slot_of_label.resize(B);
    s.partition.label_of_slot.resize(B);
    for (int r = 0; r < B; ++r) s.partition.slot_of_label[r] = s.partition.label_of_slot[r] = r;
    s.partition.num_groups = B;
}

// The parameters that the parameter moves may change: those with a flag
// that is not set, in the order of the table, then the densities, then the
// order effect when the data hold contests with an advantaged side (last,
// so that without them the moves draw what they always drew).
void collect_free_parameters(ChainState& s) {
    for (int k = 0; k < num_parameters; ++k)
        if (parameter_table[k].freedom == Freedom::flag && !s.theta.fixed_flags[k])
            s.freedom.free_parameters.push_back(parameter_at(k));
    for (int k = 0; k < num_parameters; ++k) {
        const Freedom freedom = parameter_table[k].freedom;
        if (freedom == Freedom::always || (freedom == Freedom::assortative && s.freedom.assortative))
            s.freedom.free_parameters.push_back(parameter_at(k));
    }
    for (int k = 0; k < num_parameters; ++k)
        if (parameter_table[k].freedom == Freedom::advantaged && s.contests.graph->has_advantaged &&
            !s.theta.fixed_flags[k])
            s.freedom.free_parameters.push_back(parameter_at(k));
}

}  // namespace

std::shared_ptr<const ContestGraph> contest_graph_for(ContestTable wins, ContestTable ties,
                                                      const std::vector<int>& partition,
                                                      const std::vector<double>& scores,
                                                      AdvantagedLists advantaged) {
    const int n = checked_node_count(partition, scores);
    return build_contest_graph(std::move(wins), std::move(ties), n, std::move(advantaged));
}

ChainState::ChainState(std::shared_ptr<const ContestGraph> graph, const StateSettings& settings)
    : generator(settings.seed) {
    contests.graph = std::move(graph);
    freedom.moves = settings.moves;
    freedom.partition_fixed = settings.partition_fixed;
    freedom.scores_fixed = settings.scores_fixed;
    freedom.num_groups_fixed = settings.num_groups_fixed;
    freedom.assortative = settings.assortative;
    // Everything is checked before anything is derived.
    const int n = checked_node_count(settings.partition, settings.scores);
    if (!contests.graph) reject("the state needs a contest graph");
    if (contests.graph->num_nodes != n)
        reject("the contest graph has " + std::to_string(contests.graph->num_nodes) + " nodes, the partition " +
               std::to_string(n));
    validate_starting_values(settings, *contests.graph, n);

    const ContestGraph& g = *contests.graph;
    contests.num_nodes = n;
    contests.num_edges = g.num_edges;
    contests.wins = g.wins;
    contests.losses = g.losses;
    contests.ties = g.ties;
    contests.A = ContestTableView(g.A);
    contests.degrees = DegreesView(g.degrees);
    contests.outcome_pairs = g.outcome_pairs;
    ranking.scores.assign(settings.scores.begin(), settings.scores.begin() + n);
    if (verbose) print_contest_lists(*this);

    // Only the parameters with a flag can be held fixed.
    theta.values = settings.parameters.values;
    for (int k = 0; k < num_parameters; ++k)
        theta.fixed_flags[k] = has_fixed_flag(parameter_table[k].freedom) && settings.parameters.fixed_flags[k];
    set_starting_groups(*this, settings.partition);
    collect_free_parameters(*this);
    // A density_out not given follows density_in (given or not).
    double& density_out = theta[Parameter::density_out];
    if (!(density_out >= 0.0)) density_out = theta[Parameter::density_in];
    check_state_bookkeeping(*this, false);
}

std::vector<int> PartitionState::labels() const {
    std::vector<int> labels(group_of.size());
    for (std::size_t i = 0; i < group_of.size(); ++i) labels[i] = label_of_slot[group_of[i]];
    return labels;
}

}  // namespace rankgroups
