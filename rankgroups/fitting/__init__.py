"""Running a fit: `rankgroups.fit`'s defaults and starting state, the checked
call of the native sampler, chains as tasks of an executor, the progress bar,
and what a fit that ended early recorded."""
