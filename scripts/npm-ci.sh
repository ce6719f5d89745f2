#!/usr/bin/env bash
# Runs `npm ci` in the front-end folder unless its node_modules was installed
# from this very package-lock.json by this Node version; a second build then
# skips the reinstall.
set -euo pipefail
dir="${1:?usage: npm-ci.sh FRONTEND_DIR}"
stamp="$dir/node_modules/.vexa-npm-ci.stamp"
want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1) node $(node --version)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
printf '%s\n' "$want" >"$stamp"
