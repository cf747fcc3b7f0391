#!/usr/bin/env bash
# The binary WebKitWebDriver starts: the program itself, with its process id recorded so the
# harness can always stop it, its standard error kept in $SCRIBBET_E2E_WORK/stderr-<pid> and its
# exit code written to $SCRIBBET_E2E_WORK/exit-<pid>.
# A test may ask for the screen scale of the programs started next: GDK_SCALE from the file
# $SCRIBBET_E2E_WORK/gdk-scale while it exists.
# A test may also start another build of the program, with variables of its own: the binary named in
# $SCRIBBET_E2E_WORK/binary and the variables of $SCRIBBET_E2E_WORK/env while those files exist.
if [ -f "$SCRIBBET_E2E_WORK/gdk-scale" ]; then export GDK_SCALE="$(cat "$SCRIBBET_E2E_WORK/gdk-scale")"; fi
binary="$SCRIBBET_BINARY"
if [ -f "$SCRIBBET_E2E_WORK/binary" ]; then binary="$(cat "$SCRIBBET_E2E_WORK/binary")"; fi
if [ -f "$SCRIBBET_E2E_WORK/env" ]; then set -a; . "$SCRIBBET_E2E_WORK/env"; set +a; fi
# The log is opened here, before the program starts, so that renaming it after the start cannot
# race the program's own opening of it.
log="$SCRIBBET_E2E_WORK/stderr-launch-$$"
exec 3>> "$log"
"$binary" "$@" 2>&3 3>&- &
pid=$!
exec 3>&-
mv "$log" "$SCRIBBET_E2E_WORK/stderr-$pid"
echo "$pid" >> "$SCRIBBET_PIDS"
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT
status=0
wait "$pid" || status=$?
if kill -0 "$pid" 2>/dev/null; then
  status=0
  wait "$pid" || status=$?
fi
echo "$status" > "$SCRIBBET_E2E_WORK/exit-$pid"
exit "$status"
