#!/usr/bin/env bash
# Swipes a card on the demo venue's serial reader while scripts/run.sh runs the station.
#   bash scripts/swipe.sh 0000023456
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: swipe.sh CARD_DIGITS" >&2
  exit 2
fi
if [ ! -e "$BUILD_DIR/reader" ]; then
  echo "swipe.sh: no reader; start the station with scripts/run.sh first" >&2
  exit 1
fi
printf '%s' "$1" > "$BUILD_DIR/reader"
