#!/usr/bin/env bash
# Builds the extension with a sanitizer in a directory of its own and runs
# pytest against that build; .venv keeps its release build.
#
#   bash scripts/sanitize.sh asan [pytest arguments]   # AddressSanitizer + UndefinedBehaviorSanitizer
#   bash scripts/sanitize.sh tsan [pytest arguments]   # ThreadSanitizer
#
# Without pytest arguments it runs the multi-chain tests
# (tests/integration/test_fit_backend.py and tests/statistical/test_tempering.py).  The build goes to
# build/sanitize-<kind> and is incremental.  The interpreter is not
# instrumented, so the sanitizer runtime is preloaded, and libstdc++ after
# it: preloaded alone, the runtime cannot find the C++ library's
# __cxa_throw when it starts and the first C++ exception aborts with
# "real___cxa_throw != 0".  Any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:-}
shift || true
case "$kind" in
  asan) option=RANKGROUPS_SANITIZE; runtime=libasan.so ;;
  tsan) option=RANKGROUPS_TSAN; runtime=libtsan.so ;;
  *) echo "usage: $0 asan|tsan [pytest arguments]" >&2; exit 2 ;;
esac
py="$root/.venv/bin/python"
[ -x "$py" ] || bash "$root/scripts/setup_env.sh"
# pybind11's CMake files; the release build gets them from pip's build
# environment, this build from .venv.
"$py" -c 'import pybind11' 2>/dev/null || "$py" -m pip install --quiet --disable-pip-version-check 'pybind11>=3.0,<4'
build="$root/build/sanitize-$kind"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -D$option=ON -DRANKGROUPS_TEST_BINDING=ON -DPython_EXECUTABLE="$py" \
  -Dpybind11_DIR="$("$py" -c 'import pybind11; print(pybind11.get_cmake_dir())')" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
[ $# -gt 0 ] || set -- "$root/tests/integration/test_fit_backend.py" "$root/tests/statistical/test_tempering.py" -q
preload="$(g++ -print-file-name=$runtime) $(g++ -print-file-name=libstdc++.so)"
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"
# Every sanitizer report ends the process that makes it (undefined behaviour
# is built not to recover; TSan halts on its first report), so a report
# fails the run even where pytest captures the output.  ASan and TSan also
# write their reports to files, one per process, shown at the end.
reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:log_path=$reports/tsan:${TSAN_OPTIONS:-}"
cd "$root"
status=0
LD_PRELOAD="$preload" "$py" -m pytest -p no:cacheprovider "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize: $kind reports in $reports:" >&2
  cat "$reports"/* >&2
  exit 1
fi
echo "sanitize: no $kind report" >&2
exit $status
