#!/usr/bin/env bash
# The set-up and the page's build (scripts/build.sh frontend: no C++) with
# Debian 12's Node.js 18 first on PATH, then with no Node.js at all, in a copy of
# the tree: both build with the pinned Node.js and make the very bytes of the
# build's own page (built with the machine's Node.js, 20 on the machine image).
#   frontend_node_test.sh ROOT PAGE NODE   PAGE: the build's page, NODE: its node
set -euo pipefail
root="${1:?source tree}"
reference="${2:?page built by the build}"
reference_node="${3:?the node that built it}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/path_without.sh"

# The tree as it stands, with new files and without builds or node_modules:
# the set-up installs into the copy's frontend/, never into the checkout's.
mkdir "$work/src"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  (cd "$root" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$work/src"

# Node.js 18.20.4 and npm 9.2.0 as Debian 12 ships them: they tell their
# versions, and anything run on them fails the test.
mkdir "$work/old"
for tool in node npm npx; do
  cat >"$work/old/$tool" <<STANDIN
#!/bin/sh
[ "\$1" = --version ] && { [ $tool = node ] && echo v18.20.4 || echo 9.2.0; exit 0; }
echo "the set-up ran Debian's $tool: $tool \$*" >&2
exit 1
STANDIN
  chmod +x "$work/old/$tool"
done

# build NAME PATH [VAR=VALUE...]: builds the copy's page into build-NAME and
# compares it with the build's page, byte for byte.
build() {
  local name="$1" path="$2"
  shift 2
  echo "== $name"
  env PATH="$path" VEXA_BUILD_DIR="$work/build-$name" "$@" bash "$work/src/scripts/build.sh" frontend
  if ! diff -r --brief "$reference" "$work/build-$name/frontend-dist"; then
    echo "FAIL: the page built with $name differs from the one built with $("$reference_node" --version)" >&2
    exit 1
  fi
}

# A build folder that an earlier set-up configured with Debian's node.
mkdir "$work/build-debian-node-18"
echo "NODE_TOOL:FILEPATH=$work/old/node" >"$work/build-debian-node-18/CMakeCache.txt"
build debian-node-18 "$work/old:$PATH"
# No node at all: the pinned one is unpacked afresh from the machine's
# download cache (fetched once per machine), and checked on the way.
cache="${VEXA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vexa-gui}"
mkdir -p "$work/cache" "$cache/downloads"
ln -s "$cache/downloads" "$work/cache/downloads"
build no-node "$(path_without "$work/bare" node nodejs npm npx corepack)" VEXA_CACHE_DIR="$work/cache"
echo "frontend with the pinned Node.js: the same page as with $("$reference_node" --version)"
