"""The model's formulas that the Python layer evaluates on samples.

The outcome probabilities of a game are in `rankgroups.results.outcomes`
(`outcome_probabilities`), the one place predictions, likelihoods and
predictive checks take them from.
"""

from __future__ import annotations

from collections.abc import Mapping

import numpy as np

__all__ = ["description_length"]


def description_length(terms: Mapping) -> np.ndarray:
    """The description length of every sample from its recorded terms: the
    block model's H_A_b (which already holds H_b), the outcomes' and the
    scores' terms, added in that order (as the sampler adds them)."""
    return (np.asarray(terms["H_A_b"], dtype=float) + np.asarray(terms["H_Adir_G_A_s_nu"], dtype=float)
            + np.asarray(terms["H_s_G_b_depths"], dtype=float))
