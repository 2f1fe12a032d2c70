#!/bin/sh
# Peak memory and wall time of mimeinfo --save and --extract on the messages
# with one big attachment (bench/gen_messages.py --only big_base64,big_qp,big_8bit),
# median of RUNS runs each, pinned to one CPU. Run it in a tmpfs (/dev/shm)
# so the disk stays out of the figures.
#
#   bench/save_memory.sh MIMEINFO MSGDIR [CPU] [RUNS]
#
# Prints one line per message and mode: message, its size, mode, median peak
# RSS (kB), median wall seconds, and peak RSS over the message's size.
set -eu
mimeinfo=$1
msgdir=$2
cpu=${3:-9}
runs=${4:-5}
work=$(mktemp -d "${TMPDIR:-/dev/shm}/save_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # name mode args...
  name=$1 mode=$2
  shift 2
  : >"$work/rss"
  : >"$work/wall"
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/out"
    mkdir "$work/out"
    /usr/bin/time -v -o "$work/time" taskset -c "$cpu" "$mimeinfo" "$@" >/dev/null
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time" >>"$work/rss"
    awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0
        for (k = 1; k <= n; ++k) s = s * 60 + t[k]
        print s }' "$work/time" >>"$work/wall"
    i=$((i + 1))
  done
  size=$(wc -c <"$msgdir/$name.eml")
  rss=$(median <"$work/rss")
  wall=$(median <"$work/wall")
  awk -v n="$name" -v s="$size" -v m="$mode" -v r="$rss" -v w="$wall" \
    'BEGIN { printf "%-11s %10d %-10s %8d kB %6.2f s %5.2fx\n", n, s, m, r, w, r * 1024 / s }'
}

for name in big_base64 big_qp big_8bit; do
  measure "$name" --save --save "$work/out" "$msgdir/$name.eml"
  measure "$name" --extract --extract 2 "$msgdir/$name.eml"
done
