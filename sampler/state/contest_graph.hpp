// The contest data of a fit, built once and then only read: the per-node
// win, loss, tie and total lists, the degrees, and the outcome pair records
// of the outcome term.  Every sampler state of a
// fit holds the same ContestGraph through a shared_ptr to const, so that a
// tempering ladder of many states costs one copy of the data; the chains'
// threads read it without locks, since nothing changes it after it is built.
//
// Immutable per-contest data that the moves need later belongs here too: add
// a member, fill it in build_contest_graph, and count it in bytes().
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "sampler/state/contests.hpp"

namespace rankgroups {

struct OutcomePairs;  // sampler/state/outcome_pairs.hpp

// Per-node contest lists in one flat array: row i holds node i's contests,
// sorted by opponent, each opponent at most once.  One allocation for all
// rows instead of one per node, which at a million nodes saves both time and
// the allocator's overhead.
class ContestTable {
public:
    ContestTable() : offsets_{0} {}
    // From finished rows: offsets has rows + 1 entries, from 0 to entries.size().
    ContestTable(std::vector<std::size_t> offsets, std::vector<Contest> entries)
        : offsets_(std::move(offsets)), entries_(std::move(entries)) {}

    std::size_t size() const { return offsets_.size() - 1; }  // rows
    std::size_t num_entries() const { return entries_.size(); }
    ContestSpan operator[](std::size_t i) const {
        return {entries_.data() + offsets_[i], entries_.data() + offsets_[i + 1]};
    }

    // Building, row by row: entries go to the open row until end_row().
    void reserve(std::size_t rows, std::size_t entries) {
        offsets_.reserve(rows + 1);
        entries_.reserve(entries);
    }
    void add(int node, double weight) { entries_.push_back({node, weight}); }
    void end_row() { offsets_.push_back(entries_.size()); }
    // The open row's entries, for sorting them in place before end_row().
    Contest* open_row_begin() { return entries_.data() + offsets_.back(); }
    Contest* open_row_end() { return entries_.data() + entries_.size(); }
    // Drops the open row's entries from position `count` on.
    void trim_open_row(std::size_t count) { entries_.resize(offsets_.back() + count); }
    // Keeps the first `rows` rows and releases the spare capacity.
    void keep_rows(std::size_t rows);

    // Memory held, in bytes (capacity, not size).
    std::size_t bytes() const {
        return offsets_.capacity() * sizeof(std::size_t) + entries_.capacity() * sizeof(Contest);
    }

private:
    std::vector<std::size_t> offsets_;  // row i is entries_[offsets_[i], offsets_[i + 1])
    std::vector<Contest> entries_;
};

// A state reads the graph through these: wins[i], degrees[i] and the like
// keep their meaning, and copying or moving a state copies a pointer, which
// stays valid because the state also holds the graph's shared_ptr.  A view
// may read every stride-th row of a table from `offset` on, so that tables
// interleaved row by row read as tables of their own.
class ContestTableView {
public:
    ContestTableView() = default;
    explicit ContestTableView(const ContestTable& table, std::size_t stride = 1, std::size_t offset = 0)
        : table_(&table), stride_(stride), offset_(offset) {}
    ContestSpan operator[](std::size_t i) const { return (*table_)[stride_ * i + offset_]; }
    std::size_t size() const { return table_->size() / stride_; }

private:
    const ContestTable* table_ = nullptr;
    std::size_t stride_ = 1, offset_ = 0;
};

// Contests in which one side had the advantage (a home game, the first
// move), listed once each under the advantaged node, rows sorted by
// opponent: wins[i][j] is the weight of i's wins over j with i advantaged,
// ties[i][j] of their ties, losses[i][j] of j's wins over i.  Tables without
// rows (the default) mean no such contests.
struct AdvantagedLists {
    ContestTable wins, ties, losses;
    bool given() const { return wins.size() > 0 || ties.size() > 0 || losses.size() > 0; }
};

struct ContestGraph {
    int num_nodes = 0;
    int num_edges = 0;   // llround(half the total contest weight)
    // Node i's wins, losses and ties are rows 3i, 3i + 1 and 3i + 2 of one
    // table: a score move reads all three, and reads them from one place.
    ContestTable outcomes;
    ContestTableView wins{outcomes, 3, 0};    // wins[i]: j -> weight of i's wins over j
    ContestTableView losses{outcomes, 3, 1};  // losses[i]: j -> weight of j's wins over i
    ContestTableView ties{outcomes, 3, 2};    // ties[i]: j -> weight of ties between i and j
    ContestTable A;                           // A[i]: j -> total contest weight between i and j
    std::vector<int> degrees;  // k_i = sum_j llround(A_ij)
    // The distinct degrees, ascending, and each node's place among them: a
    // node's piece of the degree term depends on its degree alone, and a
    // league has far fewer distinct degrees than players.
    std::vector<int> distinct_degrees;
    std::vector<int> degree_class;  // distinct_degrees[degree_class[i]] == degrees[i]
    std::vector<double> weight_to_others;  // D_i = sum over j != i of A_ij, added in row order
    // The connected components of the contests of positive weight between
    // distinct nodes: the outcomes say nothing about how the scores of two
    // components compare.  Component c's nodes are
    // component_nodes[component_starts[c] .. component_starts[c + 1]),
    // ascending; components are numbered by their smallest node.
    std::vector<int> component_of;
    std::vector<int> component_starts;
    std::vector<int> component_nodes;
    int num_components() const { return static_cast<int>(component_starts.size()) - 1; }
    // Contests with an advantaged side, per node in rows 6i .. 6i + 5: its
    // wins, losses and ties with the advantage (hosting), then against an
    // advantaged opponent (visiting); opponents sorted.  Read only when
    // has_advantaged: without such contests the table is empty.  They count
    // in A, the degrees and the components as neutral contests do.
    ContestTable advantaged;
    ContestTableView hosting_wins{advantaged, 6, 0};     // j -> weight of i's wins over j, i advantaged
    ContestTableView hosting_losses{advantaged, 6, 1};   // j -> weight of j's wins over i, i advantaged
    ContestTableView hosting_ties{advantaged, 6, 2};     // j -> weight of their ties, i advantaged
    ContestTableView visiting_wins{advantaged, 6, 3};    // j -> weight of i's wins over j, j advantaged
    ContestTableView visiting_losses{advantaged, 6, 4};  // j -> weight of j's wins over i, j advantaged
    ContestTableView visiting_ties{advantaged, 6, 5};    // j -> weight of their ties, j advantaged
    bool has_advantaged = false;  // an advantaged contest of positive weight
    // Their outcomes record by record, first the advantaged node.
    std::shared_ptr<const OutcomePairs> advantaged_pairs;
    bool has_ties = false;      // a tie of positive weight
    bool has_contests = false;  // a whole contest: total weight of at least 1
    // The outcomes pair by pair, for the whole outcome term.
    std::shared_ptr<const OutcomePairs> outcome_pairs;

    ContestGraph() = default;
    // The views point into this graph's own table.
    ContestGraph(const ContestGraph&) = delete;
    ContestGraph& operator=(const ContestGraph&) = delete;

    // Memory held by the data, in bytes.
    std::size_t bytes() const;
};

// Checks the win and tie lists of the first n nodes (rows beyond n are
// ignored, and must not be named as opponents) and builds the graph from
// them.  The lists are taken over, so that the caller's input is not kept
// beside the graph.  Throws std::invalid_argument, naming the entry, for an
// opponent outside 0..n-1, a weight that is negative or not finite, a total
// weight too large for the block counts, a tie not listed under both nodes
// with the same weight, and an odd self-contest count.  The advantaged
// lists, when given, are checked alike (they name the argument `advantaged`,
// and a node may not hold the advantage against itself).
std::shared_ptr<const ContestGraph> build_contest_graph(ContestTable wins, ContestTable ties, int n,
                                                        AdvantagedLists advantaged = {});

class DegreesView {
public:
    DegreesView() = default;
    explicit DegreesView(const std::vector<int>& degrees) : degrees_(&degrees) {}
    int operator[](std::size_t i) const { return (*degrees_)[i]; }
    std::size_t size() const { return degrees_->size(); }
    operator const std::vector<int>&() const { return *degrees_; }

private:
    const std::vector<int>* degrees_ = nullptr;
};

}  // namespace rankgroups
