#!/usr/bin/env bash
# Builds the bare window and the stage recorder, then runs startup-stages-probe.mjs in the private
# folders and virtual display of the end-to-end tests.
# Usage: bash bench/probes/startup-stages.sh <path-to-scribbet> [another build to time beside it]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
binary=${1:?usage: bench/probes/startup-stages.sh <path-to-scribbet> [other-binary]}
build=$(dirname "$(realpath "$binary")")
flags=$(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cc -O2 -o "$build/bare-window" "$root/bench/bare-window.c" $flags
cc -O2 -shared -fPIC -o "$build/startup-stages.so" "$root/bench/probes/startup-stages.c" $flags -ldl
export BARE_WINDOW="$build/bare-window" STARTUP_STAGES_SHIM="$build/startup-stages.so"
if [ -n "${2:-}" ]; then export PROBE_BINARY=$(realpath "$2"); fi
exec bash "$root/e2e/run.sh" "$binary" "$root/bench/probes/startup-stages-probe.mjs"
