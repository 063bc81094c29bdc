// A Metropolis step on one named parameter: apply the value, update the terms
// that depend on it, keep it with probability min(1, exp(-beta dH)).
#include "sampler/model/change_parameter.hpp"

#include <cmath>
#include <iterator>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "numerics/random.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/state/chain_state.hpp"
#include "sampler/model/description_length.hpp"

namespace rankgroups {

void change_parameter(ChainState& s, const std::string& param_name, double new_value) {
    const auto p = parameter_from_name(param_name);
    if (!p) {
        if (verbose) {
            print("Changing parameter " + param_name + " to " + fixed(new_value) +
                  " =================================");
            print("Unknown parameter name: " + param_name);
        }
        return;
    }
    change_parameter(s, *p, new_value);
}

namespace {

// Keep a change of the description length by delta with probability
// min(1, exp(-beta delta)).
bool accepted(const ChainState& s, double delta) {
    return std::exp(-s.beta * delta) > uniform_random(s.random());
}

// The posterior moves temper the likelihood terms only; a change of the
// score prior counts in full.  The classic moves temper the whole change.
bool accepted_split(const ChainState& s, double likelihood_delta, double prior_delta, double classic_delta) {
    if (s.freedom.moves == MoveSet::classic) return accepted(s, classic_delta);
    return uniform_random(s.random()) < std::exp(-(s.beta * likelihood_delta + prior_delta));
}

// The graph parameters each enter one term of H_A_G_b: recompute it and,
// on acceptance, move both sums by the same difference; otherwise restore
// the parameter and the term.
template <class Recompute, class Restore>
bool update_graph_term(ChainState& s, double& term, Recompute recompute, Restore restore) {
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

bool change_degree_correction(ChainState& s, double v) {
    const double old_value = s.theta[Parameter::degree_correction];
    s.theta[Parameter::degree_correction] = v;
    s.theta.degree_correction_concentration = concentration_of_variation(v);
    return update_graph_term(s, s.terms[Term::H_k], [&] { return calculate_H_k(s); }, [&] {
        s.theta[Parameter::degree_correction] = old_value;
        s.theta.degree_correction_concentration = concentration_of_variation(old_value);
    });
}

bool change_variation(ChainState& s, Parameter p, double v) {
    const bool in = p == Parameter::variation_in;
    double& variation = in ? s.theta[Parameter::variation_in] : s.theta[Parameter::variation_out];
    double& concentration = in ? s.theta.concentration_in : s.theta.concentration_out;
    const double old_value = variation;
    variation = v;
    concentration = concentration_of_variation(v);
    return update_graph_term(s, s.terms[Term::H_M], [&] { return calculate_H_M(s); }, [&] {
        variation = old_value;
        concentration = concentration_of_variation(old_value);
    });
}

// Without assortativity one density serves inside and between groups.
bool change_density(ChainState& s, Parameter p, double v) {
    const double old_in = s.theta[Parameter::density_in], old_out = s.theta[Parameter::density_out];
    if (p == Parameter::density_in) {
        s.theta[Parameter::density_in] = v;
        if (!s.freedom.assortative) s.theta[Parameter::density_out] = v;
    } else {
        s.theta[Parameter::density_out] = v;
    }
    return update_graph_term(s, s.terms[Term::H_M], [&] { return calculate_H_M(s); }, [&] {
        s.theta[Parameter::density_in] = old_in;
        s.theta[Parameter::density_out] = old_out;
    });
}

// The scaled scores stay; the scores follow the new depth, so both the score
// prior and the whole outcome term change.
bool change_individual_depth(ChainState& s, double v) {
    const double old_value = s.theta[Parameter::individual_depth], old_prior = s.terms[Term::H_s_G_b_depths],
                 old_outcomes = s.terms[Term::H_Adir_G_A_s_nu];
    s.theta[Parameter::individual_depth] = v;
    for (int i = 0; i < s.contests.num_nodes; ++i) s.ranking.scores[i] = v * s.ranking.scaled_scores[i];
    s.terms[Term::H_s_G_b_depths] = calculate_H_s_G_b_depths(s);
    s.terms[Term::H_Adir_G_A_s_nu] = calculate_H_Adir_G_A_s_nu(s);
    const double delta = (s.terms[Term::H_s_G_b_depths] - old_prior) + s.terms[Term::H_Adir_G_A_s_nu] - old_outcomes;
    const bool kept =
        accepted_split(s, s.terms[Term::H_Adir_G_A_s_nu] - old_outcomes, s.terms[Term::H_s_G_b_depths] - old_prior, delta);
    if (!kept) {
        s.theta[Parameter::individual_depth] = old_value;
        for (int i = 0; i < s.contests.num_nodes; ++i) s.ranking.scores[i] = old_value * s.ranking.scaled_scores[i];
        s.terms[Term::H_s_G_b_depths] = old_prior;
        s.terms[Term::H_Adir_G_A_s_nu] = old_outcomes;
    }
    return kept;
}

bool change_group_depth(ChainState& s, double v) {
    const double old_value = s.theta[Parameter::group_depth], old_H = s.terms[Term::H_s_G_b_depths];
    s.theta[Parameter::group_depth] = v;
    s.terms[Term::H_s_G_b_depths] = calculate_H_s_G_b_depths(s);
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
bool change_outcome_parameter(ChainState& s, Parameter p, double v) {
    const double old_value = s.theta[p], old_H = s.terms[Term::H_Adir_G_A_s_nu];
    s.theta[p] = v;
    s.terms[Term::H_Adir_G_A_s_nu] = calculate_H_Adir_G_A_s_nu(s);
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
bool change_order_effect(ChainState& s, Parameter p, double v) {
    return std::isfinite(v) && change_outcome_parameter(s, p, v);
}

}  // namespace

bool change_entered_terms(ChainState& s, Parameter p, double v) {
    const Terms old = s.terms;
    const Parameters old_theta = s.theta;
    s.theta[p] = v;
    s.theta.derive_concentrations();
    for (int k = 0; k < num_terms; ++k)
        if (term_table[k].role != TermRole::sum && parameter_info(p).enters.contains(term_at(k)))
            s.terms.values[k] = calculate_term(s, term_at(k));
    follow_parts(s.terms, old);
    const double d_likelihood = likelihood(s.terms) - likelihood(old);
    const double d_prior = energy_change(old, s.terms, 0.0);
    if (accepted_split(s, d_likelihood, d_prior, d_likelihood + d_prior)) return true;
    s.theta = old_theta;
    s.terms = old;
    return false;
}

namespace {

// How a change of a parameter updates the terms: the formulas of their own
// that the parameters of the model have (each faster, or keeping exactly
// what its designed update keeps, than computing the terms anew), and for
// any other parameter the terms its row says it enters, computed anew.
bool change_by_formula(ChainState& s, Parameter p, double v) {
    switch (p) {
        case Parameter::density_in:
        case Parameter::density_out: return change_density(s, p, v);
        case Parameter::variation_in:
        case Parameter::variation_out: return change_variation(s, p, v);
        case Parameter::degree_correction: return change_degree_correction(s, v);
        case Parameter::individual_depth: return change_individual_depth(s, v);
        case Parameter::group_depth: return change_group_depth(s, v);
        case Parameter::ties_parameter: return change_outcome_parameter(s, p, v);
        case Parameter::order_effect: return change_order_effect(s, p, v);
        default: return change_entered_terms(s, p, v);
    }
}

}  // namespace

bool change_parameter(ChainState& s, Parameter p, double v) {
    if (verbose)
        print(std::string("Changing parameter ") + parameter_name(p) + " to " + fixed(v) +
              " =================================");
    // The depths' priors are truncated to [min_depth, max_depth], where the
    // score prior's group term stays finite (numerics/constants.hpp); the
    // walk reaches the edges only by proposing exactly 0.
    if (!within_move_limits(p, v)) return false;
    return change_by_formula(s, p, v);
}

}  // namespace rankgroups
