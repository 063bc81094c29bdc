// The restricted-Gibbs split-merge (gibbs_split_merge.cpp) and the pieces
// that its variant with a redraw of the block-model parameters shares.
#pragma once

#include <random>
#include <vector>

#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// The cached partition terms of a state, saved before a proposal and put
// back exactly when it is refused.
struct SavedTerms {
    Terms terms;
    double node_counts_norm_2 = 0.0;
    void save(const ChainState& s);
    void restore(ChainState& s) const;
};

class BlockParameterDraw;

// Draws a launch split of the members `order` between the groups in slots
// a and b (which keep their seeds), refines it by restricted Gibbs scans and
// makes a final scan: drawn, or with `replay` set, putting every member back
// on the side it had on entry.  Returns the log probability of the final scan.
double restricted_gibbs_launch(ChainState& s, const std::vector<int>& order, int a, int b, bool replay,
                               std::mt19937& gen);

// One restricted-Gibbs split-merge proposal; with a draw, the block-model
// parameters are redrawn for the proposed partition in the same step.
// Returns whether the proposal was accepted.
bool gibbs_split_merge(ChainState& s, BlockParameterDraw* draw);

}  // namespace rankgroups
