// The move sets.  A move set is a table of move kinds; a sweep draws each
// proposal's kind from the table with the kinds' weights and runs it.
#pragma once

#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

struct MoveTable {
    const MoveKind* kinds;
    int count;
    bool timed;  // whether any kind is timed (the clock is read only then)
};

MoveTable move_table(MoveSet moves);

}  // namespace rankgroups
