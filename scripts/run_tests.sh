#!/usr/bin/env bash
# The whole test suite on a fresh machine: sets up .venv, builds, runs pytest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup_env.sh"
cd "$root"
exec "$root/.venv/bin/python" -m pytest tests "$@"
