// Names, values and admissible values of the model parameters.
#include <cmath>
#include <stdexcept>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "numerics/proposals.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// Ties each model parameter to its name, its reference distribution and the values it may take. A
// reference distribution serves moves in two ways: classic_proposal hands the step to a routine
// for that kind, while reference_walk goes through the cdf, steps there and comes back through the
// inverse. Limits are also enforced in two ways: within_move_limits answers with a bool, whereas
// the two validate functions throw std::invalid_argument with a message naming the offending
// value.
const char* parameter_name(Parameter p) { return parameter_info(p).name; }

std::optional<Parameter> parameter_from_name(const std::string& name) {
    // Row k of the table must describe parameter_at(k), since the index of the matching row is all
    // that is carried over. The match is exact, case included, and an unknown name gives nullopt
    // rather than an exception.
    for (int k = 0; k < num_parameters; ++k)
        if (name == parameter_table[k].name) return parameter_at(k);
    return std::nullopt;
}

// The unit_uniform case returns x unclamped, so the result is a probability only for x in [0, 1].
double reference_cdf(const Reference& ref, double x) {
    switch (ref.kind) {
        case ReferenceKind::unit_uniform: return x;
        case ReferenceKind::exponential: return exponential_cdf(x, ref.scale);
        case ReferenceKind::half_cauchy: return half_cauchy_cdf(x, ref.scale);
        case ReferenceKind::gaussian: return gaussian_cdf(x, ref.location, ref.scale);
    }
    return x;
}

// Each case must undo the same case of reference_cdf with the same location and scale; otherwise
// reference_walk would shift the value even when its step is zero.
double reference_inv_cdf(const Reference& ref, double u) {
    switch (ref.kind) {
        case ReferenceKind::unit_uniform: return u;
        case ReferenceKind::exponential: return exponential_inv_cdf(u, ref.scale);
        case ReferenceKind::half_cauchy: return half_cauchy_inv_cdf(u, ref.scale);
        case ReferenceKind::gaussian: return gaussian_inv_cdf(u, ref.location, ref.scale);
    }
    return u;
}

double classic_proposal(const Reference& ref, std::mt19937& gen, double current, double move_sigma) {
    switch (ref.kind) {
        case ReferenceKind::unit_uniform: return uniform_proposal(gen, current, move_sigma);
        case ReferenceKind::exponential: return exponential_proposal(gen, current, ref.scale, move_sigma);
        case ReferenceKind::half_cauchy: return half_cauchy_proposal(gen, current, ref.scale, move_sigma);
        case ReferenceKind::gaussian: return gaussian_proposal(gen, current, ref.location, ref.scale, move_sigma);
    }
    // Reached only when the kind matches no case; the value then stays where it is.
    return current;
}

// The step is measured in reference probability, not in the parameter's own units. A gaussian
// value at its location enters the step as 0.5, and a result of 0.5 maps back to the location.
double reference_walk(const Reference& ref, std::mt19937& gen, double current, double step) {
    return reference_inv_cdf(ref, reflected_step(gen, reference_cdf(ref, current), step));
}

bool within_move_limits(Parameter p, double value) {
    // Both ends are inclusive, as in validate_parameter_value, and a NaN depth fails. Other
    // domains pass unchecked here.
    if (parameter_info(p).domain == Domain::depth)
        return value >= constants::min_depth && value <= constants::max_depth;
    return true;
}

void validate_parameter_value(Parameter p, double value, bool data_has_ties, bool data_has_contests) {
    // The limits and their derivations are in numerics/constants.hpp.
    using namespace constants;
    // Stays empty while the value is acceptable; a non-empty text triggers the throw at the end.
    std::string what;
    switch (parameter_info(p).domain) {
        case Domain::unit_interval:
            // The range is tested and then negated so that NaN, for which every comparison is
            // false, is rejected too.
            if (!(value >= 0.0 && value <= 1.0)) what = "must lie in [0, 1]";
            break;
        case Domain::depth:
            if (!(value > 0.0 && std::isfinite(value)))
                what = "must be positive and finite";
            else if (!(value >= min_depth && value <= max_depth))
                what = "must lie in [" + shortest(min_depth) + ", " + shortest(max_depth) +
                       "] (beyond, the score prior's group term overflows)";
            break;
        case Domain::ties:
            if (!(value >= 0.0 && std::isfinite(value)))
                what = "must be non-negative and finite";
            else if (value == 0.0 && data_has_ties)
                what = "must be positive when the data hold ties (a tie would have probability 0)";
            break;
        case Domain::density:
            // Zero is judged apart from the range: it passes only without contests, while a
            // positive value below min_density is refused either way.
            if (!(value >= 0.0 && std::isfinite(value)))
                what = "must be non-negative and finite";
            else if (value == 0.0 && data_has_contests)
                what = "must be positive when the data hold contests (a block count above 0 would "
                       "have probability 0)";
            else if (value != 0.0 && !(value >= min_density && value <= max_density))
                what = "must be 0 or lie in [" + shortest(min_density) + ", " + shortest(max_density) +
                       "] (beyond, the block-count means are not finite)";
            break;
        case Domain::real_line:
            if (!std::isfinite(value)) what = "must be finite";
            break;
    }
    if (!what.empty()) {
        throw std::invalid_argument(std::string(parameter_name(p)) + " " + what + ", got " + shortest(value));
    }
}

// Checks the first n entries, so scores must hold at least n, and stops at the first bad one. The
// names passed in appear only in the messages.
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
        // Needed besides the limit on the raw score, because a small depth magnifies it: a score
        // of 2 at depth 0.01 is a scaled score of 200. score_within_limits applies the same two
        // limits starting from the scaled score.
        if (!(std::fabs(s / individual_depth) <= max_scaled_score))
            throw std::invalid_argument(where + " / " + depth_name + " = " + shortest(s) + " / " +
                                        shortest(individual_depth) + " = " +
                                        shortest(s / individual_depth) + " exceeds the limit " +
                                        shortest(max_scaled_score) +
                                        " on the magnitude of a scaled score");
    }
}

}  // namespace rankgroups
