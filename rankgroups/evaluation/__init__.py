"""Judging a fit against data: rolling backtests, scores of forecasts, and
comparisons of groupings."""
