// Summaries of the samples of a fit.  n = num_nodes, m = number of samples.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "fit/fit.hpp"

namespace rankgroups {

const char* fit_end_name(FitEnd end) {
    switch (end) {
        case FitEnd::complete: return "complete";
        case FitEnd::timeout: return "timeout";
        case FitEnd::stopped: return "stopped";
        case FitEnd::interrupted: return "interrupted";
    }
    return "complete";
}

double description_length(const SampleState& sample) {
    return description_length(sample.terms);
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

// Binder losses reach m n^2 / 2: beyond 64 bits for m n^2 > 2^64, which a
// large fit can come near.
__extension__ typedef __int128 WideCount;

void look_for_cancel(const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Cancelled();
}

// The nodes 0..n-1 ordered by their label in `b`, so that each group is one
// run of the order.
std::vector<int> nodes_by_label(const std::vector<int>& b, std::size_t n) {
    std::vector<int> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&b](int x, int y) { return b[x] < b[y]; });
    return order;
}

}  // namespace

void FitResult::fill_coincidence_matrix(double* K, const std::atomic<bool>* cancel) const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    for (std::size_t i = 0; i < n; ++i) {
        look_for_cancel(cancel);
        std::fill(K + i * n, K + (i + 1) * n, 0.0);
    }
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
            look_for_cancel(cancel);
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
            look_for_cancel(cancel);
            double* row = K + i * n;
            for (std::size_t t = 0; t < kb; ++t) {
                const int* members = order.data() + t * n;
                for (int y = run_begin[t * n + i]; y < run_end[t * n + i]; ++y) row[members[y]] += w;
            }
        }
    }
}

std::vector<double> FitResult::coincidence_matrix(const std::atomic<bool>* cancel) const {
    const std::size_t n = static_cast<std::size_t>(num_nodes);
    std::vector<double> K(n * n);
    fill_coincidence_matrix(K.data(), cancel);
    return K;
}

namespace {

// The distinct set partitions among the samples, each relabelled 0 .. B-1
// in order of first appearance, with its nodes ordered by group (ascending
// within a group) and how many samples it stands for.
struct DistinctPartitions {
    std::size_t n = 0;
    std::vector<std::size_t> of_sample;  // sample -> distinct partition
    std::vector<std::int64_t> count;     // samples per distinct partition
    std::vector<int> labels;             // d x n
    std::vector<int> order;              // d x n: nodes by group
    std::vector<int> groups;               // B of each distinct partition
    std::vector<std::size_t> first_start;  // distinct partition -> its first entry of `starts`
    std::vector<int> starts;               // per partition B + 1 offsets into its order

    std::size_t size() const { return count.size(); }
    const int* labels_of(std::size_t p) const { return labels.data() + p * n; }
    const int* order_of(std::size_t p) const { return order.data() + p * n; }
    int num_groups(std::size_t p) const { return groups[p]; }
    // The members of group g of partition p: [begin, end).
    const int* begin(std::size_t p, int g) const { return order_of(p) + starts[first_start[p] + g]; }
    const int* end(std::size_t p, int g) const { return order_of(p) + starts[first_start[p] + g + 1]; }
};

// Labels in order of first appearance, whatever values the sample holds.
class Relabelling {
public:
    explicit Relabelling(std::size_t n) : n_(n) {}

    // out[i] = the rank of first appearance of b[i]'s value.
    void apply(const std::vector<int>& b, int* out) {
        int lo = 0, hi = -1;
        if (n_ > 0) lo = hi = b[0];
        for (std::size_t i = 0; i < n_; ++i) {
            lo = std::min(lo, b[i]);
            hi = std::max(hi, b[i]);
        }
        // A table over the range of the labels when it is small (the
        // sampler's labels are 0 .. B-1), a hash map otherwise.
        const long long range = static_cast<long long>(hi) - lo + 1;
        int next = 0;
        if (range <= static_cast<long long>(2 * n_ + 16)) {
            if (table_.size() < static_cast<std::size_t>(range)) table_.resize(range, -1);
            for (std::size_t i = 0; i < n_; ++i) {
                int& label = table_[static_cast<std::size_t>(b[i] - static_cast<long long>(lo))];
                if (label < 0) label = next++;
                out[i] = label;
            }
            for (std::size_t i = 0; i < n_; ++i) table_[static_cast<std::size_t>(b[i] - static_cast<long long>(lo))] = -1;
            return;
        }
        map_.clear();
        for (std::size_t i = 0; i < n_; ++i) {
            const auto [entry, added] = map_.emplace(b[i], next);
            if (added) ++next;
            out[i] = entry->second;
        }
    }

private:
    std::size_t n_;
    std::vector<int> table_;
    std::unordered_map<int, int> map_;
};

std::uint64_t hash_labels(const int* labels, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<std::uint32_t>(labels[i]);
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    return h;
}

DistinctPartitions distinct_partitions(const std::vector<SampleState>& samples, std::size_t n,
                                       const std::atomic<bool>* cancel) {
    DistinctPartitions d;
    d.n = n;
    d.of_sample.resize(samples.size());
    std::vector<int> labels(n);
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash;
    Relabelling relabel(n);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        look_for_cancel(cancel);
        relabel.apply(samples[k].partition, labels.data());
        std::vector<std::size_t>& same_hash = by_hash[hash_labels(labels.data(), n)];
        std::size_t found = d.size();
        for (const std::size_t p : same_hash)
            if (std::equal(labels.begin(), labels.end(), d.labels_of(p))) found = p;
        if (found == d.size()) {
            same_hash.push_back(found);
            d.labels.insert(d.labels.end(), labels.begin(), labels.end());
            d.count.push_back(0);
        }
        ++d.count[found];
        d.of_sample[k] = found;
    }
    // Each group's members, by a counting sort on the labels.
    d.order.resize(d.size() * n);
    for (std::size_t p = 0; p < d.size(); ++p) {
        look_for_cancel(cancel);
        const int* b = d.labels_of(p);
        int groups = 0;
        for (std::size_t i = 0; i < n; ++i) groups = std::max(groups, b[i] + 1);
        d.groups.push_back(groups);
        d.first_start.push_back(d.starts.size());
        const std::size_t base = d.starts.size();
        d.starts.resize(base + groups + 1, 0);
        int* start = d.starts.data() + base;
        for (std::size_t i = 0; i < n; ++i) ++start[b[i] + 1];
        for (int g = 0; g < groups; ++g) start[g + 1] += start[g];
        std::vector<int> fill(start, start + groups);
        int* order = d.order.data() + p * n;
        for (std::size_t i = 0; i < n; ++i) order[fill[b[i]]++] = static_cast<int>(i);
    }
    return d;
}

// For every distinct partition p, T(p): the number of (sample, pair) with the
// pair joined both in p and in the sample, i.e. the sum over the pairs p
// joins of how many samples join them.  Two ways, the cheaper chosen:
//
// by node: for each node r, count for every other node how many samples put
// it with r (over the members of r's group in each distinct partition, with
// that partition's count), then add up those counts over r's group in each
// distinct partition.  Every pair is met from both ends.  Cost: twice the
// sum over distinct partitions of the squared group sizes: small groups.
//
// by group: T(p) = sum over p's groups G of S(G), S(G) = sum over samples l
// of the pairs of G that l joins = sum over l's groups h of C(|G ∩ h|, 2).
// S depends on G alone, and a group is often the same in many partitions, so
// it is computed once per distinct group (of two or more members): a pass
// over G's members per distinct partition.  Cost: twice the distinct
// partitions times the total size of the distinct groups: few distinct groups.
std::vector<WideCount> joined_pairs_by_node(const DistinctPartitions& d, const std::atomic<bool>* cancel) {
    const std::size_t n = d.n;
    std::vector<std::int64_t> together(n, 0);
    std::vector<int> touched;
    std::vector<WideCount> twice(d.size(), 0);
    std::int64_t m = 0;
    for (std::size_t p = 0; p < d.size(); ++p) m += d.count[p];
    for (std::size_t r = 0; r < n; ++r) {
        look_for_cancel(cancel);
        for (std::size_t l = 0; l < d.size(); ++l) {
            const int g = d.labels_of(l)[r];
            for (const int* j = d.begin(l, g); j != d.end(l, g); ++j) {
                if (together[*j] == 0) touched.push_back(*j);
                together[*j] += d.count[l];
            }
        }
        for (std::size_t p = 0; p < d.size(); ++p) {
            const int g = d.labels_of(p)[r];
            std::int64_t sum = 0;
            for (const int* j = d.begin(p, g); j != d.end(p, g); ++j) sum += together[*j];
            twice[p] += sum - m;  // r itself is with r in every sample
        }
        for (const int j : touched) together[j] = 0;
        touched.clear();
    }
    for (WideCount& t : twice) t /= 2;
    return twice;
}

// The distinct groups of two or more members among the distinct
// partitions, each named by its first occurrence (a partition and a group of
// it), and the groups of each partition as indices of them.
struct DistinctGroups {
    std::vector<std::pair<std::size_t, int>> first;
    std::vector<std::vector<std::size_t>> of_partition;
    std::size_t total_size = 0;  // of the distinct groups

    std::size_t size() const { return first.size(); }
};

DistinctGroups distinct_groups(const DistinctPartitions& d, const std::atomic<bool>* cancel) {
    DistinctGroups D;
    D.of_partition.resize(d.size());
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash;
    for (std::size_t p = 0; p < d.size(); ++p) {
        look_for_cancel(cancel);
        for (int g = 0; g < d.num_groups(p); ++g) {
            const int* first = d.begin(p, g);
            const int* last = d.end(p, g);
            if (last - first < 2) continue;
            std::vector<std::size_t>& same_hash = by_hash[hash_labels(first, static_cast<std::size_t>(last - first))];
            std::size_t found = D.size();
            for (const std::size_t G : same_hash) {
                const auto [q, h] = D.first[G];
                if (d.end(q, h) - d.begin(q, h) == last - first && std::equal(first, last, d.begin(q, h))) found = G;
            }
            if (found == D.size()) {
                same_hash.push_back(found);
                D.first.emplace_back(p, g);
                D.total_size += static_cast<std::size_t>(last - first);
            }
            D.of_partition[p].push_back(found);
        }
    }
    return D;
}

std::vector<WideCount> joined_pairs_by_group(const DistinctPartitions& d, const DistinctGroups& D,
                                             const std::atomic<bool>* cancel) {
    std::vector<WideCount> S(D.size(), 0);
    std::vector<std::int64_t> in_group(d.n, 0);
    for (std::size_t l = 0; l < d.size(); ++l) {
        const int* b = d.labels_of(l);
        for (std::size_t G = 0; G < D.size(); ++G) {
            look_for_cancel(cancel);
            // Adding the members one by one, each meets those of its group
            // in l met before: the sum is the pairs of G that l joins.
            const auto [q, h] = D.first[G];
            std::int64_t pairs = 0;
            for (const int* j = d.begin(q, h); j != d.end(q, h); ++j) pairs += in_group[b[*j]]++;
            for (const int* j = d.begin(q, h); j != d.end(q, h); ++j) in_group[b[*j]] = 0;
            S[G] += static_cast<WideCount>(pairs) * d.count[l];
        }
    }
    std::vector<WideCount> T(d.size(), 0);
    for (std::size_t p = 0; p < d.size(); ++p)
        for (const std::size_t G : D.of_partition[p]) T[p] += S[G];
    return T;
}

}  // namespace

std::size_t consensus_index(const std::vector<SampleState>& samples, std::size_t n,
                            const std::atomic<bool>* cancel, PairCounting counting) {
    const std::size_t m = samples.size();
    if (m == 0) return 0;
    // The Binder loss of sample k against the co-membership frequencies
    // P[r][j] = c_rj / m (c_rj: the samples that join r and j) is, up to a
    // constant shared by all samples, the sum over the pairs k joins of
    // 1 - 2 P[r][j]: times m, the integer m P_k - 2 T_k with P_k the pairs k
    // joins and T_k the sum of their c_rj.  Compared as integers, equal
    // losses are equal, and the earliest of them is chosen.
    const DistinctPartitions d = distinct_partitions(samples, n, cancel);

    std::vector<WideCount> pairs(d.size(), 0);
    double by_node_cost = 0.0;
    for (std::size_t p = 0; p < d.size(); ++p)
        for (int g = 0; g < d.num_groups(p); ++g) {
            const std::int64_t size = d.end(p, g) - d.begin(p, g);
            pairs[p] += static_cast<WideCount>(size) * (size - 1) / 2;
            by_node_cost += static_cast<double>(size) * static_cast<double>(size);
        }
    const DistinctGroups D = distinct_groups(d, cancel);
    const double by_group_cost = static_cast<double>(d.size()) * static_cast<double>(D.total_size);
    const bool by_node = counting == PairCounting::cheaper ? by_node_cost <= by_group_cost
                                                           : counting == PairCounting::by_node;
    const std::vector<WideCount> T = by_node ? joined_pairs_by_node(d, cancel) : joined_pairs_by_group(d, D, cancel);

    std::size_t best = 0;
    WideCount best_loss = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const std::size_t p = d.of_sample[k];
        const WideCount loss = static_cast<WideCount>(m) * pairs[p] - 2 * T[p];
        if (k == 0 || loss < best_loss) {
            best = k;
            best_loss = loss;
        }
    }
    return best;
}

bool FitResult::consensus_remembered() const {
    const std::lock_guard<std::mutex> lock(remembered_->mutex);
    return remembered_->consensus.has_value();
}

std::vector<int> FitResult::consensus_partition(const std::atomic<bool>* cancel) const {
    {
        const std::lock_guard<std::mutex> lock(remembered_->mutex);
        if (remembered_->consensus) return *remembered_->consensus;
    }
    std::vector<int> consensus = samples.empty()
                                     ? std::vector<int>(num_nodes, 0)
                                     : samples[consensus_index(samples, static_cast<std::size_t>(num_nodes), cancel)]
                                           .partition;
    const std::lock_guard<std::mutex> lock(remembered_->mutex);
    if (!remembered_->consensus) remembered_->consensus = consensus;
    return *remembered_->consensus;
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
