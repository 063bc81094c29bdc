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

// ---- Limits of the arithmetic ----
// What the double arithmetic of the description length can carry, derived
// from it.  Construction (MCMC(...)) and fit_backend refuse values beyond
// these limits with ValueError; the classic moves treat them as the edges of
// a truncated prior (a proposal beyond them is rejected).  u = 2^-53 is the
// unit roundoff; the bookkeeping check allows a drift of check_tolerance
// (1e-6) between two checks, i.e. within one MCMC_sweep call.
//
// Scaled scores x = score / individual_depth: |x| <= max_scaled_score.  The
// score prior's incremental updates take a node's x^2 and its group's
// S^2 g^2 / (d^2 t) out of the running sum and put the new ones back, so
// every accepted update rounds at a magnitude of about x^2: an error of a few
// u x^2, 4.4e-10 at |x| = 1e3.  That leaves room for more than 2,000
// updates at the limit with errors of one sign, or millions with random
// signs, between two checks.  (At 1e5 one update alone costs 1e-6.)  The
// full recomputation itself sums x^2 terms and has the same u x^2 accuracy.
inline constexpr double max_scaled_score = 1e3;
// Scores: |score| <= max_score.  An accepted score move changes the outcome
// term by node shares of about (contest weight) x |score|; their rounding,
// 2 u |score| = 2.2e-10 per unit of contest weight at 1e6, stays far below
// the tolerance.  (Once running, the tempered outcome term keeps the scores
// far inside this: a change of beta W |ds| >> 1 is never accepted.)
inline constexpr double max_score = 1e6;
// individual_depth and group_depth lie in [min_depth, max_depth].  The group
// term evaluates t = n g g / (d d) + 1 and the score move 1 / sqrt(t): with
// both depths in [1e-70, 1e70] and n < 2^31, n g^2 <= 2.2e149 and
// d^2 >= 1e-140 are normal doubles and t <= 2.2e289 stays finite.  The
// classic parameter walk never leaves roughly [3e-15, 7e16] except by
// proposing exactly 0, which this refuses.
inline constexpr double min_depth = 1e-70;
inline constexpr double max_depth = 1e70;
// density_in and density_out lie in [min_density, max_density] (0 is allowed
// only when the data hold no contest at all: a zero density gives every
// block count above 0 probability 0).  The block means are
// n_r * density * n_s (halved inside a group) and their logarithms must be
// finite for every group sizes: n_r = n_s = 1 needs density / 2 >= DBL_MIN
// (2.2e-308), rounded up to 1e-300; n_r n_s < 2^62 needs
// density <= DBL_MAX / 2^62 = 3.9e289, rounded down to 1e289.
inline constexpr double min_density = 1e-300;
inline constexpr double max_density = 1e289;

// Most groups whose block edge counts are kept as a dense matrix (2048^2
// ints, 16 MiB); beyond, only the non-empty blocks are stored.
inline constexpr int dense_block_matrix_limit = 2048;

// Most groups for which H_M's pieces between a group and all others are
// summed group by group (one logarithm each).  Beyond, the empty blocks are
// summed by group size and only the non-empty ones one by one, which costs
// fewer logarithms once there are many groups, most of them of repeated
// sizes and with empty blocks between them.
inline constexpr int direct_block_sum_limit = 128;

// Reference distributions of the parameters (their untempered priors):
// exponential mean of the densities, half-Cauchy scale of the depths and of
// the ties parameter.
inline constexpr double density_reference_mean = 1.0;
inline constexpr double depth_reference_scale = 4.0;
// Standard deviation of the Gaussian reference of the order effect, centred
// at 0, in the scores' units (log-odds): weakly informative, since a home
// side of equal strength that wins 88 % of the games that are not tied is
// two sds out, while every advantage seen in sport (a few tenths) lies well
// inside one.
inline constexpr double order_effect_reference_sd = 1.0;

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
// The partition search that may start a fit draws from its own generator,
// seeded by the fit's seed and this offset (a prime), and warms up its
// state's scores and parameters for this many sweeps before it searches.
inline constexpr std::int64_t start_search_seed_offset = 7919;
inline constexpr int start_search_warmup_sweeps = 200;

// How often a long call looks for a request to stop (the time budget, the
// stop flag, Ctrl-C): the fit's chains every 2 ms of work, a sweep called
// from Python every 10 ms (each look there runs Python's signal handlers);
// the clock is read at most this many proposals apart.
inline constexpr std::int64_t chain_stop_interval_ns = 2'000'000;
inline constexpr std::int64_t python_stop_interval_ns = 10'000'000;
inline constexpr std::int64_t max_proposals_between_clock_reads = 4096;

}  // namespace rankgroups::constants
