"""Exact score moments of small contest lists with the partition and the
parameters held, by summation over a grid."""

import numpy as np

from support.exact_scores import DEPTH, GROUP_DEPTH, NU, outcome_at, score_prior_at

HELD = dict(
    partition_fixed=True, assortative=False, individual_depth=DEPTH, individual_depth_fixed=True,
    group_depth=GROUP_DEPTH, group_depth_fixed=True, ties_parameter=NU, ties_parameter_fixed=True,
    variation_in_fixed=True, variation_out_fixed=True, degree_correction_fixed=True,
)


def exact_moments(data, beta, edge=4.5, points=81):
    """Means and variances of the scaled scores under the density
    proportional to exp(-beta H_Adir_G_A_s_nu(s = DEPTH z) -
    H_s_G_b_depths(z)), by summation over a cubic grid."""
    axis = np.linspace(-edge, edge, points)
    z = np.meshgrid(*[axis] * 3, indexing="ij")
    log_density = (-beta * outcome_at([DEPTH * zi for zi in z], data)
                   - score_prior_at(z, data["partition"], DEPTH, GROUP_DEPTH))
    weight = np.exp(log_density - log_density.max())
    weight /= weight.sum()
    means = [float((weight * zi).sum()) for zi in z]
    return means, [float((weight * (zi - m) ** 2).sum()) for zi, m in zip(z, means)]
