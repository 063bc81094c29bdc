#!/usr/bin/env bash
# The main job on a fresh machine: sets up .venv, builds, fits the shipped data.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup_env.sh"
exec "$root/.venv/bin/python" -m rankgroups.cli.icehockey "$@"
