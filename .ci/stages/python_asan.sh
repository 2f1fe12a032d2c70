#!/usr/bin/env bash
# The Python module's tests with the module under AddressSanitizer and
# UndefinedBehaviorSanitizer: the system's python3 with the sanitizers'
# runtimes preloaded, since it is not built with them. Python itself keeps
# memory to its exit, so leaks are not looked for here (the tests count the
# threads and descriptors a stopped batch leaves).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/python-asan
jobs=$(nproc)
if [ "$jobs" -gt 6 ]; then jobs=6; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIMESPLIT_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DMIMESPLIT_PYTHON_SANITIZED=ON >/dev/null
cmake --build "$build" -j"$jobs" --target _mimesplit mimeinfo >/dev/null
[ -d "$build/python/mimesplit" ] || { echo "python_asan.sh: the module was not built" >&2; exit 1; }
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
ASAN_OPTIONS=detect_leaks=0 \
PYTHONPATH="$build/python" MIMEINFO_BINARY="$build/app/mimeinfo" \
MIMESPLIT_CORPUS="$PWD/../shared/corpus" MIMESPLIT_SOURCE_DIR="$PWD" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
echo "-- python asan stage passed"
