#!/bin/bash
# Runs the start-up benchmark under a throw-away X server. Builds nothing:
# the binaries come from $VEXA_BUILD_DIR (default <repo>/build).
set -euo pipefail
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export VEXA_BUILD_DIR="${VEXA_BUILD_DIR:-$(dirname "$bench_dir")/build}"
exec xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 "$bench_dir/startup.py" "$@"
