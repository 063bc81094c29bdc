"""An independent, plain-Python computation of the description length.

Written straight from the model's formulas, with no shortcuts shared with the
native code, so that the tests can compare every cached term against it.
"""

import math
from collections import defaultdict

from scipy.optimize import brentq

LN_SQRT_PI = 0.5723649429247


def lgamma(x):
    return math.lgamma(x)


def log_binom(n, k):
    if k == 0:
        return 0.0
    return lgamma(n + 1) - lgamma(k + 1) - lgamma(n - k + 1)


def log_fact(n):
    return lgamma(n + 1)


def log_fact2(n):
    assert n % 2 == 0
    return (n // 2) * math.log(2) + lgamma(n // 2 + 1)


def log_neg_binom(k, mean, r):
    r = max(r, 1e-12)
    if r > 1e12:
        return (k * math.log(mean) if k else 0.0) - mean - log_fact(k)
    log_mean_term = k * math.log(mean) if k else 0.0
    log_choose = lgamma(r + k) - lgamma(k + 1) - lgamma(r)  # C(k + r - 1, k)
    return log_choose + r * math.log(r) + log_mean_term - (r + k) * math.log(mean + r)


def variation(c):
    if c == 0:
        return 1.0
    if math.isinf(c):
        return 0.0
    return math.exp(lgamma(c + 0.5) - lgamma(0.5) - lgamma(c + 1))


def concentration(v):
    """The concentration whose variation is v, by root finding."""
    if v == 0:
        return math.inf
    if v == 1:
        return 0.0
    if variation(2.0**40) > v:
        return 1.0
    return brentq(lambda c: variation(c) - v, 1e-12, 2.0**41, xtol=1e-14, rtol=1e-14)


class Reference:
    def __init__(self, wins, ties, partition, scores, *, assortative=True, variation_in=1.0,
                 variation_out=1.0, degree_correction=1.0, individual_depth=1.0, group_depth=1.0,
                 ties_parameter=1.0, density_in=-1.0, density_out=-1.0, concentrations=None):
        """concentrations: (in, out, degree) to use instead of solving for them
        (the solver's own accuracy is tested on its own)."""
        n = len(partition)
        self.n = n
        self.wins, self.ties = wins, ties
        # the starting labels are made contiguous, in ascending order
        distinct = sorted(set(partition))
        self.b = [distinct.index(x) for x in partition]
        self.B = len(distinct)
        self.scores = list(scores[:n])
        A = [defaultdict(float) for _ in range(n)]
        for i in range(n):
            for j, w in wins[i].items():
                A[i][j] += w
                A[j][i] += w
            for j, t in ties[i].items():
                A[i][j] += t
        self.A = A
        self.degrees = [sum(round_half_away(w) for w in A[i].values()) for i in range(n)]
        total = sum(sum(A[i].values()) for i in range(n))
        self.num_edges = round_half_away(0.5 * total)
        if density_in < 0:
            density_in = density_out = self.num_edges / (n * n * 0.5)
        elif density_out < 0:
            density_out = density_in
        if not assortative and self.B > 1:
            density_out = density_in
        self.mu_in, self.mu_out = density_in, density_out
        if concentrations is None:
            concentrations = tuple(map(concentration, (variation_in, variation_out, degree_correction)))
        self.r_in, self.r_out, self.c_deg = concentrations
        self.d, self.g, self.nu = individual_depth, group_depth, ties_parameter

        B = self.B
        self.n_r = [self.b.count(r) for r in range(B)]
        e = [[0] * B for _ in range(B)]
        for i in range(n):
            for j, w in A[i].items():
                e[self.b[i]][self.b[j]] += int(w)
        self.e = e
        self.e_r = [sum(row) for row in e]

    def H_b(self):
        N, B = self.n, self.B
        return math.log(N) + log_binom(N - 1, B - 1) + log_fact(N) - sum(log_fact(x) for x in self.n_r)

    def H_k(self):
        c = max(self.c_deg, 1e-12)
        if c < 1e8:
            # log C(nc + e - 1, nc - 1) and log C(k + c - 1, c - 1) in gamma form
            groups = sum(lgamma(n * c + e) - lgamma(n * c) - lgamma(e + 1) for n, e in zip(self.n_r, self.e_r))
            nodes = sum(lgamma(k + c) - lgamma(c) - lgamma(k + 1) for k in self.degrees)
            return groups - nodes
        groups = sum((e * math.log(n) if e else 0.0) - log_fact(e) for n, e in zip(self.n_r, self.e_r))
        return groups + sum(log_fact(k) for k in self.degrees)

    def H_M(self):
        h = 0.0
        for r in range(self.B):
            for s in range(r, self.B):
                if r == s:
                    h -= log_neg_binom(int(self.e[r][r] * 0.5), self.n_r[r] ** 2 * self.mu_in / 2, self.r_in)
                else:
                    h -= log_neg_binom(self.e[r][s], self.n_r[r] * self.n_r[s] * self.mu_out, self.r_out)
        return h

    def H_A_G_k_M_b(self):
        h = 0.0
        for i in range(self.n):
            for j, w in self.A[i].items():
                h += log_fact2(int(w)) if j == i else log_fact(int(w))
            h -= log_fact(self.degrees[i])
        for r in range(self.B):
            h -= log_fact2(self.e[r][r])
            for s in range(r + 1, self.B):
                h -= log_fact(self.e[r][s])
            h += log_fact(self.e_r[r])
        return h

    def H_s_G_b_depths(self):
        x = [s / self.d for s in self.scores]
        h = sum(xi * xi + LN_SQRT_PI for xi in x)
        ratio = (self.g / self.d) ** 2
        for r in range(self.B):
            S = sum(x[i] for i in range(self.n) if self.b[i] == r)
            t = 1 + self.n_r[r] * ratio
            h += 0.5 * math.log(t) - ratio * S * S / t
        return h

    def H_Adir_G_A_s_nu(self):
        """Negative log multinomial probability of each pair's outcomes."""
        s, nu = self.scores, self.nu

        def probabilities(i, j):
            pi, pj = math.exp(s[i]), math.exp(s[j])
            tie = nu * math.sqrt(pi * pj)
            z = pi + pj + tie
            return pi / z, pj / z, tie / z

        h = 0.0
        for i in range(self.n):
            if i in self.wins[i]:  # a node's wins over itself
                w = self.wins[i][i]
                h += log_fact(int(w)) - w * math.log(1 / (2 + nu))
            for j in range(i + 1, self.n):
                if j not in self.A[i] and i not in self.A[j]:
                    continue
                w_ij = self.wins[i].get(j, 0.0)
                w_ji = self.wins[j].get(i, 0.0)
                t_ij = self.ties[i].get(j, 0.0)
                p_i, p_j, p_t = probabilities(i, j)
                term = log_fact(int(w_ij)) + log_fact(int(w_ji)) + log_fact(int(t_ij))
                term -= log_fact(int(self.A[i].get(j, 0.0)))
                for count, p in ((w_ij, p_i), (w_ji, p_j), (t_ij, p_t)):
                    if count:
                        term -= count * math.log(p)
                h += term
        return h

    def terms(self):
        t = {
            "H_b": self.H_b(),
            "H_k": self.H_k(),
            "H_M": self.H_M(),
            "H_A_G_k_M_b": self.H_A_G_k_M_b(),
            "H_s_G_b_depths": self.H_s_G_b_depths(),
            "H_Adir_G_A_s_nu": self.H_Adir_G_A_s_nu(),
        }
        t["H_A_G_b"] = t["H_A_G_k_M_b"] + t["H_k"] + t["H_M"]
        t["H_A_b"] = t["H_A_G_b"] + t["H_b"]
        return t


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)
