// Checking the contest lists and building the graph from them, in steps
// that each pass over the lists once.  The lists arrive sorted by opponent
// (python/arguments.hpp), which every step below relies on.
#include "sampler/state/contest_graph.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "numerics/diagnostic_output.hpp"
#include "sampler/state/outcome_pairs.hpp"

namespace rankgroups {

void ContestTable::keep_rows(std::size_t rows) {
    if (rows < size()) {
        entries_.resize(offsets_[rows]);
        offsets_.resize(rows + 1);
    }
    offsets_.shrink_to_fit();
    entries_.shrink_to_fit();
}

std::size_t ContestGraph::bytes() const {
    std::size_t bytes = outcomes.bytes() + advantaged.bytes() + A.bytes() + degrees.capacity() * sizeof(int) +
                        weight_to_others.capacity() * sizeof(double) +
                        (component_of.capacity() + component_starts.capacity() + component_nodes.capacity()) *
                            sizeof(int);
    for (const auto* pairs : {outcome_pairs.get(), advantaged_pairs.get()}) {
        if (!pairs) continue;
        const OutcomePairs& p = *pairs;
        bytes += p.records.capacity() * sizeof(OutcomePairs::Record) +
                 p.unit_pairs.capacity() * sizeof(OutcomePairs::NodePair) +
                 p.weighted_pairs.capacity() * sizeof(OutcomePairs::WeightedPair) +
                 p.score_weights.capacity() * sizeof(double);
    }
    return bytes;
}

namespace {

[[noreturn]] void reject(const std::string& message) { throw std::invalid_argument(message); }

// The entry of `row` for opponent j, or nullptr.
const Contest* find(ContestSpan row, int j) {
    const Contest* it = std::lower_bound(row.begin(), row.end(), j,
                                         [](const Contest& c, int node) { return c.node < node; });
    return it != row.end() && it->node == j ? it : nullptr;
}

void check_row_count(const ContestTable& table, const char* name, int n) {
    if (table.size() < static_cast<std::size_t>(n))
        reject(std::string(name) + " has " + std::to_string(table.size()) + " entries, fewer than the " +
               std::to_string(n) + " nodes of partition");
}

// Opponents within 0..n-1 and usable weights; adds the weight of every
// entry, times `multiplicity`, to `total`.
void check_entries(const ContestTable& table, const char* name, double multiplicity, int n, double& total) {
    for (int i = 0; i < n; ++i)
        for (const Contest& c : table[i]) {
            if (c.node < 0 || c.node >= n)
                reject(std::string(name) + "[" + std::to_string(i) + "] names node " + std::to_string(c.node) +
                       ", outside 0.." + std::to_string(n - 1));
            if (!(c.weight >= 0.0) || !std::isfinite(c.weight))
                reject(std::string(name) + "[" + std::to_string(i) + "][" + std::to_string(c.node) +
                       "] must be a non-negative finite weight, got " + shortest(c.weight));
            total += multiplicity * c.weight;
        }
}

// Every tie listed under both nodes with the same weight, and an even
// self-contest count at every node: a node's contests with itself enter the
// graph count as a double factorial.  Says whether a tie of positive weight
// occurs.
bool check_pairing(const ContestTable& wins, const ContestTable& ties, int n) {
    bool has_ties = false;
    for (int i = 0; i < n; ++i) {
        for (const Contest& c : ties[i]) {
            if (c.weight > 0.0) has_ties = true;
            if (c.node == i) continue;
            const Contest* mirror = find(ties[c.node], i);
            if (mirror == nullptr)
                reject("ties[" + std::to_string(i) + "][" + std::to_string(c.node) +
                       "] has no matching entry ties[" + std::to_string(c.node) + "][" + std::to_string(i) +
                       "]: list every tie under both nodes");
            if (mirror->weight != c.weight)
                reject("ties[" + std::to_string(i) + "][" + std::to_string(c.node) + "] = " + shortest(c.weight) +
                       " differs from ties[" + std::to_string(c.node) + "][" + std::to_string(i) +
                       "] = " + shortest(mirror->weight));
        }
        double self = 0.0;
        if (const Contest* w = find(wins[i], i)) self = (self + w->weight) + w->weight;
        if (const Contest* t = find(ties[i], i)) self += t->weight;
        if (static_cast<long long>(self) % 2 != 0)
            reject("node " + std::to_string(i) + " has an odd self-contest count " +
                   std::to_string(static_cast<long long>(self)) +
                   " (twice its self-wins plus its self-ties, truncated); it must be even");
    }
    return has_ties;
}

// losses[j] lists (i, weight) for every win of i over j: the wins table
// transposed.  Rows are filled in increasing i, so they come out sorted, and
// each opponent occurs once because each wins row names it at most once.
ContestTable transposed(const ContestTable& wins, int n) {
    std::vector<std::size_t> offsets(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        for (const Contest& c : wins[i]) ++offsets[c.node + 1];
    for (int j = 0; j < n; ++j) offsets[j + 1] += offsets[j];
    std::vector<Contest> entries(offsets[n]);
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    for (int i = 0; i < n; ++i)
        for (const Contest& c : wins[i]) entries[next[c.node]++] = {i, c.weight};
    return ContestTable(std::move(offsets), std::move(entries));
}

// Calls visit(j, weight) for each opponent j >= i of node i, in increasing
// j, with the pair's total weight: a win counts for both ends, a tie once
// (it is listed under both nodes), a self-win twice.  The weight is added
// up in one fixed order, i's wins, then the tie, then j's wins over i, and
// only the lower node of a pair computes it: summed separately at both ends
// the two could round to different sides of a whole number and count
// different contests.
template <class Visit>
void upper_pairs(int i, ContestSpan wins, ContestSpan ties, ContestSpan losses, Visit visit) {
    const Contest* w = std::lower_bound(wins.begin(), wins.end(), i,
                                        [](const Contest& c, int node) { return c.node < node; });
    const Contest* t = std::lower_bound(ties.begin(), ties.end(), i,
                                        [](const Contest& c, int node) { return c.node < node; });
    const Contest* l = std::upper_bound(losses.begin(), losses.end(), i,
                                        [](int node, const Contest& c) { return node < c.node; });
    while (w != wins.end() || t != ties.end() || l != losses.end()) {
        int j = INT_MAX;
        if (w != wins.end()) j = std::min(j, w->node);
        if (t != ties.end()) j = std::min(j, t->node);
        if (l != losses.end()) j = std::min(j, l->node);
        bool started = false;
        double total = 0.0;
        auto add = [&](double weight) {
            total = started ? total + weight : weight;
            started = true;
        };
        if (w != wins.end() && w->node == j) {
            add(w->weight);
            if (j == i) add(w->weight);
            ++w;
        }
        if (t != ties.end() && t->node == j) add((t++)->weight);
        if (l != losses.end() && l->node == j) add((l++)->weight);
        visit(j, total);
    }
}

// A[i]: every opponent of i with the pair's total weight, sorted.  The
// entries below i come from the lower nodes' passes, which run first.
ContestTable totals(const ContestTable& wins, const ContestTable& ties, const ContestTable& losses, int n) {
    std::vector<std::size_t> lower(n, 0), upper(n, 0);
    for (int i = 0; i < n; ++i)
        upper_pairs(i, wins[i], ties[i], losses[i], [&](int j, double) {
            ++upper[i];
            if (j != i) ++lower[j];
        });
    std::vector<std::size_t> offsets(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + lower[i] + upper[i];
    std::vector<Contest> entries(offsets[n]);
    std::vector<std::size_t> next_lower(offsets.begin(), offsets.end() - 1);
    for (int i = 0; i < n; ++i) {
        std::size_t next_upper = offsets[i] + lower[i];
        upper_pairs(i, wins[i], ties[i], losses[i], [&](int j, double weight) {
            entries[next_upper++] = {j, weight};
            if (j != i) entries[next_lower[j]++] = {i, weight};
        });
    }
    return ContestTable(std::move(offsets), std::move(entries));
}

// k_i = sum_j llround(A_ij), and the contest count: half the total weight.
// Also D_i, the weight of i's contests with others, which a posterior node
// move reads on every proposal.
void count_degrees(ContestGraph& g) {
    g.degrees.assign(g.num_nodes, 0);
    g.weight_to_others.assign(g.num_nodes, 0.0);
    double total_weight = 0.0;
    for (int i = 0; i < g.num_nodes; ++i) {
        long long k = 0;
        double others = 0.0;
        for (const Contest& c : g.A[i]) {
            k += std::llround(c.weight);
            total_weight += c.weight;
            if (c.node != i) others += c.weight;
        }
        g.degrees[i] = static_cast<int>(k);
        g.weight_to_others[i] = others;
    }
    g.num_edges = static_cast<int>(std::llround(0.5 * total_weight));
    g.distinct_degrees = g.degrees;
    std::sort(g.distinct_degrees.begin(), g.distinct_degrees.end());
    g.distinct_degrees.erase(std::unique(g.distinct_degrees.begin(), g.distinct_degrees.end()),
                             g.distinct_degrees.end());
    g.degree_class.resize(g.num_nodes);
    for (int i = 0; i < g.num_nodes; ++i)
        g.degree_class[i] = static_cast<int>(
            std::lower_bound(g.distinct_degrees.begin(), g.distinct_degrees.end(), g.degrees[i]) -
            g.distinct_degrees.begin());
}

// Rows 3i, 3i + 1 and 3i + 2: node i's wins, losses and ties.
ContestTable interleaved(const ContestTable& wins, const ContestTable& losses, const ContestTable& ties, int n) {
    ContestTable out;
    out.reserve(3 * static_cast<std::size_t>(n), wins.num_entries() + losses.num_entries() + ties.num_entries());
    for (int i = 0; i < n; ++i)
        for (const ContestTable* table : {&wins, &losses, &ties}) {
            for (const Contest& c : (*table)[i]) out.add(c.node, c.weight);
            out.end_row();
        }
    return out;
}

// The advantaged lists' checks: rows for every node (or none at all),
// opponents within 0..n-1 and other than the node, usable weights.  Adds
// twice every weight to `total` (a contest listed once, where a neutral
// one counts at both ends) and says whether one has a positive weight.
bool check_advantaged(const AdvantagedLists& a, int n, double& total) {
    if (!a.given()) return false;
    for (const ContestTable* table : {&a.wins, &a.ties, &a.losses})
        if (table->size() < static_cast<std::size_t>(n))
            reject("advantaged has " + std::to_string(table->size()) + " entries, fewer than the " +
                   std::to_string(n) + " nodes of partition");
    bool positive = false;
    const std::pair<const ContestTable*, const char*> tables[] = {
        {&a.wins, "wins"}, {&a.ties, "ties"}, {&a.losses, "losses"}};
    for (const auto& [table, what] : tables)
        for (int i = 0; i < n; ++i)
            for (const Contest& c : (*table)[i]) {
                const std::string entry = "advantaged[" + std::to_string(i) + "][" + std::to_string(c.node) + "]";
                if (c.node < 0 || c.node >= n)
                    reject("advantaged[" + std::to_string(i) + "] names node " + std::to_string(c.node) +
                           ", outside 0.." + std::to_string(n - 1));
                if (c.node == i)
                    reject(entry + ": a node cannot hold the advantage against itself");
                if (!(c.weight >= 0.0) || !std::isfinite(c.weight))
                    reject(entry + " " + what + " must be a non-negative finite weight, got " + shortest(c.weight));
                total += 2.0 * c.weight;
                if (c.weight > 0.0) positive = true;
            }
    return positive;
}

// Row by row, the entries of several tables with their weights added per
// opponent (in the order of `tables`): the contests of a node whatever
// their kind.
ContestTable merged(std::initializer_list<const ContestTable*> tables, int n) {
    std::size_t entries = 0;
    for (const ContestTable* table : tables) entries += table->num_entries();
    ContestTable out;
    out.reserve(static_cast<std::size_t>(n), entries);
    for (int i = 0; i < n; ++i) {
        for (const ContestTable* table : tables)
            for (const Contest& c : (*table)[i]) out.add(c.node, c.weight);
        std::stable_sort(out.open_row_begin(), out.open_row_end(),
                         [](const Contest& x, const Contest& y) { return x.node < y.node; });
        std::size_t kept = 0;
        for (Contest* c = out.open_row_begin(); c != out.open_row_end(); ++c) {
            Contest* row = out.open_row_begin();
            if (kept > 0 && row[kept - 1].node == c->node)
                row[kept - 1].weight += c->weight;
            else
                row[kept++] = *c;
        }
        out.trim_open_row(kept);
        out.end_row();
    }
    return out;
}

// Rows 6i .. 6i + 5: node i's hosting wins, losses and ties, then its
// visiting wins, losses and ties (the hosting lists transposed).
ContestTable advantaged_rows(const AdvantagedLists& a, int n) {
    const ContestTable visiting_wins = transposed(a.losses, n), visiting_losses = transposed(a.wins, n),
                       visiting_ties = transposed(a.ties, n);
    ContestTable out;
    out.reserve(6 * static_cast<std::size_t>(n), 2 * (a.wins.num_entries() + a.losses.num_entries() + a.ties.num_entries()));
    for (int i = 0; i < n; ++i)
        for (const ContestTable* table :
             {&a.wins, &a.losses, &a.ties, &visiting_wins, &visiting_losses, &visiting_ties}) {
            for (const Contest& c : (*table)[i]) out.add(c.node, c.weight);
            out.end_row();
        }
    return out;
}

}  // namespace

namespace {

// Components by a breadth-first search over the contests of positive weight.
void find_components(ContestGraph& g) {
    const int n = g.num_nodes;
    g.component_of.assign(n, -1);
    g.component_starts.assign(1, 0);
    g.component_nodes.clear();
    g.component_nodes.reserve(n);
    for (int root = 0; root < n; ++root) {
        if (g.component_of[root] >= 0) continue;
        const int c = g.num_components();
        const std::size_t first = g.component_nodes.size();
        g.component_of[root] = c;
        g.component_nodes.push_back(root);
        for (std::size_t k = first; k < g.component_nodes.size(); ++k)
            for (const Contest& contest : g.A[g.component_nodes[k]])
                if (contest.weight > 0.0 && g.component_of[contest.node] < 0) {
                    g.component_of[contest.node] = c;
                    g.component_nodes.push_back(contest.node);
                }
        std::sort(g.component_nodes.begin() + first, g.component_nodes.end());
        g.component_starts.push_back(static_cast<int>(g.component_nodes.size()));
    }
}

}  // namespace

std::shared_ptr<const ContestGraph> build_contest_graph(ContestTable wins, ContestTable ties, int n,
                                                        AdvantagedLists advantaged) {
    check_row_count(wins, "wins", n);
    check_row_count(ties, "ties", n);
    double total = 0.0;
    check_entries(wins, "wins", 2.0, n, total);
    check_entries(ties, "ties", 1.0, n, total);
    const bool has_advantaged = check_advantaged(advantaged, n, total);
    // Block counts are whole numbers of contests: the total must fit them.
    if (total > static_cast<double>(INT_MAX) / 2)
        reject(std::string(has_advantaged ? "wins, ties and advantaged" : "wins and ties") +
               ": total contest weight " + shortest(total) + " is too large");
    const bool has_ties = check_pairing(wins, ties, n);

    auto g = std::make_shared<ContestGraph>();
    g->num_nodes = n;
    g->has_ties = has_ties;
    g->has_contests = total >= 1.0;
    wins.keep_rows(n);
    ties.keep_rows(n);
    const ContestTable losses = transposed(wins, n);
    if (!has_advantaged) {
        g->A = totals(wins, ties, losses, n);
        g->outcome_pairs = build_outcome_pairs(wins, losses, ties, g->A);
    } else {
        // Who holds the advantage does not change who meets whom: the graph
        // counts every contest alike.  The outcome pairs' coefficients take
        // each kind of contest of a pair apart (neutral here, each
        // advantaged side in the advantaged pairs).
        for (ContestTable* table : {&advantaged.wins, &advantaged.ties, &advantaged.losses}) table->keep_rows(n);
        const ContestTable all_wins = merged({&wins, &advantaged.wins, &advantaged.losses}, n);
        const ContestTable hosted_ties = transposed(advantaged.ties, n);
        const ContestTable all_ties = merged({&ties, &advantaged.ties, &hosted_ties}, n);
        g->A = totals(all_wins, all_ties, transposed(all_wins, n), n);
        g->outcome_pairs = build_outcome_pairs(wins, losses, ties, totals(wins, ties, losses, n));
        g->advantaged_pairs = build_advantaged_pairs(advantaged.wins, advantaged.ties, advantaged.losses);
        g->advantaged = advantaged_rows(advantaged, n);
        g->has_advantaged = true;
        for (int i = 0; i < n && !g->has_ties; ++i)
            for (const Contest& c : advantaged.ties[i])
                if (c.weight > 0.0) g->has_ties = true;
    }
    count_degrees(*g);
    find_components(*g);
    g->outcomes = interleaved(wins, losses, ties, n);
    return g;
}

}  // namespace rankgroups
