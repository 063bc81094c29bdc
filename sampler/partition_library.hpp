// Set partitions that a chain met often while it burned in, for the library
// jump (library_jump.cpp): a move straight from one of them to another, so
// that a chain crosses between partition modes that node moves and
// split-merges join only through improbable partitions in between.
//
// A set partition is kept in its canonical labelling: groups numbered in
// the order of their first member.  The library is fixed before sampling
// and shared, read-only, by the rungs of one chain.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace rankgroups {

struct PartitionState;

class PartitionLibrary {
public:
    // Partitions of `num_nodes` nodes, each a label per node (any labels);
    // a set partition given twice is kept once.  Throws
    // std::invalid_argument for a partition of another length or with a
    // negative label.
    PartitionLibrary(int num_nodes, const std::vector<std::vector<int>>& partitions);

    int size() const { return static_cast<int>(entries_.size()); }
    int num_nodes() const { return num_nodes_; }
    // Entry k in its canonical labelling, and its number of groups.
    const std::vector<int>& partition(int k) const { return entries_[k]; }
    int num_groups(int k) const { return num_groups_[k]; }
    // The entry equal to the state's set partition, or -1.  The state's
    // canonical labelling is left in `canonical`; `map` is working space.
    int find(const PartitionState& p, std::vector<int>& canonical, std::vector<int>& map) const;

private:
    int num_nodes_;
    std::vector<std::vector<int>> entries_;
    std::vector<int> num_groups_;
    std::vector<std::uint64_t> hashes_;
};

// Visits to set partitions, counted while a chain burns in.
class PartitionTally {
public:
    void add(const PartitionState& p);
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
