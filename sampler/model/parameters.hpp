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
#include "numerics/special_functions.hpp"
#include "sampler/model/terms.hpp"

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

// How a chain of a fit starts a parameter that it is given neither a value
// for (held fixed) nor a starting value (left free).
enum class StartRule {
    data,         // from the data, by the state (the densities: the mean density of the data)
    unit_draw,    // a uniform draw on [0, 1), taken whether it is used or not, so that a
                  // chain's stream does not depend on which values were given
    depth_draw,   // a uniform draw on [0, 1), taken only when used, raised to min_depth
    scale_draw,   // likewise, raised until every starting score divided by it is a scaled
                  // score the state accepts (individual_depth scales the scores)
    centre,       // the centre of its reference distribution, without a draw
};

// When the sample tables show the parameter.
enum class Shown {
    always,
    with_advantaged,  // only for data with contests that have an advantaged side
};

struct ParameterInfo {
    const char* name;
    Reference reference;
    Domain domain;
    Freedom freedom;
    TermSet enters;        // the terms whose formulas read it
    StartRule start;
    double state_default;  // what a state starts from unless given (below 0 for a density: from the data)
    double search_start;   // what the start search's warm-up starts from unless given
    Shown shown;
    const char* doc;       // what it is, for the documentation of the arguments that set it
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

// The documentation of the parameters (their rows below).
namespace parameter_docs {
inline constexpr const char* density =
    "Mean contacts per pair of players within (density_in) and between (density_out) groups.";
inline constexpr const char* variation =
    "Extra variation of the contact counts within and between groups, from 0\n"
    "(Poisson counts) to 1 (the most, negative binomial).";
inline constexpr const char* degree_correction =
    "How freely the numbers of contests of a group's members differ, from 0\n(all alike) to 1.";
inline constexpr const char* individual_depth = "Spread of the players' scores around their group's level.";
inline constexpr const char* group_depth = "Spread of the groups' levels.";
inline constexpr const char* ties_parameter =
    "nu of the Davidson model: two equal players tie with probability\nnu / (2 + nu).";
inline constexpr const char* order_effect =
    "eta, what the advantaged side adds to its score (in the scores' units);\n"
    "its prior is N(0, 1).  It moves only when the data hold a contest with an\n"
    "advantaged side of positive weight, with either move set.";
}  // namespace parameter_docs

inline constexpr ParameterInfo parameter_table[num_parameters] = {
    {"density_in", density_reference, Domain::density, Freedom::always, TermSet{Term::H_M}, StartRule::data, -1.0, -1.0, Shown::always,
     parameter_docs::density},
    {"density_out", density_reference, Domain::density, Freedom::assortative, TermSet{Term::H_M}, StartRule::data, -1.0, -1.0,
     Shown::always, parameter_docs::density},
    {"variation_in", unit_uniform, Domain::unit_interval, Freedom::flag, TermSet{Term::H_M}, StartRule::unit_draw, 1.0, 0.5,
     Shown::always, parameter_docs::variation},
    {"variation_out", unit_uniform, Domain::unit_interval, Freedom::flag, TermSet{Term::H_M}, StartRule::unit_draw, 1.0, 0.5,
     Shown::always, parameter_docs::variation},
    {"degree_correction", unit_uniform, Domain::unit_interval, Freedom::flag, TermSet{Term::H_k}, StartRule::unit_draw, 1.0, 0.5,
     Shown::always, parameter_docs::degree_correction},
    {"individual_depth", depth_reference, Domain::depth, Freedom::flag,
     TermSet{Term::H_s_G_b_depths, Term::H_Adir_G_A_s_nu}, StartRule::scale_draw, 1.0, 1.0,
     Shown::always, parameter_docs::individual_depth},
    {"group_depth", depth_reference, Domain::depth, Freedom::flag, TermSet{Term::H_s_G_b_depths}, StartRule::depth_draw, 1.0, 1.0, Shown::always,
     parameter_docs::group_depth},
    {"ties_parameter", depth_reference, Domain::ties, Freedom::flag, TermSet{Term::H_Adir_G_A_s_nu}, StartRule::unit_draw, 1.0, 1.0,
     Shown::always, parameter_docs::ties_parameter},
    {"order_effect", order_effect_reference, Domain::real_line, Freedom::advantaged,
     TermSet{Term::H_Adir_G_A_s_nu}, StartRule::centre, 0.0, 0.0,
     Shown::with_advantaged, parameter_docs::order_effect},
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

    // The concentrations, from the variations they stand for.
    void derive_concentrations() {
        concentration_in = concentration_of_variation((*this)[Parameter::variation_in]);
        concentration_out = concentration_of_variation((*this)[Parameter::variation_out]);
        degree_correction_concentration = concentration_of_variation((*this)[Parameter::degree_correction]);
    }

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
