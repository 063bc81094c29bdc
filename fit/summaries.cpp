// Summaries of the samples of a fit.  n = num_nodes, m = number of samples.
#include <cmath>
#include <limits>
#include <utility>

#include "fit/fit.hpp"

namespace rankgroups {

double description_length(const SampleState& sample) {
    return sample.H_A_b + sample.H_Adir_G_A_s_nu + sample.H_s_G_b_depths;
}

FitResult::FitResult(int num_nodes_, std::vector<SampleState> samples_)
    : num_nodes(num_nodes_), samples(std::move(samples_)) {}

int FitResult::best_index() const {
    if (samples.empty()) return -1;
    // "best > d" is false for a NaN d, so a NaN length is never chosen, and
    // the strict comparison keeps the earliest of equal lengths.
    double best = std::numeric_limits<double>::infinity();
    int index = 0;
    for (int k = 0; k < static_cast<int>(samples.size()); ++k) {
        const double d = description_length(samples[k]);
        if (best > d) {
            index = k;
            best = d;
        }
    }
    return index;
}

double FitResult::mdl_value() const {
    const int best = best_index();
    if (best < 0) return std::numeric_limits<double>::quiet_NaN();
    return description_length(samples[best]);
}

std::vector<int> FitResult::mdl_partition() const {
    const int best = best_index();
    if (best < 0) return std::vector<int>(num_nodes, 0);
    return samples[best].partition;
}

std::vector<double> FitResult::coincidence_matrix() const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    std::vector<double> K(n * n, 0.0);
    if (samples.empty()) return K;
    const double w = 1.0 / static_cast<double>(samples.size());
    for (const SampleState& sample : samples) {
        const std::vector<int>& b = sample.partition;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j)
                if (b[i] == b[j]) {
                    K[i * n + j] += w;
                    if (j != i) K[j * n + i] += w;
                }
    }
    return K;
}

std::vector<int> FitResult::consensus_partition() const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    if (samples.empty()) return std::vector<int>(n, 0);

    // P[r][j], r < j: fraction of samples that put r and j together.
    std::vector<double> P(n * n, 0.0);
    const double w = 1.0 / static_cast<double>(samples.size());
    for (const SampleState& sample : samples) {
        const std::vector<int>& b = sample.partition;
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t j = r + 1; j < n; ++j)
                if (b[r] == b[j]) P[r * n + j] += w;
    }

    // Binder loss of a sample against P, up to a constant shared by all
    // samples: every pair the sample joins costs 1 - 2 P[r][j].
    double best_cost = std::numeric_limits<double>::infinity();
    std::size_t best = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const std::vector<int>& b = samples[k].partition;
        double cost = 0.0;
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t j = r + 1; j < n; ++j)
                if (b[r] == b[j]) cost += 1.0 - 2.0 * P[r * n + j];
        if (cost < best_cost) {
            best_cost = cost;
            best = k;
        }
    }
    return samples[best].partition;
}

std::vector<double> FitResult::score_means() const {
    std::vector<double> means(num_nodes, 0.0);
    if (samples.empty() || num_nodes == 0) return means;
    for (const SampleState& sample : samples)
        for (int i = 0; i < num_nodes; ++i) means[i] += sample.scores[i];
    const double m = static_cast<double>(samples.size());
    for (double& mean : means) mean /= m;
    return means;
}

std::vector<double> FitResult::score_stds() const {
    std::vector<double> stds(num_nodes, 0.0);
    if (samples.size() <= 1) return stds;
    const std::vector<double> means = score_means();
    for (const SampleState& sample : samples)
        for (int i = 0; i < num_nodes; ++i) {
            const double deviation = sample.scores[i] - means[i];
            stds[i] += deviation * deviation;
        }
    const double dof = static_cast<double>(samples.size() - 1);
    for (double& s : stds) s = std::sqrt(s / dof);
    return stds;
}

}  // namespace rankgroups
