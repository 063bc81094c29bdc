// Set partitions kept for the library jump (see partition_library.hpp).
#include "sampler/search/partition_library.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "numerics/random.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

namespace {

// FNV-1a over the labels: a quick first test before the labels are compared.
std::uint64_t hash_of(const std::vector<int>& labels) {
    std::uint64_t h = 1469598103934665603ull;
    for (int x : labels) {
        // Each label is mixed in whole, not byte by byte; the unsigned product wraps modulo 2^64,
        // so long partitions need no overflow check.
        h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(x));
        h *= 1099511628211ull;
    }
    return h;
}

// Numbers the labels label_of(0), ..., label_of(n - 1) in the order of their
// first node.  `map` holds -1 at every label on entry, and each label's new
// number on return.
template <class LabelOf>
void renumber(int n, LabelOf label_of, std::vector<int>& map, std::vector<int>& out) {
    out.resize(n);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        // A reference, so numbering a label here is seen by its later nodes: labels 5, 2, 5, 0
        // give 0, 1, 0, 2.
        int& c = map[label_of(i)];
        if (c < 0) c = next++;
        out[i] = c;
    }
}

// Canonical labels of the state's partition, read through its slots.
void canonical_of_state(const PartitionState& p, std::vector<int>& out, std::vector<int>& map) {
    if (map.size() < p.label_of_slot.size()) map.resize(p.label_of_slot.size());
    // Only slots in use are reset. Other cells may keep numbers from an earlier call, so group_of
    // must name no slot missing from slot_of_label.
    for (int slot : p.slot_of_label) map[slot] = -1;
    renumber(static_cast<int>(p.group_of.size()), [&p](int i) { return p.group_of[i]; }, map, out);
}

// Canonical labels of a partition given as a label per node.
void canonical_labels(const std::vector<int>& labels, std::vector<int>& out, std::vector<int>& map) {
    // One cell per value up to the largest label, gaps included; the empty case is split off
    // because max_element would return end().
    map.assign(labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1, -1);
    renumber(static_cast<int>(labels.size()), [&labels](int i) { return labels[i]; }, map, out);
}

}  // namespace

PartitionLibrary::PartitionLibrary(int num_nodes, const std::vector<std::vector<int>>& partitions,
                                   const std::vector<double>& weights)
    : num_nodes_(num_nodes) {
    if (!weights.empty() && weights.size() != partitions.size())
        throw std::invalid_argument("weights: " + std::to_string(weights.size()) + " for " +
                                    std::to_string(partitions.size()) + " partitions");
    std::vector<int> canonical, map;
    for (std::size_t k = 0; k < partitions.size(); ++k) {
        const std::vector<int>& p = partitions[k];
        if (static_cast<int>(p.size()) != num_nodes)
            throw std::invalid_argument("partition " + std::to_string(k) + " has " + std::to_string(p.size()) +
                                        " labels for " + std::to_string(num_nodes) + " nodes");
        // Labels index `map` in canonical_labels, so a negative one must be stopped before that
        // call.
        if (std::any_of(p.begin(), p.end(), [](int x) { return x < 0; }))
            throw std::invalid_argument("partition " + std::to_string(k) + " has a negative label");
        const double w = weights.empty() ? 1.0 : weights[k];
        // Written as a negation so that NaN, which fails every comparison, is rejected too.
        if (!(w > 0.0 && std::isfinite(w)))
            throw std::invalid_argument("weight " + std::to_string(k) + " is not a positive finite number");
        canonical_labels(p, canonical, map);
        // Comparing canonical forms catches relabelled repeats: {3, 3, 1} and {0, 0, 7} both
        // become {0, 0, 1}. A repeat's weight is checked but not added to total_weight_.
        if (std::find(entries_.begin(), entries_.end(), canonical) != entries_.end()) continue;
        // The four vectors grow together, so index k means the same entry in each.
        entries_.push_back(canonical);
        num_groups_.push_back(num_nodes == 0 ? 0 : *std::max_element(canonical.begin(), canonical.end()) + 1);
        hashes_.push_back(hash_of(canonical));
        weights_.push_back(w);
        total_weight_ += w;
    }
}

int PartitionLibrary::draw_target(int from, std::mt19937& gen) const {
    const int last = size() - 1;
    if (uniform_random(gen) < 0.5) {
        // Draws among L - 1 values, then steps over `from`: with L = 4 and from = 1, draws 0, 1, 2
        // become entries 0, 2, 3.
        const int to = uniform_int(gen, 0, last - 1);
        return to >= from ? to + 1 : to;
    }
    // Walks the weights with `from` left out. For weights 1, 2, 5 and from = 1, u spans 6; u = 4.2
    // drops to 3.2 after entry 0, and the loop ends, giving entry 2.
    double u = uniform_random(gen) * (total_weight_ - weights_[from]);
    for (int k = 0; k < last; ++k) {
        if (k == from) continue;
        u -= weights_[k];
        if (u < 0.0) return k;
    }
    // Rounding may leave u a hair above the last weight: the last other entry.
    return from == last ? last - 1 : last;
}

double PartitionLibrary::log_target_probability(int from, int to) const {
    const double uniform = 1.0 / (size() - 1);
    // Must mirror the two branches of draw_target. With weights 1, 2, 5, going from 1 to 2 has
    // probability 0.25 + 0.5 * 5/6 = 0.667. The reverse differs, since its denominator leaves out
    // another weight. `to` must not equal `from`.
    return std::log(0.5 * uniform + 0.5 * weights_[to] / (total_weight_ - weights_[from]));
}

int PartitionLibrary::find(const PartitionState& p, std::vector<int>& canonical, std::vector<int>& map) const {
    // Returns before `canonical` is written, so on this path it still holds its earlier contents.
    if (static_cast<int>(p.group_of.size()) != num_nodes_) return -1;
    canonical_of_state(p, canonical, map);
    const std::uint64_t h = hash_of(canonical);
    // The hash and group count only spare vector comparisons; full equality decides, so a hash
    // collision cannot give a wrong entry.
    for (int k = 0; k < size(); ++k)
        if (hashes_[k] == h && num_groups_[k] == p.num_groups && entries_[k] == canonical) return k;
    return -1;
}

void PartitionTally::add(const PartitionState& p) {
    canonical_of_state(p, canonical_, map_);
    ++visits_[canonical_];
}

int PartitionTally::visits(const std::vector<int>& canonical) const {
    // Looked up with find so that asking about an unseen partition adds no zero count.
    const auto it = visits_.find(canonical);
    return it == visits_.end() ? 0 : it->second;
}

std::vector<std::vector<int>> PartitionTally::most_visited(int max_entries, int min_visits) const {
    // Points at the map's own keys, so sorting moves no label vectors; only the chosen ones are
    // copied out.
    std::vector<std::pair<int, const std::vector<int>*>> ranked;
    for (const auto& [partition, count] : visits_)
        if (count >= min_visits) ranked.emplace_back(count, &partition);
    // Most visits first; among equal counts, the map's (lexicographic) order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::vector<int>> out;
    for (std::size_t k = 0; k < ranked.size() && static_cast<int>(k) < max_entries; ++k)
        out.push_back(*ranked[k].second);
    return out;
}

}  // namespace rankgroups
