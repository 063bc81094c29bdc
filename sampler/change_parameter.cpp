// A Metropolis step on one named parameter: apply the value, update the terms
// that depend on it, keep it with probability min(1, exp(-beta dH)).
#include <cmath>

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

bool MCMC::change_parameter(Parameter p, double v) {
    if (verbose)
        print(std::string("Changing parameter ") + parameter_name(p) + " to " + fixed(v) +
              " =================================");
    std::mt19937& gen = rng();
    auto accepted = [&](double delta) { return std::exp(-beta * delta) > uniform_random(gen); };
    // The posterior moves temper the likelihood terms only; a change of the
    // score prior counts in full.  The classic moves temper the whole change.
    auto accepted_split = [&](double likelihood_delta, double prior_delta, double classic_delta) {
        if (moves == MoveSet::classic) return accepted(classic_delta);
        return uniform_random(gen) < std::exp(-(beta * likelihood_delta + prior_delta));
    };
    bool kept = false;

    // The graph parameters each enter one term of H_A_G_b: recompute it and,
    // on acceptance, move both sums by the same difference.
    auto update_graph_term = [&](double& term, auto recompute, auto restore) {
        const double old_H = term;
        term = recompute();
        const double delta = term - old_H;
        if (accepted(delta)) {
            H_A_G_b += delta;
            H_A_b += delta;
            kept = true;
        } else {
            restore();
            term = old_H;
        }
    };

    switch (p) {
        case Parameter::degree_correction: {
            const double old_value = degree_correction;
            degree_correction = v;
            degree_correction_concentration = concentration_of_variation(v);
            update_graph_term(H_k, [&] { return calculate_H_k(); }, [&] {
                degree_correction = old_value;
                degree_correction_concentration = concentration_of_variation(old_value);
            });
            return kept;
        }
        case Parameter::variation_in:
        case Parameter::variation_out: {
            const bool in = p == Parameter::variation_in;
            double& variation = in ? variation_in : variation_out;
            double& concentration = in ? concentration_in : concentration_out;
            const double old_value = variation;
            variation = v;
            concentration = concentration_of_variation(v);
            update_graph_term(H_M, [&] { return calculate_H_M(); }, [&] {
                variation = old_value;
                concentration = concentration_of_variation(old_value);
            });
            return kept;
        }
        case Parameter::density_in:
        case Parameter::density_out: {
            const double old_in = density_in, old_out = density_out;
            if (p == Parameter::density_in) {
                density_in = v;
                if (!assortative) density_out = v;
            } else {
                density_out = v;
            }
            update_graph_term(H_M, [&] { return calculate_H_M(); }, [&] {
                density_in = old_in;
                density_out = old_out;
            });
            return kept;
        }
        case Parameter::individual_depth: {
            // The scaled scores stay; the scores follow the new depth.
            const double old_value = individual_depth, old_prior = H_s_G_b_depths,
                         old_outcomes = H_Adir_G_A_s_nu;
            individual_depth = v;
            for (int i = 0; i < num_nodes; ++i) scores[i] = v * scaled_scores[i];
            H_s_G_b_depths = calculate_H_s_G_b_depths();
            H_Adir_G_A_s_nu = calculate_H_Adir_G_A_s_nu();
            const double delta = (H_s_G_b_depths - old_prior) + H_Adir_G_A_s_nu - old_outcomes;
            kept = accepted_split(H_Adir_G_A_s_nu - old_outcomes, H_s_G_b_depths - old_prior, delta);
            if (!kept) {
                individual_depth = old_value;
                for (int i = 0; i < num_nodes; ++i) scores[i] = old_value * scaled_scores[i];
                H_s_G_b_depths = old_prior;
                H_Adir_G_A_s_nu = old_outcomes;
            }
            return kept;
        }
        case Parameter::group_depth: {
            const double old_value = group_depth, old_H = H_s_G_b_depths;
            group_depth = v;
            H_s_G_b_depths = calculate_H_s_G_b_depths();
            kept = accepted_split(0.0, H_s_G_b_depths - old_H, H_s_G_b_depths - old_H);
            if (!kept) {
                group_depth = old_value;
                H_s_G_b_depths = old_H;
            }
            return kept;
        }
        case Parameter::ties_parameter: {
            const double old_value = ties_parameter, old_H = H_Adir_G_A_s_nu;
            ties_parameter = v;
            H_Adir_G_A_s_nu = calculate_H_Adir_G_A_s_nu();
            kept = accepted(H_Adir_G_A_s_nu - old_H);
            if (!kept) {
                ties_parameter = old_value;
                H_Adir_G_A_s_nu = old_H;
            }
            return kept;
        }
    }
    return false;
}

}  // namespace rankgroups
