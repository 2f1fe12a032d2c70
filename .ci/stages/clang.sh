#!/usr/bin/env bash
# The whole tree, tests and benchmarks included, must also build warning-free
# with clang.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/clang
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMIMESPLIT_WERROR=ON -DMIMESPLIT_BENCH=ON
cmake --build "$build" -j"$(nproc)"
echo "-- clang build passed"
