#!/usr/bin/env bash
# `cmake --install` into a temporary prefix puts the two programs, the menu
# entry and the icon theme's files where the desktop looks for them.
set -euo pipefail
build="${1:?the build directory}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for program in vexa-gui vexa-child-guard; do
  [[ -x "$prefix/bin/$program" ]] || fail "bin/$program is missing or not executable"
done

entry="$prefix/share/applications/app.vexa.gui.desktop"
if [[ ! -f "$entry" ]]; then
  fail "no desktop entry at share/applications/app.vexa.gui.desktop"
else
  if ! report="$(desktop-file-validate "$entry" 2>&1)" || [[ -n "$report" ]]; then
    fail "desktop-file-validate: $report"
  fi
  value() { sed -n "s/^$1=//p" "$entry"; }
  expect() {
    local got
    got="$(value "$1")"
    [[ "$got" == "$2" ]] || fail "$1 is '$got', expected '$2'"
  }
  expect Name 'Vexa GUI'
  expect Comment '基于 yt-dlp 的桌面下载器'
  expect Exec 'vexa-gui'
  expect Icon 'app.vexa.gui'
  expect Type 'Application'
  expect StartupWMClass 'vexa-gui'
  [[ -n "$(value Categories)" ]] || fail "no Categories"
fi

icons="$prefix/share/icons/hicolor"
icon_name="$(sed -n 's/^Icon=//p' "$entry" 2>/dev/null)"
svg="$icons/scalable/apps/$icon_name.svg"
[[ -f "$svg" ]] && grep -q '<svg' "$svg" || fail "no scalable icon at ${svg#"$prefix"/}"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 24 32 48 64 128 256; do
  png="$icons/${size}x${size}/apps/$icon_name.png"
  if [[ ! -f "$png" ]]; then
    fail "no ${size} px icon at ${png#"$prefix"/}"
    continue
  fi
  [[ "$(head -c8 "$png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || fail "${png#"$prefix"/} is not a PNG"
  [[ "$(png_size "$png")" == "${size}x${size}" ]] || fail "${png#"$prefix"/} is $(png_size "$png")"
done

((failures == 0)) || exit 1
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
