#!/bin/bash
# enqueue_jobs of 1,000 requests and list_jobs over 10,000 rows, through the
# page commands on a real database file. Builds nothing: the binary comes from
# $VEXA_BUILD_DIR (default <repo>/build).
set -euo pipefail
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${VEXA_BUILD_DIR:-$(dirname "$bench_dir")/build}"
exec "$build_dir/bench/bench_queue_commands" "$@"
