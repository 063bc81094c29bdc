// The description-length terms, as one table.  A state caches them, a move
// judges itself by their changes, a sample records them and the bindings
// show them: each of those iterates the table, so a new term is one row
// here plus its formula (its pieces in description_length.hpp, its full
// computation in description_length.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

namespace rankgroups {

// In the column order of the sample table.
enum class Term : int {
    H_A_b,
    H_b,
    H_M,
    H_k,
    H_A_G_k_M_b,
    H_A_G_b,
    H_Adir_G_A_s_nu,
    H_s_G_b_depths,
};
inline constexpr int num_terms = 8;

// How a term enters the energy of a rung, exp(-beta likelihood - prior):
// a likelihood term is tempered by beta, a prior term counts in full, and a
// part (of H_A_G_b) or a cached sum (H_A_b) enters only through the term
// that holds it.
enum class TermRole { likelihood, prior, part, sum };

struct TermInfo {
    const char* name;
    const char* meaning;  // the docstring of the attribute of that name
    TermRole role;
    // Whether it is a summand of the full description length,
    // H_A_b + H_Adir_G_A_s_nu + H_s_G_b_depths.
    bool in_length;
};

inline constexpr TermInfo term_table[num_terms] = {
    {"H_A_b", "Description length of the contest graph and the partition (nats): H_A_G_b + H_b.", TermRole::sum,
     true},
    {"H_b", "Description length of the partition: the number of groups, their sizes and the labels (nats).",
     TermRole::prior, false},
    {"H_M",
     "Description length of the counts of contests within and between groups, given the group sizes and "
     "densities (nats).",
     TermRole::part, false},
    {"H_k", "Description length of the players' numbers of contests given the groups (nats).", TermRole::part,
     false},
    {"H_A_G_k_M_b",
     "Description length of the contest graph given the numbers of contests, the block counts and the "
     "partition (nats).",
     TermRole::part, false},
    {"H_A_G_b", "Description length of the contest graph given the partition (nats): H_A_G_k_M_b + H_k + H_M.",
     TermRole::likelihood, false},
    {"H_Adir_G_A_s_nu",
     "Description length of the outcomes (wins, ties) given the graph, the scores and the ties parameter "
     "(nats).",
     TermRole::likelihood, true},
    {"H_s_G_b_depths", "Description length of the scores given the partition and the two depths (nats).",
     TermRole::prior, true},
};

inline constexpr const TermInfo& term_info(Term t) { return term_table[static_cast<int>(t)]; }
inline constexpr Term term_at(int k) { return static_cast<Term>(k); }

inline std::optional<Term> term_from_name(const std::string& name) {
    for (int k = 0; k < num_terms; ++k)
        if (name == term_table[k].name) return term_at(k);
    return std::nullopt;
}

// A set of terms (which terms a parameter's formulas read).
struct TermSet {
    unsigned bits = 0;
    constexpr TermSet() = default;
    constexpr TermSet(std::initializer_list<Term> terms) {
        for (Term t : terms) bits |= 1u << static_cast<int>(t);
    }
    constexpr bool contains(Term t) const { return bits & (1u << static_cast<int>(t)); }
};

// One value per term.  Arithmetic is term by term, each term on its own, so
// that a sum of pieces adds exactly what a term-by-term update would.
struct Terms {
    std::array<double, num_terms> values{};

    double& operator[](Term t) { return values[static_cast<std::size_t>(t)]; }
    double operator[](Term t) const { return values[static_cast<std::size_t>(t)]; }

    Terms& operator+=(const Terms& other) {
        for (int k = 0; k < num_terms; ++k) values[k] += other.values[k];
        return *this;
    }
    Terms& operator-=(const Terms& other) {
        for (int k = 0; k < num_terms; ++k) values[k] -= other.values[k];
        return *this;
    }
    friend Terms operator+(Terms a, const Terms& b) { return a += b; }
    friend Terms operator-(Terms a, const Terms& b) { return a -= b; }
};

// The cached sums follow their parts by the parts' changes from `old`, as
// running sums: a move never recomputes them from the parts, so that their
// rounding is that of the designed updates.
inline void follow_parts(Terms& now, const Terms& old) {
    const double d_k = now[Term::H_k] - old[Term::H_k], d_M = now[Term::H_M] - old[Term::H_M],
                 d_A = now[Term::H_A_G_k_M_b] - old[Term::H_A_G_k_M_b];
    now[Term::H_A_G_b] += d_k + d_M + d_A;
    now[Term::H_A_b] += (now[Term::H_b] - old[Term::H_b]) + d_k + d_M + d_A;
}

// The change of a rung's energy, beta (likelihood) + (prior), from `before`
// to `after`: what every exact move of the posterior set weighs.
inline double energy_change(const Terms& before, const Terms& after, double beta) {
    double dE = 0.0;
    for (int k = 0; k < num_terms; ++k) {
        const TermRole role = term_table[k].role;
        const double d = after.values[k] - before.values[k];
        if (role == TermRole::likelihood) dE += beta * d;
        if (role == TermRole::prior) dE += d;
    }
    return dE;
}

// The likelihood part of the description length: what a replica exchange
// between two rungs compares.
inline double likelihood(const Terms& t) {
    double sum = 0.0;
    for (int k = 0; k < num_terms; ++k)
        if (term_table[k].role == TermRole::likelihood) sum += t.values[k];
    return sum;
}

// The full description length.  H_A_b already holds H_b.
inline double description_length(const Terms& t) {
    double sum = 0.0;
    bool first = true;
    for (int k = 0; k < num_terms; ++k)
        if (term_table[k].in_length) {
            sum = first ? t.values[k] : sum + t.values[k];
            first = false;
        }
    return sum;
}

}  // namespace rankgroups
