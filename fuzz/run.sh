#!/usr/bin/env bash
# Runs one fuzz target of a fuzz build for a bounded time:
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [libFuzzer options...]
# The target starts from its committed seeds, the inputs of past findings and
# (for whole messages) the example and shared message corpora; what it learns
# goes to a working corpus under $FUZZ_WORK (default BUILD_DIR/fuzz-work), and
# an input that breaks it to that folder's artifacts/. The exit status is the
# fuzzer's: non-zero on any finding.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 target=$2 seconds=$3
shift 3

work=${FUZZ_WORK:-$build/fuzz-work}/$target
mkdir -p "$work/corpus" "$work/artifacts"
inputs=("$work/corpus" "$here/seeds/$target")
[ -d "$here/regressions/$target" ] && inputs+=("$here/regressions/$target")
options=(-max_len=8192)
if [ "$target" = message ]; then
  inputs+=("$here/../examples")
  [ -d "$here/../../shared/corpus" ] && inputs+=("$here/../../shared/corpus")
  options=(-max_len=65536)
fi
[ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")

exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${options[@]}" "$@" "${inputs[@]}"
