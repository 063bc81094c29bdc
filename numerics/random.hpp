// The sampler's random generators and the draws that the moves make from them.
//
// A sampler state draws from a generator of its own (StateGenerator), seeded
// by its constructor, so that its trajectory depends on its seed alone:
// neither on other states built since nor on the thread that sweeps it.  The
// rungs of one fit chain share one generator (fit/chain.cpp).
//
// Besides, every thread has a generator of its own, for the draws that
// belong to no state (the weighted-sampling helpers below).  It is seeded
// from the platform's random source when the thread first uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace rankgroups {

std::mt19937& rng();

// Seeds the calling thread's generator; the seed is taken modulo 2^32.
void seed_rng(int seed);

// The generator of one sampler state, seeded like seed_rng.  A copy of a
// state continues with a copy of the generator, independent of the original;
// share() makes two holders draw from one stream, as the rungs of a chain
// do: whichever rung moves next takes the next draws.
class StateGenerator {
public:
    explicit StateGenerator(int seed)
        : gen_(std::make_shared<std::mt19937>(static_cast<std::uint32_t>(seed))) {}
    StateGenerator(const StateGenerator& other) : gen_(std::make_shared<std::mt19937>(*other.gen_)) {}
    StateGenerator& operator=(const StateGenerator& other) {
        if (this != &other) gen_ = std::make_shared<std::mt19937>(*other.gen_);
        return *this;
    }
    StateGenerator(StateGenerator&&) noexcept = default;
    StateGenerator& operator=(StateGenerator&&) noexcept = default;

    std::mt19937& operator*() const { return *gen_; }
    void share(const StateGenerator& other) { gen_ = other.gen_; }
    bool shares_with(const StateGenerator& other) const { return gen_ == other.gen_; }

private:
    std::shared_ptr<std::mt19937> gen_;
};

// Uniform double in [0, 1) from two 32-bit outputs; every acceptance test
// compares against one such draw.
inline double uniform_random(std::mt19937& gen) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

// Uniform integer on the closed range [lo, hi].
inline int uniform_int(std::mt19937& gen, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(gen);
}

// Uniform index on [0, n - 1] over the unsigned 64-bit range.
inline std::uint64_t uniform_index(std::mt19937& gen, std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(gen);
}

// One standard normal deviate; the method's second deviate is discarded.
inline double standard_normal(std::mt19937& gen) {
    return std::normal_distribution<double>(0.0, 1.0)(gen);
}

// Weighted sampling helpers.  Each returns the chosen index (or key) and the
// negative log of the probability with which it was chosen.
std::pair<int, double> sample_weights(std::vector<double> weights);
std::pair<int, double> sample_log_weights(const std::vector<double>& log_weights);
std::pair<int, double> sample_log_weights_map(const std::vector<std::pair<int, double>>& keyed);
std::pair<int, double> sample_bernoulli(double p);

// Positions ordered so that the values they index are non-increasing.
std::vector<int> argsort(const std::vector<double>& values);

// For v_i = exp(log_values_i): log of the mean, and the standard error of the
// mean relative to the mean.
std::pair<double, double> log_mean_and_se(const std::vector<double>& log_values);

}  // namespace rankgroups
