#!/usr/bin/env bash
# Replacing a long document in the real program: runs bench/replace-large.mjs under a virtual X
# display against WebKitWebDriver, as the end-to-end tests do.
# Usage: bash bench/replace-large.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/replace-large.sh <path-to-binary>}" "$root/bench/replace-large.mjs"
