#!/usr/bin/env bash
# The PDF export benchmark in the real program: runs bench/export-pdf.mjs under a virtual X display
# against WebKitWebDriver, in private folders, as the end-to-end tests do.
# Usage: bash bench/export-pdf.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/e2e/run.sh" "${1:?usage: bench/export-pdf.sh <path-to-binary>}" "$root/bench/export-pdf.mjs"
