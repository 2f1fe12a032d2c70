#!/usr/bin/env bash
# The archive run on a local Dask cluster of two worker processes and under
# GNU parallel -j 2, each against one plain mimeinfo --jsonl run; a worker
# killed mid-run; a broken message in the manifest and the exit status;
# dask_records.py, whose workers import the Python module built here.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset release --target mimeinfo _mimesplit
# Without them the tests of dask_records.py would be skipped, not run.
PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 -c 'import mimesplit, pandas' ||
  { echo "scale_out.sh: the module or pandas cannot be imported" >&2; exit 1; }
# Debian's python3-distributed serves /usr/bin/python3, whatever python3 is first on PATH.
PYTHONPATH="$PWD/build/release/python" MIMEINFO="$PWD/build/release/app/mimeinfo" \
  /usr/bin/python3 -m unittest discover -s scale-out/tests -v
