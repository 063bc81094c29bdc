// Set partitions that a chain met often while it burned in, for the library
// jump (library_jump.cpp): a move straight from one of them to another, so
// that a chain crosses between partition modes that node moves and
// split-merges join only through improbable partitions in between.
//
// A set partition is kept in its canonical labelling: groups numbered in
// the order of their first member.  Each entry has a weight, how often the
// burn-in met it, by which a jump chooses its target: a jump from a rare
// partition then goes mostly to the partitions that hold the mass, which
// is the way a chain leaves a small mode.  The library is fixed before
// sampling and shared, read-only, by the rungs of one chain.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace rankgroups {

struct PartitionState;

class PartitionLibrary {
public:
    // Partitions of `num_nodes` nodes, each a label per node (any labels),
    // with their weights (none: all 1); a set partition given twice is
    // kept once, with its first weight.  Throws std::invalid_argument for a
    // partition of another length or with a negative label, for weights
    // not one per partition, and for a weight that is not positive and
    // finite.
    PartitionLibrary(int num_nodes, const std::vector<std::vector<int>>& partitions,
                     const std::vector<double>& weights = {});

    int size() const { return static_cast<int>(entries_.size()); }
    int num_nodes() const { return num_nodes_; }
    // Entry k in its canonical labelling, and its number of groups.
    const std::vector<int>& partition(int k) const { return entries_[k]; }
    int num_groups(int k) const { return num_groups_[k]; }
    // The entry equal to the state's set partition, or -1.  The state's
    // canonical labelling is left in `canonical`; `map` is working space.
    int find(const PartitionState& p, std::vector<int>& canonical, std::vector<int>& map) const;

    double weight(int k) const { return weights_[k]; }
    // A jump's target from entry `from` (of a library of at least two):
    // half the time an other entry uniformly, half the time one in
    // proportion to its weight,
    //   q(to | from) = 1/2 (1 / (L - 1)) + 1/2 w_to / (W - w_from).
    // The uniform half keeps every entry within reach whatever the weights.
    int draw_target(int from, std::mt19937& gen) const;
    double log_target_probability(int from, int to) const;

private:
    int num_nodes_;
    std::vector<std::vector<int>> entries_;
    std::vector<int> num_groups_;
    std::vector<std::uint64_t> hashes_;
    std::vector<double> weights_;
    double total_weight_ = 0.0;
};

// Visits to set partitions, counted while a chain burns in.
class PartitionTally {
public:
    void add(const PartitionState& p);
    // Visits to a partition given in canonical labels.
    int visits(const std::vector<int>& canonical) const;
    // The `max_entries` set partitions visited most often, each at least
    // `min_visits` times (ties broken by the partitions' order, so that
    // the choice depends on the visits alone).
    std::vector<std::vector<int>> most_visited(int max_entries, int min_visits) const;
    bool empty() const { return visits_.empty(); }

private:
    std::map<std::vector<int>, int> visits_;
    std::vector<int> canonical_, map_, labels_;
};

}  // namespace rankgroups
