#!/usr/bin/env bash
# The batch mode of mimeinfo runs the library on many threads: its tests,
# and the mailbox readers', under ThreadSanitizer. Only the targets they need
# are built, so the stage stays within a few minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan
cmake --build --preset tsan -j"$(nproc)"
ctest --preset tsan -j"$(nproc)"
echo "-- tsan stage passed"
