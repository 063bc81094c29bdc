// The classic parameter move: one free parameter, a step of fixed size in
// the probability space of its reference distribution (parameter_table),
// kept or undone by change_parameter.
#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "numerics/random.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/model/change_parameter.hpp"

namespace rankgroups {

bool propose_parameter_move(MoveContext& m) {
    ChainState& s = m.state;
    if (verbose) print("Proposing parameter move");
    if (s.freedom.free_parameters.empty()) return false;
    std::mt19937& gen = s.random();
    const Parameter p = s.freedom.free_parameters[uniform_index(gen, s.freedom.free_parameters.size())];
    const double proposed =
        classic_proposal(parameter_info(p).reference, gen, s.theta[p], constants::classic_move_sigma);
    return change_parameter(s, p, proposed);
}

}  // namespace rankgroups
