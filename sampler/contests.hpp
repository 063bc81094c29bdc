// Per-node contest lists: for every node, its opponents and the weights.
#pragma once

#include <unordered_map>
#include <vector>

namespace rankgroups {

// The form in which callers hand over contests: per node, opponent -> weight.
using ContestMaps = std::vector<std::unordered_map<int, double>>;

struct Contest {
    int node;       // the opponent
    double weight;  // total weight of these contests (may be fractional)
};

// One node's contests, sorted by opponent, each opponent at most once.  Flat
// arrays: the moves walk a node's contests in time proportional to their
// number, and the order is the same on every platform.
using ContestList = std::vector<Contest>;
using ContestLists = std::vector<ContestList>;

// Weights are counts for the factorials of the description length: truncate
// toward zero.
inline int truncated(double weight) { return static_cast<int>(weight); }

}  // namespace rankgroups
