#!/usr/bin/env bash
# Sets up the machine, builds the station and starts it on the demo venue:
# - DAZuz.db (db/schema.sql + db/demo.sql, its roster built around the minute it is made)
#   and Sysconf.ini beside build/station, made by tools/demo-venue when missing (the
#   database also when db/ changed; DEMO_FRESH=1 makes both again, around the current hour);
# - the main-server stand-in on loopback in the background, stopped when the station ends.
#   While it runs, `echo 202 > build/mainserver.in` makes it send the "202" notice; its
#   output goes to build/mainserver.log;
# - a pseudo-terminal pair as the serial card reader (scripts/swipe.sh writes into it).
# Without a display the station runs offscreen and writes what it shows to build/station.log
# (STATION_TEST_LOG). DEMO_LEAVE=1 starts the station's clock (only its own, through
# libfaketime) a minute after the end of the roster's last shift, to see the departures.
# One demo at a time per build folder: a second run.sh ends at once, touching nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

mkdir -p "$BUILD_DIR"
exec 9>>"$BUILD_DIR/demo.lock"
if ! flock -n 9; then
  echo "run.sh: a demo is already running in $BUILD_DIR/ (run.sh process $(head -n1 "$BUILD_DIR/demo.lock" 2>/dev/null || echo '?'))." >&2
  echo "run.sh: end it first (close the station's window, or Ctrl-C where it runs); swipe with scripts/swipe.sh meanwhile." >&2
  exit 1
fi
echo $$ >"$BUILD_DIR/demo.lock"

bash scripts/setup.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

fresh=()
if [ "${DEMO_FRESH:-0}" = 1 ]; then fresh=(--fresh); fi
read -r _ UDP_PORT _ TCP_PORT < <("$BUILD_DIR/tools/demo-venue/demo-venue" "${fresh[@]}" "$BUILD_DIR")
# The slip designs (00002 plain, 02115 packed); replaces the rows, so it may run every time.
"$BUILD_DIR/tools/designpack/designpack" demo "$BUILD_DIR/DAZuz.db" db/designs >/dev/null

# The station's own clock for DEMO_LEAVE=1; the machine's clock is never touched.
clock=()
if [ "${DEMO_LEAVE:-0}" = 1 ]; then
  faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n1 || true)
  if [ -z "$faketime_lib" ]; then
    echo "run.sh: DEMO_LEAVE=1 needs libfaketime (Debian package faketime, scripts/setup.sh)" >&2
    exit 1
  fi
  leave=$("$BUILD_DIR/tools/demo-venue/demo-venue" --departure "$BUILD_DIR")
  echo "run.sh: the station's clock starts at $leave (DEMO_LEAVE=1)"
  clock=(env LD_PRELOAD="$faketime_lib" FAKETIME="@$leave" FAKETIME_DONT_FAKE_MONOTONIC=1
    NO_FAKE_STAT=1)
fi

if [ "${QT_QPA_PLATFORM:-}" = offscreen ] && [ -z "${STATION_TEST_LOG:-}" ]; then
  export STATION_TEST_LOG="$BUILD_DIR/station.log"
  : >"$STATION_TEST_LOG"
  echo "run.sh: no display: the station runs offscreen; its hints, log lines and message boxes go to $STATION_TEST_LOG (tail -f it)"
fi

LOG="$BUILD_DIR/mainserver.log"
INPUT="$BUILD_DIR/mainserver.in"
rm -f "$INPUT"
mkfifo "$INPUT"
exec 3<>"$INPUT" # held open here, so the stand-in never reads an end of input
"$BUILD_DIR/tools/mainserver/mainserver" --udp-port "$UDP_PORT" --tcp-port "$TCP_PORT" \
  <&3 >"$LOG" 2>&1 &
SERVER=$!
stop_server() {
  kill "$SERVER" 2>/dev/null || true
  wait "$SERVER" 2>/dev/null || true
  exec 3>&-
  rm -f "$INPUT"
}
trap stop_server EXIT

for _ in $(seq 200); do
  if grep -q '^ready' "$LOG"; then break; fi
  if ! kill -0 "$SERVER" 2>/dev/null; then
    echo "run.sh: the main-server stand-in did not start:" >&2
    cat "$LOG" >&2
    exit 1
  fi
  sleep 0.05
done

# The serial card reader: a pseudo-terminal pair; the station reads one end
# (SerialDeviceCOM1 in Sysconf.ini), scripts/swipe.sh writes card numbers into the other.
socat pty,raw,echo=0,link="$BUILD_DIR/reader-station" pty,raw,echo=0,link="$BUILD_DIR/reader" &
READER=$!
trap 'kill "$READER" 2>/dev/null || true; stop_server' EXIT
for _ in $(seq 100); do
  if [ -e "$BUILD_DIR/reader-station" ]; then break; fi
  sleep 0.05
done

rc=0
"${clock[@]}" "$BUILD_DIR/station" || rc=$?
exit "$rc"
