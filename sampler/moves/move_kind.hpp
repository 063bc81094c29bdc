// A move kind: a proposal that changes the chain state and keeps the change
// by an exact test or undoes it, with the rules a sweep needs to run it.
// A move is a free function of what its rung lends it (MoveContext); a new
// kind is its own file and one row of the move table
// (sampler/moves/move_table.cpp), adaptive or not.
#pragma once

#include <cstdint>
#include <vector>

#include "sampler/moves/adaptive_step.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

class PartitionLibrary;

// What a proposal works with: the chain state it may change, its kind's
// proposal scales on this rung (empty for a kind that adapts nothing),
// whether they adapt now (burn-in) or are frozen (sampling, so that the
// recorded chain is one fixed Markov kernel), and the chain's library of
// partitions (none before sampling).
struct MoveContext {
    ChainState& state;
    std::vector<AdaptiveStep>& steps;
    bool adapting;
    const PartitionLibrary* library;

    // Adapts scale k to the outcome of a proposal, while adapting.
    void adapt(int k, bool accepted) {
        if (adapting) steps[k].adapt(accepted);
    }
};

struct MoveKind {
    const char* name;
    // One proposal; whether it changed the state (a refused proposal, or one
    // with nothing to do, did not).
    bool (*propose)(MoveContext&);
    // Selection weight, from the state's settings and the library alone:
    // never from the current partition or scores, since a mixture of kernels
    // that each leave the target invariant keeps it invariant only when the
    // mixture weights do not depend on where the chain is.
    double (*weight)(const ChainState&, const PartitionLibrary*);
    // The starting proposal scales of an adaptive kind, from the data;
    // nullptr for a kind that adapts nothing.
    std::vector<AdaptiveStep> (*initial_steps)(const ChainState&);
    // Where its wall-clock time goes, or nullptr (only the classic moves
    // are timed; the clock is read only for them).
    double StateTimers::*timer;
};

// How often a move kind was proposed and how often it changed the state.
struct MoveCount {
    std::int64_t proposed = 0;
    std::int64_t accepted = 0;
};

}  // namespace rankgroups
