#!/usr/bin/env bash
# scripts/node.sh: which Node.js versions it takes, that it leaves a good one as
# it is, and that a set-up that cannot get the pinned one says so in one line,
# with nothing unpacked from a download that is not the pinned file.
# Stand-in nodes and a stand-in curl: no network.
set -euo pipefail
script="${1:?path of node.sh}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/path_without.sh"
bare="$(path_without "$work/bare" node nodejs npm npx corepack curl)"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# stand_in DIR VERSION: a node in DIR that answers VERSION, and an npm.
stand_in() {
  mkdir -p "$1"
  printf '#!/bin/sh\n[ "$1" = --version ] && echo %s\n' "$2" >"$1/node"
  printf '#!/bin/sh\nexit 0\n' >"$1/npm"
  chmod +x "$1/node" "$1/npm"
}

for version in v18.20.4 v20.18.3 v20.19.0 v21.7.3 v22.12.0 v22.13.0 v23.11.0 v24.0.0 v26.1.0; do
  stand_in "$work/$version" "$version"
  case "$version" in
    v20.19.0 | v22.13.0 | v24.0.0 | v26.1.0) want=0 ;;
    *) want=1 ;;
  esac
  got=0
  bash "$script" --check "$work/$version/node" >/dev/null || got=$?
  [[ "$got" == "$want" ]] || fail "--check of Node.js $version: status $got, expected $want"
done

# run NAME PATH: runs node.sh with an empty cache of its own; its status,
# output and error lines land in $work/NAME.{status,out,err}.
run() {
  local status=0
  PATH="$2" VEXA_CACHE_DIR="$work/$1.cache" bash "$script" >"$work/$1.out" 2>"$work/$1.err" || status=$?
  echo "$status" >"$work/$1.status"
}
# refused NAME TEXT: the run failed with one line that holds TEXT and says
# what to install, printed no PATH and left no Node.js in its cache.
refused() {
  [[ "$(cat "$work/$1.status")" != 0 ]] || fail "$1: node.sh succeeded"
  [[ ! -s "$work/$1.out" ]] || fail "$1: printed a PATH: $(cat "$work/$1.out")"
  [[ "$(wc -l <"$work/$1.err")" == 1 ]] || fail "$1: not one line: $(cat "$work/$1.err")"
  grep -qF -- "$2" "$work/$1.err" || fail "$1: '$2' missing from: $(cat "$work/$1.err")"
  grep -qF "install Node.js 22 or 24" "$work/$1.err" || fail "$1: says nothing to install: $(cat "$work/$1.err")"
  if compgen -G "$work/$1.cache/node-*" >/dev/null; then fail "$1: left $(ls "$work/$1.cache")"; fi
}

# A Node.js that the tools accept, with npm: the PATH as it was, and not a word.
run good "$work/v22.13.0:$bare"
[[ "$(cat "$work/good.status")" == 0 ]] || fail "good: status $(cat "$work/good.status"): $(cat "$work/good.err")"
[[ "$(cat "$work/good.out")" == "$work/v22.13.0:$bare" ]] || fail "good: PATH became $(cat "$work/good.out")"
[[ ! -s "$work/good.err" ]] || fail "good: said $(cat "$work/good.err")"
[[ ! -e "$work/good.cache" ]] || fail "good: made a cache"

# No registry, and a damaged download already in the cache: not unpacked.
mkdir -p "$work/offline/bin" "$work/offline.cache/downloads"
printf '#!/bin/sh\necho "curl: (6) Could not resolve host: registry.npmjs.org" >&2\nexit 6\n' >"$work/offline/bin/curl"
chmod +x "$work/offline/bin/curl"
node_version="$(sed -n 's/^node_version=//p' "$script")"
npm_version="$(sed -n 's/^npm_version=//p' "$script")"
for file in node-linux-{x64,arm64}-"$node_version".tgz npm-"$npm_version".tgz; do
  echo damaged >"$work/offline.cache/downloads/$file"
done
run offline "$work/offline/bin:$work/v18.20.4:$bare"
refused offline "Node.js v18.20.4 at $work/v18.20.4/node is not one that the page's tools accept"
refused offline "Could not resolve host: registry.npmjs.org"

# A registry that answers with other bytes than the pinned file.
mkdir -p "$work/forged/bin"
cat >"$work/forged/bin/curl" <<'FAKE'
#!/bin/bash
while (($#)); do
  [[ "$1" == -o ]] && echo "not the pinned tarball" >"$2"
  shift
done
FAKE
chmod +x "$work/forged/bin/curl"
run forged "$work/forged/bin:$bare"
refused forged "its SHA-512 differs"
if compgen -G "$work/forged.cache/downloads/*" >/dev/null; then
  fail "forged: kept $(ls "$work/forged.cache/downloads")"
fi

# No node and no curl.
run no-curl "$bare"
refused no-curl "No Node.js on PATH, and curl"

((failures == 0)) || exit 1
echo "node set-up: ok"
