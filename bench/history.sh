#!/bin/bash
# The history view with 10,000 jobs in the real window (bench/history_view.mjs)
# under a throw-away X server. Builds nothing: the program comes from
# $VEXA_BUILD_DIR (default <repo>/build).
set -euo pipefail
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${VEXA_BUILD_DIR:-$(dirname "$bench_dir")/build}"
export VEXA_E2E_BINARY="$build_dir/vexa-gui"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$bench_dir/history_view.mjs" "$@"
