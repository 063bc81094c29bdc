// The full bookkeeping check: every count and cached term of a state
// recomputed from the partition, the scores and the parameters.
#pragma once

#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// check true: verify every cached value against a recomputation and end
// the process on a mismatch (or throw FatalCheckError where the caller
// asked for it); false: initialise them.
void check_state_bookkeeping(ChainState& s, bool check);

}  // namespace rankgroups
