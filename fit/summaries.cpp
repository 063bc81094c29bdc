// Summaries of the samples of a fit.  n = num_nodes, m = number of samples.
#include <algorithm>
#include <cmath>
#include <cstddef>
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

namespace {

// The nodes 0..n-1 ordered by their label in `b`, so that each group is one
// run of the order.
std::vector<int> nodes_by_label(const std::vector<int>& b, std::size_t n) {
    std::vector<int> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&b](int x, int y) { return b[x] < b[y]; });
    return order;
}

}  // namespace

void FitResult::fill_coincidence_matrix(double* K) const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    std::fill(K, K + n * n, 0.0);
    if (samples.empty()) return;
    const double w = 1.0 / static_cast<double>(samples.size());
    // Every cell receives w once per sample that joins its two nodes, in
    // sample order; only the pairs inside groups are visited (the sum of
    // the squared group sizes instead of n^2 per sample).  The matrix is
    // filled row by row, each row from a batch of samples in turn, so that
    // the writes stay within one row; a batch keeps, per sample, its nodes
    // ordered by group and each node's run in that order: 3 ints per node
    // and sample, for at most n / 6 samples, a quarter of the result.
    const std::size_t m = samples.size();
    const std::size_t batch = std::min(m, std::max<std::size_t>(1, n / 6));
    std::vector<int> order(batch * n), run_begin(batch * n), run_end(batch * n);
    for (std::size_t k0 = 0; k0 < m; k0 += batch) {
        const std::size_t kb = std::min(batch, m - k0);
        for (std::size_t t = 0; t < kb; ++t) {
            const std::vector<int>& b = samples[k0 + t].partition;
            const std::vector<int> sorted = nodes_by_label(b, n);
            std::copy(sorted.begin(), sorted.end(), order.begin() + static_cast<std::ptrdiff_t>(t * n));
            for (std::size_t first = 0; first < n;) {
                std::size_t last = first;
                while (last < n && b[sorted[last]] == b[sorted[first]]) ++last;
                for (std::size_t x = first; x < last; ++x) {
                    run_begin[t * n + sorted[x]] = static_cast<int>(first);
                    run_end[t * n + sorted[x]] = static_cast<int>(last);
                }
                first = last;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            double* row = K + i * n;
            for (std::size_t t = 0; t < kb; ++t) {
                const int* members = order.data() + t * n;
                for (int y = run_begin[t * n + i]; y < run_end[t * n + i]; ++y) row[members[y]] += w;
            }
        }
    }
}

std::vector<double> FitResult::coincidence_matrix() const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    std::vector<double> K(n * n);
    fill_coincidence_matrix(K.data());
    return K;
}

std::vector<int> FitResult::consensus_partition() const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    const std::size_t m = samples.size();
    if (m == 0) return std::vector<int>(n, 0);

    // The Binder loss of sample k against the co-membership frequencies
    // P[r][j], up to a constant shared by all samples: every pair (r < j) the
    // sample joins costs 1 - 2 P[r][j].  P is not stored: row r of it is
    // counted afresh (O(m n) per row, the same O(m n^2) time as forming P
    // whole) and added to every sample's cost at once, so the memory is
    // O(n + m).  The frequencies and the costs are the very sums a stored P
    // gives, added in the same order: P[r][j] is w added to 0 once per
    // joining sample (frequency[c] below, c the count), and each cost adds
    // its pairs in row-major order.  Equal costs keep the earliest sample.
    const double w = 1.0 / static_cast<double>(m);
    std::vector<double> frequency(m + 1, 0.0);
    for (std::size_t c = 1; c <= m; ++c) frequency[c] = frequency[c - 1] + w;

    std::vector<double> cost(m, 0.0);
    std::vector<std::size_t> together(n);
    for (std::size_t r = 0; r + 1 < n; ++r) {
        std::fill(together.begin() + static_cast<std::ptrdiff_t>(r) + 1, together.end(), 0);
        for (const SampleState& sample : samples) {
            const std::vector<int>& b = sample.partition;
            const int label = b[r];
            for (std::size_t j = r + 1; j < n; ++j) together[j] += b[j] == label;
        }
        for (std::size_t k = 0; k < m; ++k) {
            const std::vector<int>& b = samples[k].partition;
            const int label = b[r];
            double c = cost[k];
            for (std::size_t j = r + 1; j < n; ++j)
                if (b[j] == label) c += 1.0 - 2.0 * frequency[together[j]];
            cost[k] = c;
        }
    }
    double best_cost = std::numeric_limits<double>::infinity();
    std::size_t best = 0;
    for (std::size_t k = 0; k < m; ++k)
        if (cost[k] < best_cost) {
            best_cost = cost[k];
            best = k;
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
