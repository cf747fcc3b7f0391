#!/usr/bin/env bash
# Long files of odd and hostile shapes in the real program: runs bench/shapes.mjs under a virtual X
# display against WebKitWebDriver, in private home and configuration folders, as the end-to-end
# tests do. Usage: bash bench/shapes.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/shapes.sh <path-to-binary>}" "$root/bench/shapes.mjs"
