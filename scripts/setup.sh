#!/usr/bin/env bash
# Installs every Debian package the station, its build and its tests need.
# Does nothing when they are all present.
set -euo pipefail

# llvm brings llvm-symbolizer, which turns the stacks of sanitizer reports into source lines;
# faketime gives a process a clock of its own (the demo at any hour: its test, DEMO_LEAVE=1).
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev llvm
  libgtest-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-odbc libqt6serialport6-dev
  unixodbc unixodbc-dev tdsodbc libsqliteodbc sqlite3 libsqlite3-dev
  zlib1g-dev socat poppler-utils fonts-wqy-zenhei python3 faketime
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
