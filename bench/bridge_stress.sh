#!/bin/bash
# The bridge stress journey (tests/e2e/bridge_stress.test.mjs) for many rounds:
# probes answered after the bridge was quiet for longer than WebKit keeps its
# script context for received messages, floods of bridge calls, thumbnails
# and events, beside busy loops, under a throw-away X server and D-Bus bus.
# Fails on any crash or core of the program. Builds nothing: the program and
# the preloaded engine probe come from $VEXA_BUILD_DIR (default <repo>/build).
#
#   bench/bridge_stress.sh [rounds [busy loops]]     (default 30 rounds, 6 loops)
set -euo pipefail
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$bench_dir")"
build_dir="${VEXA_BUILD_DIR:-$root/build}"
export VEXA_E2E_BINARY="$build_dir/vexa-gui"
export VEXA_E2E_ARTIFACTS="$build_dir/e2e-artifacts"
export VEXA_ENGINE_PROBE="$build_dir/tests/e2e/libengine_thread_probe.so"
export VEXA_TEST_MEDIA_DIR="$build_dir/test-media"
export VEXA_STRESS_ROUNDS="${1:-30}"
export VEXA_STRESS_BUSY_LOOPS="${2:-6}"
mkdir -p "$VEXA_E2E_ARTIFACTS"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
  node --test --test-concurrency=1 --test-reporter=tap "$root/tests/e2e/bridge_stress.test.mjs"
