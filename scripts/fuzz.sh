#!/bin/sh
# Fuzzes one target for a long local run:
#   sh scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
# TARGET is a name from fuzz/corpus/ (bnet, chatevent, engine_respond, ...);
# SECONDS defaults to 600. Builds the target in build-fuzz/ (clang, with
# AddressSanitizer and UBSan) first. New inputs are kept in
# build-fuzz/fuzz/work/TARGET/corpus; a finding is written there as crash-*,
# timeout-*, oom-* or leak-* and ends the run (see fuzz/README.md).
set -e
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ ! -d "fuzz/corpus/${1#fuzz_}" ]; then
  echo "usage: sh scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]" >&2
  echo "targets: $(ls fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
fi
name=${1#fuzz_}
seconds=${2:-600}
shift
[ $# -gt 0 ] && shift
JOBS="${JOBS:-$(nproc)}"
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTALVORO_FUZZ=ON -DTALVORO_BUILD_TESTS=OFF -DTALVORO_BUILD_BENCH=OFF
fi
cmake --build build-fuzz --target "fuzz_$name" -j "$JOBS"
exec sh fuzz/run-target.sh "$(pwd)/build-fuzz/bin/fuzz_$name" "$name" "$seconds" \
  "$(pwd)/build-fuzz/fuzz/work/$name" "$@"
