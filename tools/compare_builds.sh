#!/usr/bin/env bash
# Compares what two builds show of the same messages, byte for byte: the
# views of mimeinfo (tree, --json, --list, --list --json), the batch records
# (--jsonl over every input at once), and the files and console bytes of
# mimesplit, with every exit status. Run before and after a change that
# should change none of them:
#
#   tools/compare_builds.sh OLD_BUILD_DIR NEW_BUILD_DIR INPUT...
#
# A BUILD_DIR holds app/mimeinfo and app/mimesplit (build/release, say);
# INPUT is a message file or a folder of them (walked for regular files).
# Standard error is compared too but reported apart (--stderr-differs-ok
# makes its differences a note, not a failure). Exit status: 0 the same,
# 1 some output differs (each named), 2 usage.
set -euo pipefail

stderr_ok=0
if [[ ${1:-} == --stderr-differs-ok ]]; then stderr_ok=1; shift; fi
if [[ $# -lt 3 ]]; then
  echo "usage: compare_builds.sh [--stderr-differs-ok] OLD_BUILD_DIR NEW_BUILD_DIR INPUT..." >&2
  exit 2
fi
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
shift 2
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

files="$scratch/files"
find "$@" -type f -print0 | sort -z > "$files"
count=$(tr -cd '\0' < "$files" | wc -c)

# Runs one build's programs over every file into DIR: one output file per
# view and message, named by the message's number in the sorted list.
run() {
  local build="$1" dir="$2" n=0 f view
  shift 2
  mkdir -p "$dir/out" "$dir/err" "$dir/split"
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    for view in tree json list list-json; do
      local args=()
      case $view in
        json) args=(--json) ;;
        list) args=(--list) ;;
        list-json) args=(--list --json) ;;
      esac
      local status=0
      "$build/app/mimeinfo" "${args[@]}" -- "$f" > "$dir/out/$n.$view" \
        2> "$dir/err/$n.$view" || status=$?
      echo "exit $status" >> "$dir/out/$n.$view"
    done
    mkdir -p "$dir/split/$n"
    local status=0
    (cd "$dir/split/$n" && "$build/app/mimesplit" "$f" > ../$n.console 2>&1) || status=$?
    echo "exit $status" >> "$dir/split/$n.console"
  done < "$files"
  local status=0
  "$build/app/mimeinfo" --jsonl -j 4 "$@" > "$dir/out/batch.jsonl" 2> "$dir/err/batch.raw" ||
    status=$?
  # (the summary's time is the one thing that may differ)
  sed -E 's/[0-9]+\.[0-9]+ seconds/N seconds/' "$dir/err/batch.raw" > "$dir/err/batch"
  rm "$dir/err/batch.raw"
  echo "exit $status" >> "$dir/out/batch.jsonl"
}

run "$old" "$scratch/old" "$@"
run "$new" "$scratch/new" "$@"

differs=0
if ! diff -rq "$scratch/old/out" "$scratch/new/out" > "$scratch/out.diff"; then
  differs=1
  echo "views differ:"
  cat "$scratch/out.diff"
fi
if ! diff -rq "$scratch/old/split" "$scratch/new/split" > "$scratch/split.diff"; then
  differs=1
  echo "mimesplit differs:"
  cat "$scratch/split.diff"
fi
if ! diff -rq "$scratch/old/err" "$scratch/new/err" > "$scratch/err.diff"; then
  echo "standard error differs in $(wc -l < "$scratch/err.diff") of $((count * 4 + 1)) runs, e.g.:"
  first="$(head -1 "$scratch/err.diff" | awk '{ print $2 " " $4 }')"
  # shellcheck disable=SC2086
  diff $first | head -6 || true
  [[ $stderr_ok -eq 1 ]] || differs=1
fi
if [[ $differs -eq 0 ]]; then
  echo "the same: $count messages, 4 views each, mimesplit's files and console, and the batch"
fi
exit $differs
