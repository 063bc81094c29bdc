#include "numerics/constants.hpp"
#include "numerics/log_combinatorics.hpp"

#include <limits>

#include "numerics/diagnostic_output.hpp"

namespace rankgroups {

double log_binom(double n, double k) {
    if (k == 0.0) return 0.0;
    return log_gamma(n + 1.0) - log_gamma(k + 1.0) - log_gamma(n - k + 1.0);
}

namespace {
// ln n! for the counts met most often, filled once on first use (the values
// are those of log_gamma itself, so a look-up changes no result).  Never
// freed: a chain still running while the process exits may read it.
constexpr int table_size = 1 << 16;
const std::vector<double>& log_factorial_table() {
    static const std::vector<double>* const table = [] {
        auto* t = new std::vector<double>(table_size);
        for (int n = 0; n < table_size; ++n) (*t)[n] = log_gamma(static_cast<double>(n + 1));
        return t;
    }();
    return *table;
}
}  // namespace

double log_factorial(int n) {
    if (n >= 0 && n < table_size) return log_factorial_table()[n];
    return log_gamma(static_cast<double>(n + 1));
}

double log_factorial2(int n) {
    if (n % 2 != 0) fatal_error("Error: log_factorial2 called with odd integer.\n", true);
    const int h = n / 2;
    return h * constants::ln2 + log_factorial(h);
}

namespace {
// C(k + r - 1, k) as Gamma(k + r) / (Gamma(k + 1) Gamma(r)): forming k + r - 1
// first would lose a small r against a large k and give log(0).  ln k! is
// read from the table, which holds log_gamma(k + 1) to the last bit.
double log_coefficient_of(int k, double r, double log_gamma_r) {
    return log_gamma(r + k) - log_factorial(k) - log_gamma_r;
}
}  // namespace

double log_neg_binom(int k, double mean, double concentration) {
    if (k < 0) return -std::numeric_limits<double>::infinity();
    const double r = concentration < constants::min_concentration ? constants::min_concentration : concentration;
    if (r > constants::poisson_concentration) {
        // Poisson limit
        return weighted_log(k, std::log(mean)) - mean - log_factorial(k);
    }
    // An empty block, the most common count: the gamma terms cancel to
    // exactly 0 and the general formula below reduces to these two products,
    // evaluated the same way (so the value is the same to the last bit).
    if (k == 0) return r * std::log(r) - r * std::log(mean + r);
    return log_coefficient_of(k, r, log_gamma(r)) + r * std::log(r) +
           weighted_log(k, std::log(mean)) - (r + k) * std::log(mean + r);
}

void NegBinomMemo::rekey(double r) {
    r_ = r;
    r_log_r_ = r * std::log(r);
    log_gamma_r_ = std::numeric_limits<double>::quiet_NaN();
    // A new generation invalidates every entry at once; on the rare wrap
    // the stale generations are cleared for real.
    if (++generation_ == 0) {
        for (Entry& e : entries_) e.generation = 0;
        generation_ = 1;
    }
}

double NegBinomMemo::log_coefficient(int k, double r) {
    if (r != r_) rekey(r);
    if (std::isnan(log_gamma_r_)) log_gamma_r_ = log_gamma(r);
    if (k >= max_remembered) return log_coefficient_of(k, r, log_gamma_r_);
    if (k >= static_cast<int>(entries_.size()))
        entries_.resize(std::min(std::max(2 * entries_.size(), static_cast<std::size_t>(k) + 1),
                                 static_cast<std::size_t>(max_remembered)),
                        Entry{0.0, 0});
    Entry& e = entries_[k];
    if (e.generation != generation_) e = {log_coefficient_of(k, r, log_gamma_r_), generation_};
    return e.value;
}

double log_neg_binom(int k, double mean, double concentration, NegBinomMemo& memo) {
    // ln(mean) weighs nothing at k == 0 (weighted_log gives 0 whatever it is)
    return log_neg_binom(k, mean, k > 0 ? std::log(mean) : 0.0, concentration, memo);
}

double log_neg_binom(int k, double mean, double log_mean, double concentration, NegBinomMemo& memo) {
    if (k < 0) return -std::numeric_limits<double>::infinity();
    const double r = concentration < constants::min_concentration ? constants::min_concentration : concentration;
    if (r > constants::poisson_concentration) return weighted_log(k, log_mean) - mean - log_factorial(k);
    if (k == 0) return memo.r_log_r(r) - r * std::log(mean + r);
    return memo.log_coefficient(k, r) + memo.r_log_r(r) + weighted_log(k, log_mean) - (r + k) * std::log(mean + r);
}

double log_sum_exp(double a, double b) {
    const double m = b > a ? b : a;
    return std::log(std::exp(a - m) + std::exp(b - m)) + m;
}

double log_sum_exp(std::vector<double> values) {
    if (values.empty()) return -std::numeric_limits<double>::infinity();
    const double m = *std::max_element(values.begin(), values.end());
    double s = 0.0;
    for (double x : values) s += std::exp(x - m);
    return std::log(s) + m;
}

}  // namespace rankgroups
