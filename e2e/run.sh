#!/usr/bin/env bash
# End-to-end tests: the real program under a virtual X display, driven through WebKitWebDriver.
set -euo pipefail
echo "e2e: no tests yet"
