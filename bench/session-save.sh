#!/usr/bin/env bash
# The save benchmark in the real program: runs bench/session-save.mjs under a virtual X display
# against WebKitWebDriver, in private home and configuration folders as the end-to-end tests do.
# Usage: bash bench/session-save.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:?usage: bench/session-save.sh <path-to-binary>}")
[ -x "$binary" ] || { echo "bench: $binary is not an executable" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/scribbet-bench.XXXXXX")
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/run" "$work/dialogs"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
export SCRIBBET_BINARY="$binary" SCRIBBET_E2E_WORK="$work" SCRIBBET_PIDS="$work/pids"
export SCRIBBET_WRAPPER="$root/e2e/launch.sh" SCRIBBET_AUTOMATION_DIALOGS="$work/dialogs"
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
unset DBUS_SESSION_BUS_ADDRESS
export GSETTINGS_BACKEND=memory
touch "$SCRIBBET_PIDS"

cleanup() {
  while read -r pid; do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  done < "$SCRIBBET_PIDS"
  rm -rf "$work"
}
trap cleanup EXIT

timeout --kill-after=15 600 xvfb-run -a bash -c '
  set -euo pipefail
  port=$(node -e "const s=require(\"net\").createServer().listen(0,\"127.0.0.1\",()=>{console.log(s.address().port);s.close()})")
  WebKitWebDriver --host=127.0.0.1 --port="$port" > "$SCRIBBET_E2E_WORK/driver.log" 2>&1 &
  driver=$!
  trap "kill $driver 2>/dev/null || true; wait $driver 2>/dev/null || true" EXIT
  export WEBDRIVER_URL="http://127.0.0.1:$port"
  for _ in $(seq 1 100); do
    curl -fsS "$WEBDRIVER_URL/status" > /dev/null 2>&1 && break
    sleep 0.1
  done
  node "$0"
' "$root/bench/session-save.mjs"
