#!/usr/bin/env bash
# The derived-part readers against the nearest peer that has one, whole
# process on the same generated inputs (bench/gen_derived_peers.py): TNEF
# beside `tnef` (Debian's ripMIME 1.4.0.9 writes winmail.dat undecoded, so it
# has no TNEF figure), uuencode beside ripMIME, message/partial beside
# munpack. Each command runs RUNS times (default 5) pinned to CPUS (default
# 13,14) into a fresh folder; the median wall time is printed with the input
# bytes and nanoseconds a byte, as a Markdown table.
#
#   [MIMEINFO=build/release/app/mimeinfo] [CPUS=13,14] [RUNS=5] bench/run_derived_peers.sh [WORK_DIR]
#
# Needs Debian's tnef, ripmime and mpack (apt-get install -y tnef ripmime mpack).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
mimeinfo="$(realpath "${MIMEINFO:-$repo/build/release/app/mimeinfo}")"
cpus="${CPUS:-13,14}"
runs="${RUNS:-5}"
work="${1:-/tmp/derived-peers}"

rm -rf "$work"
mkdir -p "$work"
python3 "$here/gen_derived_peers.py" "$work"
cd "$work"
mkdir -p tmp

# name|input bytes counted|command (run in a fresh ./out)
cases=(
  "tnef: tnef -C|tnef.dat|tnef -C out tnef.dat"
  "tnef: mimeinfo --save --derived|tnef.eml|$mimeinfo --save out --derived tnef.eml"
  "tnef: mimeinfo --save (no derived, yardstick)|tnef.eml|$mimeinfo --save out tnef.eml"
  "uuencode: ripmime|uu.eml|ripmime -i uu.eml -d out"
  "uuencode: mimeinfo --save --derived|uu.eml|$mimeinfo --save out --derived uu.eml"
  "uuencode: mimeinfo --save (no derived, yardstick)|uu.eml|$mimeinfo --save out uu.eml"
  "partial: munpack|partial|cd out && TMPDIR=$work/tmp munpack -q ../partial/*.eml"
  "partial: mimeinfo --jsonl --reassemble|partial|$mimeinfo --jsonl --reassemble -q -j 1 -o out/records partial/*.eml"
  "partial: mimeinfo --jsonl (no reassembly, yardstick)|partial|$mimeinfo --jsonl -q -j 1 -o out/records partial/*.eml"
)

echo "| case | input | median of $runs (s) | ns a byte |"
echo "|---|---|---|---|"
for entry in "${cases[@]}"; do
  IFS='|' read -r name input command <<<"$entry"
  bytes=$(du -sb --apparent-size "$input" | cut -f1)
  times=()
  for ((i = 0; i < runs; ++i)); do
    rm -rf out tmp/*
    mkdir out
    start=$(date +%s.%N)
    taskset -c "$cpus" bash -c "$command" >/dev/null 2>&1 || {
      echo "failed: $command" >&2
      exit 1
    }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  printf '| %s | %s (%s B) | %.3f | %.2f |\n' "$name" "$input" "$bytes" "$median" \
    "$(echo "$median * 1000000000 / $bytes" | bc -l)"
done
