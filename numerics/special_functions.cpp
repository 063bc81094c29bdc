/*
 * Computes the inverse error function, converts between concentration and variation, and compares
 * cached values with recomputed ones. The forward conversion is a closed formula in log-gammas;
 * the backward one has none here and searches for the root by calling the forward one repeatedly.
 * Arguments outside a function's domain go to fatal_error.
 */
#include "numerics/constants.hpp"
#include "numerics/special_functions.hpp"

#include <cmath>
#include <limits>
#include <sstream>

#include "numerics/diagnostic_output.hpp"
#include "numerics/log_combinatorics.hpp"

namespace rankgroups {

double inverse_erf(double x) {
    if (x < -1.0 || x > 1.0)
        fatal_error("Error: inverse_erf called with argument outside [-1, 1].\n");
    if (std::fabs(x) == 1.0) return std::copysign(std::numeric_limits<double>::infinity(), x);
    if (std::fabs(x) > 0.999) {
        // One step of the asymptotic expansion of the tail, in double precision.
        double t = -std::log(1.0 - std::fabs(x)) - constants::log_sqrt_pi;
        // The tail erfc(y) ~ exp(-y^2) / (y sqrt(pi)) gives y^2 in terms of ln y, and the first
        // estimate of y^2 is substituted there once. For x = 0.999 that is 6.335, corrected to
        // 5.412, so y is about 2.326.
        t = t - 0.5 * std::log(t);
        return std::copysign(std::sqrt(t), x);
    }
    // Single-precision minimax polynomial in w = ln(1 - x^2).
    const float xf = static_cast<float>(x);
    // The fused operation rounds 1 - x^2 only once, which preserves its leading digits when |x| is
    // near 1.
    const float w = std::log(std::fma(-xf, xf, 1.0f));
    float p;
    // Larger |x| has already returned above, so this set of coefficients serves only the narrow
    // band from about 0.9989 to 0.999.
    if (std::fabs(w) > 6.125f) {
        p = 0x1.4deb44p-32f;
        p = std::fma(p, w, 0x1.f7c9aep-26f);
        p = std::fma(p, w, 0x1.47e512p-20f);
        p = std::fma(p, w, 0x1.dca7dep-16f);
        p = std::fma(p, w, 0x1.9cab92p-12f);
        p = std::fma(p, w, 0x1.8cc0dep-9f);
        p = std::fma(p, w, 0x1.3ca92p-8f);
        p = std::fma(p, w, -0x1.0eff66p-2f);
        p = std::fma(p, w, 0x1.ae16a4p-1f);
    } else {
        p = 0x1.75cp-28f;
        p = std::fma(p, w, 0x1.33b402p-23f);
        p = std::fma(p, w, 0x1.499232p-20f);
        p = std::fma(p, w, 0x1.e52cd2p-24f);
        p = std::fma(p, w, -0x1.d70bdp-15f);
        p = std::fma(p, w, -0x1.35be9p-13f);
        p = std::fma(p, w, 0x1.2f64p-9f);
        p = std::fma(p, w, 0x1.7a1e5p-7f);
        p = std::fma(p, w, -0x1.db2aeep-3f);
        p = std::fma(p, w, 0x1.c5bf88p-1f);
    }
    // The polynomial approximates the ratio of the result to x, so multiplying by x restores the
    // sign and gives 0 at 0.
    return static_cast<double>(static_cast<float>(static_cast<double>(p) * x));
}

double concentration_to_variation(double c) {
    if (c < 0.0) fatal_error("Error: Concentration parameter cannot be negative.\n");
    if (c == 0.0) return 1.0;
    // An infinite c must return here, since the log-gamma terms below would subtract infinity from
    // infinity.
    if (std::fabs(c) > std::numeric_limits<double>::max()) return 0.0;
    // With n = c - 1/2 and k = -1/2 the binomial's gammas are exactly those of the variation; c =
    // 1 gives 0.5.
    return std::exp(log_binom(c - 0.5, -0.5));
}

double variation_to_concentration(double v, double tolerance, int max_iterations) {
    if (v == 0.0) return std::numeric_limits<double>::infinity();
    if (v == 1.0) return 0.0;
    if (v < 0.0 || v > 1.0) fatal_error("Error: Variation parameter must be in [0, 1].\n");
    auto f = [v](double c) { return concentration_to_variation(c) - v; };
    double lo = constants::min_concentration, f_lo = f(lo);
    double hi = 1.0, f_hi = f(hi);
    // The variation falls as c grows, so a positive f_hi means the root lies further right. For v
    // = 0.4, hi = 1 gives 0.5 and hi = 2 gives 0.375, which ends the doubling.
    for (int doublings = 0; f_hi > 0.0 && doublings < 40; ++doublings) {
        hi *= 2.0;
        f_hi = f(hi);
    }
    if (f_hi * f_lo > 0.0) return 1.0;  // no sign change within the bracket
    for (int step = 0; step < max_iterations; ++step) {
        const double mid = (lo + hi) / 2.0;
        const double g = f(mid);
        // The tolerance applies to the variation, not to the concentration returned.
        if (std::fabs(g) <= tolerance) return mid;
        if (g * f_lo <= 0.0) {
            hi = mid;
        } else {
            lo = mid;
            f_lo = g;
        }
    }
    return (lo + hi) / 2.0;
}

bool values_disagree(double actual, double cached, double tolerance) {
    // The relative bound multiplies the signed actual value: for a negative
    // value only the absolute bound applies.
    const double d = std::fabs(actual - cached);
    // Both bounds must be exceeded: 1000 against 1000.5 at tolerance 0.001 differs by more than
    // 0.001 but by less than 1, so it agrees. NaN needs its own tests because comparisons with it
    // are false.
    return (d > tolerance && d > actual * tolerance) || std::isnan(actual) || std::isnan(cached);
}

double value_check(double actual, double cached, double tolerance, bool check,
                   const std::string& name) {
    if (check && values_disagree(actual, cached, tolerance)) {
        std::ostringstream report;
        report << "Error: " << name << " does not match the actual value.\n"
               << name << ": " << cached << ", " << name << "_actual: " << actual << "\n";
        fatal_error(report.str());
    }
    return actual;
}

}  // namespace rankgroups
