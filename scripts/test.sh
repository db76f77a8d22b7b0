#!/bin/sh
# Installs what is missing, builds everything and runs every test: once in
# the normal build (build/) and once with AddressSanitizer and UBSan
# (build-asan/).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
JOBS="${JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
# Tests never touch the operator's per-user registry, engine copy or key.
TEST_HOME="$(pwd)/build/test-home"
mkdir -p "$TEST_HOME/data" "$TEST_HOME/config"
export XDG_DATA_HOME="$TEST_HOME/data" XDG_CONFIG_HOME="$TEST_HOME/config"
unset TALVORO_REGISTRY TALVORO_LIB_DIR TALVORO_KEY_DIR

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

if [ "${SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVORO_SANITIZE=ON -DTALVORO_BUILD_BENCH=OFF
  cmake --build build-asan -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE nosanitize
fi
