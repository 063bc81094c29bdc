"""``python -m rankgroups``: the command line (see rankgroups.cli.main)."""

import sys

from rankgroups.cli.main import main

sys.exit(main())
