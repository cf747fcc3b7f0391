#!/usr/bin/env bash
# Runs inside the virtual display: the node tests (or the node script given as arguments). Each
# test file, and the script, starts a WebKitWebDriver of its own on a free loopback port (see
# e2e/webdriver-process.mjs), so that one file's trouble with its driver never reaches the next.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
if [ $# -gt 0 ]; then
  node "$@" || status=$?
else
  # TAP on standard output as ever; node's second, human-readable reporter keeps each failure with
  # its error in failures.log, printed last so that the end of a long run says what failed and why.
  node --test --test-concurrency=1 --test-timeout=600000 \
    --test-reporter=tap --test-reporter-destination=stdout \
    --test-reporter=spec --test-reporter-destination="$SCRIBBET_E2E_WORK/failures.log" \
    "$here"/tests/*.test.mjs || status=$?
fi
if [ "$status" -ne 0 ]; then
  if [ -f "$SCRIBBET_E2E_WORK/driver-tails.log" ]; then
    echo "---- WebKitWebDriver logs of the failed test files ----" >&2
    tail -n 200 "$SCRIBBET_E2E_WORK/driver-tails.log" >&2 || true
  fi
  if [ -f "$SCRIBBET_E2E_WORK/failures.log" ]; then
    echo "---- failing tests ----" >&2
    sed -n '/failing tests:/,$p' "$SCRIBBET_E2E_WORK/failures.log" | head -n 300 >&2
  fi
fi
exit "$status"
