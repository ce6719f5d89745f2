#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the project's
# .clang-format makes of it; `scripts/check-format.sh --fix` rewrites them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# Files not yet added count too: a new file is checked before its commit.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i -- "${files[@]}"
else
  clang-format --dry-run -Werror -- "${files[@]}"
fi
