// Reference distributions and the proposal kernels built on them.  A
// transform proposal maps the current value into probability space with the
// reference distribution's CDF, takes a reflected Gaussian step there and maps
// back: the step is fixed in probability and the support is never left.
#pragma once

#include <random>

namespace rankgroups {

double half_cauchy_cdf(double x, double scale);
double half_cauchy_inv_cdf(double p, double scale);
double cauchy_cdf(double x, double location, double scale);
double cauchy_inv_cdf(double p, double location, double scale);
double exponential_cdf(double x, double scale);      // scale is the mean
double exponential_inv_cdf(double p, double scale);
double gaussian_cdf(double x, double mu, double sigma);
double gaussian_inv_cdf(double p, double mu, double sigma);

// |a + move_sigma z|: a Gaussian step reflected at 0.
double positive_uniform_proposal(std::mt19937& gen, double a, double move_sigma);
// A Gaussian step reflected at 0 and at 1.
double uniform_proposal(std::mt19937& gen, double p, double move_sigma);

// x folded into [0, 1] by reflection at 0 and 1 (period 2): a symmetric
// walk on the line stays symmetric on the interval, whatever its step.
double fold_into_unit(double x);
// p + step z, z standard normal, folded into [0, 1].
double reflected_step(std::mt19937& gen, double p, double step);

double half_cauchy_proposal(std::mt19937& gen, double a, double scale, double move_sigma);
double cauchy_proposal(std::mt19937& gen, double a, double location, double scale,
                       double move_sigma);
double exponential_proposal(std::mt19937& gen, double a, double scale, double move_sigma);
// Warns on standard error when the result lies beyond +-1e10.
double gaussian_proposal(std::mt19937& gen, double a, double mu, double sigma,
                         double move_sigma);

}  // namespace rankgroups
