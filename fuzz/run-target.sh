#!/bin/sh
# Runs one fuzz target for a while:
#   run-target.sh BINARY NAME SECONDS WORKDIR [libFuzzer options...]
# The seed corpus fuzz/corpus/NAME is replayed first and never written to;
# new inputs go to WORKDIR/corpus, findings (crash-*, timeout-*, oom-*,
# leak-*) to WORKDIR/. Exits non-zero when the target failed on an input.
set -e
bin=$1 name=$2 seconds=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
work=$(cd "$work" && pwd)
dict=""
[ -f "$here/dict/$name.dict" ] && dict="-dict=$here/dict/$name.dict"
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" $dict "$@" "$work/corpus" "$here/corpus/$name"
