#!/bin/sh
# Installs what is missing, builds everything and runs every test: once in
# the normal build (build/) and once with AddressSanitizer and UBSan
# (build-asan/); then gives every fuzz target a short run (build-fuzz/,
# clang with libFuzzer).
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

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTALVORO_FUZZ=ON -DTALVORO_BUILD_TESTS=OFF -DTALVORO_BUILD_BENCH=OFF
  cmake --build build-fuzz --target fuzz_targets -j "$JOBS"
  ctest --test-dir build-fuzz --output-on-failure -j "$JOBS" -L fuzz
fi
