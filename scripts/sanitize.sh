#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# (BUILD_DIR) and runs every test there. Any report, of a test or of a process a test starts
# (station, probes, tools, the reader and device libraries loaded at run time), fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export BUILD_DIR="${BUILD_DIR:-build-asan}"

# clang, because with GCC's runtimes an undefined-behaviour report ignores log_path, and the
# tests collect their child processes' reports through it (tests/support/main.cpp).
start=$SECONDS
bash scripts/build.sh -DSTATION_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
echo "sanitizer build: $((SECONDS - start)) s"

# Stop at the first report of either kind, with its stack. Leaks are checked at every exit.
# No suppressions: Qt, fontconfig, unixODBC and FreeTDS report nothing in these runs.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
start=$SECONDS
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${JOBS:-$(nproc)}" --no-tests=error
echo "sanitizer tests: $((SECONDS - start)) s"
