#!/usr/bin/env bash
# The whole test suite on a fresh machine: sets up .venv, builds, runs pytest.
# With two or more cores the tests run in that many worker processes (at most
# four), each test whole in one of them; most tests use one core, so this
# takes about a third off the suite on two cores. `-n 0` among the arguments
# runs every test in one process, one after another.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup_env.sh"
cd "$root"
workers=$(nproc 2>/dev/null || echo 1)
if (( workers > 4 )); then workers=4; fi
parallel=()
if (( workers > 1 )); then parallel=(-n "$workers" --dist worksteal); fi
exec "$root/.venv/bin/python" -m pytest tests "${parallel[@]}" "$@"
