// The degree correction redrawn with the partition, by the library jump.
// Between partitions far apart its conditional can differ completely: with
// every player in a group of its own H_k vanishes whatever its value, so a
// chain there holds it anywhere in its prior, while a partition of a few
// groups wants it near one value; a jump that kept it would be refused.
#pragma once

#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// One redraw of degree_correction for a proposed partition, with the
// density of the reverse redraw on the current one.  Its reference is
// uniform on [0, 1], so its reference probability is the value itself, and
// only H_k depends on it: the draw is a refined grid (numerics/refined_grid.hpp)
// on exp(-beta H_k).  Made for one proposal.
class DegreeCorrectionDraw {
public:
    explicit DegreeCorrectionDraw(const ChainState& s);
    // With the current partition in the state: the log density that the
    // reverse redraw gives the value the state holds.
    double reverse_log_density(ChainState& s) const;
    // With the proposed partition in the state: draws the value for it, sets
    // it and moves H_k and the sums that hold it.  Returns -log g(new | proposed).
    double redraw(ChainState& s) const;
    // The value as it was (the terms are the caller's to restore).
    void restore(ChainState& s) const;

private:
    double value_, concentration_;
};

}  // namespace rankgroups
