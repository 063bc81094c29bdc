"""``python -m rankgroups``: the command line (see rankgroups.cli)."""

import sys

from rankgroups.cli import main

sys.exit(main())
