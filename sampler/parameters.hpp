// The model parameters, as one table: name, reference distribution (the
// untempered prior, which both the classic proposals and the posterior
// walks step through in probability space), the values the arithmetic
// admits, and whether a flag can hold the parameter fixed.  A new parameter
// is one row here plus its formula: how a change of it updates the terms
// (change_parameter.cpp), and where it enters a term.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <string>

#include "numerics/constants.hpp"

namespace rankgroups {

// In the column order of the sample table.
enum class Parameter : int {
    density_in,
    density_out,
    variation_in,
    variation_out,
    degree_correction,
    individual_depth,
    group_depth,
    ties_parameter,
    order_effect,
};
inline constexpr int num_parameters = 9;

// Reference distributions.  A real-line parameter (an order effect, say)
// takes the Gaussian, whose centre is `location`.
enum class ReferenceKind { unit_uniform, exponential, half_cauchy, gaussian };
struct Reference {
    ReferenceKind kind;
    double scale;  // the exponential's mean, the half-Cauchy's scale, the Gaussian's sd
    double location;
};

// What values are admissible (validate_parameter_value gives the messages).
enum class Domain {
    unit_interval,  // [0, 1]
    depth,          // [min_depth, max_depth]; the moves treat the ends as a truncation
    ties,           // [0, inf); 0 only when the data hold no tie
    density,        // 0 (only without contests) or [min_density, max_density]
    real_line,      // any finite value
};

// When the parameter moves may change a parameter.  A parameter with a
// flag (flag, advantaged) can be held fixed by it.
enum class Freedom {
    flag,         // unless its fixed flag is set
    always,       // always (density_in)
    assortative,  // when the state is assortative (density_out)
    advantaged,   // when the data hold contests with an advantaged side, unless its fixed flag is set
};

// Whether a fixed flag can hold a parameter of this freedom.
inline constexpr bool has_fixed_flag(Freedom f) { return f == Freedom::flag || f == Freedom::advantaged; }

struct ParameterInfo {
    const char* name;
    Reference reference;
    Domain domain;
    Freedom freedom;
};

inline constexpr Reference unit_uniform{ReferenceKind::unit_uniform, 1.0, 0.0};
inline constexpr Reference density_reference{ReferenceKind::exponential, constants::density_reference_mean, 0.0};
inline constexpr Reference depth_reference{ReferenceKind::half_cauchy, constants::depth_reference_scale, 0.0};
// The logarithm of the depths' reference density up to its constant, for the
// moves that step a depth in its own units rather than in probability space.
inline double log_depth_reference(double depth) {
    const double y = depth / constants::depth_reference_scale;
    return -std::log1p(y * y);
}
// The order effect eta: what the advantaged side adds to its score in a
// contest with an advantaged side (a home game, the first move).
inline constexpr Reference order_effect_reference{ReferenceKind::gaussian, constants::order_effect_reference_sd, 0.0};

inline constexpr ParameterInfo parameter_table[num_parameters] = {
    {"density_in", density_reference, Domain::density, Freedom::always},
    {"density_out", density_reference, Domain::density, Freedom::assortative},
    {"variation_in", unit_uniform, Domain::unit_interval, Freedom::flag},
    {"variation_out", unit_uniform, Domain::unit_interval, Freedom::flag},
    {"degree_correction", unit_uniform, Domain::unit_interval, Freedom::flag},
    {"individual_depth", depth_reference, Domain::depth, Freedom::flag},
    {"group_depth", depth_reference, Domain::depth, Freedom::flag},
    {"ties_parameter", depth_reference, Domain::ties, Freedom::flag},
    {"order_effect", order_effect_reference, Domain::real_line, Freedom::advantaged},
};

inline constexpr const ParameterInfo& parameter_info(Parameter p) { return parameter_table[static_cast<int>(p)]; }
inline constexpr Parameter parameter_at(int k) { return static_cast<Parameter>(k); }

const char* parameter_name(Parameter p);
std::optional<Parameter> parameter_from_name(const std::string& name);

// The reference's CDF and its inverse: the map into probability space and back.
double reference_cdf(const Reference& ref, double x);
double reference_inv_cdf(const Reference& ref, double u);
// The classic proposal: a step of move_sigma in the reference's probability
// space, reflected into [0, 1] (numerics/proposals.hpp).
double classic_proposal(const Reference& ref, std::mt19937& gen, double current, double move_sigma);
// The posterior walk's proposal: a Gaussian step of `step` in probability
// space, folded back into [0, 1], so that the walk is symmetric there.
double reference_walk(const Reference& ref, std::mt19937& gen, double current, double step);

// The values of a state's parameters and their fixed flags, by Parameter,
// with the concentrations that the variations and the degree correction
// stand for (derived; the bookkeeping check recomputes them).
struct Parameters {
    std::array<double, num_parameters> values{};
    std::array<bool, num_parameters> fixed_flags{};
    double concentration_in = 0.0;
    double concentration_out = 0.0;
    double degree_correction_concentration = 0.0;

    double& operator[](Parameter p) { return values[static_cast<std::size_t>(p)]; }
    double operator[](Parameter p) const { return values[static_cast<std::size_t>(p)]; }
    bool& fixed(Parameter p) { return fixed_flags[static_cast<std::size_t>(p)]; }
    bool fixed(Parameter p) const { return fixed_flags[static_cast<std::size_t>(p)]; }
};

// Throws std::invalid_argument when `value` is not a usable value of the
// parameter: one that would end the process or make the description length
// non-finite.  A ties_parameter of 0 is refused when the data hold ties.
// The limits are those of numerics/constants.hpp; a density of 0 is refused
// when the data hold contests.
void validate_parameter_value(Parameter p, double value, bool data_has_ties, bool data_has_contests = true);

// Whether a move may take the parameter to `value`: the moves treat the
// depths' limits as the edges of a truncated prior.
bool within_move_limits(Parameter p, double value);

}  // namespace rankgroups
