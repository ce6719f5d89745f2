#!/usr/bin/env bash
# Installs what is needed and builds everything into build/ (or $VEXA_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/npm-ci.sh" "$root/frontend"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VEXA_BUILD_TYPE:-RelWithDebInfo}" \
  ${VEXA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -- -j"$(nproc)"
