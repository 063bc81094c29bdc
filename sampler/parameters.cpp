// Names, values and admissible values of the model parameters.
#include <cmath>
#include <stdexcept>

#include "numerics/diagnostics.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

const char* parameter_name(Parameter p) {
    switch (p) {
        case Parameter::variation_in: return "variation_in";
        case Parameter::variation_out: return "variation_out";
        case Parameter::degree_correction: return "degree_correction";
        case Parameter::individual_depth: return "individual_depth";
        case Parameter::group_depth: return "group_depth";
        case Parameter::ties_parameter: return "ties_parameter";
        case Parameter::density_in: return "density_in";
        case Parameter::density_out: return "density_out";
    }
    return "";
}

std::optional<Parameter> parameter_from_name(const std::string& name) {
    static const Parameter all[] = {
        Parameter::degree_correction, Parameter::variation_in, Parameter::variation_out,
        Parameter::density_in,        Parameter::density_out,  Parameter::individual_depth,
        Parameter::group_depth,       Parameter::ties_parameter};
    for (Parameter p : all)
        if (name == parameter_name(p)) return p;
    return std::nullopt;
}

double MCMC::parameter_value(Parameter p) const {
    switch (p) {
        case Parameter::variation_in: return variation_in;
        case Parameter::variation_out: return variation_out;
        case Parameter::degree_correction: return degree_correction;
        case Parameter::individual_depth: return individual_depth;
        case Parameter::group_depth: return group_depth;
        case Parameter::ties_parameter: return ties_parameter;
        case Parameter::density_in: return density_in;
        case Parameter::density_out: return density_out;
    }
    return 0.0;
}

void validate_parameter_value(Parameter p, double value, bool data_has_ties) {
    const char* what = nullptr;
    switch (p) {
        case Parameter::variation_in:
        case Parameter::variation_out:
        case Parameter::degree_correction:
            if (!(value >= 0.0 && value <= 1.0)) what = "must lie in [0, 1]";
            break;
        case Parameter::individual_depth:
        case Parameter::group_depth:
            if (!(value > 0.0 && std::isfinite(value))) what = "must be positive and finite";
            break;
        case Parameter::ties_parameter:
            if (!(value >= 0.0 && std::isfinite(value)))
                what = "must be non-negative and finite";
            else if (value == 0.0 && data_has_ties)
                what = "must be positive when the data hold ties (a tie would have probability 0)";
            break;
        case Parameter::density_in:
        case Parameter::density_out:
            if (!(value >= 0.0 && std::isfinite(value))) what = "must be non-negative and finite";
            break;
    }
    if (what) {
        throw std::invalid_argument(std::string(parameter_name(p)) + " " + what + ", got " + shortest(value));
    }
}

}  // namespace rankgroups
