// One copy of the scores for the moves that change them all and may be
// refused.
#pragma once

#include <vector>

#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// The scaled scores, the scores and the groups' sums of scaled scores as
// they stand, into `saved` and back, to the last bit.
void save_scores(const ChainState& s, std::vector<double>& saved);
void restore_scores(ChainState& s, const std::vector<double>& saved);

}  // namespace rankgroups
