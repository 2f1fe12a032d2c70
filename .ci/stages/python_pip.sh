#!/usr/bin/env bash
# The Python module installs with pip from the source tree, offline, into a
# virtual environment (setuptools driving CMake), and imports from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -rf python/mimesplit.egg-info' EXIT
jobs=$(nproc)
if [ "$jobs" -gt 6 ]; then jobs=6; fi
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$work/venv/bin/pip" install -q --no-build-isolation --no-index . \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; echo "python_pip.sh: pip install failed" >&2; exit 1; }
(cd "$work" && "$work/venv/bin/python" - <<'PY'
import mimesplit
assert mimesplit.__file__.startswith(__import__("sys").prefix), mimesplit.__file__
message = mimesplit.parse(b"Subject: installed\r\n\r\nbody\r\n")
assert message.subject == "installed" and message.parts[0].text() == "body\r\n"
PY
)
echo "-- python pip stage passed"
