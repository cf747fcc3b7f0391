#!/usr/bin/env bash
# Pasting a long spreadsheet table in the real program: runs bench/paste-table.mjs under a virtual X
# display against WebKitWebDriver, as the end-to-end tests do. Usage: bash bench/paste-table.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/paste-table.sh <path-to-binary>}" "$root/bench/paste-table.mjs"
