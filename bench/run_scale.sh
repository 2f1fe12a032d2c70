#!/usr/bin/env bash
# Runs the release mimesplit on every message of bench/gen_messages.py under
# GNU time and prints a markdown table: wall time, MB/s, peak RSS, RSS/input.
#
#   bench/run_scale.sh [--scale S] [--only NAME,...] [--repeat N]
#
# With --repeat N each message runs N times and the fastest run is shown
# (peak RSS is the largest of the runs): useful on a shared machine.
#
# Environment:
#   MIMESPLIT  the binary to run (default: build the release preset into
#              BUILD_DIR and use its app/mimesplit)
#   BUILD_DIR  where to build (default: /tmp/mimesplit-scale-build)
#   WORK_DIR   where the messages and the files mimesplit writes go
#              (default: /tmp/mimesplit-scale); generated messages are reused
#              when their size says they were made with the same scale.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
scale=1
only=""
repeat=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    *) echo "usage: $0 [--scale S] [--only NAME,...] [--repeat N]" >&2; exit 2 ;;
  esac
done

if [[ ! -x /usr/bin/time ]]; then
  echo "installing GNU time" >&2
  apt-get install -y time >/dev/null || { apt-get update >/dev/null && apt-get install -y time >/dev/null; }
fi

if [[ -z "${MIMESPLIT:-}" ]]; then
  build="${BUILD_DIR:-/tmp/mimesplit-scale-build}"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIMESPLIT_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target mimesplit >/dev/null
  MIMESPLIT="$build/app/mimesplit"
fi

work="${WORK_DIR:-/tmp/mimesplit-scale}"
messages="$work/messages-$scale"
mkdir -p "$messages" "$work/out"
gen_args=("$messages" --scale "$scale")
[[ -n "$only" ]] && gen_args+=(--only "$only")
if [[ ! -f "$messages/.done" || -n "$only" ]]; then
  python3 "$here/gen_messages.py" "${gen_args[@]}" >/dev/null
  [[ -z "$only" ]] && touch "$messages/.done"
fi

names=(base64_text qp_text many_parts attachments nest_bomb flat_same_size single_line
       folded_header)
if [[ -n "$only" ]]; then IFS=, read -r -a names <<<"$only"; fi

echo "| message | input MB | wall s | user s | sys s | MB/s | peak RSS MB | RSS/input | mimesplit said |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
declare -A wall_of rss_of size_of
for name in "${names[@]}"; do
  input="$messages/$name.eml"
  bytes="$(stat -c %s "$input")"
  best="" user="" sys="" rss_kb=0
  for ((run = 0; run < repeat; run++)); do
    rm -f "$work/out/"*
    # The tool writes its files into the working directory.
    report="$(cd "$work/out" && /usr/bin/time -v "$MIMESPLIT" "$input" 2>"$work/time.txt" | tr -d '\r' | grep -v '^$' || true)"
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
    # h:mm:ss or m:ss.ss to seconds.
    secs="$(awk -v t="$wall" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }')"
    r="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
    (( r > rss_kb )) && rss_kb="$r"
    if [[ -z "$best" ]] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best="$secs"
      user="$(awk -F': ' '/User time \(seconds\)/ {print $2}' "$work/time.txt")"
      sys="$(awk -F': ' '/System time \(seconds\)/ {print $2}' "$work/time.txt")"
    fi
  done
  wall_of[$name]="$best"
  rss_of[$name]="$rss_kb"
  size_of[$name]="$bytes"
  awk -v b="$bytes" -v s="$best" -v u="$user" -v y="$sys" -v r="$rss_kb" -v n="$name" -v said="$report" 'BEGIN {
    mb = b / 1e6; rss = r * 1024 / 1e6
    printf "| %s | %.1f | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f | %s |\n", n, mb, s, u, y, (s > 0 ? mb / s : 0), rss, rss / mb, said
  }'
done
rm -f "$work/out/"*

if [[ -n "${wall_of[nest_bomb]:-}" && -n "${wall_of[flat_same_size]:-}" ]]; then
  awk -v a="${wall_of[nest_bomb]}" -v b="${wall_of[flat_same_size]}" \
      -v r="${rss_of[nest_bomb]}" -v s="${size_of[nest_bomb]}" 'BEGIN {
    printf "\nnest_bomb / flat_same_size wall time: %.2f (target at most 5)\n", (b > 0 ? a / b : 0)
    printf "nest_bomb peak RSS / input: %.2f (target under 20)\n", r * 1024 / s
  }'
fi
if [[ -n "${rss_of[base64_text]:-}" ]]; then
  awk -v r="${rss_of[base64_text]}" -v s="${size_of[base64_text]}" 'BEGIN {
    printf "base64_text peak RSS / input: %.2f (target under 2)\n", r * 1024 / s
  }'
fi
