// A node's contests: its opponents and the weights.
#pragma once

#include <cstddef>
#include <vector>

namespace rankgroups {

struct Contest {
    int node;       // the opponent
    double weight;  // total weight of these contests (may be fractional)
};

// One node's contests, sorted by opponent, each opponent at most once: a
// read-only window on a flat array (sampler/state/contest_graph.hpp).  The moves
// walk a node's contests in time proportional to their number, and the
// order is the same on every platform.
class ContestSpan {
public:
    ContestSpan(const Contest* first, const Contest* last) : first_(first), last_(last) {}
    const Contest* begin() const { return first_; }
    const Contest* end() const { return last_; }
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    const Contest& operator[](std::size_t k) const { return first_[k]; }

private:
    const Contest* first_;
    const Contest* last_;
};

// The name under which code takes one node's row (`const ContestList& row =
// A[i]` binds to the returned window).
using ContestList = ContestSpan;

// Weights are counts for the factorials of the description length: truncate
// toward zero.
inline int truncated(double weight) { return static_cast<int>(weight); }

}  // namespace rankgroups
