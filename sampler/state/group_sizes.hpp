// How many groups have each size.  An empty block adds to H_M a term that
// depends on the sizes of its two groups alone, so a sum of such terms over
// all groups goes by size: one term per distinct size, times the number of
// groups of that size.  There are at most sqrt(2 N) distinct sizes among
// groups that cover N nodes, however many groups there are.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace rankgroups {

struct GroupSizes {
    std::vector<int> groups_of_size;  // by size, 0 .. N; size 0 is never counted
    std::vector<int> sizes;           // the sizes that some group has, ascending

    // No groups, room for sizes up to num_nodes.  d distinct sizes need at
    // least d (d + 1) / 2 nodes, so the list never outgrows what is reserved.
    void reset(int num_nodes) {
        groups_of_size.assign(num_nodes + 1, 0);
        sizes.clear();
        sizes.reserve(static_cast<std::size_t>(std::sqrt(2.0 * num_nodes)) + 2);
    }

    // One group's size goes from `from` to `to` (0: the group is absent).
    // The list stays sorted, so that sums over it add their terms in an
    // order that does not depend on the history of the moves.
    void change(int from, int to) {
        if (from > 0 && --groups_of_size[from] == 0)
            sizes.erase(std::lower_bound(sizes.begin(), sizes.end(), from));
        if (to > 0 && groups_of_size[to]++ == 0)
            sizes.insert(std::lower_bound(sizes.begin(), sizes.end(), to), to);
    }
};

}  // namespace rankgroups
