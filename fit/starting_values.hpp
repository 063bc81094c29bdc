// The parameters the states of a fit start from, row by row of the
// parameter table: a given value (held fixed), a starting value (left
// free), or the row's start rule.
#pragma once

#include <random>

#include "fit/fit.hpp"
#include "sampler/model/parameters.hpp"

namespace rankgroups {

// A chain's: the draws of the start rules come from init_rng in the order
// of the table, so that a chain's stream follows from its seed alone.
Parameters chain_starting_parameters(const FitStart& p, int num_nodes, std::mt19937_64& init_rng);

// The start search's warm-up: the rows' neutral search values instead of
// draws.
Parameters search_starting_parameters(const FitStart& p, int num_nodes);

}  // namespace rankgroups
