// A sampler: one chain state and the moves of the rung it sits on.  The
// sweep draws each proposal's kind from the state's move set and runs it;
// a replica exchange swaps chain states between rungs, never moves.
#pragma once

#include <memory>
#include <vector>

#include "sampler/moves/move_kind.hpp"
#include "sampler/state/chain_state.hpp"
#include "sampler/sweep_stop.hpp"

namespace rankgroups {

class PartitionLibrary;

// The moves of a rung, one entry per kind of the state's move table (sized
// from it at construction, so a new kind needs no count kept anywhere
// else): their proposal scales, their selection weights and their counts.
// A replica exchange leaves them with the rung: each was tuned for its beta.
struct RungMoves {
    bool adapting = false;  // the posterior moves' scales adapt (burn-in) or are frozen
    std::vector<std::vector<AdaptiveStep>> steps;  // by kind
    std::vector<double> weights;                   // rebuilt by every sweep from the settings
    std::vector<MoveCount> counts;                 // since construction
};

struct MCMC {
    // A sampler on a contest graph that other states may share (a fit's,
    // or its own: make_state).  Throws std::invalid_argument for settings
    // that no state can have.
    MCMC(std::shared_ptr<const ContestGraph> graph, const StateSettings& settings);

    ChainState chain;
    RungMoves rung;
    // The partitions between which the library jump moves, or none.  The
    // rungs of a chain share one, fixed before sampling.
    std::shared_ptr<const PartitionLibrary> library;

    // num_sweeps sweeps at inverse temperature beta, then the bookkeeping
    // check.  With a stop, it is asked between proposals (never inside a
    // move); once it answers yes the sweeps end there, the check still runs,
    // and the call returns false.  Otherwise it returns true.
    bool MCMC_sweep(double beta, int num_sweeps, SweepStop* stop = nullptr);
    // One proposal of a kind drawn from the move set, counted in moves.
    void propose_move();
    // A replica exchange: the chain states change places, each rung keeps
    // its moves (their scales were tuned for its beta).
    void exchange_chain_state(MCMC& other) { std::swap(chain, other.chain); }
    // The starting proposal scales of the move set's adaptive kinds.
    void reset_steps();
};

// A sampler that builds its own contest graph from the win and tie lists.
MCMC make_state(ContestTable wins, ContestTable ties, const StateSettings& settings,
                AdvantagedLists advantaged = {});

}  // namespace rankgroups
