#!/usr/bin/env bash
# A second window while the first opens a large file, in the real program: runs
# bench/second-window.mjs under a virtual X display against WebKitWebDriver, as the end-to-end tests do.
# Usage: bash bench/second-window.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/second-window.sh <path-to-binary>}" "$root/bench/second-window.mjs"
