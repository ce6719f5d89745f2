#!/usr/bin/env bash
# scripts/npm-ci.sh installs once per package-lock.json: a fake npm counts the installs.
set -euo pipefail
script="${1:?path of npm-ci.sh}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/frontend"
cat >"$work/bin/npm" <<'FAKE'
#!/bin/sh
[ "$1" = ci ] || exit 2
rm -rf node_modules && mkdir node_modules
echo install >>"$NPM_LOG"
FAKE
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" NPM_LOG="$work/installs"
: >"$NPM_LOG"
installs() { wc -l <"$NPM_LOG" | tr -d ' '; }
expect() {
  if [[ "$(installs)" != "$1" ]]; then
    echo "after $2: expected $1 install(s), saw $(installs)" >&2
    exit 1
  fi
}

echo '{"lockfileVersion":3}' >"$work/frontend/package-lock.json"
bash "$script" "$work/frontend"; expect 1 "the first build"
bash "$script" "$work/frontend"; expect 1 "a second build with the same lock file"
echo '{"lockfileVersion":3,"packages":{}}' >"$work/frontend/package-lock.json"
bash "$script" "$work/frontend"; expect 2 "a changed lock file"
rm -rf "$work/frontend/node_modules"
bash "$script" "$work/frontend"; expect 3 "a removed node_modules"
echo "npm ci stamp: ok"
