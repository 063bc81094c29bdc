#!/usr/bin/env bash
# Creates (or reuses) the virtual environment .venv on CPython 3.13 and installs
# this package into it: release build, test extras and the test-only binding.
# Safe to run again: the venv is reused and the native build is incremental.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"
target=3.13

works() {  # works PYTHON: runs, is the target version, and has its C headers
  "$1" - "$target" <<'PY' >/dev/null 2>&1
import os, sys, sysconfig
want = sys.argv[1]
ok = "%d.%d" % sys.version_info[:2] == want
ok = ok and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
import venv  # noqa: F401
sys.exit(0 if ok else 1)
PY
}

find_python() {
  local c
  if [ -n "${RANKGROUPS_PYTHON:-}" ]; then echo "$RANKGROUPS_PYTHON"; return; fi
  for c in "$(command -v python$target || true)" \
           "$HOME"/.pyenv/versions/$target*/bin/python$target \
           /root/.pyenv/versions/$target*/bin/python$target \
           /usr/local/bin/python$target /usr/bin/python$target; do
    if [ -n "$c" ] && [ -x "$c" ] && works "$c"; then echo "$c"; return; fi
  done
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "setup: trying to install python$target with apt" >&2
    { apt-get update -qq && apt-get install -y -qq python$target python$target-dev python$target-venv; } >&2 || true
    if [ -x /usr/bin/python$target ] && works /usr/bin/python$target; then echo /usr/bin/python$target; return; fi
  fi
  cat >&2 <<MSG

######################################################################
## WARNING: no CPython $target with headers was found on this machine.
## Building against the default python3 ($(python3 --version 2>&1)).
## The module will load only into that interpreter version.
######################################################################

MSG
  command -v python3
}

py=$(find_python)
want=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
have=""
[ -x "$venv/bin/python" ] && have=$("$venv/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || true)
if [ "$have" != "$want" ]; then
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi

# A stamp of every input of the installed package and of the installed module
# itself: when no source changed since the last install by this script and the
# module there is still the one it built (not, say, a debug build installed by
# hand since), there is nothing to do.
stamp_file="$venv/.rankgroups-install-stamp"
sources=$(cd "$root" && find CMakeLists.txt pyproject.toml README.md MCMC_core.pyi scripts/setup_env.sh \
          numerics sampler fit python rankgroups -type f \
          \( -name '*.cpp' -o -name '*.hpp' -o -name '*.py' -o -name '*.txt' -o -name '*.toml' \
             -o -name '*.md' -o -name '*.pyi' -o -name '*.sh' \) -print0 \
        | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
installed() {  # hash of the installed module, empty unless it and the package load
  (cd / && "$venv/bin/python" -c '
import hashlib, MCMC_core, MCMC_core._testing, rankgroups
print(hashlib.sha256(open(MCMC_core.__file__, "rb").read()).hexdigest())') 2>/dev/null || true
}
if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$sources $(installed)" ]; then
  echo "setup: rankgroups in $venv is up to date" >&2
  exit 0
fi
rm -f "$stamp_file"

# Build without pip's throw-away build environment: its pybind11 lives at a new
# path on every run, which makes CMake reconfigure and rebuild everything.  With
# the build tools installed in .venv and the build directory of pyproject.toml
# kept, a changed source file recompiles only what depends on it.
pip_quiet=("$venv/bin/python" -m pip install --quiet --disable-pip-version-check)
"${pip_quiet[@]}" "scikit-build-core>=0.10" "pybind11>=3.0,<4"
cmake_ok() {  # a cmake of at least 3.20 on PATH
  command -v cmake >/dev/null && cmake --version | awk 'NR==1 { split($3, v, "."); exit !(v[1] > 3 || (v[1] == 3 && v[2] >= 20)) }'
}
cmake_ok || "${pip_quiet[@]}" "cmake>=3.20"
command -v ninja >/dev/null || "${pip_quiet[@]}" ninja
# The first build compiles everything; say so, since pip is quiet meanwhile.
if compgen -G "$root/build/*-Release" >/dev/null; then
  echo "setup: rebuilding the extension (changed files only)" >&2
else
  echo "setup: building the extension (about two minutes)" >&2
fi
# The build directory remembers CMake options; the sanitizer one is reset
# explicitly so that this script always returns to the plain release build.
PATH="$venv/bin:$PATH" "${pip_quiet[@]}" --no-build-isolation \
  --config-settings=cmake.define.RANKGROUPS_TEST_BINDING=ON \
  --config-settings=cmake.define.RANKGROUPS_SANITIZE=OFF "$root[test]"
echo "$sources $(installed)" > "$stamp_file"
echo "setup: installed rankgroups into $venv ($("$venv/bin/python" --version))" >&2
