#!/usr/bin/env bash
# End-to-end tests: the real program under a virtual X display, driven through WebKitWebDriver.
# Usage: bash e2e/run.sh <path-to-scribbet> [node script and its arguments]
# Without a script it runs every test of e2e/tests; with one (a benchmark, say) it runs that
# script in the same private folders and display instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: e2e/run.sh <path-to-binary>}")
[ -x "$binary" ] || { echo "e2e: $binary is not an executable" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/scribbet-e2e.XXXXXX")
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
export SCRIBBET_BINARY="$binary" SCRIBBET_E2E_WORK="$work" SCRIBBET_PIDS="$work/pids"
export SCRIBBET_WRAPPER="$here/launch.sh"
# Programs started for automation answer their dialogs from $SCRIBBET_AUTOMATION_DIALOGS/answers
# and note them in .../shown instead of showing them.
export SCRIBBET_AUTOMATION_DIALOGS="$work/dialogs"
mkdir -p "$SCRIBBET_AUTOMATION_DIALOGS"
# Root cannot start WebKit's sandboxed web processes on CI machines; tests only.
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
# The program checks for updates at start-up: in tests no request may leave this machine, so every
# HTTPS request goes through a proxy address where nothing listens and fails at once.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
unset no_proxy NO_PROXY
unset DBUS_SESSION_BUS_ADDRESS
export GSETTINGS_BACKEND=memory  # no session bus here: keep GTK from trying to store its settings
touch "$SCRIBBET_PIDS"

cleanup() {
  # Whatever the tests started and left behind: only the processes recorded by launch.sh and the
  # drivers the test files started.
  cat "$SCRIBBET_PIDS" "$work/driver-pids" 2>/dev/null | while read -r pid; do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

status=0
# The whole run is bounded (40 minutes unless SCRIBBET_E2E_LIMIT gives other seconds), so a hung
# program cannot hold a CI machine; the long save trial asks for more.
# -noreset: by default the X server resets when its last client leaves, and drops a client that
# connects meanwhile, so a program started just as the one before it ended could not open the
# display ("cannot open display").
timeout --kill-after=15 "${SCRIBBET_E2E_LIMIT:-2400}" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  bash "$here/with-driver.sh" "${@:2}" || status=$?
exit "$status"
