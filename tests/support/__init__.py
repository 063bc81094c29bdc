"""Helpers shared by the tests: states built from small contest lists, a
fresh interpreter for behaviour that ends the process, exact targets of the
moves, and the reference models the sampler is checked against."""
