"""``python -m rankgroups``: the command line (see rankgroups.cli.main).

The command line's modules import numpy, pandas and the sampler, which takes
a moment: Ctrl-C then ends the command as it does later, with one line and
the status 130, not with a traceback."""

import sys

try:
    from rankgroups.cli.main import main
except KeyboardInterrupt:
    print("interrupted: nothing was written", file=sys.stderr)
    sys.exit(130)

sys.exit(main())
