#!/usr/bin/env bash
# Runs the shared side-by-side harness (../shared/bench) with this build of
# mimesplit beside the tools users would pick instead, and writes the report.
#
#   [BUILD_DIR=D] [PIN_CPU=N] [WORK_DIR=W] bench/run_peers.sh [--scale S] [--peers LIST] [--install-peers] [OUT.md]
#
# The peers are optional: name the ones to run with --peers (e.g.
# "ref-cat,ref-cp" needs nothing installed), or let --install-peers install
# all of them from Debian's packages first. Messages are generated once into
# /tmp/mimebench/msgs (about 0.9 GB at scale 0.25).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
harness="${HARNESS:-$repo/../shared/bench}"
scale=0.25
peers=""
install=0
out=/tmp/mimebench/report.md
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --peers) peers="$2"; shift 2 ;;
    --install-peers) install=1; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) out="$1"; shift ;;
  esac
done

if [[ $install == 1 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    libgmime-3.0-dev mpack ripmime maildrop mblaze time python3
fi

# BUILD_DIR and PIN_CPU let two checkouts run it side by side.
build="${BUILD_DIR:-/tmp/mimesplit-peers-build}"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIMESPLIT_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target mimesplit >/dev/null

msgs=/tmp/mimebench/msgs
if [[ ! -f $msgs/manifest.json || "$(cat "$msgs/.scale" 2>/dev/null)" != "$scale" ]]; then
  python3 "$harness/gen_bench.py" "$msgs" --scale "$scale"
  python3 "$harness/gen_bench.py" "$msgs" --scale "$scale" --lf --only big-qp,many-parts,attach-heavy
  echo "$scale" > "$msgs/.scale"
fi

args=(--msgs "$msgs" --product "$build/app" --product-env LC_ALL=C --out "$out"
      --json "${out%.md}.json")
[[ -n ${WORK_DIR:-} ]] && args+=(--work "$WORK_DIR")
[[ -n $peers ]] && args+=(--peers "$peers")
# One core of its own steadies the figures on a shared machine.
if [[ -n ${PIN_CPU:-} ]]; then
  args+=(--pin "$PIN_CPU")
elif [[ $(nproc) -gt 2 ]]; then
  args+=(--pin "$(( $(nproc) - 1 ))")
fi
python3 "$harness/run_bench.py" "${args[@]}"
echo "report: $out"
