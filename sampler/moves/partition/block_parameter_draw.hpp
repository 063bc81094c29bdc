// The block-model parameters redrawn with the partition: the part of the
// block split-merge (block_parameter_draw.cpp) that gibbs_split_merge calls.
#pragma once

#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// One redraw of the free block-model parameters (density_out, variation_out,
// density_in, variation_in; one density when the state is not assortative)
// for a proposed partition, with the density of the reverse redraw on the
// current one.  Made for one proposal: it remembers the parameters it found.
class BlockParameterDraw {
public:
    explicit BlockParameterDraw(const ChainState& s);
    // Whether any block-model parameter is free.
    static bool has_free_parameters(const ChainState& s);
    // The most groups a partition of a block split-merge may have, before or
    // after: gathering the blocks costs the square of the number of groups.
    // A proposal that would cross the limit is refused before anything is
    // drawn, and one from beyond it is never made; between two partitions
    // that are both within it the move is exact as it stands, and between
    // any others it never moves, so the target stays invariant.
    static constexpr int max_groups = 256;
    // The state holds a proposed split of one group into slots a and b:
    // draws the parameters for it and sets them.  Returns
    // log g(old | merged) - log g(new | split).
    double redraw_after_split(ChainState& s, int a, int b);
    // The state holds the groups in slots a and b that are proposed to
    // merge: draws the parameters for the merged partition and sets them.
    // Returns log g(old | split) - log g(new | merged).
    double redraw_before_merge(ChainState& s, int a, int b);
    // For a proposal that replaces the whole partition: first, with the
    // current partition in the state, gather_current_blocks; then, with the
    // proposed one in its place, redraw_for_partition draws the parameters
    // for it and sets them.  Returns log g(old | current) - log g(new | proposed).
    void gather_current_blocks(ChainState& s) const;
    double redraw_for_partition(ChainState& s);
    // For a proposal that keeps the partition: draws the parameters anew on
    // it and sets them.  Returns log g(old | partition) - log g(new | partition).
    double redraw_on_current_partition(ChainState& s);
    // The parameters as they were (the terms are the caller's to restore).
    void restore(ChainState& s) const;

private:
    double redraw(ChainState& s, int a, int b, bool proposal_merges);
    double redraw_gathered(ChainState& s);
    double density_in_, density_out_, variation_in_, variation_out_, concentration_in_, concentration_out_;
};

}  // namespace rankgroups
