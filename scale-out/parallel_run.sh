#!/usr/bin/env bash
# Runs mimeinfo --jsonl over an archive with GNU parallel, one job per shard,
# on this host or across hosts over ssh.
#
#   parallel_run.sh [-j N] [-S HOSTS | --slf FILE] [--compress] [--text]
#                   [--follow] [--files-per-shard N] [--mimeinfo PATH] -o OUTDIR INPUT...
#   parallel_run.sh --sqlite [-j N] [-S HOSTS | --slf FILE] [--files-per-shard N]
#                   [--mimeinfo PATH] -o OUTDIR INPUT...
#
# Shards are cut here (shards.py plan, beside this script; one file a shard under
# OUTDIR/.plan); each job runs `shards.py run` on its shard's file on some
# host, which writes OUTDIR/shard-NNNNNN.jsonl[.gz] there and prints its
# manifest line; with -S/--slf the runner and the shard's file go to the
# host with the job, the output file is sent back (--return), and all three
# are removed there (--cleanup). The inputs must be at the same paths on
# every host (a shared file system; with -S/--slf relative inputs are made
# absolute), and mimeinfo and /usr/bin/python3 installed there.
# OUTDIR/manifest.tsv gets one line a shard. --follow: links inside the
# inputs are followed, in the plan and by mimeinfo (its --follow). --sqlite:
# each shard is written into a database of its own, OUTDIR/shard-NNNNNN.sqlite
# (mimeinfo --jsonl --sqlite), which merge_sqlite.py joins into one.
# Exit status: 0 every message read, 1 some failed or a job failed (a shard
# whose manifest line or output did not arrive counts as failed), 2 usage.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs=""
hosts=()
outdir=""
files_per_shard=2000
mimeinfo=mimeinfo
run_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -S|--sshlogin) hosts+=(--sshlogin "$2"); shift 2 ;;
    --slf) hosts+=(--slf "$2"); shift 2 ;;
    -o) outdir="$2"; shift 2 ;;
    --files-per-shard) files_per_shard="$2"; shift 2 ;;
    --mimeinfo) mimeinfo="$2"; shift 2 ;;
    --compress) run_args+=(--compress); shift ;;
    --sqlite) run_args+=(--sqlite); shift ;;
    --text) text=1; shift ;;
    --follow) follow=1; shift ;;
    -h|--help) sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "parallel_run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ -z $outdir || $# -eq 0 ]]; then
  echo "usage: parallel_run.sh [options] -o OUTDIR INPUT... (--help for more)" >&2
  exit 2
fi
suffix=.jsonl
[[ " ${run_args[*]} " == *" --compress "* ]] && suffix=.jsonl.gz
if [[ " ${run_args[*]} " == *" --sqlite "* ]]; then
  if [[ $suffix != .jsonl || ${text:-0} == 1 || ${follow:-0} == 1 ]]; then
    echo "parallel_run.sh: --sqlite does not go with --compress, --text or --follow" >&2
    exit 2
  fi
  suffix=.sqlite
fi
mkdir -p "$outdir"
outdir="$(cd "$outdir" && pwd)"

remote=()
absolute=()
runner="$here/shards.py"
target="$outdir"
if [[ ${#hosts[@]} -gt 0 ]]; then
  # A job there starts in a scratch folder of its own, so an input is
  # named by its absolute path (links in it kept as they are).
  absolute=(--absolute)
  # The shard runner and the shard's file go to the job's scratch folder
  # ("/./": the part after it is the path there); the output comes back by
  # its name into OUTDIR (the current folder of parallel below), and all of
  # it is removed there.
  remote=(--workdir ... --transferfile "$here/./shards.py" --transferfile {}
          --return "{= \$_ = sprintf('shard-%06d$suffix', \$job->seq()) =}" --cleanup)
  runner=./shards.py
  target=.
fi

# One file a shard, named relative to OUTDIR, and that name is all a job is
# given: a shard's paths would pass any command line's limit.
plan="$outdir/.plan"
rows="$outdir/.rows"
# The run's own files go however it ends, an interrupt included.
trap 'rm -rf "$plan" "$outdir/.plan-list" "$rows" "$rows.lost"' EXIT
rm -rf "$plan"
/usr/bin/python3 "$here/shards.py" plan --files-per-shard "$files_per_shard" \
  --write "$plan" --relative-to "$outdir" "${absolute[@]}" ${follow:+--follow} -- "$@" \
  > "$outdir/.plan-list" ||
  exit 2

extra=()
[[ ${text:-0} == 1 ]] && extra+=(--text)
[[ ${follow:-0} == 1 ]] && extra+=(--follow)
[[ ${#extra[@]} -gt 0 ]] && extra=(-- "${extra[@]}")
status=0
# --keep-order is not needed: the manifest is sorted by shard name below.
# Here the jobs run in the caller's folder, so relative inputs stay as given;
# the shard files are named from OUTDIR.
if [[ ${#hosts[@]} -gt 0 ]]; then
  (cd "$outdir" && parallel ${jobs:+-j "$jobs"} "${hosts[@]}" "${remote[@]}" --halt never \
    /usr/bin/python3 "$runner" run {} "$target" --mimeinfo "$mimeinfo" "${run_args[@]}" \
    "${extra[@]}") < "$outdir/.plan-list" > "$rows" || status=$?
else
  parallel ${jobs:+-j "$jobs"} --halt never \
    /usr/bin/python3 "$runner" run "$outdir/{}" "$target" --mimeinfo "$mimeinfo" \
    "${run_args[@]}" "${extra[@]}" < "$outdir/.plan-list" > "$rows" || status=$?
fi

{
  printf 'shard\tkind\toutput\tmessages\tfailures\tbytes\tseconds\tskipped\n'
  sort "$rows"
} > "$outdir/manifest.tsv"

failures=$(awk -F'\t' 'NR > 1 { f += $5 } END { print f + 0 }' "$outdir/manifest.tsv")
# parallel counts a job as done when its command could not start on a host
# (a login there without SHELL, say) or its output did not come back, so a
# shard is failed by what arrived: its manifest line and its output file.
lost=0
while IFS= read -r planned; do
  shard="$(basename "$planned" .json)"
  if ! grep -q "^$shard"$'\t' "$rows" || ! [[ -e "$outdir/$shard$suffix" ]]; then
    echo "parallel_run.sh: $shard gave no result (its job did not run, or its output did not come back)" >&2
    lost=$((lost + 1))
    # A database missing at the end would leave no gap for the merge to see.
    [[ $suffix == .sqlite ]] && printf '%s\t-\t-\t0\t0\t0\t0\t0\n' "$shard" >> "$rows.lost"
  fi
done < "$outdir/.plan-list"
if [[ -s "$rows.lost" ]]; then
  # In place of a line whose output did not come back.
  { awk -F'\t' 'NR == FNR { lost[$1]; next } !($1 in lost)' "$rows.lost" "$rows"
    cat "$rows.lost"; } | sort |
    { printf 'shard\tkind\toutput\tmessages\tfailures\tbytes\tseconds\tskipped\n'; cat; } \
    > "$outdir/manifest.tsv"
fi
rm -f "$rows.lost"
[[ $lost -gt 0 && $status -eq 0 ]] && status=$lost
if [[ $status -ne 0 ]]; then
  echo "parallel_run.sh: $status job(s) failed" >&2
  exit 1
fi
[[ $failures -gt 0 ]] && exit 1
exit 0
