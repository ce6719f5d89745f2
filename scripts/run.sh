#!/usr/bin/env bash
# Installs what is needed, builds the program (not its tests) and starts Vexa GUI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# vexa-gui brings vexa-child-guard, which it needs beside it.
bash "$root/scripts/build.sh" vexa-gui
exec "${VEXA_BUILD_DIR:-$root/build}/vexa-gui"
