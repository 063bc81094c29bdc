// The move sets.  A move set is a table of move kinds; a sweep draws each
// proposal's kind from the table with the kinds' weights and runs it.  Adding
// a move kind is one member function (its own file) and one row here.
//
// Weights depend only on the state's settings (its size and fixed flags),
// never on the current partition or scores: a mixture of kernels that each
// leave the target invariant keeps it invariant only when the mixture
// weights do not depend on where the chain is.
#pragma once

#include "sampler/mcmc.hpp"

namespace rankgroups {

struct MoveKind {
    const char* name;
    bool (MCMC::*propose)();  // whether it changed the state
    double (*weight)(const MCMC&);  // selection weight, from the settings alone
    double MCMC::*timer;            // where its wall-clock time goes, or nullptr
};

struct MoveTable {
    const MoveKind* kinds;
    int count;
    bool timed;  // whether any kind is timed (the clock is read only then)
};

MoveTable move_table(MoveSet moves);

}  // namespace rankgroups
