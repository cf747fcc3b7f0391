#!/usr/bin/env bash
# The long-document benchmark in the real program: runs bench/open-large.mjs under a virtual X
# display against WebKitWebDriver, in private home and configuration folders, as the end-to-end
# tests do. Usage: bash bench/open-large.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/open-large.sh <path-to-binary>}" "$root/bench/open-large.mjs"
