#!/usr/bin/env bash
# Builds Vexa GUI with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (or $VEXA_SANITIZE_BUILD_DIR) and runs the tests under them. Any
# report fails its test; no sanitizer option needs to be set.
#   scripts/test-sanitizer.sh          every test: core, window journeys (CI runs this)
#   scripts/test-sanitizer.sh --quick  the core tests and two window journeys
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXA_SANITIZE_BUILD_DIR:-$root/build-asan}"

bash "$root/scripts/install-deps.sh"
PATH="$(bash "$root/scripts/node.sh")"
bash "$root/scripts/npm-ci.sh" "$root/frontend"
# -O1 and line tables only: half the compile time of -O2 -g, and the reports
# still name files and lines.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DNODE_TOOL="$(command -v node)" ${VEXA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -- -j"$(nproc)"

# The checks of the source tree and of the install layout are the same in both builds.
same_in_both='^(code_format|include_layers|npm_ci_stamp|node_setup|node_engines|frontend_node|install_layout|desktop_entry_valid)$'
if [[ "${1:-}" != --quick ]]; then
  exec ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E "$same_in_both"
fi
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -L core -E "$same_in_both" || status=1
# Start-up with the tray's fallback icon, the settings view, downloads and six quits.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^(e2e_quit|e2e_settings)$' || status=1
exit $status
