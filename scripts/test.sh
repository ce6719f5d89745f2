#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the front end's
# Vitest suite, then the C++ unit, integration and end-to-end tests (CTest),
# then the C++ tests again under AddressSanitizer and UBSan (scripts/test-sanitizer.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
# Vitest runs on the Node.js that the build used.
PATH="$(bash "$root/scripts/node.sh" --quiet)"

status=0
report="$build/vitest-report.json"
(cd "$root/frontend" && npx vitest run --reporter=default --reporter=json --outputFile="$report") || status=1
node -e '
  const r = require(process.argv[1]);
  console.log(`vitest: ${r.numPassedTests} passed, ${r.numFailedTests} failed`);
' "$report" || status=1

# The end-to-end tests bring their own X display and D-Bus buses.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=1

# The C++ tests again, built with the sanitizers.
bash "$root/scripts/test-sanitizer.sh" || status=1
exit $status
