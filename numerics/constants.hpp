// The model's and the sampler's fixed numbers, each with what it is.  Every
// other file takes them from here, so that a change is made in one place.
#pragma once

#include <cstdint>

namespace rankgroups::constants {

// Smallest concentration a dispersion may take: at 0 the negative-binomial
// and Dirichlet-multinomial formulas are not numbers.
inline constexpr double min_concentration = 1e-12;
// Above this concentration the negative binomial is evaluated as its
// Poisson limit.
inline constexpr double poisson_concentration = 1e12;
// At and above this degree concentration the degrees are encoded as a
// multinomial (no degree correction) instead of a Dirichlet-multinomial.
inline constexpr double multinomial_concentration = 1e8;

// Tolerance and iteration limit with which a variation is turned into its
// concentration by bisection.
inline constexpr double concentration_tolerance = 1e-8;
inline constexpr int concentration_max_iterations = 100;

// Absolute and relative tolerance of the bookkeeping check: a cached value
// may drift this far from its recomputation before the state counts as
// corrupt.
inline constexpr double check_tolerance = 1e-6;

// Step of the classic proposals, in the probability space of each
// quantity's reference distribution.
inline constexpr double classic_move_sigma = 0.01;
// Beyond this magnitude a proposed scaled score is reported as suspicious.
inline constexpr double large_proposal = 1e10;

// Reference distributions of the parameters (their untempered priors):
// exponential mean of the densities, half-Cauchy scale of the depths and of
// the ties parameter.
inline constexpr double density_reference_mean = 1.0;
inline constexpr double depth_reference_scale = 4.0;

// ln sqrt(pi), the normalising constant of each node's term in the score
// prior, as the description length writes it (one unit in the last place
// below the nearest double, kept so that values are reproducible)...
inline constexpr double score_prior_node_constant = 0.5723649429247;
// ...and to full precision, where the inverse error function uses it.
inline constexpr double log_sqrt_pi = 0.5723649429247001;
inline constexpr double ln2 = 0.6931471805599453;

// Mixers that derive a chain's generators from the fit's seed and the chain
// index: a multiplicative hash (Knuth's golden-ratio constant) for the
// starting values, a prime offset for the exchange decisions.
inline constexpr std::uint64_t init_seed_multiplier = 2654435761ULL;
inline constexpr std::int64_t swap_seed_offset = 999983;

// How often a long call looks for a request to stop (the time budget, the
// stop flag, Ctrl-C): the fit's chains every 2 ms of work, a sweep called
// from Python every 10 ms (each look there runs Python's signal handlers);
// the clock is read at most this many proposals apart.
inline constexpr std::int64_t chain_stop_interval_ns = 2'000'000;
inline constexpr std::int64_t python_stop_interval_ns = 10'000'000;
inline constexpr std::int64_t max_proposals_between_clock_reads = 4096;

}  // namespace rankgroups::constants
