#!/usr/bin/env bash
# The open-folder benchmark in the real program: runs bench/folder-scale.mjs under a virtual X display
# against WebKitWebDriver, in private home and configuration folders, as the end-to-end tests do.
# Usage: bash bench/folder-scale.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/folder-scale.sh <path-to-binary>}" "$root/bench/folder-scale.mjs"
