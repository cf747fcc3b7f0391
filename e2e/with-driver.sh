#!/usr/bin/env bash
# Runs inside the virtual display: starts WebKitWebDriver on a free loopback port, runs the
# node tests against it (or the node script given as arguments), and stops the driver again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
WebKitWebDriver --host=127.0.0.1 --port="$port" > "$SCRIBBET_E2E_WORK/driver.log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true' EXIT
export WEBDRIVER_URL="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
  curl -fsS "$WEBDRIVER_URL/status" > /dev/null 2>&1 && break
  sleep 0.1
done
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
  echo "---- WebKitWebDriver log ----" >&2
  tail -n 50 "$SCRIBBET_E2E_WORK/driver.log" >&2 || true
  if [ -f "$SCRIBBET_E2E_WORK/failures.log" ]; then
    echo "---- failing tests ----" >&2
    sed -n '/failing tests:/,$p' "$SCRIBBET_E2E_WORK/failures.log" | head -n 300 >&2
  fi
fi
exit "$status"
