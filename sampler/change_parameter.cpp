// A Metropolis step on one named parameter: apply the value, update the terms
// that depend on it, keep it with probability min(1, exp(-beta dH)).
#include <cmath>
#include <iterator>

#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "numerics/random.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

void MCMC::change_parameter(const std::string& param_name, double new_value) {
    const auto p = parameter_from_name(param_name);
    if (!p) {
        if (verbose) {
            print("Changing parameter " + param_name + " to " + fixed(new_value) +
                  " =================================");
            print("Unknown parameter name: " + param_name);
        }
        return;
    }
    change_parameter(*p, new_value);
}

namespace {

// Keep a change of the description length by delta with probability
// min(1, exp(-beta delta)).
bool accepted(const MCMC& s, double delta) {
    return std::exp(-s.beta * delta) > uniform_random(s.random());
}

// The posterior moves temper the likelihood terms only; a change of the
// score prior counts in full.  The classic moves temper the whole change.
bool accepted_split(const MCMC& s, double likelihood_delta, double prior_delta, double classic_delta) {
    if (s.moves == MoveSet::classic) return accepted(s, classic_delta);
    return uniform_random(s.random()) < std::exp(-(s.beta * likelihood_delta + prior_delta));
}

// The graph parameters each enter one term of H_A_G_b: recompute it and,
// on acceptance, move both sums by the same difference; otherwise restore
// the parameter and the term.
template <class Recompute, class Restore>
bool update_graph_term(MCMC& s, double& term, Recompute recompute, Restore restore) {
    const double old_H = term;
    term = recompute();
    const double delta = term - old_H;
    if (accepted(s, delta)) {
        s.terms[Term::H_A_G_b] += delta;
        s.terms[Term::H_A_b] += delta;
        return true;
    }
    restore();
    term = old_H;
    return false;
}

bool change_degree_correction(MCMC& s, double v) {
    const double old_value = s.theta[Parameter::degree_correction];
    s.theta[Parameter::degree_correction] = v;
    s.theta.degree_correction_concentration = concentration_of_variation(v);
    return update_graph_term(s, s.terms[Term::H_k], [&] { return s.calculate_H_k(); }, [&] {
        s.theta[Parameter::degree_correction] = old_value;
        s.theta.degree_correction_concentration = concentration_of_variation(old_value);
    });
}

bool change_variation(MCMC& s, Parameter p, double v) {
    const bool in = p == Parameter::variation_in;
    double& variation = in ? s.theta[Parameter::variation_in] : s.theta[Parameter::variation_out];
    double& concentration = in ? s.theta.concentration_in : s.theta.concentration_out;
    const double old_value = variation;
    variation = v;
    concentration = concentration_of_variation(v);
    return update_graph_term(s, s.terms[Term::H_M], [&] { return s.calculate_H_M(); }, [&] {
        variation = old_value;
        concentration = concentration_of_variation(old_value);
    });
}

// Without assortativity one density serves inside and between groups.
bool change_density(MCMC& s, Parameter p, double v) {
    const double old_in = s.theta[Parameter::density_in], old_out = s.theta[Parameter::density_out];
    if (p == Parameter::density_in) {
        s.theta[Parameter::density_in] = v;
        if (!s.assortative) s.theta[Parameter::density_out] = v;
    } else {
        s.theta[Parameter::density_out] = v;
    }
    return update_graph_term(s, s.terms[Term::H_M], [&] { return s.calculate_H_M(); }, [&] {
        s.theta[Parameter::density_in] = old_in;
        s.theta[Parameter::density_out] = old_out;
    });
}

// The scaled scores stay; the scores follow the new depth, so both the score
// prior and the whole outcome term change.
bool change_individual_depth(MCMC& s, double v) {
    const double old_value = s.theta[Parameter::individual_depth], old_prior = s.terms[Term::H_s_G_b_depths],
                 old_outcomes = s.terms[Term::H_Adir_G_A_s_nu];
    s.theta[Parameter::individual_depth] = v;
    for (int i = 0; i < s.num_nodes; ++i) s.scores[i] = v * s.scaled_scores[i];
    s.terms[Term::H_s_G_b_depths] = s.calculate_H_s_G_b_depths();
    s.terms[Term::H_Adir_G_A_s_nu] = s.calculate_H_Adir_G_A_s_nu();
    const double delta = (s.terms[Term::H_s_G_b_depths] - old_prior) + s.terms[Term::H_Adir_G_A_s_nu] - old_outcomes;
    const bool kept =
        accepted_split(s, s.terms[Term::H_Adir_G_A_s_nu] - old_outcomes, s.terms[Term::H_s_G_b_depths] - old_prior, delta);
    if (!kept) {
        s.theta[Parameter::individual_depth] = old_value;
        for (int i = 0; i < s.num_nodes; ++i) s.scores[i] = old_value * s.scaled_scores[i];
        s.terms[Term::H_s_G_b_depths] = old_prior;
        s.terms[Term::H_Adir_G_A_s_nu] = old_outcomes;
    }
    return kept;
}

bool change_group_depth(MCMC& s, double v) {
    const double old_value = s.theta[Parameter::group_depth], old_H = s.terms[Term::H_s_G_b_depths];
    s.theta[Parameter::group_depth] = v;
    s.terms[Term::H_s_G_b_depths] = s.calculate_H_s_G_b_depths();
    const bool kept = accepted_split(s, 0.0, s.terms[Term::H_s_G_b_depths] - old_H, s.terms[Term::H_s_G_b_depths] - old_H);
    if (!kept) {
        s.theta[Parameter::group_depth] = old_value;
        s.terms[Term::H_s_G_b_depths] = old_H;
    }
    return kept;
}

// A parameter of the outcome term alone (the ties parameter, the order
// effect): its prior is its reference, so a change is judged by the
// outcome term, tempered by beta in both move sets.
bool change_outcome_parameter(MCMC& s, Parameter p, double v) {
    const double old_value = s.theta[p], old_H = s.terms[Term::H_Adir_G_A_s_nu];
    s.theta[p] = v;
    s.terms[Term::H_Adir_G_A_s_nu] = s.calculate_H_Adir_G_A_s_nu();
    const bool kept = accepted(s, s.terms[Term::H_Adir_G_A_s_nu] - old_H);
    if (!kept) {
        s.theta[p] = old_value;
        s.terms[Term::H_Adir_G_A_s_nu] = old_H;
    }
    return kept;
}

// The order effect enters the outcome term through the contests with an
// advantaged side; the far ends of its reference map to values no term
// carries.
bool change_order_effect(MCMC& s, Parameter p, double v) {
    return std::isfinite(v) && change_outcome_parameter(s, p, v);
}

// How a change of each parameter updates the terms, by Parameter: the
// formula that goes with a row of parameter_table.
using ChangeFormula = bool (*)(MCMC&, Parameter, double);
constexpr ChangeFormula change_formulas[] = {
    change_density,                                                            // density_in
    change_density,                                                            // density_out
    change_variation,                                                          // variation_in
    change_variation,                                                          // variation_out
    [](MCMC& s, Parameter, double v) { return change_degree_correction(s, v); },  // degree_correction
    [](MCMC& s, Parameter, double v) { return change_individual_depth(s, v); },   // individual_depth
    [](MCMC& s, Parameter, double v) { return change_group_depth(s, v); },        // group_depth
    change_outcome_parameter,                                                  // ties_parameter
    change_order_effect,                                                       // order_effect
};
static_assert(std::size(change_formulas) == num_parameters, "every parameter needs its change formula");

}  // namespace

bool MCMC::change_parameter(Parameter p, double v) {
    if (verbose)
        print(std::string("Changing parameter ") + parameter_name(p) + " to " + fixed(v) +
              " =================================");
    // The depths' priors are truncated to [min_depth, max_depth], where the
    // score prior's group term stays finite (numerics/constants.hpp); the
    // walk reaches the edges only by proposing exactly 0.
    if (!within_move_limits(p, v)) return false;
    return change_formulas[static_cast<int>(p)](*this, p, v);
}

}  // namespace rankgroups
