#!/usr/bin/env bash
# The archive run on a local Dask cluster of two worker processes and under
# GNU parallel -j 2, each against one plain mimeinfo --jsonl run; a worker
# killed mid-run; a broken message in the manifest and the exit status.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset release --target mimeinfo
# Debian's python3-distributed serves /usr/bin/python3, whatever python3 is first on PATH.
MIMEINFO="$PWD/build/release/app/mimeinfo" /usr/bin/python3 -m unittest discover -s scale-out/tests -v
