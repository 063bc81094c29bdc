// Names, values and admissible values of the model parameters.
#include <cmath>
#include <stdexcept>

#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

// Converts parameters to and from their names, reads a parameter's current value out of the chain,
// and refuses parameter values and scores outside the admitted ranges. The name lookup and the
// error messages both take their spelling from the one switch here, so they agree. The two
// validators touch no chain state: they either return silently or throw std::invalid_argument with
// a message that quotes the refused value.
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
    // A value without a case gives an empty string, not a null pointer, so a caller may still
    // build a std::string from the result.
    return "";
}

// Inverts parameter_name by comparing against each listed parameter in turn, so the match is exact
// and case-sensitive: "density_in" is found at the fourth comparison, "Density_in" gives nullopt.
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

// At most one complaint is collected in `what`, and an empty one means the value is accepted.
// Throwing once at the end gives each message the same parameter name and quoted value.
void validate_parameter_value(Parameter p, double value, bool data_has_ties, bool data_has_contests) {
    // The limits and their derivations are in numerics/constants.hpp.
    using namespace constants;
    std::string what;
    switch (p) {
        case Parameter::variation_in:
        case Parameter::variation_out:
        case Parameter::degree_correction:
            // The range test is written negated because comparisons with NaN are false, so NaN is
            // refused too; `value < 0.0 || value > 1.0` would let it through.
            if (!(value >= 0.0 && value <= 1.0)) what = "must lie in [0, 1]";
            break;
        case Parameter::individual_depth:
        case Parameter::group_depth:
            // Zero, negative, infinite and NaN depths stop here, so the range message below is
            // left for positive finite values.
            if (!(value > 0.0 && std::isfinite(value)))
                what = "must be positive and finite";
            else if (!(value >= min_depth && value <= max_depth))
                what = "must lie in [" + shortest(min_depth) + ", " + shortest(max_depth) +
                       "] (beyond, the score prior's group term overflows)";
            break;
        case Parameter::ties_parameter:
            if (!(value >= 0.0 && std::isfinite(value)))
                what = "must be non-negative and finite";
            else if (value == 0.0 && data_has_ties)
                what = "must be positive when the data hold ties (a tie would have probability 0)";
            break;
        case Parameter::density_in:
        case Parameter::density_out:
            // Zero is settled before the range: with contests it is refused, without them it
            // passes, since the last test skips it through `value != 0.0`.
            if (!(value >= 0.0 && std::isfinite(value)))
                what = "must be non-negative and finite";
            else if (value == 0.0 && data_has_contests)
                what = "must be positive when the data hold contests (a block count above 0 would "
                       "have probability 0)";
            else if (value != 0.0 && !(value >= min_density && value <= max_density))
                what = "must be 0 or lie in [" + shortest(min_density) + ", " + shortest(max_density) +
                       "] (beyond, the block-count means are not finite)";
            break;
    }
    if (!what.empty()) {
        throw std::invalid_argument(std::string(parameter_name(p)) + " " + what + ", got " + shortest(value));
    }
}

// Stops at the first bad score and names it by index; `scores` must hold at least n entries.
void validate_scores(const std::vector<double>& scores, int n, double individual_depth,
                     const char* scores_name, const char* depth_name) {
    using namespace constants;
    for (int i = 0; i < n; ++i) {
        const double s = scores[i];
        const std::string where = std::string(scores_name) + "[" + std::to_string(i) + "]";
        if (!std::isfinite(s)) throw std::invalid_argument(where + " must be finite, got " + shortest(s));
        if (!(std::fabs(s) <= max_score))
            throw std::invalid_argument(where + " = " + shortest(s) + " exceeds the limit " +
                                        shortest(max_score) + " on the magnitude of a score");
        // This limit is separate from the one on the score itself, since a small depth magnifies:
        // a score of 3 at depth 0.5 is a scaled score of 6. The negated test also refuses the
        // infinity or NaN that a zero depth would give.
        if (!(std::fabs(s / individual_depth) <= max_scaled_score))
            throw std::invalid_argument(where + " / " + depth_name + " = " + shortest(s) + " / " +
                                        shortest(individual_depth) + " = " +
                                        shortest(s / individual_depth) + " exceeds the limit " +
                                        shortest(max_scaled_score) +
                                        " on the magnitude of a scaled score");
    }
}

}  // namespace rankgroups
