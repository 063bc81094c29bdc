// Special functions of the numeric layer: the inverse error function, the
// two-way map between a concentration and a variation, and the comparison
// that the bookkeeping check applies to every cached quantity.
#pragma once

#include <string>

#include "numerics/constants.hpp"

namespace rankgroups {

// y with erf(y) = x, single-precision accurate; |x| > 1 is fatal.
double inverse_erf(double x);

// The variation Gamma(c + 1/2) / (Gamma(1/2) Gamma(c + 1)) of a concentration
// c >= 0: 1 at c = 0, falling to 0 as c grows.  A negative c is fatal.
double concentration_to_variation(double c);

// The inverse of concentration_to_variation by bracketing and bisection.
// v = 0 gives infinity, v = 1 gives 0; v outside [0, 1] is fatal.
double variation_to_concentration(double v, double tolerance, int max_iterations);

// The concentration that the model uses for a variation parameter.
inline double concentration_of_variation(double v) {
    return variation_to_concentration(v, constants::concentration_tolerance,
                                      constants::concentration_max_iterations);
}

// Whether a cached value disagrees with its recomputation: beyond both the
// absolute and the relative tolerance, or either is NaN.
bool values_disagree(double actual, double cached, double tolerance);

// Returns `actual`.  When `check` is set and the two values disagree (beyond
// both the absolute and the relative tolerance, or either is NaN) it reports
// the mismatch under `name` and ends the process.
double value_check(double actual, double cached, double tolerance, bool check,
                   const std::string& name);

}  // namespace rankgroups
