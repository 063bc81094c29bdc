/*
 * Supplies distribution functions, their inverses and the random-walk moves built from them. A
 * transform move turns the current value into a probability with the CDF, lets uniform_proposal
 * take a reflected Gaussian step there, and applies the inverse CDF with the same parameters.
 * Randomness comes from the caller's generator alone, one standard normal deviate per move. The
 * Gaussian inverse and move also trace their intermediate values when verbose is set.
 */
#include "numerics/constants.hpp"
#include "numerics/proposals.hpp"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "numerics/diagnostic_output.hpp"
#include "numerics/random.hpp"
#include "numerics/special_functions.hpp"

namespace rankgroups {

namespace {
constexpr double pi = 3.141592653589793;
constexpr double sqrt2 = 1.4142135623730951;
}  // namespace

double half_cauchy_cdf(double x, double scale) { return 2.0 * std::atan(x / scale) / pi; }

double half_cauchy_inv_cdf(double p, double scale) { return scale * std::tan(p * pi * 0.5); }

double cauchy_cdf(double x, double location, double scale) {
    return std::atan((x - location) / scale) / pi + 0.5;
}

double cauchy_inv_cdf(double p, double location, double scale) {
    return location + scale * std::tan((p - 0.5) * pi);
}

double exponential_cdf(double x, double scale) {
    if (x <= 0.0) return 0.0;
    return 1.0 - std::exp(-x / scale);
}

double exponential_inv_cdf(double p, double scale) {
    // The ends are answered before the logarithm is taken: p = 1 maps to infinity and p = 0 to the
    // bottom of the support. In between, scale 2 and p = 0.5 give -2 ln 0.5 = 1.386.
    if (p >= 1.0) return std::numeric_limits<double>::infinity();
    if (p <= 0.0) return 0.0;
    return -scale * std::log(1.0 - p);
}

double gaussian_cdf(double x, double mu, double sigma) {
    return (std::erf((x - mu) / (sigma * sqrt2)) + 1.0) * 0.5;
}

// Needs p in [0, 1], because 2p - 1 goes to inverse_erf, for which an argument outside [-1, 1] is
// fatal; p = 0 and p = 1 give minus and plus infinity. The quiet and the verbose path evaluate the
// same formula, so change both together.
double gaussian_inv_cdf(double p, double mu, double sigma) {
    if (!verbose) return mu + sigma * sqrt2 * inverse_erf(2.0 * p - 1.0);
    print("gaussian_inv_cdf called with p=" + fixed(p) + ", mu=" + fixed(mu) +
          ", sigma=" + fixed(sigma));
    const double arg = 2.0 * p - 1.0;
    print("inverse_erf argument: " + fixed(arg));
    const double value = inverse_erf(arg);
    print("inverse_erf value: " + fixed(value));
    const double result = mu + sigma * sqrt2 * value;
    print("Result: " + fixed(result));
    return result;
}

double positive_uniform_proposal(std::mt19937& gen, double a, double move_sigma) {
    return std::fabs(a + (move_sigma * standard_normal(gen) + 0.0));
}

double uniform_proposal(std::mt19937& gen, double p, double move_sigma) {
    // Reflection at 0 and 1 has period 2. From p = 0.9 a step of 0.3 gives 3.2 mod 2 = 1.2, which
    // the next line folds back to 0.8.
    const double g = std::fmod(p + (move_sigma * standard_normal(gen) + 0.0) + 2.0, 2.0);
    return g <= 1.0 ? g : 2.0 - g;
}

double fold_into_unit(double x) {
    // fmod keeps the sign of x, so a negative remainder is moved up by one period before folding:
    // -0.3 becomes 1.7 and then 0.3.
    double g = std::fmod(x, 2.0);
    if (g < 0.0) g += 2.0;
    return g <= 1.0 ? g : 2.0 - g;
}

double reflected_step(std::mt19937& gen, double p, double step) { return fold_into_unit(p + step * standard_normal(gen)); }

double half_cauchy_proposal(std::mt19937& gen, double a, double scale, double move_sigma) {
    return half_cauchy_inv_cdf(uniform_proposal(gen, half_cauchy_cdf(a, scale), move_sigma),
                               scale);
}

double cauchy_proposal(std::mt19937& gen, double a, double location, double scale,
                       double move_sigma) {
    return cauchy_inv_cdf(
        uniform_proposal(gen, cauchy_cdf(a, location, scale), move_sigma), location, scale);
}

double exponential_proposal(std::mt19937& gen, double a, double scale, double move_sigma) {
    return exponential_inv_cdf(uniform_proposal(gen, exponential_cdf(a, scale), move_sigma),
                               scale);
}

double gaussian_proposal(std::mt19937& gen, double a, double mu, double sigma,
                         double move_sigma) {
    if (verbose)
        print("gaussian_proposal called with a=" + fixed(a) + ", mu=" + fixed(mu) +
              ", sigma=" + fixed(sigma) + ", move_sigma=" + fixed(move_sigma));
    const double p = gaussian_cdf(a, mu, sigma);
    const double p_new = uniform_proposal(gen, p, move_sigma);
    if (verbose)
        print("gaussian_proposal intermediate p=" + fixed(p) + ", p_new=" + fixed(p_new));
    const double result = gaussian_inv_cdf(p_new, mu, sigma);
    // The warning does not alter the result: an infinite value, as p_new = 0 or 1 produces, is
    // reported and still returned.
    if (result < -constants::large_proposal || result > constants::large_proposal) {
        std::ostringstream warning;
        warning << "Warning: gaussian_proposal result is very large: " << result
                << ". Check if the parameters are set correctly.\n"
                << "Input parameters were: a=" << a << ", mu=" << mu << ", sigma=" << sigma
                << ", move_sigma=" << move_sigma << "\n"
                << "Intermediate values were: p=" << p << ", p_new=" << p_new << "\n";
        std::cerr << warning.str() << std::flush;
    }
    return result;
}

}  // namespace rankgroups
