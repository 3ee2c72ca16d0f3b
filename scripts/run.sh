#!/usr/bin/env bash
# Sets up the machine, builds the station and starts it on the demo venue:
# - DAZuz.db (db/schema.sql + db/demo.sql) and Sysconf.ini beside build/station, made by
#   tools/demo-venue when missing (the database also when db/ changed; DEMO_FRESH=1 makes
#   both again);
# - the main-server stand-in on loopback in the background, stopped when the station ends.
#   While it runs, `echo 202 > build/mainserver.in` makes it send the "202" notice; its
#   output goes to build/mainserver.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

fresh=()
if [ "${DEMO_FRESH:-0}" = 1 ]; then fresh=(--fresh); fi
read -r _ UDP_PORT _ TCP_PORT < <("$BUILD_DIR/tools/demo-venue/demo-venue" "${fresh[@]}" "$BUILD_DIR")
# The slip designs (00002 plain, 02115 packed); replaces the rows, so it may run every time.
"$BUILD_DIR/tools/designpack/designpack" demo "$BUILD_DIR/DAZuz.db" db/designs >/dev/null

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
"$BUILD_DIR/station" || rc=$?
exit "$rc"
