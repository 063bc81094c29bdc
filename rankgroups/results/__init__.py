"""What a fit gives: the `Fit` by player name, its convergence diagnostics,
outcome probabilities, plots, ArviZ export and saved files."""
