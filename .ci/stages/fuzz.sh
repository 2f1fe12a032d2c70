#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (30 s each); any crash, leak, sanitizer report, timeout or
# broken property fails the stage and leaves the input in build/fuzz/fuzz-work.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz
cmake --build --preset fuzz

failed=()
targets=$(sed -n 's/^mimesplit_fuzz_target(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
for target in $targets; do
  echo "== fuzz $target for ${seconds}s"
  if ! fuzz/run.sh build/fuzz "$target" "$seconds" >"build/fuzz/fuzz-$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "build/fuzz/fuzz-$target.log"
    for artifact in build/fuzz/fuzz-work/"$target"/artifacts/*; do
      [ -e "$artifact" ] || continue
      echo "finding: $artifact (base64 below; keep it in fuzz/regressions/$target/ once mended)"
      base64 -w 0 "$artifact"
      echo
    done
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build/fuzz/fuzz-$target.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}"
  exit 1
fi
