// Building a state: the contest graph from the win and tie lists, then every
// derived count and term through the initialising bookkeeping pass.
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

[[noreturn]] void reject(const std::string& message) { throw std::invalid_argument(message); }


struct ContestFacts {
    bool has_ties = false;      // a tie of positive weight
    bool has_contests = false;  // a whole contest: total weight of at least 1
};

// Checks the contest lists of the first n nodes and says what they hold.
ContestFacts validate_contests(const ContestMaps& wins, const ContestMaps& ties, int n) {
    if (static_cast<long long>(wins.size()) < n)
        reject("wins has " + std::to_string(wins.size()) + " entries, fewer than the " +
               std::to_string(n) + " nodes of partition");
    if (static_cast<long long>(ties.size()) < n)
        reject("ties has " + std::to_string(ties.size()) + " entries, fewer than the " +
               std::to_string(n) + " nodes of partition");
    bool has_ties = false;
    double total = 0.0;
    auto check_entries = [&](const ContestMaps& lists, const char* name, double multiplicity) {
        for (int i = 0; i < n; ++i)
            for (const auto& [j, w] : lists[i]) {
                const std::string where = std::string(name) + "[" + std::to_string(i) + "][" +
                                          std::to_string(j) + "]";
                if (j < 0 || j >= n)
                    reject(std::string(name) + "[" + std::to_string(i) + "] names node " +
                           std::to_string(j) + ", outside 0.." + std::to_string(n - 1));
                if (!(w >= 0.0) || !std::isfinite(w))
                    reject(where + " must be a non-negative finite weight, got " + shortest(w));
                total += multiplicity * w;
            }
    };
    check_entries(wins, "wins", 2.0);
    check_entries(ties, "ties", 1.0);
    // Block counts are whole numbers of contests: the total must fit them.
    if (total > static_cast<double>(INT_MAX) / 2)
        reject("wins and ties: total contest weight " + shortest(total) + " is too large");
    for (int i = 0; i < n; ++i) {
        for (const auto& [j, t] : ties[i]) {
            if (t > 0.0) has_ties = true;
            if (j == i) continue;
            const auto mirror = ties[j].find(i);
            if (mirror == ties[j].end())
                reject("ties[" + std::to_string(i) + "][" + std::to_string(j) +
                       "] has no matching entry ties[" + std::to_string(j) + "][" +
                       std::to_string(i) + "]: list every tie under both nodes");
            if (mirror->second != t)
                reject("ties[" + std::to_string(i) + "][" + std::to_string(j) + "] = " +
                       shortest(t) + " differs from ties[" + std::to_string(j) + "][" +
                       std::to_string(i) + "] = " + shortest(mirror->second));
        }
        // A node's contests with itself enter the graph count as a double
        // factorial, which needs an even count.
        double self = 0.0;
        if (auto w = wins[i].find(i); w != wins[i].end()) self = (self + w->second) + w->second;
        if (auto t = ties[i].find(i); t != ties[i].end()) self += t->second;
        if (static_cast<long long>(self) % 2 != 0)
            reject("node " + std::to_string(i) + " has an odd self-contest count " +
                   std::to_string(static_cast<long long>(self)) +
                   " (twice its self-wins plus its self-ties, truncated); it must be even");
    }
    return {has_ties, total >= 1.0};
}

ContestList sorted_list(const std::unordered_map<int, double>& entries) {
    ContestList list;
    list.reserve(entries.size());
    for (const auto& [j, w] : entries) list.push_back({j, w});
    std::sort(list.begin(), list.end(),
              [](const Contest& a, const Contest& b) { return a.node < b.node; });
    return list;
}

// Sorts raw (opponent, weight) entries and adds up the weights of each
// opponent in the order they were listed.
void merge_duplicates(ContestList& list) {
    std::stable_sort(list.begin(), list.end(),
              [](const Contest& a, const Contest& b) { return a.node < b.node; });
    std::size_t out = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (out > 0 && list[out - 1].node == list[k].node)
            list[out - 1].weight += list[k].weight;
        else
            list[out++] = list[k];
    }
    list.resize(out);
}

void print_contests(const std::string& title, const char* prefix, const ContestList& list) {
    print(title);
    for (const Contest& c : list)
        print(prefix + std::to_string(c.node) + " with weight " + fixed(c.weight));
}

}  // namespace

MCMC::MCMC(const ContestMaps& wins_, const ContestMaps& ties_, const std::vector<int>& partition_,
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
    : moves(moves_),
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
    // Everything is checked before anything changes, the generator included.
    if (partition_.empty()) reject("partition must hold at least one node");
    if (partition_.size() > static_cast<std::size_t>(INT_MAX / 2)) reject("partition is too long");
    const int n = static_cast<int>(partition_.size());
    for (int i = 0; i < n; ++i)
        if (partition_[i] < 0)
            reject("partition[" + std::to_string(i) + "] is a negative label " +
                   std::to_string(partition_[i]));
    if (static_cast<long long>(scores_.size()) < n)
        reject("scores has " + std::to_string(scores_.size()) + " entries, fewer than the " +
               std::to_string(n) + " nodes of partition");
    const ContestFacts facts = validate_contests(wins_, ties_, n);
    const bool data_has_ties = facts.has_ties;
    validate_parameter_value(Parameter::variation_in, variation_in, data_has_ties);
    validate_parameter_value(Parameter::variation_out, variation_out, data_has_ties);
    validate_parameter_value(Parameter::degree_correction, degree_correction, data_has_ties);
    validate_parameter_value(Parameter::individual_depth, individual_depth, data_has_ties);
    validate_parameter_value(Parameter::group_depth, group_depth, data_has_ties);
    validate_parameter_value(Parameter::ties_parameter, ties_parameter, data_has_ties);
    // Scores and scaled scores within what the score prior and the outcome
    // term can carry (numerics/constants.hpp).
    validate_scores(scores_, n, individual_depth, "scores", "individual_depth");
    // A negative density means "not given"; anything else must be usable.
    if (!(density_in_ < 0.0))
        validate_parameter_value(Parameter::density_in, density_in_, data_has_ties, facts.has_contests);
    if (!(density_out_ < 0.0))
        validate_parameter_value(Parameter::density_out, density_out_, data_has_ties, facts.has_contests);

    seed_rng(seed);

    num_nodes = n;
    wins.resize(n);
    ties.resize(n);
    for (int i = 0; i < n; ++i) {
        wins[i] = sorted_list(wins_[i]);
        ties[i] = sorted_list(ties_[i]);
    }
    scores.assign(scores_.begin(), scores_.begin() + n);

    // The undirected contest graph: a win counts for both ends, a tie once (it
    // is listed under both nodes), a self-win twice on A_ii.  Each pair's
    // total is added up once, under its lower node, and the same double is
    // stored at both ends: summed separately, the two ends could round to
    // different sides of a whole number and count different contests.
    ContestLists pairs(n);  // pairs[i]: contests with nodes j >= i
    losses.assign(n, {});
    for (int i = 0; i < n; ++i) {
        for (const Contest& c : wins[i]) {
            if (c.node == i) pairs[i].push_back(c);
            pairs[std::min(i, c.node)].push_back({std::max(i, c.node), c.weight});
            losses[c.node].push_back({i, c.weight});
        }
        for (const Contest& c : ties[i])
            if (c.node >= i) pairs[i].push_back(c);
    }
    A.assign(n, {});
    for (int i = 0; i < n; ++i) {
        merge_duplicates(pairs[i]);
        merge_duplicates(losses[i]);
        // Entries from lower nodes arrived first, so A[i] stays sorted.
        for (const Contest& c : pairs[i]) {
            A[i].push_back(c);
            if (c.node != i) A[c.node].push_back({i, c.weight});
        }
        ContestList().swap(pairs[i]);
    }

    if (verbose) {
        for (int i = 0; i < n; ++i) {
            const std::string node = std::to_string(i);
            print_contests("Neighbors of node " + node + ":", "  Node ", A[i]);
            print_contests("Wins of node " + node + ":", "  Wins against node ", wins[i]);
            print_contests("Ties of node " + node + ":", "  Ties with node ", ties[i]);
            print_contests("Losses of node " + node + ":", "  Loses to node ", losses[i]);
        }
    }

    degrees.assign(n, 0);
    double total_weight = 0.0;
    for (int i = 0; i < n; ++i) {
        long long k = 0;
        for (const Contest& c : A[i]) {
            k += std::llround(c.weight);
            total_weight += c.weight;
        }
        degrees[i] = static_cast<int>(k);
    }
    num_edges = static_cast<int>(std::llround(0.5 * total_weight));

    // Starting labels: the distinct labels in ascending order become 0..K-1,
    // so that no group starts empty.
    std::vector<int> distinct(partition_.begin(), partition_.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const int B = static_cast<int>(distinct.size());
    group_of.resize(n);
    for (int i = 0; i < n; ++i)
        group_of[i] = static_cast<int>(
            std::lower_bound(distinct.begin(), distinct.end(), partition_[i]) - distinct.begin());
    slot_of_label.resize(B);
    label_of_slot.resize(B);
    for (int r = 0; r < B; ++r) slot_of_label[r] = label_of_slot[r] = r;
    num_groups = B;

    const std::pair<bool, Parameter> optional_parameters[] = {
        {variation_in_fixed, Parameter::variation_in},
        {variation_out_fixed, Parameter::variation_out},
        {degree_correction_fixed, Parameter::degree_correction},
        {individual_depth_fixed, Parameter::individual_depth},
        {group_depth_fixed, Parameter::group_depth},
        {ties_parameter_fixed, Parameter::ties_parameter}};
    for (const auto& [fixed_flag, p] : optional_parameters)
        if (!fixed_flag) free_parameters.push_back(p);
    free_parameters.push_back(Parameter::density_in);
    if (assortative) free_parameters.push_back(Parameter::density_out);

    density_in = density_in_;
    density_out = density_out_ >= 0.0 ? density_out_ : density_in_;

    outcome_pairs = build_outcome_pairs(wins, losses, ties, A);
    check_state_bookkeeping(false);
    if (moves == MoveSet::posterior) initialise_tuning();
}

std::vector<int> MCMC::partition() const {
    std::vector<int> labels(num_nodes);
    for (int i = 0; i < num_nodes; ++i) labels[i] = label_of_slot[group_of[i]];
    return labels;
}

}  // namespace rankgroups
