#!/usr/bin/env bash
# How soon the preferences window shows against the main window's start, in the private folders
# and virtual display of the end-to-end tests. Usage: bash bench/preferences-window.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/preferences-window.sh <path-to-binary>}" "$root/bench/preferences-window.mjs"
