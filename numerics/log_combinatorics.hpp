// Logarithms of counting functions, in nats.  Pure functions.
#pragma once

#include <math.h>  // lgamma_r

#include <algorithm>
#include <cmath>
#include <vector>

namespace rankgroups {

// ln |Gamma(x)|, the value of std::lgamma.  std::lgamma also stores the sign
// of Gamma(x) in the process-wide variable signgam, a data race when chains
// on several threads call it; lgamma_r returns the sign through a local
// instead and computes the same value.  Every log-gamma of the system goes
// through here.
inline double log_gamma(double x) {
    int sign;
    return ::lgamma_r(x, &sign);
}

// log of the binomial coefficient (n choose k), generalised through the gamma
// function; exactly 0 when k == 0 whatever n is.
double log_binom(double n, double k);

// log(n!)
double log_factorial(int n);

// log(n!!) for an even n: n!! = 2^(n/2) (n/2)!.  An odd n is fatal.
double log_factorial2(int n);

// log P(k) for a negative binomial with the given mean and concentration r:
// P(k) = C(k + r - 1, k) (r / (r + mean))^r (mean / (r + mean))^k.
// Concentrations below 1e-12 count as 1e-12; above 1e12 it is the Poisson limit.
double log_neg_binom(int k, double mean, double concentration);

// The parts of log_neg_binom that depend on the count and the concentration
// alone, ln C(k + r - 1, k) and r ln r (and ln Gamma(r), which every
// coefficient at r shares), remembered for the concentration last asked
// about.  The block-matrix pieces of a node move ask for the same few
// counts at the same concentration again and again, and three log-gammas
// cost more than the rest of a piece.  A remembered value is the value
// computed the first time, so the results are the same to the last bit.
// Not thread-safe: each state keeps its own.
class NegBinomMemo {
public:
    // Both require r >= min_concentration (a floored concentration) and k >= 0.
    double log_coefficient(int k, double r);
    double r_log_r(double r) {
        if (r != r_) rekey(r);
        return r_log_r_;
    }

private:
    struct Entry {
        double value;
        unsigned generation;  // valid when equal to generation_
    };
    static constexpr int max_remembered = 1 << 16;  // larger counts are computed each time
    void rekey(double r);
    double r_ = -1.0;
    double r_log_r_ = 0.0;
    double log_gamma_r_ = 0.0;  // NaN until a coefficient asks for it
    unsigned generation_ = 0;
    std::vector<Entry> entries_;
};

// log_neg_binom with the memo's help: the same value to the last bit.
double log_neg_binom(int k, double mean, double concentration, NegBinomMemo& memo);

// The same, given log_mean = ln(mean) (read only when k > 0), for a caller
// that evaluates one block at many concentrations.
double log_neg_binom(int k, double mean, double log_mean, double concentration, NegBinomMemo& memo);

// log(e^a + e^b), shifted by the maximum so that nothing overflows.
double log_sum_exp(double a, double b);

// log of the sum of the exponentials; minus infinity for an empty list.
double log_sum_exp(std::vector<double> values);

// w * log_p, where a weight of zero contributes nothing even when the
// probability is zero (0 * log 0 = 0).
inline double weighted_log(double w, double log_p) { return w == 0.0 ? 0.0 : w * log_p; }

}  // namespace rankgroups
