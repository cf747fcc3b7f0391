#!/usr/bin/env bash
# Memory per window and start-up of the program against a bare WebKitGTK window, in the private
# folders and virtual display of the end-to-end tests. Usage: bash bench/memory.sh <path-to-scribbet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:?usage: bench/memory.sh <path-to-binary>}
build=$(dirname "$(realpath "$binary")")
# The baseline is built with the same compiler and libraries as the program.
cc -O2 -o "$build/bare-window" "$root/bench/bare-window.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
export BARE_WINDOW="$build/bare-window"
exec bash "$root/e2e/run.sh" "$binary" "$root/bench/memory.mjs"
