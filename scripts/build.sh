#!/usr/bin/env bash
# Installs what is needed and builds into build/ (or $VEXA_BUILD_DIR): the
# targets named as arguments (and what they need), or everything.
#   scripts/build.sh               # the program, its tests and benchmarks
#   scripts/build.sh vexa-gui      # only the program and its helper
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
# A Node.js that the page's tools accept goes first on PATH (see node.sh).
PATH="$(bash "$root/scripts/node.sh")"
bash "$root/scripts/npm-ci.sh" "$root/frontend"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VEXA_BUILD_TYPE:-RelWithDebInfo}" \
  -DNODE_TOOL="$(command -v node)" ${VEXA_CMAKE_ARGS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" "${targets[@]}" -- -j"$(nproc)"
