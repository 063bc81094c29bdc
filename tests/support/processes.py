"""A fresh interpreter for behaviour that ends the process."""

import os
import subprocess
import sys
import textwrap


def run_python(code, timeout=120):
    """Runs code in a fresh interpreter (for behaviour that ends the process)."""
    preamble = textwrap.dedent(
        """
        import MCMC_core
        nt = MCMC_core._testing
        """
    )
    return subprocess.run(
        [sys.executable, "-c", preamble + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
    )
