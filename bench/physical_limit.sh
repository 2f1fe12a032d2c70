#!/usr/bin/env bash
# Whole-process wall times of mimesplit beside the plain byte movers on the
# same file: cat to /dev/null, cp, and coreutils base64 -d of a Base64 file
# of the same size. Five runs each, median and min-max of the wall time
# (taskset's start included, as for every column), pinned to one core.
#
#   bench/physical_limit.sh MIMESPLIT MSG_DIR [MESSAGE...]
#
# MSG_DIR is the side-by-side harness's message directory (it holds
# ref/NAME.eml.b64 beside each NAME.eml). Runs in a scratch directory under
# /dev/shm, so the disk does not enter the figures.
set -euo pipefail

tool="$(realpath "$1")"
msgs="$(realpath "$2")"
shift 2
[[ $# -gt 0 ]] || set -- big-b64 big-7bit attach-heavy
cpu="${PIN_CPU:-$(( $(nproc) - 1 ))}"
work="$(mktemp -d /dev/shm/physical-limit.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Prints "median min-max" of five runs of the command, in seconds.
five() {
  local times=()
  for _ in 1 2 3 4 5; do
    local start=$EPOCHREALTIME
    taskset -c "$cpu" "$@" >/dev/null 2>&1
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {printf "%.3f %.3f-%.3f", t[3], t[1], t[5]}'
}

printf '| message | MB | cat | cp | base64 -d | mimesplit | mimesplit / cp |\n|---|---:|---|---|---|---|---:|\n'
for name in "$@"; do
  cp "$msgs/$name.eml" "$work/$name.eml"
  cp "$msgs/ref/$name.eml.b64" "$work/$name.b64"
  mb=$(awk -v b="$(stat -c %s "$work/$name.eml")" 'BEGIN {printf "%.1f", b / 1e6}')
  c=$(five cat "$work/$name.eml")
  p=$(five cp "$work/$name.eml" "$work/copy")
  d=$(five base64 -d "$work/$name.b64")
  m=$(cd "$work" && LC_ALL=C five "$tool" "$name.eml")
  ratio=$(awk -v m="${m%% *}" -v p="${p%% *}" 'BEGIN {printf "%.1f", m / p}')
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$mb" "$c" "$p" "$d" "$m" "$ratio"
done
