#!/usr/bin/env bash
# Installs what is needed, builds and starts Vexa GUI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
exec "${VEXA_BUILD_DIR:-$root/build}/vexa-gui"
