// The parameter move: one free parameter, a step in the probability space of
// its reference distribution, accepted or undone by change_parameter.
#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace {
constexpr double move_sigma = constants::classic_move_sigma;
}

void MCMC::propose_parameter_move() {
    if (verbose) print("Proposing parameter move");
    if (free_parameters.empty()) return;
    std::mt19937& gen = rng();
    const Parameter p = free_parameters[uniform_index(gen, free_parameters.size())];
    const double current = parameter_value(p);
    double proposed = current;
    switch (p) {
        case Parameter::variation_in:
        case Parameter::variation_out:
        case Parameter::degree_correction:
            proposed = uniform_proposal(gen, current, move_sigma);  // uniform on [0, 1]
            break;
        case Parameter::density_in:
        case Parameter::density_out:
            proposed = exponential_proposal(gen, current, 1.0, move_sigma);  // mean 1
            break;
        case Parameter::individual_depth:
        case Parameter::group_depth:
        case Parameter::ties_parameter:
            proposed = half_cauchy_proposal(gen, current, 4.0, move_sigma);  // scale 4
            break;
    }
    change_parameter(p, proposed);
}

}  // namespace rankgroups
