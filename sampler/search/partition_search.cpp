// The greedy partition search (see partition_search.hpp).
#include "sampler/search/partition_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "numerics/constants.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/model/partition_pieces.hpp"
#include "sampler/state/bookkeeping_check.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

double partition_energy(const ChainState& s) {
    return s.terms[Term::H_A_G_b] + s.terms[Term::H_b] + s.terms[Term::H_s_G_b_depths];
}

namespace {

// Changes smaller than this are rounding, not progress.
constexpr double energy_tolerance = 1e-9;
// Groups drawn at random as merge partners besides a group's neighbours, so
// that groups without contests between them can merge too.
constexpr int random_partners = 2;
// The block variations held during agglomeration: an overdispersed middle
// value, so that no single block count dominates a merge.
constexpr double agglomeration_variation = 0.5;
// Points of the coarse grid each parameter is first evaluated on, and the
// golden-section steps that refine the best of them.
constexpr int parameter_grid = 16;
constexpr int golden_steps = 16;
// Far ends of a parameter's probability space that the search never enters.
constexpr double probability_margin = 1e-9;
constexpr int max_polish_rounds = 12;
constexpr int max_node_passes = 8;

// The counts after group `from` joins group `into`, read off the counts
// before; other slots read as they are.  Only the merged group and pairs
// with it are ever asked for.
struct MergedCounts {
    const ChainState& s;
    int from, into;
    int n(int r) const {
        return r == into ? s.partition.node_counts[into] + s.partition.node_counts[from]
                         : s.partition.node_counts[r];
    }
    int e(int r, int q) const {
        if (r == into && q == into)
            return s.partition.edge_counts(into, into) + s.partition.edge_counts(from, from) +
                   2 * s.partition.edge_counts(into, from);
        if (r == into) return s.partition.edge_counts(into, q) + s.partition.edge_counts(from, q);
        if (q == into) return s.partition.edge_counts(r, into) + s.partition.edge_counts(r, from);
        return s.partition.edge_counts(r, q);
    }
    int e_sum(int r) const {
        return r == into ? s.partition.edge_counts_sum[into] + s.partition.edge_counts_sum[from]
                         : s.partition.edge_counts_sum[r];
    }
    double S(int r) const {
        return r == into ? s.ranking.group_scaled_score_sums[into] + s.ranking.group_scaled_score_sums[from]
                         : s.ranking.group_scaled_score_sums[r];
    }
};

// Judges merges without making them.  It keeps the number of groups of each
// size, which lets a merge sum the block pieces of the groups it has no
// contest with by size instead of group by group.
class MergeJudge {
public:
    explicit MergeJudge(const ChainState& s) : s_(s) {}

    // Recounts the groups of each size; merged() keeps the count after a merge.
    void count_sizes();
    void merged(int n_from, int n_into);
    // The change of partition_energy if group `from` joined `into` (slots).
    double change(int from, int into);
    // The slots other than a and b (b may be -1) that share a contest with a
    // member of a or b.
    const std::vector<int>& neighbours(int a, int b);
    // Marks slot q as seen in a fresh visit; false if it was seen already.
    bool first_visit(int q) {
        if (stamp_[q] == visit_) return false;
        stamp_[q] = visit_;
        return true;
    }
    void new_visit() {
        if (stamp_.size() < s_.partition.node_counts.size()) stamp_.resize(s_.partition.node_counts.size(), 0);
        ++visit_;
    }

private:
    double empty_pair_change(int n_from, int n_into) const;

    const ChainState& s_;
    std::vector<int> count_of_size_;  // groups of each size
    std::vector<int> sizes_;          // sizes that have (or had, since the last count) a group
    std::vector<int> stamp_;          // by slot: the visit that last listed it
    int visit_ = 0;
    std::vector<int> neighbours_;
};

void MergeJudge::count_sizes() {
    count_of_size_.assign(s_.contests.num_nodes + 1, 0);
    sizes_.clear();
    for (int label = 0; label < s_.partition.num_groups; ++label) {
        const int n = s_.partition.node_counts[s_.partition.slot_of_label[label]];
        if (count_of_size_[n]++ == 0) sizes_.push_back(n);
    }
}

void MergeJudge::merged(int n_from, int n_into) {
    --count_of_size_[n_from];
    --count_of_size_[n_into];
    if (count_of_size_[n_from + n_into]++ == 0) sizes_.push_back(n_from + n_into);
}

const std::vector<int>& MergeJudge::neighbours(int a, int b) {
    new_visit();
    stamp_[a] = visit_;
    if (b >= 0) stamp_[b] = visit_;
    neighbours_.clear();
    for (int slot : {a, b}) {
        if (slot < 0) continue;
        for (int i : s_.partition.group_members[slot])
            for (const Contest& c : s_.contests.A[i]) {
                const int q = s_.partition.group_of[c.node];
                if (first_visit(q)) neighbours_.push_back(q);
            }
    }
    return neighbours_;
}

// The change of the block pieces between the merged group and the groups
// that have no contest with either part: summed by size, less the groups
// that do have contests (the neighbours) and the two merging groups.
double MergeJudge::empty_pair_change(int n_from, int n_into) const {
    const int n_merged = n_from + n_into;
    auto change = [&](int n) {
        return H_M_pair_piece_of_count(s_, n_merged, n, 0) - H_M_pair_piece_of_count(s_, n_from, n, 0) -
               H_M_pair_piece_of_count(s_, n_into, n, 0);
    };
    double total = 0.0;
    for (int n : sizes_)
        if (count_of_size_[n] > 0) total += count_of_size_[n] * change(n);
    total -= change(n_from) + change(n_into);
    for (int q : neighbours_) total -= change(s_.partition.node_counts[q]);
    return total;
}

double MergeJudge::change(int from, int into) {
    const ChainState& s = s_;
    const StateCounts now{s};
    const MergedCounts merged{s, from, into};

    double d = H_b_global_piece(s.contests.num_nodes, s.partition.num_groups - 1) -
               H_b_global_piece(s.contests.num_nodes, s.partition.num_groups);
    d += H_b_group_piece(s, merged, into) - H_b_group_piece(s, now, from) - H_b_group_piece(s, now, into);
    d += H_k_group_piece(s, merged, into) - H_k_group_piece(s, now, from) - H_k_group_piece(s, now, into);
    d += H_M_group_piece(s, merged, into) - H_M_group_piece(s, now, from) - H_M_group_piece(s, now, into) -
         H_M_pair_piece(s, now, from, into);
    d += H_A_group_piece(s, merged, into) - H_A_group_piece(s, now, from) - H_A_group_piece(s, now, into) -
         H_A_pair_piece(s, now, from, into);
    d += H_s_piece(s, merged, into) - H_s_piece(s, now, from) - H_s_piece(s, now, into);

    for (int q : neighbours(from, into)) {
        d += H_M_pair_piece(s, merged, into, q) - H_M_pair_piece(s, now, from, q) - H_M_pair_piece(s, now, into, q);
        d += H_A_pair_piece(s, merged, into, q) - H_A_pair_piece(s, now, from, q) - H_A_pair_piece(s, now, into, q);
    }
    return d + empty_pair_change(s.partition.node_counts[from], s.partition.node_counts[into]);
}

// A parameter the search may set, and the terms that follow it.
bool searchable(Parameter p) {
    switch (p) {
        case Parameter::degree_correction:
        case Parameter::variation_in:
        case Parameter::variation_out:
        case Parameter::density_in:
        case Parameter::density_out:
        case Parameter::group_depth: return true;
        default: return false;
    }
}

// The parameter's value and the concentration that goes with it, the terms
// left as they are.
void set_parameter_value(ChainState& s, Parameter p, double v) {
    switch (p) {
        case Parameter::degree_correction:
            s.theta[Parameter::degree_correction] = v;
            s.theta.degree_correction_concentration = concentration_of_variation(v);
            break;
        case Parameter::variation_in:
            s.theta[Parameter::variation_in] = v;
            s.theta.concentration_in = concentration_of_variation(v);
            break;
        case Parameter::variation_out:
            s.theta[Parameter::variation_out] = v;
            s.theta.concentration_out = concentration_of_variation(v);
            break;
        case Parameter::density_in:
            s.theta[Parameter::density_in] = v;
            if (!s.freedom.assortative) s.theta[Parameter::density_out] = v;
            break;
        case Parameter::density_out: s.theta[Parameter::density_out] = v; break;
        case Parameter::group_depth: s.theta[Parameter::group_depth] = v; break;
        default: break;
    }
}

// The value and the one term that depends on it.
void set_parameter(ChainState& s, Parameter p, double v) {
    set_parameter_value(s, p, v);
    switch (p) {
        case Parameter::degree_correction: s.terms[Term::H_k] = calculate_H_k(s); break;
        case Parameter::group_depth: s.terms[Term::H_s_G_b_depths] = calculate_H_s_G_b_depths(s); break;
        default: s.terms[Term::H_M] = calculate_H_M(s); break;
    }
    s.terms[Term::H_A_G_b] = s.terms[Term::H_A_G_k_M_b] + s.terms[Term::H_k] + s.terms[Term::H_M];
    s.terms[Term::H_A_b] = s.terms[Term::H_A_G_b] + s.terms[Term::H_b];
}

// A point of the probability space of a parameter's reference distribution
// as a value of the parameter.
double from_probability(Parameter p, double u) {
    const double v = reference_inv_cdf(parameter_info(p).reference, u);
    switch (parameter_info(p).domain) {
        case Domain::density: return std::clamp(v, constants::min_density, constants::max_density);
        case Domain::depth: return std::clamp(v, constants::min_depth, constants::max_depth);
        default: return v;
    }
}

// The search's steps on one state.
class Search {
public:
    Search(ChainState& s, std::mt19937& gen, int fixed_groups, SweepStop* stop)
        : s_(s), gen_(gen), stop_(stop), fixed_groups_(fixed_groups), judge_(s) {}

    bool run();

private:
    bool stopped() { return stop_ && stop_->after_proposal(); }
    void set_agglomeration_parameters();
    bool merge_round(int min_groups, bool force, bool& merged);
    bool refine_nodes(bool& moved);
    bool optimise_parameters(bool& changed);
    void merge(int from, int into);

    ChainState& s_;
    std::mt19937& gen_;
    SweepStop* stop_;
    int fixed_groups_;  // 0: the number of groups is free
    MergeJudge judge_;
    std::vector<int> movers_;
    bool counts_only_ = false;  // merges leave the terms stale (agglomeration)
};

// A merge during agglomeration changes the counts only (what the judge
// reads); the terms, whose pieces would cost every pair of groups, are
// recomputed once the agglomeration ends.  Later merges keep the terms.
void Search::merge(int from, int into) {
    movers_.assign(s_.partition.group_members[from].begin(), s_.partition.group_members[from].end());
    const int n_from = s_.partition.node_counts[from], n_into = s_.partition.node_counts[into];
    if (counts_only_) {
        for (int i : movers_) {
            remove_from_group(s_, i);
            add_to_group(s_, i, into);
        }
        close_group(s_, from);
    } else {
        flip_nodes(s_, movers_.data(), static_cast<int>(movers_.size()), s_.partition.label_of_slot[into]);
    }
    judge_.merged(n_from, n_into);
}

void Search::set_agglomeration_parameters() {
    const double N = s_.contests.num_nodes;
    double internal = 0.0, pairs_in = 0.0, ends = 0.0, internal_ends = 0.0;
    for (int label = 0; label < s_.partition.num_groups; ++label) {
        const int r = s_.partition.slot_of_label[label];
        const double n = s_.partition.node_counts[r];
        internal += static_cast<int>(s_.partition.edge_counts(r, r) * 0.5);
        internal_ends += s_.partition.edge_counts(r, r);
        ends += s_.partition.edge_counts_sum[r];
        pairs_in += n * n * 0.5;
    }
    const double pairs_out = 0.5 * (N * N - 2.0 * pairs_in);
    const double between = 0.5 * (ends - internal_ends);
    const double overall = s_.contests.num_edges / (N * N * 0.5);
    auto usable = [](double v) { return std::clamp(v, constants::min_density, constants::max_density); };
    if (overall > 0.0) {
        if (s_.freedom.is_free(Parameter::density_in))
            set_parameter_value(s_, Parameter::density_in, usable(internal > 0.0 ? internal / pairs_in : overall));
        if (s_.freedom.assortative && s_.freedom.is_free(Parameter::density_out))
            set_parameter_value(s_, Parameter::density_out,
                                usable(between > 0.0 && pairs_out > 0.0 ? between / pairs_out : overall));
    }
    for (Parameter p : {Parameter::variation_in, Parameter::variation_out})
        if (s_.freedom.is_free(p)) set_parameter_value(s_, p, agglomeration_variation);
}

// One round of merges: every group's best partner, then those merges in
// order of their change, each judged again just before it is made.  With `force`, merges
// that raise the energy are made too (the number of groups is held).
// Returns false when stopped.
bool Search::merge_round(int min_groups, bool force, bool& merged) {
    merged = false;
    if (s_.partition.num_groups <= min_groups) return true;
    judge_.count_sizes();
    std::vector<std::tuple<double, int, int>> best;  // (change, from, into)
    std::vector<int> labels(s_.partition.num_groups);
    for (int r = 0; r < s_.partition.num_groups; ++r) labels[r] = r;
    std::shuffle(labels.begin(), labels.end(), gen_);
    std::vector<int> partners;
    for (int label : labels) {
        if (stopped()) return false;
        const int r = s_.partition.slot_of_label[label];
        const std::vector<int>& near = judge_.neighbours(r, -1);
        partners.assign(near.begin(), near.end());
        for (int k = 0; k < random_partners && s_.partition.num_groups > 1; ++k) {
            const int q = s_.partition.slot_of_label[uniform_int(gen_, 0, s_.partition.num_groups - 1)];
            if (q != r) partners.push_back(q);
        }
        double best_change = std::numeric_limits<double>::infinity();
        int best_partner = -1;
        for (int q : partners) {
            // The smaller group joins the larger, so that fewer nodes move.
            const double d = s_.partition.node_counts[r] <= s_.partition.node_counts[q] ? judge_.change(r, q)
                                                                                        : judge_.change(q, r);
            if (d < best_change) {
                best_change = d;
                best_partner = q;
            }
        }
        if (best_partner >= 0) best.emplace_back(best_change, r, best_partner);
    }
    std::sort(best.begin(), best.end());

    // A group may take in several others within a round: each merge is
    // judged afresh on the counts as they are.  A merged group's slot is
    // freed (its label -1) and not reused before the round ends.
    for (const auto& [change, a, b] : best) {
        if (s_.partition.num_groups <= min_groups) break;
        if (!force && !(change < -energy_tolerance)) break;
        if (s_.partition.label_of_slot[a] < 0 || s_.partition.label_of_slot[b] < 0) continue;
        const int from = s_.partition.node_counts[a] <= s_.partition.node_counts[b] ? a : b;
        const int into = from == a ? b : a;
        if (!force && !(judge_.change(from, into) < -energy_tolerance)) continue;
        merge(from, into);
        merged = true;
        if (stopped()) return false;
    }
    return true;
}

// Passes of single-node moves, each node to the group among its opponents'
// that lowers the energy most, while a pass moves some node.  Nodes alone
// in their group are left to the merges.
bool Search::refine_nodes(bool& moved) {
    moved = false;
    std::vector<int> order(s_.contests.num_nodes);
    for (int i = 0; i < s_.contests.num_nodes; ++i) order[i] = i;
    for (int pass = 0; pass < max_node_passes; ++pass) {
        std::shuffle(order.begin(), order.end(), gen_);
        bool any = false;
        for (int i : order) {
            if (stopped()) return false;
            if (s_.partition.node_counts[s_.partition.group_of[i]] < 2) continue;
            const double before = partition_energy(s_);
            NodeFlip best{};
            double best_change = -energy_tolerance;
            judge_.new_visit();
            judge_.first_visit(s_.partition.group_of[i]);
            for (const Contest& c : s_.contests.A[i]) {
                const int q = s_.partition.group_of[c.node];
                if (!judge_.first_visit(q)) continue;
                if (!node_flip_is_plain(s_, i, q)) continue;
                const NodeFlip f = evaluate_node_flip(s_, i, q);
                const double d = (f.terms[Term::H_A_G_b] + f.terms[Term::H_b] + f.terms[Term::H_s_G_b_depths]) - before;
                if (d < best_change) {
                    best_change = d;
                    best = f;
                }
            }
            if (best.node >= 0) {
                apply_node_flip(s_, best);
                any = moved = true;
            }
        }
        if (!any) break;
    }
    return true;
}

// Each free searchable parameter in turn set to the value that minimises
// the energy, the others held.
bool Search::optimise_parameters(bool& changed) {
    changed = false;
    for (Parameter p : s_.freedom.free_parameters) {
        if (!searchable(p)) continue;
        if (p == Parameter::density_out && !s_.freedom.assortative) continue;
        if (stopped()) return false;
        const double start_value = s_.theta[p], start_energy = partition_energy(s_);
        auto energy_at = [&](double u) {
            set_parameter(s_, p, from_probability(p, u));
            return partition_energy(s_);
        };
        double best_u = -1.0, best_energy = std::numeric_limits<double>::infinity();
        for (int k = 0; k < parameter_grid; ++k) {
            const double u = (k + 0.5) / parameter_grid;
            const double e = energy_at(u);
            if (e < best_energy) {
                best_energy = e;
                best_u = u;
            }
        }
        // Golden section within one grid step either side of the best point.
        const double g = 0.5 * (std::sqrt(5.0) - 1.0);
        double lo = std::max(probability_margin, best_u - 1.0 / parameter_grid);
        double hi = std::min(1.0 - probability_margin, best_u + 1.0 / parameter_grid);
        double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
        double f1 = energy_at(x1), f2 = energy_at(x2);
        for (int k = 0; k < golden_steps; ++k) {
            if (f1 < f2) {
                hi = x2;
                x2 = x1;
                f2 = f1;
                x1 = hi - g * (hi - lo);
                f1 = energy_at(x1);
            } else {
                lo = x1;
                x1 = x2;
                f1 = f2;
                x2 = lo + g * (hi - lo);
                f2 = energy_at(x2);
            }
        }
        if (f1 < best_energy) best_energy = f1, best_u = x1;
        if (f2 < best_energy) best_energy = f2, best_u = x2;
        if (best_energy < start_energy - energy_tolerance) {
            set_parameter(s_, p, from_probability(p, best_u));
            changed = true;
        } else {
            set_parameter(s_, p, start_value);
        }
    }
    return true;
}

bool Search::run() {
    const int N = s_.contests.num_nodes;
    if (N < 2) return true;
    const bool held = fixed_groups_ > 0;
    const int min_groups = held ? std::min(fixed_groups_, N) : 1;
    std::vector<int> apart(N);
    for (int i = 0; i < N; ++i) apart[i] = i;
    set_partition(s_, apart);

    // Agglomeration, on the counts alone; then every term afresh.
    counts_only_ = true;
    bool finished = true;
    for (;;) {
        set_agglomeration_parameters();
        bool merged = false;
        if (!merge_round(min_groups, held, merged)) {
            finished = false;
            break;
        }
        if (!merged) break;
    }
    counts_only_ = false;
    check_state_bookkeeping(s_, false);
    if (!finished) return false;
    // Polishing.
    for (int round = 0; round < max_polish_rounds; ++round) {
        bool changed = false, moved = false, merged = false;
        if (!optimise_parameters(changed)) return false;
        if (!refine_nodes(moved)) return false;
        if (!held && !merge_round(min_groups, false, merged)) return false;
        if (!changed && !moved && !merged) break;
    }
    return true;
}

}  // namespace

double merge_change(const ChainState& s, int from, int into) {
    MergeJudge judge(s);
    judge.count_sizes();
    return judge.change(from, into);
}

void merge_groups(ChainState& s, int from, int into) {
    std::vector<int> movers(s.partition.group_members[from].begin(), s.partition.group_members[from].end());
    flip_nodes(s, movers.data(), static_cast<int>(movers.size()), s.partition.label_of_slot[into]);
}

void set_partition(ChainState& s, const std::vector<int>& labels) {
    const int B = 1 + *std::max_element(labels.begin(), labels.end());
    const int capacity = std::max<int>(B, static_cast<int>(s.partition.label_of_slot.size()));
    s.partition.label_of_slot.assign(capacity, -1);
    for (int r = 0; r < B; ++r) s.partition.label_of_slot[r] = r;
    for (int i = 0; i < s.contests.num_nodes; ++i) s.partition.group_of[i] = labels[i];
    check_state_bookkeeping(s, false);
}

bool search_partition(ChainState& s, std::mt19937& gen, int fixed_groups, SweepStop* stop) {
    Search search(s, gen, fixed_groups, stop);
    return search.run();
}

}  // namespace rankgroups
