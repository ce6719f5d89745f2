#!/bin/bash
# The main process's memory over many jobs in the real window
# (bench/job_memory_window.mjs), under a throw-away X server and D-Bus
# session. Builds nothing: the program comes from $VEXA_BUILD_DIR (default
# <repo>/build).
set -euo pipefail
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${VEXA_BUILD_DIR:-$(dirname "$bench_dir")/build}"
export VEXA_E2E_BINARY="$build_dir/vexa-gui"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" node "$bench_dir/job_memory_window.mjs" "$@"
