// Building a state: the checks of its starting values, the contest graph
// (its own, or one shared with other states), then every derived count and
// term through the initialising bookkeeping pass.
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "numerics/diagnostics.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace {

// Being noreturn, it ends the check that calls it: no later line of the caller runs with the
// rejected value.
[[noreturn]] void reject(const std::string& message) { throw std::invalid_argument(message); }

// The node count that the partition gives, once the partition and the
// length of the scores are checked.
int checked_node_count(const std::vector<int>& partition, const std::vector<double>& scores) {
    // The emptiness test comes first, so a state has at least one node and the labelling below
    // yields at least one group.
    if (partition.empty()) reject("partition must hold at least one node");
    // Tested on the unsigned size, before the cast to int below, so that n cannot wrap to a
    // negative or shortened count.
    if (partition.size() > static_cast<std::size_t>(INT_MAX / 2)) reject("partition is too long");
    const int n = static_cast<int>(partition.size());
    // Labels need not be contiguous or start at 0, because set_starting_groups ranks them later:
    // 7, 3, 7 passes, while a single -1 is refused with its position.
    for (int i = 0; i < n; ++i)
        if (partition[i] < 0)
            reject("partition[" + std::to_string(i) + "] is a negative label " + std::to_string(partition[i]));
    // Both sides are compared as signed 64-bit values, so neither the conversion of the size nor
    // that of n can change the outcome.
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
// use with this data.  Densities below 0 mean "not given".
void validate_starting_values(const MCMC& s, const ContestGraph& graph, const std::vector<double>& scores,
                              int n, double density_in, double density_out) {
    // Whether the data has ties goes into each check, since what a parameter may be is judged
    // together with the contests at hand.
    const bool data_has_ties = graph.has_ties;
    validate_parameter_value(Parameter::variation_in, s.variation_in, data_has_ties);
    validate_parameter_value(Parameter::variation_out, s.variation_out, data_has_ties);
    validate_parameter_value(Parameter::degree_correction, s.degree_correction, data_has_ties);
    validate_parameter_value(Parameter::individual_depth, s.individual_depth, data_has_ties);
    validate_parameter_value(Parameter::group_depth, s.group_depth, data_has_ties);
    validate_parameter_value(Parameter::ties_parameter, s.ties_parameter, data_has_ties);
    // Scores and scaled scores within what the score prior and the outcome
    // term can carry (numerics/constants.hpp).
    validate_scores(scores, n, s.individual_depth, "scores", "individual_depth");
    // Written as "not below 0" rather than "at least 0" so that a NaN, for which every comparison
    // is false, still reaches the check. A value such as -1 skips it and counts as not given.
    if (!(density_in < 0.0))
        validate_parameter_value(Parameter::density_in, density_in, data_has_ties, graph.has_contests);
    if (!(density_out < 0.0))
        validate_parameter_value(Parameter::density_out, density_out, data_has_ties, graph.has_contests);
}

void print_contests(const std::string& title, const char* prefix, ContestSpan list) {
    print(title);
    for (const Contest& c : list)
        print(prefix + std::to_string(c.node) + " with weight " + fixed(c.weight));
}

// Reads the lists through the state's own members, so the constructor calls it only after
// num_nodes, A, wins, ties and losses are set.
void print_contest_lists(const MCMC& s) {
    for (int i = 0; i < s.num_nodes; ++i) {
        const std::string node = std::to_string(i);
        print_contests("Neighbors of node " + node + ":", "  Node ", s.A[i]);
        print_contests("Wins of node " + node + ":", "  Wins against node ", s.wins[i]);
        print_contests("Ties of node " + node + ":", "  Ties with node ", s.ties[i]);
        print_contests("Losses of node " + node + ":", "  Loses to node ", s.losses[i]);
    }
}

// Starting labels: the distinct labels in ascending order become 0..K-1,
// so that no group starts empty.
void set_starting_groups(MCMC& s, const std::vector<int>& partition) {
    // With the partition 7, 3, 7, 9 the sorted distinct labels are 3, 7, 9, so B is 3 and the
    // nodes get 1, 0, 1, 2.
    std::vector<int> distinct(partition.begin(), partition.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const int B = static_cast<int>(distinct.size());
    s.group_of.resize(s.num_nodes);
    // Every label of the partition is in distinct, so lower_bound finds an exact match and its
    // offset is the new label.
    for (int i = 0; i < s.num_nodes; ++i)
        s.group_of[i] = static_cast<int>(
            std::lower_bound(distinct.begin(), distinct.end(), partition[i]) - distinct.begin());
    // Slots and labels coincide only at the start. group_of holds slots, and the two maps must
    // remain inverse to each other for the open groups once groups are opened, closed or swapped.
    s.slot_of_label.resize(B);
    s.label_of_slot.resize(B);
    for (int r = 0; r < B; ++r) s.slot_of_label[r] = s.label_of_slot[r] = r;
    s.num_groups = B;
}

// The parameters that the parameter moves may change.
void collect_free_parameters(MCMC& s) {
    // Each flag means "fixed", so a parameter joins the list when its flag is false. The flags
    // must already be set, which the constructor's initialiser list does.
    const std::pair<bool, Parameter> optional_parameters[] = {
        {s.variation_in_fixed, Parameter::variation_in},
        {s.variation_out_fixed, Parameter::variation_out},
        {s.degree_correction_fixed, Parameter::degree_correction},
        {s.individual_depth_fixed, Parameter::individual_depth},
        {s.group_depth_fixed, Parameter::group_depth},
        {s.ties_parameter_fixed, Parameter::ties_parameter}};
    for (const auto& [fixed_flag, p] : optional_parameters)
        if (!fixed_flag) s.free_parameters.push_back(p);
    // density_in has no fixed flag here, so the list is never empty, even with all six flags set.
    s.free_parameters.push_back(Parameter::density_in);
    // Without assortativity density_out only copies density_in, so offering it as a parameter of
    // its own would let the two drift apart.
    if (s.assortative) s.free_parameters.push_back(Parameter::density_out);
}

}  // namespace

// The partition and scores are checked before the graph is built, because the graph's node count n
// comes from them. The result is shared and const, so several states can hold the same contests.
std::shared_ptr<const ContestGraph> contest_graph_for(ContestTable wins, ContestTable ties,
                                                      const std::vector<int>& partition,
                                                      const std::vector<double>& scores) {
    const int n = checked_node_count(partition, scores);
    return build_contest_graph(std::move(wins), std::move(ties), n);
}

// Builds its own graph and delegates the rest. The tables are moved only into contest_graph_for
// and no other argument reads them, so the unspecified evaluation order of the arguments does no
// harm. The node count is checked once here for the graph and again by the other constructor.
MCMC::MCMC(ContestTable wins_, ContestTable ties_, const std::vector<int>& partition_,
           const bool& partition_fixed_, const std::vector<double>& scores_, const bool& scores_fixed_,
           int num_groups_, const bool& num_groups_fixed_, const bool& assortative_,
           const double& variation_in_, const bool& variation_in_fixed_, const double& variation_out_,
           const bool& variation_out_fixed_, const double& degree_correction_,
           const bool& degree_correction_fixed_, const double& individual_depth_,
           const bool& individual_depth_fixed_, const double& group_depth_,
           const bool& group_depth_fixed_, const double& ties_parameter_,
           const bool& ties_parameter_fixed_, int seed, double density_in_, double density_out_,
           MoveSet moves_)
    : MCMC(contest_graph_for(std::move(wins_), std::move(ties_), partition_, scores_), partition_,
           partition_fixed_, scores_, scores_fixed_, num_groups_, num_groups_fixed_, assortative_,
           variation_in_, variation_in_fixed_, variation_out_, variation_out_fixed_, degree_correction_,
           degree_correction_fixed_, individual_depth_, individual_depth_fixed_, group_depth_,
           group_depth_fixed_, ties_parameter_, ties_parameter_fixed_, seed, density_in_, density_out_,
           moves_) {}

// The state keeps a share of the graph and starts its generator from seed. Bad input ends in
// std::invalid_argument from the body. The group count argument is ignored: the number of distinct
// labels in the partition decides it.
MCMC::MCMC(std::shared_ptr<const ContestGraph> graph_, const std::vector<int>& partition_,
           const bool& partition_fixed_, const std::vector<double>& scores_,
           const bool& scores_fixed_, int /*num_groups: derived from the partition*/,
           const bool& num_groups_fixed_, const bool& assortative_, const double& variation_in_,
           const bool& variation_in_fixed_, const double& variation_out_,
           const bool& variation_out_fixed_, const double& degree_correction_,
           const bool& degree_correction_fixed_, const double& individual_depth_,
           const bool& individual_depth_fixed_, const double& group_depth_,
           const bool& group_depth_fixed_, const double& ties_parameter_,
           const bool& ties_parameter_fixed_, int seed, double density_in_, double density_out_,
           MoveSet moves_)
    : graph(std::move(graph_)),
      moves(moves_),
      generator(seed),
      variation_in(variation_in_),
      variation_out(variation_out_),
      degree_correction(degree_correction_),
      individual_depth(individual_depth_),
      group_depth(group_depth_),
      ties_parameter(ties_parameter_),
      partition_fixed(partition_fixed_),
      scores_fixed(scores_fixed_),
      variation_in_fixed(variation_in_fixed_),
      variation_out_fixed(variation_out_fixed_),
      degree_correction_fixed(degree_correction_fixed_),
      num_groups_fixed(num_groups_fixed_),
      individual_depth_fixed(individual_depth_fixed_),
      group_depth_fixed(group_depth_fixed_),
      ties_parameter_fixed(ties_parameter_fixed_),
      assortative(assortative_) {
    // Everything is checked before anything is derived.
    const int n = checked_node_count(partition_, scores_);
    // Must precede the comparison of node counts, which dereferences the pointer.
    if (!graph) reject("the state needs a contest graph");
    if (graph->num_nodes != n)
        reject("the contest graph has " + std::to_string(graph->num_nodes) + " nodes, the partition " +
               std::to_string(n));
    // The parameters are read from the members that the initialiser list has already filled. The
    // densities are passed separately because their members are set only further down.
    validate_starting_values(*this, *graph, scores_, n, density_in_, density_out_);

    // Set before the helpers below, which loop up to num_nodes. The state owns a share of the
    // graph, so what these members refer to in it stays alive with the state.
    num_nodes = n;
    num_edges = graph->num_edges;
    wins = graph->wins;
    losses = graph->losses;
    ties = graph->ties;
    A = ContestTableView(graph->A);
    degrees = DegreesView(graph->degrees);
    outcome_pairs = graph->outcome_pairs;
    // The length check has made scores_ exactly n long, so this copies all of it.
    scores.assign(scores_.begin(), scores_.begin() + n);
    if (verbose) print_contest_lists(*this);

    set_starting_groups(*this, partition_);
    collect_free_parameters(*this);
    density_in = density_in_;
    // A density_out that is not given starts equal to density_in: 0.2 and -1 give 0.2 for both. If
    // neither is given, both keep the negative value.
    density_out = density_out_ >= 0.0 ? density_out_ : density_in_;

    // Runs last among the set-up steps because the counts and terms it derives rest on the groups,
    // scores, parameters and densities assigned above.
    check_state_bookkeeping(false);
    if (moves == MoveSet::posterior) initialise_tuning();
}

// Translates slots into labels, so the result uses 0..K-1 and not the caller's numbers: a start
// from 7, 3, 7 comes back as 1, 0, 1.
std::vector<int> MCMC::partition() const {
    std::vector<int> labels(num_nodes);
    for (int i = 0; i < num_nodes; ++i) labels[i] = label_of_slot[group_of[i]];
    return labels;
}

}  // namespace rankgroups
